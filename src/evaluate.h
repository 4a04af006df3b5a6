// Evaluation entry point.
#ifndef QUIVRA_EVALUATE_H
#define QUIVRA_EVALUATE_H

#include <string>

#include "types.h"

namespace Zelkor {

class Position;

namespace Eval {

// True while positions are judged by the network; move making then records
// the changed pieces for the incremental accumulator update.
extern bool useNNUE;

Value evaluate(const Position& pos);
std::string trace(const Position& pos);

// True when no sequence of legal moves can mate either side: bare kings,
// a single minor piece, or only bishops that all stand on one square colour.
bool insufficient_material(const Position& pos);

// The classical evaluation alone, from the side to move's point of view,
// before the fifty-move damping. With tracing it also records the terms
// that trace prints; both ways give the same value.
Value classical(const Position& pos, bool tracing = false);

} // namespace Eval

} // namespace Zelkor

#endif // QUIVRA_EVALUATE_H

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

} // namespace Eval

} // namespace Zelkor

#endif // QUIVRA_EVALUATE_H

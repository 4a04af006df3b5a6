// Piece values and the piece-square table.
#ifndef QUIVRA_PSQT_H
#define QUIVRA_PSQT_H

#include "types.h"

namespace Zelkor::PSQT {

// Material plus placement bonus of each piece on each square, from White's
// point of view: black entries are the mirrored, negated white ones.
extern Score psq[PIECE_NB][SQUARE_NB];

void init();

} // namespace Zelkor::PSQT

#endif // QUIVRA_PSQT_H

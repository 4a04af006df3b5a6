// The king-and-pawn-against-king bitbase.
#ifndef QUIVRA_BITBASE_H
#define QUIVRA_BITBASE_H

#include "types.h"

namespace Zelkor::Bitbases {

// Builds the table; probe builds it too when nothing has yet. Safe to call
// from several threads and more than once.
void init();

// True when the pawn side wins. The caller normalises the position first: the
// pawn side plays White and its pawn stands on files a-d, ranks 2-7.
bool probe(Square wksq, Square wpsq, Square bksq, Color stm);

} // namespace Zelkor::Bitbases

#endif // QUIVRA_BITBASE_H

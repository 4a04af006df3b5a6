// The pawn table: pawn structure, passed-pawn candidates, pawn attacks and
// king shelter, cached per pawn key.
#ifndef QUIVRA_PAWNS_H
#define QUIVRA_PAWNS_H

#include "misc.h"
#include "position.h"
#include "types.h"

namespace Zelkor::Pawns {

struct Entry {
  Score pawn_score(Color c) const { return scores[c]; }
  Bitboard pawn_attacks(Color c) const { return pawnAttacks[c]; }
  Bitboard passed_pawns(Color c) const { return passedPawns[c]; }
  Bitboard pawn_attacks_span(Color c) const { return pawnAttacksSpan[c]; }
  int passed_count() const { return popcount(passedPawns[WHITE] | passedPawns[BLACK]); }
  int blocked_count() const { return blockedCount; }

  // The shelter depends on the king square and the castling rights as well
  // as on the pawns, so it is cached separately and redone when they change.
  template<Color Us>
  Score king_safety(const Position& pos) {
    return  kingSquares[Us] == pos.square<KING>(Us) && castlingRights[Us] == pos.castling_rights(Us)
          ? kingSafety[Us] : (kingSafety[Us] = do_king_safety<Us>(pos));
  }

  template<Color Us>
  Score do_king_safety(const Position& pos);

  template<Color Us>
  Score evaluate_shelter(const Position& pos, Square ksq) const;

  Key key;
  Score scores[COLOR_NB];
  Bitboard passedPawns[COLOR_NB];
  Bitboard pawnAttacks[COLOR_NB];
  Bitboard pawnAttacksSpan[COLOR_NB];
  Square kingSquares[COLOR_NB];  // SQ_NONE until the shelter is computed
  Score kingSafety[COLOR_NB];
  int castlingRights[COLOR_NB];
  int blockedCount;
};

static_assert(sizeof(Entry) == 96, "pawn entry layout");

using Table = HashTable<Entry, 131072>;

Entry* probe(const Position& pos);

} // namespace Zelkor::Pawns

#endif // QUIVRA_PAWNS_H

/*
 * Fills the lookup tables behind the inline functions of the header. Bitboards::init works in a
 * fixed order, as each stage reads the one before: single-square sets and distances serve
 * safe_destination, which lets sliding_attack walk the rays; from those rays init_magics builds
 * the slider tables, and the leaper, line and between tables come last because they use the
 * finished slider lookup.
 */
#include "bitboard.h"

#include <algorithm>

#include "misc.h"

namespace Zelkor {

uint8_t PopCnt16[1 << 16];
uint8_t SquareDistance[SQUARE_NB][SQUARE_NB];

Bitboard SquareBB[SQUARE_NB];
Bitboard LineBB[SQUARE_NB][SQUARE_NB];
Bitboard BetweenBB[SQUARE_NB][SQUARE_NB];
Bitboard PseudoAttacks[PIECE_TYPE_NB][SQUARE_NB];
Bitboard PawnAttacks[COLOR_NB][SQUARE_NB];

Magic RookMagics[SQUARE_NB];
Magic BishopMagics[SQUARE_NB];
Bitboard RookTable[0x19000];
Bitboard BishopTable[0x1480];

namespace {

// A step is safe when it stays on the board and does not wrap round the a/h edge.
Bitboard safe_destination(Square s, int step) {
  Square to = Square(s + step);
  return is_ok(to) && distance(s, to) <= 2 ? square_bb(to) : Bitboard(0);
}

Bitboard sliding_attack(PieceType pt, Square sq, Bitboard occupied) {
  Bitboard attacks = 0;
  const Direction RookDirections[4] = { NORTH, SOUTH, EAST, WEST };
  const Direction BishopDirections[4] = { NORTH_EAST, SOUTH_EAST, SOUTH_WEST, NORTH_WEST };

  // The current square is tested before each step, so the first blocker is still part of the
  // attack. The slider's own square must be absent from occupied, or every ray is empty.
  for (Direction d : (pt == ROOK ? RookDirections : BishopDirections)) {
    Square s = sq;
    while (safe_destination(s, d) && !(occupied & s))
      attacks |= (s += d);
  }
  return attacks;
}

void init_magics(PieceType pt, Bitboard table[], Magic magics[]) {
  // Seeds per rank that find a magic for every square quickly.
  const int Seeds[RANK_NB] = { 728, 10316, 55013, 32803, 12281, 15100, 16645, 255 };

  static Bitboard occupancy[4096], reference[4096];
  int epoch[4096] = {}, cnt = 0, size = 0;

  for (Square s = SQ_A1; s <= SQ_H8; ++s) {
    Bitboard edges = ((Rank1BB | Rank8BB) & ~rank_bb(s)) | ((FileABB | FileHBB) & ~file_bb(s));

    Magic& m = magics[s];
    // A blocker on the far edge cannot shorten a ray, so it is left out. A rook on a1 keeps a2-a7
    // and b1-g1: 12 bits, 4096 subsets, shift 52.
    m.mask = sliding_attack(pt, s, 0) & ~edges;
    m.shift = 64 - popcount(m.mask);
    // size still holds the previous square's subset count, so the squares' slices lie end to end
    // in the table.
    m.attacks = s == SQ_A1 ? table : magics[s - 1].attacks + size;

    // Carry-rippler enumeration of every subset of the mask.
    Bitboard b = 0;
    size = 0;
    do {
      occupancy[size] = b;
      reference[size] = sliding_attack(pt, s, b);
      size++;
      b = (b - m.mask) & m.mask;
    } while (b);

    PRNG rng(Seeds[rank_of(s)]);

    for (int i = 0; i < size; ) {
      for (m.magic = 0; popcount((m.magic * m.mask) >> 56) < 6; )
        m.magic = rng.sparse_rand<Bitboard>();

      // Stamping slots with the attempt number saves clearing the table each try.
      for (++cnt, i = 0; i < size; ++i) {
        unsigned idx = m.index(occupancy[i]);
        // Two occupancies may share a slot if their attacks are equal; only a differing attack
        // rejects the magic.
        if (epoch[idx] < cnt) {
          epoch[idx] = cnt;
          m.attacks[idx] = reference[i];
        }
        else if (m.attacks[idx] != reference[i])
          break;
      }
    }
  }
}

} // namespace

void Bitboards::init() {
  for (unsigned i = 0; i < (1 << 16); ++i)
    PopCnt16[i] = uint8_t(__builtin_popcount(i));

  for (Square s = SQ_A1; s <= SQ_H8; ++s)
    SquareBB[s] = (1ULL << s);

  for (Square s1 = SQ_A1; s1 <= SQ_H8; ++s1)
    for (Square s2 = SQ_A1; s2 <= SQ_H8; ++s2)
      SquareDistance[s1][s2] = uint8_t(std::max(distance<File>(s1, s2), distance<Rank>(s1, s2)));

  init_magics(ROOK, RookTable, RookMagics);
  init_magics(BISHOP, BishopTable, BishopMagics);

  for (Square s1 = SQ_A1; s1 <= SQ_H8; ++s1) {
    PawnAttacks[WHITE][s1] = pawn_attacks_bb<WHITE>(square_bb(s1));
    PawnAttacks[BLACK][s1] = pawn_attacks_bb<BLACK>(square_bb(s1));

    for (int step : { -9, -8, -7, -1, 1, 7, 8, 9 })
      PseudoAttacks[KING][s1] |= safe_destination(s1, step);

    for (int step : { -17, -15, -10, -6, 6, 10, 15, 17 })
      PseudoAttacks[KNIGHT][s1] |= safe_destination(s1, step);

    PseudoAttacks[QUEEN][s1] = PseudoAttacks[BISHOP][s1] = attacks_bb<BISHOP>(s1, 0);
    PseudoAttacks[QUEEN][s1] |= PseudoAttacks[ROOK][s1] = attacks_bb<ROOK>(s1, 0);

    for (PieceType pt : { BISHOP, ROOK })
      for (Square s2 = SQ_A1; s2 <= SQ_H8; ++s2) {
        // Unaligned pairs keep an empty line. The assignment below must precede the adding of s2,
        // which it would otherwise overwrite.
        if (PseudoAttacks[pt][s1] & s2) {
          LineBB[s1][s2] = (attacks_bb(pt, s1, 0) & attacks_bb(pt, s2, 0)) | s1 | s2;
          BetweenBB[s1][s2] = attacks_bb(pt, s1, square_bb(s2)) & attacks_bb(pt, s2, square_bb(s1));
        }
        BetweenBB[s1][s2] |= s2;
      }
  }
}

} // namespace Zelkor

#include <gtest/gtest.h>

#include "bitboard.h"
#include "misc.h"

using namespace Zelkor;

namespace {

// Slow ray walk, independent of the magic tables.
Bitboard slow_slider(PieceType pt, Square s, Bitboard occ) {
  Bitboard result = 0;
  const int rookDirs[4][2] = { {0, 1}, {0, -1}, {1, 0}, {-1, 0} };
  const int bishopDirs[4][2] = { {1, 1}, {1, -1}, {-1, -1}, {-1, 1} };
  for (const auto& d : (pt == ROOK ? rookDirs : bishopDirs)) {
    int f = file_of(s) + d[0], r = rank_of(s) + d[1];
    while (f >= 0 && f < 8 && r >= 0 && r < 8) {
      Square t = make_square(File(f), Rank(r));
      result |= square_bb(t);
      if (occ & square_bb(t))
        break;
      f += d[0], r += d[1];
    }
  }
  return result;
}

Bitboard squares(std::initializer_list<Square> list) {
  Bitboard b = 0;
  for (Square s : list)
    b |= square_bb(s);
  return b;
}

} // namespace

TEST(Bitboard, MagicLookupsMatchRayWalkForRandomOccupancies) {
  PRNG rng(12345);
  for (int i = 0; i < 20000; ++i) {
    Square s = Square(rng.rand<unsigned>() % 64);
    Bitboard occ = rng.rand<Bitboard>() & rng.rand<Bitboard>();
    ASSERT_EQ(attacks_bb<ROOK>(s, occ), slow_slider(ROOK, s, occ)) << "square " << s;
    ASSERT_EQ(attacks_bb<BISHOP>(s, occ), slow_slider(BISHOP, s, occ)) << "square " << s;
    ASSERT_EQ(attacks_bb<QUEEN>(s, occ), slow_slider(ROOK, s, occ) | slow_slider(BISHOP, s, occ));
  }
}

TEST(Bitboard, MagicTablesFillExactlyTheirSlots) {
  // Each square's slots follow the previous square's, and the last square
  // ends exactly at the end of its table.
  for (Square s = SQ_A1; s < SQ_H8; ++s) {
    EXPECT_EQ(RookMagics[s + 1].attacks, RookMagics[s].attacks + (1 << popcount(RookMagics[s].mask)));
    EXPECT_EQ(BishopMagics[s + 1].attacks, BishopMagics[s].attacks + (1 << popcount(BishopMagics[s].mask)));
  }
  EXPECT_EQ(RookMagics[SQ_A1].attacks, RookTable);
  EXPECT_EQ(BishopMagics[SQ_A1].attacks, BishopTable);
  EXPECT_EQ(RookMagics[SQ_H8].attacks + (1 << popcount(RookMagics[SQ_H8].mask)), RookTable + 102400);
  EXPECT_EQ(BishopMagics[SQ_H8].attacks + (1 << popcount(BishopMagics[SQ_H8].mask)), BishopTable + 5248);
  EXPECT_EQ(popcount(RookMagics[SQ_A1].mask), 12);
  EXPECT_EQ(popcount(BishopMagics[SQ_D4].mask), 9);
  EXPECT_EQ(RookMagics[SQ_A1].shift, 52u);
}

// The built-in multipliers are those of the seeded search: for each square,
// draw sparse numbers from the rank's seed until one with at least 6 of the
// top 8 product bits set maps every occupancy of the mask to a slot that is
// free or already holds the same attack set.
TEST(Bitboard, MagicsAreThoseOfTheSeededSearch) {
  const int Seeds[RANK_NB] = { 728, 10316, 55013, 32803, 12281, 15100, 16645, 255 };
  static Bitboard occupancy[4096], reference[4096], slot[4096];
  for (PieceType pt : { ROOK, BISHOP }) {
    const Magic* magics = pt == ROOK ? RookMagics : BishopMagics;
    int epoch[4096] = {}, attempt = 0;
    for (Square s = SQ_A1; s <= SQ_H8; ++s) {
      Bitboard mask = Bitboards::relevant_occupancy(pt, s), b = 0;
      int size = 0;
      do {
        occupancy[size] = b;
        reference[size++] = slow_slider(pt, s, b);
        b = (b - mask) & mask;
      } while (b);

      PRNG rng(Seeds[rank_of(s)]);
      Bitboard magic = 0;
      for (int i = 0; i < size; ) {
        do
          magic = rng.sparse_rand<Bitboard>();
        while (popcount((magic * mask) >> 56) < 6);
        for (++attempt, i = 0; i < size; ++i) {
          unsigned idx = unsigned(((occupancy[i] & mask) * magic) >> (64 - popcount(mask)));
          if (epoch[idx] < attempt)
            epoch[idx] = attempt, slot[idx] = reference[i];
          else if (slot[idx] != reference[i])
            break;
        }
      }
      EXPECT_EQ(magics[s].mask, mask) << "square " << s;
      EXPECT_EQ(magics[s].magic, magic) << (pt == ROOK ? "rook" : "bishop") << " square " << s;
    }
  }
}

TEST(Bitboard, MagicLookupsMatchRayWalkForEveryRelevantOccupancy) {
  for (PieceType pt : { ROOK, BISHOP })
    for (Square s = SQ_A1; s <= SQ_H8; ++s) {
      Bitboard mask = Bitboards::relevant_occupancy(pt, s), b = 0;
      do {
        // Squares outside the mask must not change the answer.
        Bitboard occ = b | (~(mask | square_bb(s)) & 0x8100000000000081ULL);
        ASSERT_EQ(attacks_bb(pt, s, occ), slow_slider(pt, s, occ)) << "square " << s;
        b = (b - mask) & mask;
      } while (b);
    }
}

TEST(Bitboard, LineAndBetweenSets) {
  struct Case { Square a, b; Bitboard between, line; };
  const Case cases[] = {
    { SQ_A1, SQ_H8, squares({SQ_B2, SQ_C3, SQ_D4, SQ_E5, SQ_F6, SQ_G7, SQ_H8}),
                    squares({SQ_A1, SQ_B2, SQ_C3, SQ_D4, SQ_E5, SQ_F6, SQ_G7, SQ_H8}) },
    { SQ_B1, SQ_B8, squares({SQ_B2, SQ_B3, SQ_B4, SQ_B5, SQ_B6, SQ_B7, SQ_B8}), FileBBB },
    { SQ_A1, SQ_B3, squares({SQ_B3}), 0 },        // not on a line: just the second square
    { SQ_E4, SQ_E4, squares({SQ_E4}), 0 },        // a square with itself
    { SQ_H1, SQ_A1, squares({SQ_G1, SQ_F1, SQ_E1, SQ_D1, SQ_C1, SQ_B1, SQ_A1}), Rank1BB },
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BetweenBB[c.a][c.b], c.between) << c.a << "-" << c.b;
    EXPECT_EQ(LineBB[c.a][c.b], c.line) << c.a << "-" << c.b;
  }
}

TEST(Bitboard, LeaperAndSliderAttacks) {
  EXPECT_EQ(attacks_bb<KNIGHT>(SQ_A1), squares({SQ_B3, SQ_C2}));
  EXPECT_EQ(attacks_bb<KING>(SQ_H4), squares({SQ_G3, SQ_G4, SQ_G5, SQ_H3, SQ_H5}));
  EXPECT_EQ(attacks_bb<ROOK>(SQ_A1, square_bb(SQ_A4)) & FileABB, squares({SQ_A2, SQ_A3, SQ_A4}));
  EXPECT_EQ(PawnAttacks[WHITE][SQ_A2], squares({SQ_B3}));
  EXPECT_EQ(PawnAttacks[BLACK][SQ_E5], squares({SQ_D4, SQ_F4}));
  EXPECT_EQ(PawnAttacks[WHITE][SQ_H8], 0u);
  EXPECT_EQ(shift<EAST>(FileHBB), 0u);
  EXPECT_EQ(shift<WEST>(FileABB), 0u);
  EXPECT_EQ(pawn_attacks_bb<WHITE>(squares({SQ_A2, SQ_H2})), squares({SQ_B3, SQ_G3}));
}

TEST(Types, ScorePackingAndMoves) {
  const int pairs[][2] = { {-5, 3}, {0, 0}, {-32000, 32000}, {32000, -32000}, {1, -1}, {-1, 1} };
  for (const auto& p : pairs) {
    Score s = make_score(p[0], p[1]);
    EXPECT_EQ(mg_value(s), p[0]);
    EXPECT_EQ(eg_value(s), p[1]);
  }
  EXPECT_EQ(eg_value(make_score(-5, 3) + make_score(7, -10)), -7);
  EXPECT_EQ(mg_value(make_score(-5, 3) * 3), -15);

}

// Moves as 16-bit numbers: destination in bits 0-5, origin in bits 6-11,
// promotion piece less knight in bits 12-13, move type in bits 14-15.
TEST(Types, MoveEncoding) {
  struct Case { Move move; int code; Square from, to; MoveType type; };
  const Case cases[] = {
    { make_move(SQ_E2, SQ_E4), 796, SQ_E2, SQ_E4, NORMAL },                         // 12 * 64 + 28
    { make<PROMOTION>(SQ_A7, SQ_A8, KNIGHT), 19512, SQ_A7, SQ_A8, PROMOTION },     // 0x4000 + 48 * 64 + 56
    { make<PROMOTION>(SQ_B7, SQ_B8, QUEEN), 31865, SQ_B7, SQ_B8, PROMOTION },      // 0x4000 + 0x3000 + 49 * 64 + 57
    { make<EN_PASSANT>(SQ_E5, SQ_D6), 35115, SQ_E5, SQ_D6, EN_PASSANT },           // 0x8000 + 36 * 64 + 43
    { make<CASTLING>(SQ_E1, SQ_H1), 49415, SQ_E1, SQ_H1, CASTLING },               // 0xC000 + 4 * 64 + 7
  };
  for (const Case& c : cases) {
    EXPECT_EQ(int(c.move), c.code);
    EXPECT_EQ(from_sq(c.move), c.from) << c.code;
    EXPECT_EQ(to_sq(c.move), c.to) << c.code;
    EXPECT_EQ(type_of(c.move), c.type) << c.code;
    EXPECT_TRUE(is_ok(c.move)) << c.code;
  }
  EXPECT_EQ(promotion_type(Move(19512)), KNIGHT);
  EXPECT_EQ(promotion_type(Move(31865)), QUEEN);
  EXPECT_EQ(promotion_type(Move(0x4000 | 0x1000)), BISHOP);
  EXPECT_EQ(promotion_type(Move(0x4000 | 0x2000)), ROOK);

  // No move, and the pass of the null-move search (b1 to b1)
  EXPECT_EQ(int(MOVE_NONE), 0);
  EXPECT_EQ(int(MOVE_NULL), 65);
  EXPECT_FALSE(is_ok(MOVE_NONE));
  EXPECT_FALSE(is_ok(MOVE_NULL));
}

TEST(Types, GeneratorSequenceIsFixed) {
  // xorshift64* (shifts 12, 25, 27, multiplier 0x2545F4914F6CDD1D) from a
  // fixed seed; the first draws, worked out apart from the engine, pin the
  // algorithm down.
  PRNG rng(1070372);
  EXPECT_EQ(rng.rand<uint64_t>(), 0x083610fb1cd7c6a5ULL);
  EXPECT_EQ(rng.rand<uint64_t>(), 0xa37f944be9dfc323ULL);
  EXPECT_EQ(rng.rand<uint64_t>(), 0xf6abbe2515a93cbbULL);
}

/*
 * Checks piece-square scores twice: table entries against fixed midgame and endgame values, then
 * the total a Position derives from a FEN.
 */
#include <gtest/gtest.h>

#include "position.h"
#include "psqt.h"

using namespace Zelkor;

TEST(Psqt, TableEntries) {
  struct Case { Piece pc; Square s; int mg, eg; };
  // Black entries negate White's on the rank-mirrored square: 434 for W_KNIGHT on a1 gives -434
  // for B_KNIGHT on a8.
  const Case cases[] = {
    { W_KNIGHT, SQ_A1,  434,  570 },
    { B_KNIGHT, SQ_A8, -434, -570 },
    { W_KING,   SQ_G1,  327,   45 },
    { W_KING,   SQ_E1,  198,   76 },
    { W_PAWN,   SQ_E4,  137,  148 },
    { B_PAWN,   SQ_E5, -137, -148 },
    { W_PAWN,   SQ_H2,   95,  144 },  // pawns use all eight files: h2 is not a2
    { W_QUEEN,  SQ_D8, 1977, 2057 },
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mg_value(PSQT::psq[c.pc][c.s]), c.mg) << int(c.pc) << " " << int(c.s);
    EXPECT_EQ(eg_value(PSQT::psq[c.pc][c.s]), c.eg) << int(c.pc) << " " << int(c.s);
  }
  for (Square s = SQ_A1; s <= SQ_H8; ++s)
    EXPECT_EQ(PSQT::psq[NO_PIECE][s], SCORE_ZERO);
}

TEST(Psqt, InitialPositionSumsToZero) {
  StateInfo si;
  Position pos;
  pos.set("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false, &si, nullptr);
  // Each white piece has a black twin on the mirrored square, so both halves cancel.
  EXPECT_EQ(pos.psq_score(), SCORE_ZERO);
}

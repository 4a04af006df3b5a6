// The pawn table: structure terms, passed candidates, king shelter and its cache.
#include <gtest/gtest.h>

#include <string>

#include "pawns.h"
#include "position.h"
#include "thread.h"

using namespace Zelkor;

namespace {

class PawnsTest : public ::testing::Test {
protected:
  Pawns::Entry* probe(const std::string& fen) {
    pos.set(fen, false, &st, Threads.main());
    return Pawns::probe(pos);
  }

  Score white_king_safety(const std::string& fen) {
    return probe(fen)->king_safety<WHITE>(pos);
  }

  StateInfo st;
  Position pos;
};

} // namespace

TEST_F(PawnsTest, StructureScores) {
  struct Case { const char* fen; Score white, black; int blocked; } cases[] = {
    // No pawns at all
    { "4k3/8/8/8/8/8/8/4K3 w - - 0 1", SCORE_ZERO, SCORE_ZERO, 0 },
    // e2: isolated, unopposed. e3: also doubled early and doubled without support
    { "4k3/8/8/8/8/4P3/4P3/4K3 w - - 0 1", make_score(-16 - 49, -39 - 97), SCORE_ZERO, 0 },
    // Phalanx on the fourth rank: Connected 11 * 3 = 33, eg 33 * 1 / 4 = 8 each
    { "4k3/8/8/8/3PP3/8/8/4K3 w - - 0 1", make_score(66, 16), SCORE_ZERO, 0 },
    // Phalanx on the second rank: eg 15 * -1 / 4 truncates to -3
    { "4k3/8/8/8/8/8/3PP3/4K3 w - - 0 1", make_score(30, -6), SCORE_ZERO, 0 },
    // Blocked isolated pawns: White's on the fifth rank also takes BlockedPawn
    { "4k3/8/4p3/4P3/8/8/8/4K3 w - - 0 1", make_score(-3 - 17, -15 - 6), make_score(-3, -15), 2 },
  };
  for (const Case& c : cases) {
    Pawns::Entry* e = probe(c.fen);
    EXPECT_EQ(e->pawn_score(WHITE), c.white) << c.fen;
    EXPECT_EQ(e->pawn_score(BLACK), c.black) << c.fen;
    EXPECT_EQ(e->blocked_count(), c.blocked) << c.fen;
  }
}

TEST_F(PawnsTest, PassedCandidatesAndAttacks) {
  Pawns::Entry* e = probe("4k3/P7/8/8/8/8/8/4K3 w - - 0 1");
  EXPECT_EQ(e->passed_pawns(WHITE), square_bb(SQ_A7));

  // An own pawn ahead on the file removes the candidate behind it
  e = probe("4k3/P7/P7/8/8/8/8/4K3 w - - 0 1");
  EXPECT_EQ(e->passed_pawns(WHITE), square_bb(SQ_A7));

  e = probe("4k3/8/8/8/8/4P3/4P3/4K3 w - - 0 1");
  EXPECT_EQ(e->passed_pawns(WHITE), square_bb(SQ_E3));
  EXPECT_EQ(e->pawn_attacks(WHITE), (SQ_D3 | SQ_F3) | SQ_D4 | SQ_F4);

  // A stopper on the next file that can be traded off as a lever
  e = probe("4k3/8/8/3p4/4P3/8/8/4K3 w - - 0 1");
  EXPECT_EQ(e->passed_pawns(WHITE), square_bb(SQ_E4));
  EXPECT_EQ(e->passed_pawns(BLACK), square_bb(SQ_D5));
  EXPECT_EQ(e->passed_count(), 2);

  // Stoppers two files wide: no candidate
  e = probe("4k3/3p1p2/8/8/4P3/8/8/4K3 w - - 0 1");
  EXPECT_EQ(e->passed_pawns(WHITE), Bitboard(0));
}

TEST_F(PawnsTest, KingShelter) {
  // Pawnless: shelter (5 - 89 + 42 - 9, 5 + 4) and the distance term (0, -96)
  EXPECT_EQ(white_king_safety("4k3/8/8/8/8/8/8/4K3 w - - 0 1"), make_score(-51, 9 - 96));

  // A king on the a-file counts files a-c, like one on the b-file
  Score a1 = white_king_safety("4k3/8/8/8/8/8/PPP5/K7 w - - 0 1");
  EXPECT_EQ(a1, white_king_safety("4k3/8/8/8/8/8/PPP5/1K6 w - - 0 1"));
  EXPECT_EQ(a1, white_king_safety("4k3/8/8/8/8/8/PPPP4/K7 w - - 0 1"));

  // The king-side right lets the king count the g1 shelter
  Score castled = white_king_safety("4k3/8/8/8/8/8/5PPP/6KR w - - 0 1");
  Score withRight = white_king_safety("4k3/8/8/8/8/8/5PPP/4K2R w K - 0 1");
  EXPECT_EQ(withRight, castled);

  // Same pawns, so the same cached entry: losing the right must redo the shelter
  Score withoutRight = white_king_safety("4k3/8/8/8/8/8/5PPP/4K2R w - - 0 1");
  EXPECT_LT(mg_value(withoutRight), mg_value(withRight));
  EXPECT_EQ(white_king_safety("4k3/8/8/8/8/8/5PPP/4K2R w K - 0 1"), withRight);
}

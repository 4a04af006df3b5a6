#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "search.h"

using namespace Zelkor;

namespace {

struct SearchFormulas : public ::testing::Test {
  static void SetUpTestSuite() { Search::init(); }
};

TEST_F(SearchFormulas, ReductionTableRows) {
  const std::vector<std::pair<int, int>> rows = {
    { 0, 0 }, { 1, 0 }, { 2, 16 }, { 3, 25 }, { 4, 31 }, { 5, 35 }, { 8, 45 }, { 10, 50 },
    { 16, 59 }, { 32, 74 }, { 64, 88 }, { 128, 103 }, { 255, 118 }
  };
  for (auto [i, r] : rows)
    EXPECT_EQ(Search::Reductions[i], r) << "row " << i;
}

TEST_F(SearchFormulas, Reduction) {
  struct Case { bool improving; Depth d; int n; Depth r; };
  const std::vector<Case> cases = {
    { true,  10, 10,  2 }, // (50 * 50 + 534) / 1024
    { false, 10, 10,  3 }, // plus one: not improving and 2500 > 904
    { false,  3,  2,  0 }, // 25 * 16 = 400 stays below 904
    { false,  4,  8,  2 }, // 31 * 45 = 1395
    { true,   4,  8,  1 },
    { false,  1, 40,  0 }, // depth 1 is never reduced
    { false, 400, 300, 15 }, // indices beyond the table read its last row
  };
  for (const Case& c : cases)
    EXPECT_EQ(Search::reduction(c.improving, c.d, c.n), c.r)
      << c.improving << " " << c.d << " " << c.n;
}

TEST(SearchFormulasPlain, HistoryBonus) {
  const std::vector<std::pair<Depth, int>> cases = {
    { 1, 20 }, { 2, 267 }, { 3, 526 }, { 14, 4167 }, { 15, 73 }, { 100, 73 }
  };
  for (auto [d, b] : cases)
    EXPECT_EQ(Search::history_bonus(d), b) << "depth " << d;
}

TEST(SearchFormulasPlain, MoveCountLimit) {
  EXPECT_EQ(Search::move_count_limit(false, 1), 2);
  EXPECT_EQ(Search::move_count_limit(false, 5), 14);
  EXPECT_EQ(Search::move_count_limit(true, 5), 28);
}

TEST(SearchFormulasPlain, AspirationDelta) {
  const std::vector<std::pair<Value, Value>> cases = {
    { VALUE_ZERO, Value(17) }, { Value(63), Value(17) }, { Value(64), Value(18) },
    { Value(128), Value(19) }, { Value(-128), Value(19) }, { Value(-VALUE_INFINITE), Value(517) },
  };
  for (auto [previous, delta] : cases)
    EXPECT_EQ(Search::aspiration_delta(previous), delta) << "previous " << previous;
}

// The default Contempt of 24 centipawns is 38 internal units; the previous
// score moves it up to 113 when far ahead and down when behind.
TEST(SearchFormulasPlain, DynamicContempt) {
  struct Case { int ct; Value previous; int expected; };
  const Case cases[] = {
    { 38, VALUE_ZERO, 38 },
    { 38, Value(147), 85 },     // 38 + 94 * 147 / 294
    { 38, Value(-147), -9 },
    { 38, Value(100), 76 },     // 94 * 100 / 247 = 38.06, truncated
    { 38, Value(-100), 0 },     // truncated toward zero, not down to -39
    { 0, Value(-147), -56 },    // 113 * -147 / 294 = -56.5
    { 38, Value(30000), 131 },  // 94 * 30000 / 30147 = 93.5
  };
  for (const Case& c : cases)
    EXPECT_EQ(Search::dynamic_contempt(c.ct, c.previous), c.expected) << c.ct << " " << c.previous;
}

TEST(SearchFormulasPlain, TimeDecisionFactors) {
  // A stable score asks for the least time, a falling one for the most.
  struct Falling { Value bestPrevious, recent, best; double factor; };
  const Falling falling[] = {
    { Value(50), Value(50), Value(50), 0.5 },         // 318 / 825 = 0.385, raised to the floor
    { Value(80), Value(80), Value(50), 678 / 825.0 }, // 0.8218
    { Value(100), Value(100), Value(50), 918 / 825.0 },
    { Value(300), Value(300), Value(0), 1.5 },        // 4.75, capped
    // The first search of a game has no previous score (VALUE_INFINITE).
    { VALUE_INFINITE, VALUE_ZERO, VALUE_ZERO, 1.5 },
    { Value(-200), Value(-200), Value(0), 0.5 },      // a rising score
  };
  for (const Falling& f : falling)
    EXPECT_DOUBLE_EQ(Search::falling_eval(f.bestPrevious, f.recent, f.best), f.factor)
      << f.bestPrevious << " " << f.recent << " " << f.best;

  // Best move unchanged for more than nine iterations: spend less
  EXPECT_DOUBLE_EQ(Search::time_reduction(5, 15), 1.92);
  EXPECT_DOUBLE_EQ(Search::time_reduction(6, 15), 0.95);

  struct Instability { Depth depth; double changes; size_t threads; double factor; };
  const Instability instability[] = {
    { 10, 2.0, 1, 3.593 },  // 1.073 + 1.26 * 2
    { 4, 2.0, 1, 3.073 },   // the depth factor never falls below 1
    { 10, 2.0, 4, 1.703 },  // changes are averaged over the threads
    { 10, 0.0, 4, 1.073 },
  };
  for (const Instability& i : instability)
    EXPECT_NEAR(Search::best_move_instability(i.depth, i.changes, i.threads), i.factor, 1e-9)
      << i.depth << " " << i.changes << " " << i.threads;
}

TEST(RootMoves, OrderByScoreThenPreviousScoreStably) {
  Search::RootMoves rms;
  for (int i = 1; i <= 4; ++i)
    rms.emplace_back(Move(i));
  rms[0].score = Value(10); rms[0].previousScore = Value(0);
  rms[1].score = Value(20); rms[1].previousScore = Value(0);
  rms[2].score = Value(10); rms[2].previousScore = Value(5);
  // rms[3] was not searched: -VALUE_INFINITE sorts last

  std::stable_sort(rms.begin(), rms.end());
  std::vector<Move> order;
  for (auto& rm : rms)
    order.push_back(rm.pv[0]);
  EXPECT_EQ(order, (std::vector<Move>{ Move(2), Move(3), Move(1), Move(4) }));
  EXPECT_TRUE(rms[0] == Move(2));
}

} // namespace

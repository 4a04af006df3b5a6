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
  EXPECT_EQ(Search::aspiration_delta(VALUE_ZERO), 17);
  EXPECT_EQ(Search::aspiration_delta(Value(128)), 19);
  EXPECT_EQ(Search::aspiration_delta(Value(-128)), 19);
  EXPECT_EQ(Search::aspiration_delta(Value(-VALUE_INFINITE)), 17 + 32001 / 64);
}

TEST(SearchFormulasPlain, DynamicContempt) {
  const int ct = 24 * PawnValueEg / 100; // the default Contempt in internal units
  EXPECT_EQ(ct, 38);
  EXPECT_EQ(Search::dynamic_contempt(ct, VALUE_ZERO), 38);
  EXPECT_EQ(Search::dynamic_contempt(ct, Value(147)), 38 + 94 * 147 / 294);
  EXPECT_EQ(Search::dynamic_contempt(ct, Value(-147)), 38 - 94 * 147 / 294);
  EXPECT_EQ(Search::dynamic_contempt(0, Value(-147)), -113 * 147 / 294);
}

TEST(SearchFormulasPlain, TimeDecisionFactors) {
  // A stable score asks for the least time, a falling one for the most.
  EXPECT_DOUBLE_EQ(Search::falling_eval(Value(50), Value(50), Value(50)), 0.5);
  EXPECT_DOUBLE_EQ(Search::falling_eval(Value(100), Value(100), Value(50)), (318 + 300 + 300) / 825.0);
  EXPECT_DOUBLE_EQ(Search::falling_eval(Value(300), Value(300), Value(0)), 1.5);
  // The first search of a game has no previous score (VALUE_INFINITE).
  EXPECT_DOUBLE_EQ(Search::falling_eval(VALUE_INFINITE, VALUE_ZERO, VALUE_ZERO), 1.5);

  EXPECT_DOUBLE_EQ(Search::time_reduction(5, 15), 1.92);
  EXPECT_DOUBLE_EQ(Search::time_reduction(6, 15), 0.95);

  EXPECT_DOUBLE_EQ(Search::best_move_instability(10, 2.0, 1), 1.073 + (2.25 - 0.99) * 2.0);
  EXPECT_DOUBLE_EQ(Search::best_move_instability(4, 2.0, 1), 1.073 + 2.0);
  EXPECT_DOUBLE_EQ(Search::best_move_instability(10, 2.0, 4), 1.073 + (2.25 - 0.99) * 0.5);
  EXPECT_DOUBLE_EQ(Search::best_move_instability(10, 0.0, 4), 1.073);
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

// Graded strength: engine levels and a limited Elo as node budgets, the
// search overrides, the slow-play pause and the skill level.
#include <gtest/gtest.h>

#include <climits>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "misc.h"
#include "position.h"
#include "search_runner.h"
#include "search.h"
#include "thread.h"
#include "timeman.h"
#include "uci.h"
#include "ucioption.h"

using namespace Zelkor;

namespace {

const char* StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

TEST(StrengthFormulas, EngineLevelElo) {
  const std::vector<std::pair<const char*, int>> levels = {
    { "World_Champion", 2900 }, { "Super_GM", 2800 }, { "GM", 2650 }, { "Deep_Thought", 2500 },
    { "SIM", 2400 }, { "IM", 2300 }, { "Cray_Blitz", 2200 }, { "Master", 2100 }, { "Expert", 1950 },
    { "Class_A", 1800 }, { "Class_B", 1650 }, { "Class_C", 1500 }, { "Class_D", 1400 },
    { "Class_E", 1300 }, { "class_e", 1300 }, { "GRANDMASTER", 1777 }, { "None", 0 }, { "none", 0 },
  };
  for (auto [level, elo] : levels)
    EXPECT_EQ(Search::engine_level_elo(level, 1777), elo) << level;
}

TEST(StrengthFormulas, LevelNodeBudget) {
  struct Case { int elo, r; TimePoint optimum; int64_t nodes; };
  const std::vector<Case> cases = {
    { 1300,  0, 1000, 64 },       // 2 x 32 x floor(1.00485^125) = 64
    { 1300,  0,    0, 64 },       // 32 x 1 is raised to the least budget
    { 1400,  0,    0, 64 },
    { 1500,  0,  999, 128 },      // under a second counts as one
    { 2000,  0,    0, 1728 },
    { 2000, 19,    0, 1888 },     // the random part adds up to 19 Elo
    { 2900,  0,    0, 134816 },
    { 2900, 19, 2000, 3 * 147808 },
    { 2900, 19, INT64_MAX, INT32_MAX }, // an absurd clock saturates
    { 2900,  0, -5000, 64 },            // as does a negative one
  };
  for (const Case& c : cases)
    EXPECT_EQ(Search::level_nodes(c.elo, c.r, c.optimum), c.nodes) << c.elo << " " << c.r << " " << c.optimum;
}

TEST(StrengthFormulas, SlowPlayPause) {
  struct Case { TimePoint optimum; int64_t nodes, knps; TimePoint pause; };
  const std::vector<Case> cases = {
    { 1000, 64, 2000000, 1000 },          // a budget searched in under a second waits the optimum
    { 1000, 1999999, 2000000, 1000 },
    { 1000, 2000000, 2000000, 0 },
    { 1000, 5000000, 2000000, -1000 },    // not positive: no wait
    { 700, 5000000, 0, 700 },             // no speed given
    { INT64_MAX, INT32_MAX, 100000, INT64_MIN },
  };
  for (const Case& c : cases)
    EXPECT_EQ(Search::slow_play_pause(c.optimum, c.nodes, c.knps), c.pause)
      << c.optimum << " " << c.nodes << " " << c.knps;
}

// Searches in the test process with the strength options set for one test
// and put back afterwards; the output is captured.
struct StrengthSearch : public ::testing::Test {
  const std::vector<std::string> names = { "Engine_Level", "UCI_LimitStrength", "UCI_Elo", "Search_Nodes",
                                           "Search_Depth", "Slow Play", "Skill Level", "Threads", "Hash" };
  std::vector<std::string> saved;

  void SetUp() override {
    for (const std::string& n : names)
      saved.push_back(std::string(Options[n]));
    Options["Hash"] = "4";
    Search::clear();
  }

  void TearDown() override {
    for (size_t i = 0; i < names.size(); ++i)
      Options[names[i]] = saved[i];
  }

  void options(const std::vector<std::pair<const char*, const char*>>& values) {
    for (auto [name, value] : values)
      Options[name] = value;
  }

  // Runs one search to its end; returns what it printed.
  std::string search(const std::string& fen, const std::string& goWords) {
    std::ostringstream out;
    std::streambuf* old = std::cout.rdbuf(out.rdbuf());
    Testing::run_search(pos, states, fen, goWords);
    std::cout.rdbuf(old);
    return out.str();
  }

  std::string bestmove(const std::string& output) {
    size_t at = output.rfind("bestmove ");
    return at == std::string::npos ? "" : output.substr(at + 9, output.find_first_of(" \n", at + 9) - at - 9);
  }

  Position pos;
  StateListPtr states;
};

TEST_F(StrengthSearch, LevelsAndEloBecomeNodeBudgets) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> options;
    int64_t minNodes, maxNodes; // the node limit the search ran with
    int depth;
  };
  const std::vector<Case> cases = {
    { "no level", {}, 0, 0, 0 },
    { "lowest level", { { "Engine_Level", "Class_E" } }, 64, 64, 0 },
    { "level in any case", { { "Engine_Level", "class_c" } }, 128, 160, 0 },
    { "limited Elo without a level", { { "UCI_LimitStrength", "true" }, { "UCI_Elo", "2000" } }, 1728, 1888, 0 },
    { "a level wins over the Elo", { { "UCI_LimitStrength", "true" }, { "UCI_Elo", "2000" },
                                     { "Engine_Level", "Class_E" } }, 64, 64, 0 },
    { "Search_Nodes replaces the budget", { { "Engine_Level", "Class_E" }, { "Search_Nodes", "5000" } },
      5000, 5000, 0 },
    { "Search_Nodes without a level", { { "Search_Nodes", "3000" } }, 3000, 3000, 0 },
    { "Search_Depth", { { "Search_Depth", "3" } }, 0, 0, 3 },
  };
  for (const Case& c : cases) {
    TearDown();
    options(c.options);
    std::string out = search(StartFen, "wtime 10000 btime 10000 winc 100 binc 100");
    EXPECT_GE(Search::Limits.nodes, c.minNodes) << c.what;
    EXPECT_LE(Search::Limits.nodes, c.maxNodes) << c.what;
    EXPECT_EQ(Search::Limits.depth, c.depth) << c.what;
    if (c.depth) {
      EXPECT_EQ(Threads.main()->completedDepth, c.depth) << c.what;
    }
    // The budget ends the search; a budget that ends before the first
    // iteration is complete leaves room for one search to depth 1.
    if (c.maxNodes) {
      EXPECT_GE(Threads.nodes_searched(), uint64_t(c.minNodes)) << c.what;
      EXPECT_LT(Threads.nodes_searched(), uint64_t(c.maxNodes) + 1000) << c.what;
    }
    EXPECT_EQ(out.find("slowed down"), std::string::npos) << c.what;
    EXPECT_NE(bestmove(out), "") << c.what;
  }
}

TEST_F(StrengthSearch, LevelsHoldWithSeveralThreads) {
  options({ { "Threads", "3" }, { "Engine_Level", "Class_E" } });
  ASSERT_EQ(Threads.size(), 3u);
  std::string out = search(StartFen, "wtime 10000 btime 10000");
  EXPECT_EQ(Search::Limits.nodes, 64);
  // A levelled search plays the main thread's move, never a helper's result
  // from a deeper search than the budget allows.
  std::string text = bestmove(out);
  EXPECT_EQ(text, UCI::move(Threads.main()->rootMoves[0].pv[0], false)) << out;
}

TEST_F(StrengthSearch, SlowPlayPrintsThePauseAndWaits) {
  options({ { "Engine_Level", "Class_E" }, { "Slow Play", "true" } });
  TimePoint start = now();
  std::string out = search(StartFen, "wtime 3000 btime 3000");
  TimePoint took = now() - start;

  TimePoint pause = Time.optimum();
  ASSERT_GT(pause, 0);
  const std::string expected = " info game slowed down to avoid instant move: " + std::to_string(pause)
                             + " milliseconds\n\n\n";
  size_t at = out.find(" info game");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.substr(at, expected.size()), expected) << out;
  EXPECT_LT(at, out.find("info depth")) << out; // the pause comes before the search
  EXPECT_GE(took, pause);

  // A fixed node count is not a level's budget: no pause.
  Options["Search_Nodes"] = "500";
  out = search(StartFen, "wtime 3000 btime 3000");
  EXPECT_EQ(out.find("slowed down"), std::string::npos) << out;
}

TEST_F(StrengthSearch, SkillLevelZeroMissesFreeQueens) {
  // In each position one capture wins a queen for nothing.
  const std::vector<std::pair<const char*, const char*>> wins = {
    { "4k3/8/8/3q4/8/8/3R4/4K3 w - - 0 1", "d2d5" },
    { "4k3/8/8/8/8/5q2/8/3BK3 w - - 0 1", "d1f3" },
    { "4k3/8/8/8/2q5/8/1N6/4K3 w - - 0 1", "b2c4" },
    { "4k3/8/8/8/8/2q5/3P4/4K3 w - - 0 1", "d2c3" },
    { "4k3/8/8/8/8/8/7q/4K2R w - - 0 1", "h1h2" },
    { "4k3/3r4/8/8/8/8/3Q4/4K3 b - - 0 1", "d7d2" },
  };
  auto found = [&](const char* level) {
    Options["Skill Level"] = level;
    int n = 0;
    for (auto [fen, win] : wins)
      n += bestmove(search(fen, "depth 6")) == win;
    return n;
  };
  EXPECT_EQ(found("40"), int(wins.size()));
  // Level 0 favours the weaker lines: it takes a free queen only by a rare
  // draw of its random numbers (about one time in seventy).
  EXPECT_LE(found("0"), 2);
}

} // namespace

// Graded strength: engine levels and a limited Elo as node budgets, the
// search overrides, the slow-play pause and the skill level.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "hanging_pieces.h"
#include "levels.h"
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
  // Every Elo buys more nodes than the one below it, so every level is
  // stronger than the one below it, the random part included; the levels
  // below 1500 and those above each on their own scale.
  for (int elo = 1300; elo + 5 < 2900; ++elo) {
    if ((elo < 1500) != (elo + 5 < 1500))
      continue;
    ASSERT_LE(Search::level_nodes(elo, 0, 0), Search::level_nodes(elo + 1, 0, 0)) << elo;
    ASSERT_LT(Search::level_nodes(elo, 0, 0), Search::level_nodes(elo + 5, 0, 0)) << elo;
  }
  EXPECT_LT(Search::level_nodes(1500, 19, 0), Search::level_nodes(1650, 0, 0));
  // Below 1500 the engine searches four lines in one budget and pushes
  // their scores at random: the budget is that of an Elo 240 higher.
  EXPECT_EQ(Search::level_nodes(1300, 0, 0), Search::level_nodes(1540, 0, 0));
  EXPECT_EQ(Search::level_nodes(1499, 0, 0), Search::level_nodes(1739, 0, 0));
  EXPECT_GE(Search::level_nodes(1300, 0, 0), 256);
  // Past the top of the scale the budget stays that of its end.
  EXPECT_EQ(Search::level_nodes(2900, 19, 0), Search::level_nodes(2900, 0, 0));

  // The pace of the time control scales the budget by (1000 + think) over
  // (1000 + think at 10 s + 0.1 s); no clock plays at that pace.
  const double reference = double(Search::level_nodes(2300, 0, 0));
  struct Case { TimePoint think; double scale; };
  const std::vector<Case> paces = {
    { 350, 1.0 }, { -20, 1.0 }, { 1700, 2.0 }, { 35, 1035.0 / 1350 }, { 12150, 13150.0 / 1350 },
  };
  for (const Case& c : paces)
    EXPECT_NEAR(double(Search::level_nodes(2300, 0, c.think)), reference * c.scale, 1.0) << c.think;
  EXPECT_EQ(Search::level_nodes(2900, 19, INT64_MAX), INT32_MAX); // an absurd clock saturates
}

TEST(StrengthFormulas, RootSpread) {
  // From Class_A up the node budget alone weakens the play: the moves played
  // are always the search's best.
  for (int elo = 1800; elo <= 2900; elo += 50)
    EXPECT_EQ(Levels::root_spread(elo), 0) << elo;
  // Below 1500 the push grows as the level falls, and stays
  // well short of a piece, so a weak level misjudges but does not give
  // material away.
  int previous = 0;
  for (int elo = 1499; elo >= 1200; --elo) {
    int spread = Levels::root_spread(elo);
    ASSERT_GE(spread, previous) << elo;
    ASSERT_LT(spread, KnightValueMg / 2) << elo;
    previous = spread;
  }
  EXPECT_EQ(Levels::root_spread(1500), 0);
  EXPECT_GT(Levels::root_spread(1300), Levels::root_spread(1400));
  EXPECT_GT(Levels::root_spread(1400), 0);
  EXPECT_GT(Levels::root_spread(1499), 0);
}

TEST(StrengthFormulas, PickMoveStaysWithinTheSpread) {
  Search::RootMoves rootMoves;
  const std::vector<std::pair<Move, Value>> lines = {
    { make_move(SQ_E2, SQ_E4), Value(100) }, { make_move(SQ_D2, SQ_D4), Value(80) },
    { make_move(SQ_G1, SQ_F3), Value(30) },  { make_move(SQ_B1, SQ_C3), Value(-400) },
    { make_move(SQ_A2, SQ_A3), -VALUE_INFINITE }, // left unsearched by a stopped iteration
  };
  for (auto [move, score] : lines) {
    rootMoves.emplace_back(move);
    rootMoves.back().score = score;
  }

  struct Case { size_t lines; int spread; std::vector<int> reached, never; };
  const std::vector<Case> cases = {
    { 5, 0, { 0 }, { 1, 2, 3, 4 } },    // no spread: always the best
    { 5, 50, { 0, 1 }, { 2, 3, 4 } },   // 70 below the best is beyond a spread of 50
    { 5, 120, { 0, 1, 2 }, { 3, 4 } },
    { 2, 120, { 0, 1 }, { 2, 3, 4 } },  // only the lines searched are candidates
    { 9, 10000, { 0, 1, 2, 3 }, { 4 } },
  };
  PRNG rng(20270102);
  for (const Case& c : cases) {
    std::vector<int> count(lines.size());
    for (int n = 0; n < 2000; ++n) {
      Move m = Levels::pick_move(rootMoves, c.lines, c.spread, rng);
      auto it = std::find(rootMoves.begin(), rootMoves.end(), m);
      ASSERT_NE(it, rootMoves.end());
      count[size_t(it - rootMoves.begin())]++;
    }
    for (int i : c.reached)
      EXPECT_GT(count[size_t(i)], 0) << c.spread << " line " << i;
    for (int i : c.never)
      EXPECT_EQ(count[size_t(i)], 0) << c.spread << " line " << i;
  }
  EXPECT_EQ(Levels::pick_move(Search::RootMoves(), 4, 100, rng), MOVE_NONE);
}

TEST(StrengthFormulas, GamePaceComesFromTheStartOfTheGame) {
  // One search after another: game ply, clock, increment, moves to go,
  // move time; the pace the budget follows.
  struct Step { int ply; TimePoint time, inc; int movestogo; TimePoint movetime; TimePoint think; };
  const std::vector<Step> game = {
    { 10, 10000, 100, 0, 0, 350 },   // 10 s over 40 moves, plus the increment
    { 12, 10400, 100, 0, 0, 350 },   // time saved on the clock changes nothing
    { 70, 15000, 100, 0, 0, 350 },
    { 72,   800, 100, 0, 0, 350 },
    { 16, 15000, 100, 0, 0, 475 },   // an earlier ply: a new game
    { 16, 20000, 100, 0, 0, 600 },   // the same ply again: a new game too
    { 18, 20000, 200, 0, 0, 700 },   // a new increment: another time control
    {  2, 60000, 0, 20, 0, 3000 },   // moves to go
    {  4, 90000, 0, 19, 0, 3000 },
    {  6, 0, 0, 0, 700, 700 },       // a fixed move time
    {  8, 0, 0, 0, 0, 0 },           // no clock: the reference pace
    {  1, INT64_MAX, 0, 0, 0, 86400000 }, // an absurd clock
  };
  Levels::new_game();
  for (const Step& st : game) {
    Search::LimitsType limits;
    limits.time[BLACK] = st.time;
    limits.inc[BLACK] = st.inc;
    limits.timeGiven = st.time || st.inc;
    limits.movestogo = st.movestogo;
    limits.movetime = st.movetime;
    EXPECT_EQ(Levels::game_think_time(limits, BLACK, st.ply), st.think) << st.ply << " " << st.time;
  }
  Levels::new_game();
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
  // The go line below plays 10 s + 0.1 s, the pace of the reference budgets.
  auto low = [](int elo) { return Search::level_nodes(elo, 0, 0); };
  auto high = [](int elo) { return Search::level_nodes(elo, 19, 0); };
  const std::vector<Case> cases = {
    { "no level", {}, 0, 0, 0 },
    { "lowest level", { { "Engine_Level", "Class_E" } }, low(1300), high(1300), 0 },
    { "level in any case", { { "Engine_Level", "class_c" } }, low(1500), high(1500), 0 },
    { "limited Elo without a level", { { "UCI_LimitStrength", "true" }, { "UCI_Elo", "2000" } },
      low(2000), high(2000), 0 },
    { "a level wins over the Elo", { { "UCI_LimitStrength", "true" }, { "UCI_Elo", "2000" },
                                     { "Engine_Level", "Class_E" } }, low(1300), high(1300), 0 },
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
  EXPECT_GE(Search::Limits.nodes, Search::level_nodes(1300, 0, 250));
  EXPECT_LE(Search::Limits.nodes, Search::level_nodes(1300, 19, 250));
  // A levelled search plays the main thread's move, never a helper's result
  // from a deeper search than the budget allows.
  std::string text = bestmove(out);
  EXPECT_EQ(text, UCI::move(Threads.main()->rootMoves[0].pv[0], false)) << out;
}

TEST_F(StrengthSearch, SlowPlayPrintsThePauseAndWaits) {
  // The pause is the optimum time of the clock given.
  Search::LimitsType clock;
  clock.time[WHITE] = clock.time[BLACK] = 3000;
  Time.init(clock, WHITE, 0);
  const TimePoint pause = Time.optimum();
  ASSERT_GT(pause, 0);

  options({ { "Engine_Level", "Class_E" }, { "Slow Play", "true" } });
  TimePoint start = now();
  std::string out = search(StartFen, "wtime 3000 btime 3000");
  TimePoint took = now() - start;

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

TEST_F(StrengthSearch, StrengthFollowsThePaceNotTheClock) {
  // The same level late in a game with time saved on the clock, and with
  // Slow Play, whose pause uses up the optimum time before the search: the
  // budget stays that of the time control, and the search uses all of it.
  const char* early = "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4";
  const char* later = "r1bq1rk1/pppp1ppp/2n2n2/2b1p3/2B1P3/2NP1N2/PPP2PPP/R1BQ1RK1 w - - 1 9";
  struct Case { const char* what; bool slow; const char* fen; const char* go; };
  const std::vector<Case> cases = {
    { "start of the game", false, early, "wtime 10000 btime 10000 winc 100 binc 100" },
    { "time saved", false, later, "wtime 15000 btime 9000 winc 100 binc 100" },
    { "slow play", true, early, "wtime 10000 btime 10000 winc 100 binc 100" },
    { "slow play, time saved", true, later, "wtime 15000 btime 9000 winc 100 binc 100" },
  };
  const int64_t least = Search::level_nodes(2900, 0, 350), most = Search::level_nodes(2900, 19, 350);
  options({ { "Engine_Level", "World_Champion" } });
  for (const Case& c : cases) {
    Options["Slow Play"] = c.slow ? "true" : "false";
    std::string out = search(c.fen, c.go);
    EXPECT_GE(Search::Limits.nodes, least) << c.what;
    EXPECT_LE(Search::Limits.nodes, most) << c.what;
    EXPECT_GE(Threads.nodes_searched(), uint64_t(least)) << c.what << out;
    EXPECT_EQ(out.find("slowed down") != std::string::npos, c.slow) << c.what;
  }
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

// The measure of cheap blunders behind the level calibration.
TEST(HangingPieces, OneMoveLosses) {
  struct Case { const char* fen; const char* move; bool hangs; const char* what; };
  const std::vector<Case> cases = {
    { "4k3/8/8/3p4/8/2N5/8/4K3 w - - 0 1", "c3e4", true, "onto a square a pawn takes" },
    { "4k3/8/8/3p4/8/2N5/8/4K3 w - - 0 1", "c3b5", false, "to a safe square" },
    { "4k3/8/4p3/3p4/8/2N5/8/4K3 w - - 0 1", "c3d5", true, "a knight for a defended pawn" },
    { "4k3/8/4p3/3n4/8/2N5/8/4K3 w - - 0 1", "c3d5", false, "an even trade" },
    { "3qk3/8/8/3p4/8/2N5/8/3RK3 w - - 0 1", "c3e4", false, "the capture opens the file to the queen" },
    { "3qk3/8/8/3p4/8/2N5/8/4K3 w - - 0 1", "c3e4", true, "the same without the rook" },
    { "4k3/8/8/8/8/8/2n5/Q3K3 w - - 0 1", "e1f2", false, "every move loses the queen" },
    { "4k3/8/8/8/8/8/2n5/Q3K3 w - - 0 1", "e1d1", false, "every move loses the queen" },
  };
  for (const Case& c : cases) {
    StateInfo st;
    Position pos;
    pos.set(c.fen, false, &st, nullptr);
    std::string text = c.move;
    Move m = UCI::to_move(pos, text);
    ASSERT_NE(m, MOVE_NONE) << c.what;
    const std::string before = pos.fen();
    EXPECT_EQ(Hanging::hangs_piece(pos, m), c.hangs) << c.what;
    EXPECT_EQ(pos.fen(), before) << c.what;
  }
}

TEST(HangingPieces, GamesCountTheLossesTheyShow) {
  const char* start = "4k3/8/8/3p4/8/2N5/8/4K3 w - - 0 1";
  struct Case { const char* moves; const char* side; long judged, hanging; bool ok; };
  const std::vector<Case> cases = {
    { "c3e4 d5e4 e1d2 e8d7", "w", 2, 1, true },  // hung and taken
    { "c3e4 d5e4 e1d2 e8d7", "b", 2, 0, true },  // Black's moves are judged
    { "c3e4 e8d7 e4c5 d7d6", "w", 2, 0, true },  // hung but not taken
    { "c3b5 e8d7 b5c7 d7c7", "wb", 4, 1, true }, // hung later, both sides judged
    { "c3e4 d5e4 e1d2", "", 0, 0, true },
    { "c3e4 d5e4 e1e1", "w", 1, 1, false },      // stops at an illegal move
  };
  for (const Case& c : cases) {
    Hanging::GameCount count;
    std::string error;
    EXPECT_EQ(Hanging::judge_game(start, c.moves, c.side, count, error), c.ok) << c.moves;
    EXPECT_EQ(count.judged, c.judged) << c.moves << " " << c.side;
    EXPECT_EQ(count.hanging, c.hanging) << c.moves << " " << c.side;
    EXPECT_EQ(long(count.listed.size()), c.hanging) << c.moves;
    EXPECT_EQ(error.empty(), c.ok) << c.moves;
  }
}

} // namespace

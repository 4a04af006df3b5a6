#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "search.h"
#include "thread.h"
#include "timeman.h"
#include "ucioption.h"

using namespace Zelkor;

namespace {

// Sets the options the time manager reads and puts them back afterwards.
class TimeManagementTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!Options.count("Move Overhead"))
      UCI::init(Options);
    Time.availableNodes = 0;
    Time.startDelay = 0;
  }

  void TearDown() override {
    Options["Move Overhead"] = "10";
    Options["Slow Mover"] = "100";
    Options["nodestime"] = "0";
    Options["Ponder"] = "false";
    Time.availableNodes = 0;
    Time.startDelay = 0;
  }

  static void set_options(int overhead, int slowMover, bool ponder) {
    Options["Move Overhead"] = std::to_string(overhead);
    Options["Slow Mover"] = std::to_string(slowMover);
    Options["Ponder"] = ponder ? "true" : "false";
  }
};

struct ClockCase {
  const char* what;
  TimePoint time, inc;
  int movestogo, overhead, slowMover, ply;
  bool ponder;
  TimePoint optimum, maximum;
};

const ClockCase ClockCases[] = {
  { "sudden death",                      60000,    0,  0, 10,  100,  0, false,  932,  3728 },
  { "ponder adds a quarter to optimum",  60000,    0,  0, 10,  100,  0, true,  1165,  3728 },
  { "moves to go 40 with increment",     60000, 1000, 40, 10,  100, 40, false, 2741, 16171 },
  { "one move to go",                    10000,    0,  1, 10,  100,  0, false, 7976,  7990 },
  { "one move to go, clock cap binds",   10000,    0,  1, 10,  100, 64, false, 8000,  7990 },
  { "moves to go 50",                    60000,    0, 50, 10,  100,  0, false,  951,  5991 },
  { "moves to go 80 is played as 50",    60000,    0, 80, 10,  100,  0, false,  951,  5991 },
  // The overhead reserve takes at most half of the clock, and a clock of more
  // than a few milliseconds always leaves a few to think.
  { "clock below the overhead",            300,    0,  0, 10,  100,  0, false,   10,    10 },
  { "overhead larger than the clock",   100000,    0,  0, 5000, 100,  0, false,  783,  3132 },
  { "slow mover 50 halves time left",    60000,    0,  0, 10,   50,  0, false,  466,  1864 },
  { "slow mover 1000",                   60000,    0,  0, 10, 1000,  0, false, 9323, 37292 },
  { "slow mover 10 scales to zero",          5,    0,  0,  0,   10,  0, false,    0,     0 },
  { "later in the game, sudden death",   60000,    0,  0, 10,  100, 60, false, 2482, 17374 },
  { "increment through time left",       60000, 1000,  0, 10,  100,  0, false, 1700,  6800 },
  // The 0.2 x clock cap binds; 0.2 * 1000 / 98480 * 98480 rounds just below 200.
  { "small clock, large increment",       1000, 2000,  0, 10,  100,  0, false,  199,   790 },
  { "negative moves to go is sudden death", 60000,  0, -5, 10,  100,  0, false,  932,  3728 },
  // Under a second the maximum keeps three overheads and two thirds of the
  // rest in reserve, however large the increment: the move has to be made
  // before the increment arrives, on a machine that may be busy.
  { "bullet: 27 ms left, 20 ms increment",   27,   20,  0, 10,  100,  0, false,    1,     1 },
  { "50 ms left, 20 ms increment",           50,   20,  0, 10,  100,  0, false,    6,     6 },
  { "100 ms left, 50 ms increment",         100,   50,  0, 10,  100,  0, false,   20,    23 },
  { "999 ms left, 1 s increment",           999, 1000,  0,  0,  100,  0, false,  199,   333 },
  { "short clock with moves to go",         500,    0,  1, 10,  100,  0, false,  156,   156 },
};

TEST_F(TimeManagementTest, BudgetsFollowTheClock) {
  for (const ClockCase& c : ClockCases) {
    SCOPED_TRACE(c.what);
    set_options(c.overhead, c.slowMover, c.ponder);

    for (Color us : { WHITE, BLACK }) {
      Search::LimitsType limits;
      limits.time[us] = c.time;
      limits.inc[us] = c.inc;
      limits.time[~us] = 1; // the opponent's clock must not count
      limits.inc[~us] = 99999;
      limits.movestogo = c.movestogo;
      limits.startTime = now();

      Time.init(limits, us, c.ply);
      EXPECT_EQ(Time.optimum(), c.optimum);
      EXPECT_EQ(Time.maximum(), c.maximum);
      EXPECT_EQ(limits.nodesPerMs, 0);
      EXPECT_EQ(limits.time[us], c.time); // the clock is left alone outside nodes-as-time
    }
  }
}

// Clocks straight from a go command may be absurd; the budgets must stay
// ordered and in range rather than overflow.
TEST_F(TimeManagementTest, AbsurdClocksSaturate) {
  const TimePoint Big = INT64_MAX, Small = INT64_MIN;
  const struct { TimePoint time, inc; int movestogo; } cases[] = {
    { Big, Big, 0 }, { Big, Big, 1 }, { Big, 0, 0 }, { 1, Big, 0 },
    { Small, 0, 0 }, { Small, Big, 0 }, { -1000, 0, 40 }, { 0, Small, 0 },
  };

  for (int nodesTime : { 0, 10000 })
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.time) + " " + std::to_string(c.inc) + " nodestime " + std::to_string(nodesTime));
      Options["nodestime"] = std::to_string(nodesTime);
      Options["Ponder"] = "true";
      Time.availableNodes = 0;

      Search::LimitsType limits;
      limits.time[WHITE] = c.time;
      limits.inc[WHITE] = c.inc;
      limits.movestogo = c.movestogo;
      Time.init(limits, WHITE, 10);

      const double clock = double(limits.time[WHITE]);
      EXPECT_LE(double(Time.maximum()), 0.8 * clock);
      if (clock > 0)
        EXPECT_GE(Time.optimum(), 0);
      else
        EXPECT_LE(Time.optimum(), 0);
    }
}

// Budgets too short to pay for waking and stopping the helper threads are
// searched by the main thread alone; searches without a clock never are.
TEST_F(TimeManagementTest, TinyBudgetsSearchAlone) {
  set_options(10, 100, false);
  const struct { const char* what; TimePoint time, inc; int nodestime; bool solo; } cases[] = {
    { "bullet, 27 ms and 20 ms increment",   27,   20,     0, true  },
    { "100 ms and 50 ms increment",          100,   50,     0, true  },
    { "one second and 10 ms increment",     1000,   10,     0, false },
    { "a minute",                          60000,    0,     0, false },
    { "no clock: depth, nodes or infinite",    0,    0,     0, false },
    { "nodes as time on a short clock",       27,   20, 10000, false },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Options["nodestime"] = std::to_string(c.nodestime);
    Time.availableNodes = 0;
    Search::LimitsType limits;
    limits.time[WHITE] = c.time;
    limits.inc[WHITE] = c.inc;
    Time.init(limits, WHITE, 0);
    EXPECT_EQ(Time.solo(), c.solo);
  }
}

// A machine that kept the main thread waiting after a go widens the reserve
// of short clocks by twice the worst recent delay, and raises the clock
// below which the move is answered without waking a search thread.
TEST_F(TimeManagementTest, StartDelaysWidenTheShortClockReserve) {
  set_options(10, 100, false);
  const struct { const char* what; TimePoint delay, time, inc, maximum; bool emergency; } cases[] = {
    { "500 ms, no delay",                   0,   500, 50,  152, false },
    { "500 ms, 20 ms delay",               20,   500, 50,  143, false },
    { "500 ms, 100 ms delay",             100,   500, 50,   90, false },
    { "a minute ignores the delay",       100, 60000,  0, 3728, false },
    { "15 ms, no increment",                0,    15,  0,    0, true  },
    { "29 ms: below three overheads",       0,    29, 20,    1, true  },
    { "30 ms: three overheads",             0,    30, 20,    1, false },
    { "69 ms, 20 ms delay",                20,    69, 20,    3, true  },
    { "70 ms, 20 ms delay",                20,    70, 20,    3, false },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Time.startDelay = c.delay;
    Search::LimitsType limits;
    limits.time[WHITE] = c.time;
    limits.inc[WHITE] = c.inc;
    Time.init(limits, WHITE, 0);
    EXPECT_EQ(Time.maximum(), c.maximum);
    EXPECT_EQ(Time.emergency(limits, WHITE), c.emergency);
  }

  // Searches without a clock, infinite ones and nodes as time never are.
  Time.startDelay = 50;
  Search::LimitsType depthOnly;
  depthOnly.depth = 3;
  EXPECT_FALSE(Time.emergency(depthOnly, WHITE));
  Search::LimitsType infinite;
  infinite.time[WHITE] = 5;
  infinite.infinite = 1;
  EXPECT_FALSE(Time.emergency(infinite, WHITE));
  Search::LimitsType nodesAsTime;
  nodesAsTime.time[WHITE] = 5;
  Options["nodestime"] = "1000";
  EXPECT_FALSE(Time.emergency(nodesAsTime, WHITE));
}

// The worst delay counts at once and is forgotten by an eighth at every
// search, down to nothing; absurd delays (a clock set back) count as none
// or as a second.
TEST_F(TimeManagementTest, StartDelayKeepsTheWorstAndForgetsIt) {
  Time.note_start_delay(80);
  EXPECT_EQ(Time.startDelay, 80);
  Time.note_start_delay(3);
  EXPECT_EQ(Time.startDelay, 70);
  Time.note_start_delay(75);
  EXPECT_EQ(Time.startDelay, 75);
  for (int i = 0; i < 60; ++i)
    Time.note_start_delay(0);
  EXPECT_EQ(Time.startDelay, 0);
  Time.note_start_delay(-5000);
  EXPECT_EQ(Time.startDelay, 0);
  Time.note_start_delay(INT64_MAX);
  EXPECT_EQ(Time.startDelay, 1000);
}

TEST_F(TimeManagementTest, ElapsedCountsMillisecondsFromStart) {
  Search::LimitsType limits;
  limits.time[WHITE] = 60000;
  limits.startTime = now() - 250;
  Time.init(limits, WHITE, 0);
  EXPECT_GE(Time.elapsed(), 250);
  EXPECT_LT(Time.elapsed(), 250 + 60000);
}

// In nodes-as-time mode the clock becomes a node budget for the game that is
// set once, carried from search to search and reset by clearing the search.
TEST_F(TimeManagementTest, NodesAsTimeKeepsAGameBudget) {
  set_options(10, 100, false);
  Options["nodestime"] = "1000";

  Search::LimitsType limits;
  limits.time[BLACK] = 60000;
  limits.inc[BLACK] = 1000;
  Time.init(limits, BLACK, 1);

  EXPECT_EQ(Time.availableNodes, 60000000);
  EXPECT_EQ(limits.time[BLACK], 60000000);
  EXPECT_EQ(limits.inc[BLACK], 1000000);
  EXPECT_EQ(limits.nodesPerMs, 1000);
  // The budgets are the clock formulas applied to nodes.
  EXPECT_EQ(Time.optimum(), 1831191);
  EXPECT_EQ(Time.maximum(), 7477363);

  // The main thread's bookkeeping after a search of a million nodes.
  Time.availableNodes += limits.inc[BLACK] - 1000000;
  EXPECT_EQ(Time.availableNodes, 60000000);

  // The next search ignores the real clock and starts from the budget.
  Search::LimitsType next;
  next.time[BLACK] = 59000;
  next.inc[BLACK] = 1000;
  Time.init(next, BLACK, 3);
  EXPECT_EQ(next.time[BLACK], 60000000);
  EXPECT_EQ(Time.availableNodes, 60000000);

  Options["Clear Hash"] = "";
  EXPECT_EQ(Time.availableNodes, 0);
}

TEST_F(TimeManagementTest, ElapsedCountsNodesInNodesAsTime) {
  Threads.set(2);
  Threads.threads[0]->nodes = 1234;
  Threads.threads[1]->nodes = 66;

  Options["nodestime"] = "5";
  Search::LimitsType limits;
  limits.time[WHITE] = 1000;
  limits.startTime = now() - 100000;
  Time.init(limits, WHITE, 0);
  EXPECT_EQ(Time.elapsed(), 1300);

  // Back on the clock, elapsed is time again.
  Options["nodestime"] = "0";
  Time.init(limits, WHITE, 0);
  EXPECT_GE(Time.elapsed(), 100000);

  Threads.threads[0]->nodes = 0;
  Threads.threads[1]->nodes = 0;
  Threads.set(1);
}

} // namespace

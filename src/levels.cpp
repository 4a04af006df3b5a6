#include "levels.h"

#include <algorithm>
#include <cmath>

namespace Zelkor::Levels {

int rootSpread = 0;

namespace {

// The fitted scale. Budgets at the reference pace at a few Elo points, from
// games against rated engines at the top and between neighbouring levels
// below (tools/calibrate_levels.sh plays them). Between two points the budget
// grows geometrically. A doubling is worth about 250 Elo up to 5000 nodes
// and about 300 near 20000: deeper searches gain more from the same factor.
// Between 1650 and 1950 it is nearer 200: 2158 nodes at 1800 played about
// 100 Elo above the claim, 1760 about 30 above, and the steps to the levels
// either side stay near their 150.
struct BudgetPoint { int elo; double nodes; };
constexpr BudgetPoint BudgetPoints[] = {
  { 1500,   655 }, { 1650,  1100 }, { 1800,  1760 }, { 1950,  3259 }, { 2100,  4920 },
  { 2300,  7500 }, { 2500, 11019 }, { 2700, 16380 }, { 2900, 23776 },
};

// Below the first point fewer nodes soon stop making a weaker engine (250
// nodes play 125 at +83 Elo, 125 play 64 at +5: the first iterations cost
// that much whatever the limit). There the main thread searches four lines
// and pushes their scores at random by up to the spread below, in internal
// units. Searching four lines in the same budget costs MULTI_LINE_COST Elo
// by itself (about 250 at 774 nodes, whether the push was 1, 19 or 40
// units; 200 to 280 against the single-line levels at 900 to 1600 nodes),
// so these levels take the budget of an Elo that much higher; larger pushes
// cost more (60 against 120 units: about 150).
struct SpreadPoint { int elo; int spread; };
constexpr SpreadPoint SpreadPoints[] = { { 1300, 80 }, { 1400, 60 }, { 1500, 0 } };
constexpr int MULTI_LINE_COST = 240;

// Moves a clock is spread over when the time control gives no number.
constexpr TimePoint CLOCK_MOVES = 40;

// The game the pace was taken from.
struct Pace {
  bool known = false;
  int lastPly = 0;
  TimePoint inc = 0;
  TimePoint thinkTime = 0;
};
Pace pace;

} // namespace


int64_t reference_budget(int elo) {
  constexpr size_t n = sizeof(BudgetPoints) / sizeof(BudgetPoints[0]);
  if (elo < BudgetPoints[0].elo)
    elo = std::max(elo, 1300) + MULTI_LINE_COST;
  elo = std::clamp(elo, BudgetPoints[0].elo, BudgetPoints[n - 1].elo);
  size_t i = 1;
  while (i < n - 1 && BudgetPoints[i].elo < elo)
    ++i;
  const BudgetPoint& lo = BudgetPoints[i - 1];
  const BudgetPoint& hi = BudgetPoints[i];
  double t = double(elo - lo.elo) / (hi.elo - lo.elo);
  return int64_t(lo.nodes * std::pow(hi.nodes / lo.nodes, t));
}

double pace_factor(TimePoint thinkTime) {
  if (thinkTime <= 0)
    return 1.0;
  return (1000.0 + double(thinkTime)) / (1000.0 + double(REFERENCE_THINK_TIME));
}

int root_spread(int elo) {
  if (elo >= BudgetPoints[0].elo)
    return 0;
  elo = std::max(elo, SpreadPoints[0].elo);
  size_t i = 1;
  while (SpreadPoints[i].elo < elo)
    ++i;
  const SpreadPoint& lo = SpreadPoints[i - 1];
  const SpreadPoint& hi = SpreadPoints[i];
  // At least 1: every level below the first budget point searches several lines.
  return std::max(1, lo.spread + (hi.spread - lo.spread) * (elo - lo.elo) / (hi.elo - lo.elo));
}

TimePoint game_think_time(const Search::LimitsType& limits, Color us, int gamePly) {
  if (limits.movetime)
    return limits.movetime;

  if (!limits.use_time_management() || limits.nodesPerMs)
    return 0;

  if (!pace.known || gamePly <= pace.lastPly || limits.inc[us] != pace.inc) {
    const TimePoint clock = std::max<TimePoint>(limits.time[us], 0);
    const TimePoint inc = std::max<TimePoint>(limits.inc[us], 0);
    const TimePoint moves = limits.movestogo > 0 ? limits.movestogo : CLOCK_MOVES;
    pace.known = true;
    pace.inc = limits.inc[us];
    // Clocks arrive unchecked: a day a move is more than any game needs.
    pace.thinkTime = std::min<TimePoint>(clock / moves + inc, 86400000);
  }
  pace.lastPly = gamePly;
  return pace.thinkTime;
}

void new_game() {
  pace = Pace();
}

Move pick_move(const Search::RootMoves& rootMoves, size_t lines, int spread, PRNG& rng) {
  lines = std::min(lines, rootMoves.size());
  if (!lines)
    return MOVE_NONE;

  Move best = rootMoves[0].pv[0];
  if (spread <= 0)
    return best;

  // Lines left unsearched by a stopped iteration carry -VALUE_INFINITE and
  // can never be pushed past a searched one.
  int64_t bestPushed = INT64_MIN;
  for (size_t i = 0; i < lines; ++i) {
    int64_t pushed = int64_t(rootMoves[i].score) + int64_t(rng.rand<uint64_t>() % uint64_t(spread));
    if (rootMoves[i].score > -VALUE_INFINITE && pushed > bestPushed) {
      bestPushed = pushed;
      best = rootMoves[i].pv[0];
    }
  }
  return best;
}

} // namespace Zelkor::Levels

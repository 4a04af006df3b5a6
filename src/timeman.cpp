#include "timeman.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ucioption.h"

namespace Zelkor {

TimeManagement Time;

namespace {

// The smallest budget of a move while the clock allows it, in milliseconds.
constexpr TimePoint MinimumTime = 10;

// Clocks below this many milliseconds keep a larger reserve.
constexpr TimePoint ShortClock = 1000;

// Searches whose maximum time is below this many milliseconds use the main
// thread only.
constexpr TimePoint SoloBudget = 50;

// Clock values arrive from the go command unchecked, so the arithmetic is done
// wide and absurd results saturate instead of overflowing.
TimePoint saturate(__int128 x) {
  return TimePoint(std::clamp<__int128>(x, INT64_MIN, INT64_MAX));
}

TimePoint saturate(double x) {
  return std::isnan(x)  ? 0
       : x >= 0x1p63    ? INT64_MAX
       : x <= -0x1p63   ? INT64_MIN
       : TimePoint(x); // truncates toward zero
}

} // namespace

// Computes the optimum and maximum time of the coming search from the clock of
// the side to move, the increment, the moves left to the next time control
// and the game ply: early moves get less of the clock than later ones.
void TimeManagement::init(Search::LimitsType& limits, Color us, int ply) {
  const TimePoint moveOverhead = TimePoint(Options["Move Overhead"]);
  const TimePoint slowMover    = TimePoint(Options["Slow Mover"]);
  const TimePoint nodesPerMs   = TimePoint(Options["nodestime"]);

  // Nodes-as-time: the clock becomes a node budget for the whole game, taken
  // once from the first search's clock and carried from move to move.
  nodesAsTime = nodesPerMs != 0;
  if (nodesAsTime) {
    if (!availableNodes)
      availableNodes = saturate(__int128(nodesPerMs) * limits.time[us]);

    limits.time[us] = TimePoint(availableNodes);
    limits.inc[us] = saturate(__int128(limits.inc[us]) * nodesPerMs);
    limits.nodesPerMs = nodesPerMs;
  }

  startTime = limits.startTime;

  // A negative number of moves to go means nothing; play it as sudden death.
  const bool suddenDeath = limits.movestogo <= 0;
  const int mtg = suddenDeath ? 50 : std::min(limits.movestogo, 50);

  // Clock left over the next mtg moves, less the overhead of each move and a
  // reserve of two more. A reserve larger than the clock itself (a large
  // overhead, a short clock) takes at most half of it, so that the budget
  // shrinks with the clock instead of dropping to nothing.
  const __int128 available = __int128(limits.time[us]) + __int128(limits.inc[us]) * (mtg - 1);
  const __int128 reserve = std::min(__int128(moveOverhead) * (mtg + 2), std::max<__int128>(available, 0) / 2);
  const __int128 left = std::max<__int128>(available - reserve, 1);
  const TimePoint timeLeft = saturate(slowMover * left / 100);

  // A slow mover below 100 can scale a one-millisecond clock down to zero.
  const double divisor = double(std::max<TimePoint>(timeLeft, 1));
  const double myTime = double(limits.time[us]);

  double optScale, maxScale;
  if (suddenDeath) {
    optScale = std::min(0.0084 + 0.0042 * std::sqrt(ply + 3.0), 0.2 * myTime / divisor);
    maxScale = std::min(7.0, 4.0 + ply / 12.0);
  } else {
    optScale = std::min((0.8 + ply / 128.0) / mtg, 0.8 * myTime / divisor);
    maxScale = std::min(6.3, 1.5 + 0.11 * mtg);
  }

  optimumTime = saturate(optScale * timeLeft);
  maximumTime = saturate(std::min(0.8 * myTime - moveOverhead, maxScale * optimumTime));

  // Under a second on the clock the wall time of a move is at the mercy of
  // the machine: on a loaded one a thread waits tens of milliseconds to run,
  // and stopping the helpers and printing the move waits on them. The
  // increment cannot pay for that, as it comes only after the move: keep
  // three overheads, twice the worst recent start delay and two thirds of
  // the rest in reserve.
  if (!nodesAsTime && limits.time[us] < ShortClock) {
    const TimePoint cap = saturate(std::max<__int128>((__int128(limits.time[us]) - short_reserve(moveOverhead)) / 3, 0));
    maximumTime = std::min(maximumTime, cap);
    optimumTime = std::min(optimumTime, maximumTime);
  }

  // While the clock holds more than a few milliseconds, so does the budget.
  if (limits.time[us] > 0) {
    const TimePoint floor = std::min(limits.time[us] / 20, MinimumTime);
    optimumTime = std::max(optimumTime, floor);
    maximumTime = std::max(maximumTime, floor);
  }

  // On a loaded machine a helper thread can take tens of milliseconds to be
  // scheduled, to notice the stop and to let the move be printed.
  soloSearch = limits.use_time_management() && !nodesAsTime && maximumTime < SoloBudget;

  // Pondering gives back the opponent's thinking time on a ponder hit.
  if (Options["Ponder"])
    optimumTime = saturate(__int128(optimumTime) + optimumTime / 4);
}

void TimeManagement::note_start_delay(TimePoint delay) {
  startDelay = std::max(std::clamp<TimePoint>(delay, 0, ShortClock), startDelay - (startDelay + 7) / 8);
}

// The move has to be on its way within the clock, less the overhead of
// sending it, while waking a thread may cost the worst recent start delay
// again: below three overheads and two such delays there is no time to.
bool TimeManagement::emergency(const Search::LimitsType& limits, Color us) const {
  return   limits.use_time_management() && !limits.infinite && !TimePoint(Options["nodestime"])
        && __int128(limits.time[us]) < short_reserve(TimePoint(Options["Move Overhead"]));
}

} // namespace Zelkor

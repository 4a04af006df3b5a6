// Time management: turns the clock limits of a go command into the budgets of
// the move about to be searched.
#ifndef QUIVRA_TIMEMAN_H
#define QUIVRA_TIMEMAN_H

#include <cstdint>

#include "misc.h"
#include "search.h"
#include "thread.h"
#include "types.h"

namespace Zelkor {

// The optimum time is what iterative deepening aims at and scales after each
// iteration; the maximum is the hard stop of the main thread's clock check.
// In nodes-as-time mode both, and elapsed, count nodes instead of milliseconds.
class TimeManagement {
public:
  void init(Search::LimitsType& limits, Color us, int ply);
  TimePoint optimum() const { return optimumTime; }
  // A budget so short that waking the helper threads and waiting for them
  // to stop would cost more than they give: the main thread searches alone.
  bool solo() const { return soloSearch; }
  TimePoint maximum() const { return maximumTime; }
  TimePoint elapsed() const {
    return nodesAsTime ? TimePoint(Threads.nodes_searched()) : now() - startTime;
  }

  // The main thread reports how long after the go command it began: the
  // time the machine kept a woken thread waiting, and more. The worst recent
  // delay is kept, and forgotten by an eighth at every search.
  void note_start_delay(TimePoint delay);

  // A clock too short to wake the search thread and wait for it: the move is
  // answered at once, by the thread that read the go command.
  bool emergency(const Search::LimitsType& limits, Color us) const;

  // Node budget left for the game in nodes-as-time mode; 0 until the first
  // search needs it. The main thread books each search's nodes against it.
  int64_t availableNodes = 0;
  // The worst recent start delay that note_start_delay keeps.
  TimePoint startDelay = 0;

private:
  // What a clock under a second keeps back: three overheads and twice the
  // worst recent start delay.
  __int128 short_reserve(TimePoint moveOverhead) const { return 3 * __int128(moveOverhead) + 2 * __int128(startDelay); }

  TimePoint startTime = 0;
  TimePoint optimumTime = 0;
  TimePoint maximumTime = 0;
  bool nodesAsTime = false;
  bool soloSearch = false;
};

extern TimeManagement Time;

} // namespace Zelkor

#endif // QUIVRA_TIMEMAN_H

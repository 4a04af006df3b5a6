// The search: limits, root moves, the search stack and the search entry points.
#ifndef QUIVRA_SEARCH_H
#define QUIVRA_SEARCH_H

#include <vector>

#include "misc.h"
#include "types.h"

namespace Zelkor {

class Position;

namespace Search {

// Limits of one search, as given by the go command. A default-constructed
// record is all zeros with no search moves.
struct LimitsType {
  LimitsType() {
    time[WHITE] = time[BLACK] = inc[WHITE] = inc[BLACK] = nodesPerMs = movetime = startTime = TimePoint(0);
    movestogo = depth = mate = perft = infinite = 0;
    nodes = 0;
  }

  // Time management is in use exactly when either clock is given.
  bool use_time_management() const { return time[WHITE] || time[BLACK]; }

  std::vector<Move> searchmoves;
  TimePoint time[COLOR_NB], inc[COLOR_NB], nodesPerMs, movetime, startTime;
  int movestogo, depth, mate, perft, infinite;
  int64_t nodes;
};

extern LimitsType Limits;

} // namespace Search

} // namespace Zelkor

#endif // QUIVRA_SEARCH_H

// Runs one search in the test process, as the go command would, on the pool
// that the test set up.
#ifndef QUIVRA_TESTS_SEARCH_RUNNER_H
#define QUIVRA_TESTS_SEARCH_RUNNER_H

#include <deque>
#include <sstream>
#include <string>

#include "position.h"
#include "search.h"
#include "thread.h"
#include "uci.h"

namespace Zelkor::Testing {

// Sets pos to fen with a fresh history in states, searches it with the limits
// of goWords and waits for the search to end; pos and states stay for the
// caller to inspect.
inline void run_search(Position& pos, StateListPtr& states, const std::string& fen, const std::string& goWords) {
  states = StateListPtr(new std::deque<StateInfo>(1));
  pos.set(fen, false, &states->back(), Threads.main());
  std::istringstream is(goWords);
  Search::LimitsType limits;
  bool ponder = false;
  UCI::parse_limits(pos, is, limits, ponder);
  Threads.start_thinking(pos, states, limits, ponder);
  Threads.main()->wait_for_search_finished();
}

} // namespace Zelkor::Testing

#endif // QUIVRA_TESTS_SEARCH_RUNNER_H

// The page's way into the command loop. A page has no standard input: its
// worker calls quivra_command with each line, as the loop would read it, on
// one position and history kept here for the life of the page.
#include <deque>
#include <memory>

#include <emscripten/emscripten.h>

#include "position.h"
#include "thread.h"
#include "uci.h"

using namespace Zelkor;

extern "C" EMSCRIPTEN_KEEPALIVE int quivra_command(const char* line) {
  static Position pos;
  static StateHistoryPtr states;

  if (!states) {
    states.reset(new std::deque<StateInfo>(1));
    pos.set(UCI::StartFEN, false, &states->back(), Threads.main());
  }
  return UCI::execute(pos, states, line ? line : "", false) ? 1 : 0;
}

// A position with its own history of states, as the command loop keeps one:
// for tests that play moves, check the engine's moves or search a position.
#ifndef QUIVRA_TESTS_BOARD_H
#define QUIVRA_TESTS_BOARD_H

#include <gtest/gtest.h>

#include <deque>
#include <sstream>
#include <string>

#include "movegen.h"
#include "position.h"
#include "thread.h"
#include "uci.h"

namespace Zelkor::Testing {

struct Board {
  Position pos;
  StateListPtr states{ new std::deque<StateInfo>(1) };

  // The owner is the thread whose evaluation caches the position uses.
  explicit Board(const std::string& fen, bool chess960 = false, Thread* owner = Threads.main()) {
    pos.set(fen, chess960, &states->back(), owner);
  }

  // Plays a move in coordinate notation. An illegal one fails the test and
  // is not played.
  bool play(const std::string& move) {
    std::string text = move;
    Move m = UCI::to_move(pos, text);
    if (m == MOVE_NONE) {
      ADD_FAILURE() << "illegal move " << move << " in " << pos.fen();
      return false;
    }
    states->emplace_back();
    pos.do_move(m, states->back());
    return true;
  }

  // Plays the moves of a line separated by spaces, up to the first illegal one.
  bool play_line(const std::string& moves) {
    std::istringstream is(moves);
    for (std::string m; is >> m; )
      if (!play(m))
        return false;
    return true;
  }

  bool legal(const std::string& move) const {
    std::string text = move;
    return UCI::to_move(pos, text) != MOVE_NONE;
  }
  bool mated() const { return pos.checkers() && MoveList<LEGAL>(pos).size() == 0; }
  bool over() const { return MoveList<LEGAL>(pos).size() == 0 || pos.is_draw(0); }
};

} // namespace Zelkor::Testing

#endif // QUIVRA_TESTS_BOARD_H

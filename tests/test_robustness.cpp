// Shallow searches with the default playing style claim only what a search of
// the position after their move confirms.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "benchmark.h"
#include "bitbase.h"
#include "endgame.h"
#include "position.h"
#include "search.h"
#include "thread.h"
#include "uci.h"
#include "ucioption.h"

using namespace Zelkor;

namespace {

struct ShallowClaims : public ::testing::Test {
  static void SetUpTestSuite() {
    if (!Options.count("Threads"))
      UCI::init(Options);
    Bitbases::init();
    Endgames::init();
  }

  void SetUp() override {
    // The threshold below was set against the classical evaluation's swings.
    Options["UseNN"] = "false";
    Options["Hash"] = "16";
    Options["Threads"] = "1";
  }

  void TearDown() override {
    Options["Tactical"] = "3";
    Options["UCI_Chess960"] = "false";
  }

  // Runs one command line as the command loop does.
  void command(const std::string& line) {
    std::istringstream is(line);
    std::string word;
    is >> word;
    if (word == "position")
      UCI::position(pos, is, states);
    else if (word == "setoption")
      UCI::setoption(is);
  }

  // Searches the position of a position command from a cleared state.
  Search::RootMove search(const std::string& positionCommand, int depth, const char* tactical) {
    Options["Tactical"] = tactical;
    Search::clear();
    command(positionCommand);
    std::istringstream is("depth " + std::to_string(depth));
    UCI::go(pos, is, states);
    Threads.main()->wait_for_search_finished();
    return Threads.main()->rootMoves[0];
  }

  Position pos;
  StateListPtr states{ new std::deque<StateInfo>(1) };
};

// With the default style the first iterations search eight lines. Each line
// after the first starts a full-window search of a move that earlier lines
// saw only through null windows; if its shallow principal-variation nodes
// cut the defences, the line claims a score in which the opponent blunders,
// sorts above the first line and becomes the move played. Here every claim
// of the default search at depths 4 to 6 is checked against the single-line
// search of the position after the claimed move, to the same depth. What
// remains between the two comes from the evaluation's own large swings, well
// below the ten pawns of the threshold; the faults were of ten to fifteen.
TEST_F(ShallowClaims, DefaultStyleClaimsSurviveTheSingleLineSearchOfTheReply) {
  std::vector<std::string> lines = {
    // The queen on g5 was left en prise in the line h2h4 f8b4 c2c3 b8c6 c1g5.
    "position fen rnb1kbnr/pppp1ppp/8/4p1q1/4P3/3P4/PPP2PPP/RNBQKBNR w KQkq - 1 3" };
  {
    std::istringstream args("16 1 1 false x default depth");
    for (const std::string& l : setup_bench(pos, args))
      if (l.rfind("position ", 0) == 0 || l.rfind("setoption name UCI_Chess960", 0) == 0)
        lines.push_back(l);
  }

  constexpr int Threshold = 10 * PawnValueEg;
  int checked = 0;
  for (const std::string& line : lines) {
    if (line.rfind("setoption", 0) == 0) {
      command(line);
      continue;
    }
    for (int depth = 4; depth <= 6; ++depth) {
      Search::RootMove claim = search(line, depth, "3");
      if (claim.pv[0] == MOVE_NONE || std::abs(claim.score) >= VALUE_TB_WIN_IN_MAX_PLY)
        continue;

      std::string move = UCI::move(claim.pv[0], pos.is_chess960());
      std::string child = line + (line.find(" moves ") != std::string::npos ? " " : " moves ") + move;
      Search::RootMove reply = search(child, depth, "0");
      if (reply.pv[0] == MOVE_NONE || std::abs(reply.score) >= VALUE_TB_WIN_IN_MAX_PLY)
        continue;

      ++checked;
      EXPECT_LT(claim.score + reply.score, Threshold)
        << line << " depth " << depth << ": " << move << " claimed " << UCI::value(claim.score)
        << ", the reply " << UCI::move(reply.pv[0], pos.is_chess960()) << " scores " << UCI::value(reply.score);
    }
  }
  EXPECT_GT(checked, 250);
}

} // namespace

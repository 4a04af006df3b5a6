/*
 * Checks the command list that setup_bench builds from a bench argument string and a position.
 * Most tests go through one helper that sets up the position and parses the arguments, then
 * compare entries by text and place. They lean on a fixed layout: five opening entries for options
 * and the new game, then positions with their commands, then one closing option. When the position
 * file can't be opened, the list is empty and the reason comes back in a separate string.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "benchmark.h"
#include "engine_process.h"
#include "position.h"

using namespace Zelkor;

namespace {

std::vector<std::string> setup(const std::string& args, const std::string& fen =
                               "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1") {
  Position pos;
  StateInfo st;
  pos.set(fen, false, &st, nullptr);
  std::istringstream is(args);
  return setup_bench(pos, is);
}

// rfind from index 0 can match only at the start, so this tests for a prefix. Being in the same
// unnamed namespace as the tests, it hides the global function of the same signature from
// engine_process.h.
size_t count_prefix(const std::vector<std::string>& list, const std::string& prefix) {
  return std::count_if(list.begin(), list.end(),
                       [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
}

TEST(BenchSetup, DefaultsRunTheBuiltInListAtDepthThirteenWithClassicalEvaluation) {
  auto list = setup("");

  ASSERT_GE(list.size(), 6u);
  EXPECT_EQ(list[0], "setoption name Threads value 1");
  EXPECT_EQ(list[1], "setoption name Hash value 256");
  EXPECT_EQ(list[2], "setoption name UseNN value false");
  EXPECT_EQ(list[3], "setoption name EvalFile value nn-7e66505906a6.nnue");
  EXPECT_EQ(list[4], "ucinewgame");
  EXPECT_EQ(list.back(), "setoption name UseNN value true");

  // 99 positions, each followed by its search; 3 setoption entries pass through.
  EXPECT_EQ(count_prefix(list, "position fen "), 99u);
  EXPECT_EQ(count_prefix(list, "go depth 13"), 99u);
  // Five opening entries, 198 for the positions and searches, three switches and the closing
  // option make 207.
  EXPECT_EQ(list.size(), 5u + 99u * 2 + 3u + 1u);

  EXPECT_EQ(list[5], "setoption name UCI_Chess960 value false");
  EXPECT_EQ(list[6], "position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  EXPECT_EQ(list[7], "go depth 13");

  // The Chess960 game is framed by its two switches.
  auto at = std::find(list.begin(), list.end(),
                      "position fen bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFhf - 0 1 "
                      "moves g2g3 d7d5 d2d4 c8h3 c1g5 e8d6 g5e7 f7f6");
  ASSERT_NE(at, list.end());
  EXPECT_EQ(*(at - 1), "setoption name UCI_Chess960 value true");
  EXPECT_EQ(*(at + 2), "setoption name UCI_Chess960 value false");
}

TEST(BenchSetup, ArgumentsReplaceTheDefaultsInOrder) {
  // Hash comes first and threads second here, though the list sets Threads first; 5000 gets its
  // meaning only from the last word, movetime.
  auto list = setup("64 4 5000 true other.nnue current movetime");
  EXPECT_EQ(list, (std::vector<std::string>{
    "setoption name Threads value 4",
    "setoption name Hash value 64",
    "setoption name UseNN value true",
    "setoption name EvalFile value other.nnue",
    "ucinewgame",
    "position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "go movetime 5000",
    "setoption name UseNN value true" }));
}

TEST(BenchSetup, EvalLimitTypeEvaluatesTheCurrentPosition) {
  const std::string fen = "8/8/3k4/8/8/3K4/3P4/8 w - - 0 1";
  auto list = setup("16 1 1 false x current eval", fen);
  ASSERT_EQ(list.size(), 8u);
  EXPECT_EQ(list[5], "position fen " + fen);
  EXPECT_EQ(list[6], "eval");
}

TEST(BenchSetup, FileEntriesBecomePositionsAndSetoptionLinesPassThrough) {
  std::string path = unique_temp_path("bench_positions.txt");
  {
    // The inner scope closes the stream, so the text is written out before setup_bench opens the
    // file.
    std::ofstream f(path);
    f << "8/8/3k4/8/8/3K4/3P4/8 w - - 0 1 an annotation\n"
      << "\n"
      << "setoption name Contempt value 0\n"
      << "4k3/8/8/8/8/8/8/4K2R w K - 0 1 moves e1g1\n";
  }
  auto list = setup("16 2 7 false x " + path + " nodes");
  std::remove(path.c_str());

  // Four file lines give five entries: the blank one vanishes, and the setoption line gets no
  // search after it.
  EXPECT_EQ(std::vector<std::string>(list.begin() + 5, list.end() - 1), (std::vector<std::string>{
    "position fen 8/8/3k4/8/8/3K4/3P4/8 w - - 0 1 an annotation",
    "go nodes 7",
    "setoption name Contempt value 0",
    "position fen 4k3/8/8/8/8/8/8/4K2R w K - 0 1 moves e1g1",
    "go nodes 7" }));
}

TEST(BenchSetup, UnreadablePositionFileGivesNothingToRun) {
  Position pos;
  StateInfo st;
  pos.set("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false, &st, nullptr);
  std::istringstream is("16 1 1 false x /nonexistent/bench_positions.txt");
  std::string error;
  // Calls setup_bench directly, since the helper passes no error string.
  EXPECT_TRUE(setup_bench(pos, is, &error).empty());
  EXPECT_EQ(error, "Unable to open file /nonexistent/bench_positions.txt");
}

} // namespace

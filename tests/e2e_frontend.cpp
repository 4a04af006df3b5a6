// The command loop as a new user meets it: end of input, debug, short forms
// of position and set, and the castling rights the board shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine_process.h"

namespace {

// Runs the engine once per scenario, handing it a whole script of commands as input, and checks
// the lines it printed. The scripts contain no quit, so each run also depends on the engine ending
// by itself when input runs out. This helper picks out the lines with a given prefix, in order.
// Comparing its result with a complete vector therefore checks the number of matching lines as
// well as their text.
std::vector<std::string> starting_with(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (starts_with(l, prefix))
      out.push_back(l);
  return out;
}

TEST(FrontEnd, EndOfInputLetsALimitedSearchFinish) {
  struct Case { const char* input; const char* mustPrint; };
  const Case cases[] = {
    { "position startpos\ngo depth 9\n", "info depth 9 " },
    { "position startpos\ngo nodes 30000\n", "info depth 5 " },
    { "position fen 4k3/8/8/8/8/8/R7/1R2K3 w - - 0 1\ngo mate 2\n", "info depth 3 " },
    { "position startpos\ngo wtime 4000 btime 4000\n", "info depth 1 " },
    { "position startpos\ngo depth 0\n", "info depth 1 " }, // zero is the least search, not none
    { "position startpos\ngo nodes 0\n", "info depth 1 " },
    { "position startpos\ngo movetime 0\n", "info depth 1 " },
  };
  for (const Case& c : cases) {
    // Starts at -1 so that the 0 expected below has to come from the run itself.
    int status = -1;
    auto out = run_engine(c.input, {}, &status);
    EXPECT_EQ(status, 0) << c.input;
    // Must end the test here, since back() on an empty vector is undefined.
    ASSERT_FALSE(out.empty()) << c.input;
    EXPECT_TRUE(starts_with(out.back(), "bestmove ")) << c.input << out.back();
    // The space closing each mustPrint keeps "info depth 1 " from matching depth 10 or more.
    EXPECT_FALSE(starting_with(out, c.mustPrint).empty()) << c.input;
    EXPECT_EQ(starting_with(out, "bestmove").size(), 1u) << c.input;
  }

  // A search that would wait for stop or ponderhit is stopped.
  for (const char* input : { "go infinite\n", "go ponder wtime 1000 btime 1000\n" }) {
    int status = -1;
    auto out = run_engine(input, {}, &status);
    EXPECT_EQ(status, 0) << input;
    EXPECT_EQ(starting_with(out, "bestmove").size(), 1u) << input;
  }
}

TEST(FrontEnd, DebugIsAccepted) {
  auto out = run_engine("debug on\ndebug off\ndebug\ndebug loudly\nisready\n");
  EXPECT_TRUE(starting_with(out, "Unknown command").empty());
  // Exactly one line for four debug commands: on, off and the bare word stay silent.
  EXPECT_EQ(starting_with(out, "info string debug"),
            std::vector<std::string>{ "info string debug takes on or off, not loudly" });
  EXPECT_EQ(out.back(), "readyok");
}

TEST(FrontEnd, ShortFormsOfPositionAndSet) {
  auto out = run_engine("p f 8/8/8/4k3/8/8/8/4K3 b - - 0 7 moves e5d5\nd\n");
  // Black's king move is quiet, so the halfmove clock goes from 0 to 1 and the move number from 7
  // to 8.
  EXPECT_EQ(starting_with(out, "Fen: "), std::vector<std::string>{ "Fen: 8/8/8/3k4/8/8/8/4K3 w - - 1 8" });

  out = run_engine("s mv 2\nset multipv 3\nset mv 0\nset\ngo depth 3\n");
  EXPECT_FALSE(starting_with(out, "Confirmation: MultiPV set to 2").empty());
  EXPECT_FALSE(starting_with(out, "Confirmation: multipv set to 3").empty());
  EXPECT_FALSE(starting_with(out, "info string MultiPV: value 0 refused").empty());
  EXPECT_FALSE(starting_with(out, " Shortcut Commands:").empty());
  EXPECT_FALSE(starting_with(out, "info depth 3 seldepth").empty());
  // A third line at depth 3 shows that the refused 0 left the earlier value 3 in force.
  bool thirdLine = std::any_of(out.begin(), out.end(), [](const std::string& l) {
    return starts_with(l, "info depth 3 ") && l.find(" multipv 3 ") != std::string::npos;
  });
  EXPECT_TRUE(thirdLine);
}

TEST(FrontEnd, DisplayShowsTheCastlingRightsKept) {
  const std::string fen = "4r3/3k4/8/8/8/8/6PP/qR1K1R2 w KQ - 0 1";
  auto out = run_engine("position fen " + fen + "\nd\ngo perft 1\n");
  EXPECT_EQ(starting_with(out, "Fen: "), std::vector<std::string>{ "Fen: 4r3/3k4/8/8/8/8/6PP/qR1K1R2 w - - 0 1" });
  EXPECT_EQ(starting_with(out, "d1c1").size(), 1u);
  // King 3, pinned b1 rook 2, f1 rook 10, pawns 4: 19 moves, with no castling among them.
  EXPECT_EQ(starting_with(out, "Nodes searched"), std::vector<std::string>{ "Nodes searched: 19" });

  out = run_engine("setoption name UCI_Chess960 value true\nposition fen " + fen + "\nd\n");
  // With Chess960 on, the same rights are kept and named by the rooks' files, f and b.
  EXPECT_EQ(starting_with(out, "Fen: "), std::vector<std::string>{ "Fen: 4r3/3k4/8/8/8/8/6PP/qR1K1R2 w FB - 0 1" });
}

// Words beginning with "-" are options of the program, answered before the
// engine starts; every other word is still a command, run once.
TEST(FrontEnd, CommandLineOptions) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* outLine;  // a line of standard output that must be there, or ""
    const char* errText;  // text standard error must hold, or ""
  };
  const Case cases[] = {
    { { "--help" }, 0, "  quivra bench                        benchmark, classical evaluation", "" },
    { { "-h" }, 0, "Usage: quivra [--help | --version | COMMAND [ARGUMENTS]]", "" },
    { { "--version" }, 0, "Quivra v13.2.1 SE by the Quivra developers", "" },
    { { "--frobnicate" }, 2, "", "quivra: unknown option --frobnicate" },
    { { "-x", "bench" }, 2, "", "quivra: unknown option -x" },
    { { "--version", "now" }, 2, "", "quivra: --version takes no further arguments" },
    { { "go", "perft", "2" }, 0, "Nodes searched: 400", "" },
    { { "frobnicate", "-x" }, 0, "Unknown command: frobnicate -x ", "" },
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args)
      joined += a + " ";
    SCOPED_TRACE(joined);
    int status = -1;
    std::string err;
    auto out = run_engine("isready\n", c.args, &status, &err);
    EXPECT_EQ(status, c.status);
    if (*c.outLine) {
      EXPECT_NE(std::find(out.begin(), out.end(), c.outLine), out.end());
    }
    else { // refused before anything is printed or built
      EXPECT_TRUE(out.empty()) << out.front();
    }
    EXPECT_NE(err.find(c.errText), std::string::npos) << err;
    // With arguments the loop never reads standard input.
    EXPECT_EQ(count_prefix(out, "readyok"), 0u);
    if (c.status == 2) {
      EXPECT_NE(err.find("Try 'quivra --help'"), std::string::npos) << err;
    }
  }

  // The version report is the banner followed by what "compiler" prints.
  auto version = run_engine("", { "--version" });
  auto compiler = run_engine("", { "compiler" });
  ASSERT_GE(compiler.size(), 3u);
  // "compiler" as a command runs after the start-up lines; from its report on
  // both outputs agree.
  auto from = std::find_if(compiler.begin(), compiler.end(), [](const std::string& l) { return starts_with(l, "Compiled by"); });
  ASSERT_NE(from, compiler.end());
  ASSERT_GE(version.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(version.begin() + 2, version.end()), std::vector<std::string>(from, compiler.end()));
}

// A new go stops a running perft; the unfinished count is never printed as a
// total, and one line says why it is missing.
TEST(FrontEnd, GoDuringPerftSaysTheCountIsIncomplete) {
  struct Case { const char* next; const char* answer; size_t totals; };
  const Case cases[] = {
    { "go depth 1", "bestmove ", 0 },
    { "go perft 2", "Nodes searched: 400", 1 },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.next);
    EngineProcess e;
    e.send("go perft 15");
    std::vector<std::string> lines = e.sync(); // answered while the count runs
    e.send(c.next);
    ASSERT_TRUE(e.read_until(c.answer, lines, 60000));
    EXPECT_EQ(count_prefix(lines, "info string perft stopped; the count is incomplete"), 1u);
    EXPECT_EQ(count_prefix(lines, "Nodes searched"), c.totals);
    e.send("quit");
    EXPECT_EQ(e.wait_exit(60000), 0);
  }
}

} // namespace

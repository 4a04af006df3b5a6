// End-to-end: the real binary driven over pipes, as a GUI drives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "engine_process.h"

namespace {

// The exact-output tests begin their expected lists with this line and TbReport, since both come
// before the answer to the first command. BannerUciAndReady spells the name and the authors out
// again for the id lines, so a version change has to be made there as well.
const std::string Banner = "Quivra v13.2.1 SE by the Quivra developers";
// Start-up loads the tablebases of the default path, which names no folder here.
const std::string TbReport = "info string Found 0 tablebases";

// Board display of the start position as `d` prints it, opening with a blank line.
// BoardDisplayIsExact compares it as a whole, so spacing counts, down to the trailing space after
// "Checkers:" when no piece gives check.
std::vector<std::string> start_display() {
  return {
    "",
    " +---+---+---+---+---+---+---+---+",
    " | r | n | b | q | k | b | n | r | 8",
    " +---+---+---+---+---+---+---+---+",
    " | p | p | p | p | p | p | p | p | 7",
    " +---+---+---+---+---+---+---+---+",
    " |   |   |   |   |   |   |   |   | 6",
    " +---+---+---+---+---+---+---+---+",
    " |   |   |   |   |   |   |   |   | 5",
    " +---+---+---+---+---+---+---+---+",
    " |   |   |   |   |   |   |   |   | 4",
    " +---+---+---+---+---+---+---+---+",
    " |   |   |   |   |   |   |   |   | 3",
    " +---+---+---+---+---+---+---+---+",
    " | P | P | P | P | P | P | P | P | 2",
    " +---+---+---+---+---+---+---+---+",
    " | R | N | B | Q | K | B | N | R | 1",
    " +---+---+---+---+---+---+---+---+",
    "   a   b   c   d   e   f   g   h",
    "",
    "Fen: rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "Key: 8F8F01D4562F59FB",
    "Checkers: ",
  };
}

// The lines of the output that start with the prefix.
std::vector<std::string> starting_with(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  // compare() looks at no more than prefix.size() characters, and a line shorter than the prefix
  // compares unequal, so short and blank lines are passed over without a length check. Output
  // order is kept, which lets callers match fens[0] and fens[1] to the order of their commands.
  for (const std::string& l : lines)
    if (l.compare(0, prefix.size(), prefix) == 0)
      out.push_back(l);
  return out;
}

} // namespace

TEST(Protocol, BannerUciAndReady) {
  // Starts at -1 so that the 0 expected below has to come from the run itself. The input holds no
  // quit, so that 0 also covers leaving at end of input.
  int status = -1;
  auto out = run_engine("uci\nisready\n", {}, &status);
  ASSERT_GE(out.size(), 5u);
  EXPECT_EQ(out[0], Banner);
  EXPECT_EQ(out[1], TbReport);
  EXPECT_EQ(out[2], "id name Quivra v13.2.1 SE");
  EXPECT_EQ(out[3], "id author the Quivra developers");
  // The option list stands between the id lines and uciok, so readyok is checked relative to uciok
  // and not at a fixed index; adding an option does not disturb this test.
  auto uciok = std::find(out.begin(), out.end(), "uciok");
  ASSERT_NE(uciok, out.end());
  // Guards the dereference below: uciok could be the last line if isready went unanswered.
  ASSERT_NE(uciok + 1, out.end());
  EXPECT_EQ(*(uciok + 1), "readyok");
  EXPECT_EQ(status, 0);
}

TEST(Protocol, BoardDisplayIsExact) {
  auto out = run_engine("d\n");
  // Comparing the complete output, not selected lines, makes one extra or missing line a failure.
  std::vector<std::string> expected = { Banner, TbReport };
  for (const std::string& l : start_display())
    expected.push_back(l);
  EXPECT_EQ(out, expected);
}

TEST(Protocol, UnknownCommandsCommentsAndQuit) {
  int status = -1;
  // Blank lines, lines of spaces and # lines give no output. An unknown command is echoed with its
  // inner double space intact, and "UCI" is unknown because command names are case-sensitive.
  auto out = run_engine("foo bar  baz\n\n   \n# a comment\n#\nUCI\nq\nisready\n", {}, &status);
  const std::vector<std::string> expected = {
    Banner, TbReport, "Unknown command: foo bar  baz", "Unknown command: UCI" };
  EXPECT_EQ(out, expected);   // nothing after q
  EXPECT_EQ(status, 0);

  // End of input acts as quit.
  out = run_engine("isready", {}, &status);
  // The input has no final newline, so this also shows that an unterminated last line is still
  // carried out.
  EXPECT_EQ(out, (std::vector<std::string>{ Banner, TbReport, "readyok" }));
  EXPECT_EQ(status, 0);
}

TEST(Protocol, PositionCommand) {
  // An input may span several lines; the loop adds the `d` that reveals the resulting position. In
  // the expected FENs the clocks matter too: after b7b8Q e8d7 e1g1 the pawn move resets the
  // halfmove clock and two quiet moves bring it to 2, while Black's one move takes the move number
  // to 2.
  struct Case { const char* input; const char* fen; };
  const Case cases[] = {
    { "position startpos moves e2e4 e7e5 g1f3", "rnbqkbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 1 2" },
    // The word after startpos is consumed unread, even when it is a move.
    { "position startpos e2e4 e7e5", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1" },
    // An illegal move ends the list; the moves before it stay played.
    { "position fen 4k3/8/8/8/8/8/4P3/4K3 w - - 0 1 moves e2e4 e2e3 e8d8", "4k3/8/8/8/4P3/8/8/4K3 b - - 0 1" },
    { "position startpos moves e2e4 e7e5 e1e8 g1f3", "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2" },
    // Promotion letters in either case, castling both ways of writing it.
    { "position fen 4k3/1P6/8/8/8/8/8/R3K2R w KQ - 0 1 moves b7b8Q e8d7 e1g1", "1Q6/3k4/8/8/8/8/8/R4RK1 b - - 2 2" },
    { "position fen 4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1 moves e1h1", "4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1" },
    // Garbage move words change nothing.
    { "position startpos moves e2 e2e4e5 zz99 e2e4", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1" },
    // Neither startpos nor fen: the previous position stays.
    { "position startpos moves d2d4\nposition sideways\nposition", "rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq - 0 1" },
    { "p startpos moves d2d4", "rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq - 0 1" },
  };
  for (const Case& c : cases) {
    // A new engine for each case, so no position carries over from the one before and a case with
    // refused moves is measured from a known start.
    auto out = run_engine(std::string(c.input) + "\nd\n");
    auto fens = starting_with(out, "Fen: ");
    ASSERT_EQ(fens.size(), 1u) << c.input;
    EXPECT_EQ(fens[0], std::string("Fen: ") + c.fen) << c.input;
  }
}

TEST(Protocol, InvalidFenIsRefusedAndKeepsThePosition) {
  // The position is first moved off the start with e2e4; otherwise a refused FEN that reset the
  // board could not be told from one that left it alone.
  auto out = run_engine(
    "position startpos moves e2e4\n"
    "position fen 8/8/8/8/8/8/8/8 w - - 0 1\n"
    "position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNRR w KQkq - 0 1\n"
    "position fen 4k3/8/8/8/8/8/4r3/4K3 b - - 0 1\n"
    "position fen\n"
    "d\n");
  // The tablebase report shares the "info string" prefix, so it heads the expected list. The four
  // refusals follow in command order, one message for each bad FEN. In the third, the rook on e2
  // attacks the king on e1 while Black is to move.
  auto infos = starting_with(out, "info string");
  const std::vector<std::string> expected = {
    TbReport,
    "info string Invalid FEN: white must have exactly one king",
    "info string Invalid FEN: rank 1 has more than 8 squares",
    "info string Invalid FEN: the side not to move is in check",
    "info string Invalid FEN: empty FEN",
  };
  EXPECT_EQ(infos, expected);
  auto fens = starting_with(out, "Fen: ");
  ASSERT_EQ(fens.size(), 1u);
  EXPECT_EQ(fens[0], "Fen: rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
}

TEST(Protocol, FlipTwiceRestores) {
  // The position is not symmetric, so a wrong flip shows. Ranks swap top to bottom, colours swap
  // and the side to move changes, while files stay: rank 3 "2N2Q1p" becomes rank 6 "2n2q1P".
  auto out = run_engine(
    "position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1\n"
    "flip\nd\nflip\nd\n");
  auto fens = starting_with(out, "Fen: ");
  ASSERT_EQ(fens.size(), 2u);
  EXPECT_EQ(fens[0], "Fen: r3k2r/pppbbppp/2n2q1P/1P2p3/3pn3/BN2PNP1/P1PPQPB1/R3K2R b KQkq - 0 1");
  EXPECT_EQ(fens[1], "Fen: r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
}

// Perft notices quit, so these wait for the count before the input ends.
std::vector<std::string> perft_output(const std::string& commands) {
  EngineProcess e;
  e.send(commands);
  std::vector<std::string> out;
  // EXPECT and not ASSERT, because gtest's fatal assertions work only in functions returning void.
  EXPECT_TRUE(e.read_until("Nodes searched", out, 60000));
  std::string line;
  // A blank line follows the count. Reading it here completes the output, and it is why callers
  // find the total at out.size() - 2.
  if (e.read_line(line))
    out.push_back(line);
  e.send("quit");
  e.wait_exit();
  return out;
}

TEST(Protocol, PerftOverPipes) {
  // Fifteen moves: nine by the rook (f1, g1 and h2 to h8), five king steps and castling, which is
  // written e1g1. The order of the moves is part of the expectation.
  auto out = perft_output("position fen 4k3/8/8/8/8/8/8/4K2R w K - 0 1\ngo perft 1");
  std::vector<std::string> expected = { Banner, TbReport,
    "h1f1: 1", "h1g1: 1", "h1h2: 1", "h1h3: 1", "h1h4: 1", "h1h5: 1", "h1h6: 1", "h1h7: 1", "h1h8: 1",
    "e1d1: 1", "e1f1: 1", "e1d2: 1", "e1e2: 1", "e1f2: 1", "e1g1: 1",
    "", "Nodes searched: 15", "" };
  EXPECT_EQ(out, expected);

  // A perft through go prints the per-move counts and the total, and no best move
  out = perft_output("go perft 3");
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(out[out.size() - 2], "Nodes searched: 8902");
  EXPECT_EQ(starting_with(out, "e2e4: ").front(), "e2e4: 600");
  EXPECT_TRUE(starting_with(out, "bestmove").empty());
}

TEST(Protocol, OneShotCommandFromArguments) {
  int status = -1;
  // The arguments together form one command. From the start position, two plies give 20 * 20 =
  // 400, again followed by a blank line.
  auto out = run_engine("isready\n", { "go", "perft", "2" }, &status);
  EXPECT_EQ(status, 0);
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(out[out.size() - 2], "Nodes searched: 400");
  EXPECT_TRUE(starting_with(out, "readyok").empty()); // standard input is not read

  out = run_engine("", { "d" }, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(starting_with(out, "Fen: "), std::vector<std::string>{ "Fen: rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1" });

  out = run_engine("", { "compiler" }, &status);
  ASSERT_GE(out.size(), 6u);
  EXPECT_EQ(out[2], "");
  // rfind(text, 0) == 0 tests for a prefix. What follows it depends on the compiler and build, so
  // it is left unchecked; the settings line does require a 64-bit build.
  EXPECT_EQ(out[3].rfind("Compiled by ", 0), 0u);
  EXPECT_EQ(out[4].rfind("Compilation settings include:  64bit", 0), 0u);
  EXPECT_EQ(out[5].rfind("__VERSION__ macro expands to: ", 0), 0u);
}

TEST(Protocol, ThousandsOfPliesAndLongLines) {
  std::string line = "position startpos moves";
  // Each round takes both knights out and back, so the board returns to the start with White to
  // move. 1500 rounds are 6000 plies without a capture or pawn move: halfmove clock 6000, move
  // number 1 + 6000 / 2 = 3001.
  for (int i = 0; i < 1500; ++i)
    line += " g1f3 g8f6 f3g1 f6g8";
  // One unknown command of 100000 characters. The readyok after it shows that the following line
  // is still read as a command of its own.
  std::string junk(100000, 'x');
  auto out = run_engine(line + "\nd\n" + junk + "\nisready\n");
  auto fens = starting_with(out, "Fen: ");
  ASSERT_EQ(fens.size(), 1u);
  EXPECT_EQ(fens[0], "Fen: rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 6000 3001");
  EXPECT_EQ(out.back(), "readyok");
}

TEST(Protocol, OptionsOverPipes) {
  std::string log = unique_temp_path("quivra_e2e_debug.log");
  // A leftover log would otherwise put old lines ahead of this run's and break the check of the
  // first logged line.
  std::remove(log.c_str());
  // The option is registered as "Debug Log File" but set in lower case, so this also covers
  // case-insensitive option names. The same e1h1 is sent with UCI_Chess960 on and then off, to
  // show the option changes how it is read.
  auto out = run_engine(
    "uci\n"
    "setoption name No Such Thing value 3\n"
    "setoption name debug log file value " + log + "\n"
    "setoption name UCI_Chess960 value true\n"
    "position fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1 moves e1h1\n"
    "d\n"
    "setoption name UCI_Chess960 value TRUE\n"
    "setoption name UCI_Chess960 value false\n"
    "position fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1 moves e1h1\n"
    "d\n"
    "isready\n");
  auto uciok = std::find(out.begin(), out.end(), "uciok");
  ASSERT_NE(uciok, out.end());
  // Indices 0 to 3 hold the banner, the tablebase report and the two id lines; a blank line
  // separates them from the options.
  EXPECT_EQ(out[4], "");
  EXPECT_EQ(out[5], "option name Debug Log File type string default ");
  EXPECT_EQ(starting_with(out, "option name Threads "), std::vector<std::string>{ "option name Threads type spin default 1 min 1 max 512" });
  EXPECT_EQ(starting_with(out, "option name Clear Hash"), std::vector<std::string>{ "option name Clear Hash type button" });
  EXPECT_EQ(starting_with(out, "No such option: "), std::vector<std::string>{ "No such option: No Such Thing" });

  auto fens = starting_with(out, "Fen: ");
  ASSERT_EQ(fens.size(), 2u);
  EXPECT_EQ(fens[0], "Fen: r3k2r/8/8/8/8/8/8/R4RK1 b ha - 1 1");     // Chess960: king takes rook
  EXPECT_EQ(fens[1], "Fen: r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");   // standard: e1h1 is no move
  EXPECT_EQ(out.back(), "readyok");

  // Every line of the traffic after logging began is in the log, marked with its direction.
  std::ifstream in(log);
  ASSERT_TRUE(in.good());
  std::vector<std::string> logged;
  for (std::string l; std::getline(in, l); )
    logged.push_back(l);
  // Without this, an empty log would pass the loop below unnoticed.
  ASSERT_FALSE(logged.empty());
  for (const std::string& l : logged)
    EXPECT_TRUE(l.rfind(">> ", 0) == 0 || l.rfind("<< ", 0) == 0) << l;
  // The command that opens the log is not in it; the first entry is the command after it.
  EXPECT_EQ(logged.front(), ">> setoption name UCI_Chess960 value true");
  EXPECT_EQ(logged.back(), "<< readyok");
  EXPECT_NE(std::find(logged.begin(), logged.end(), "<< Fen: r3k2r/8/8/8/8/8/8/R4RK1 b ha - 1 1"), logged.end());
  std::remove(log.c_str());
}

// The notices of the evaluation the default options use, and whether a
// final evaluation line of the start position is what that evaluation gives:
// the classical evaluation finds it level, a network has its own opinion.
std::vector<std::string> default_evaluation_notices() {
  // Callers compare these notices in order and in full, so a different embedded network needs its
  // file name changed here.
  if (QUIVRA_NET_EMBEDDED)
    return { "info string NNUE evaluation using nn-7e66505906a6.nnue enabled" };
  return { "info string classical evaluation enabled",
           "info string no network is loaded: set EvalFile to a network file to use one" };
}

bool is_start_position_evaluation(const std::string& line) {
  if (!QUIVRA_NET_EMBEDDED)
    return line == "Final evaluation:     0.00 (white side)";
  // One or more spaces, an optional minus, then exactly two decimals. regex_match has to cover the
  // whole line, so "0.1" or text after "(white side)" fails. Being static, the pattern is built
  // once.
  static const std::regex form(R"(Final evaluation: +-?[0-9]+\.[0-9]{2} \(white side\))");
  return std::regex_match(line, form);
}

TEST(Protocol, EvalCommand) {
  // In the second position the rook on e2 checks the white king, which gives the "none (in check)"
  // answer expected as the last line.
  auto out = run_engine("eval\nposition fen 4k3/8/8/8/8/8/4r3/4K3 w - - 0 1\neval\n");
  std::vector<std::string> head = { Banner, TbReport };
  for (const std::string& notice : default_evaluation_notices())
    head.push_back(notice);
  head.insert(head.end(), {
    "",
    "     Term    |    White    |    Black    |    Total   ",
    "             |   MG    EG  |   MG    EG  |   MG    EG ",
    " ------------+-------------+-------------+------------",
    "    Material |  ----  ---- |  ----  ---- |  0.00  0.00",
  });
  // Keeps begin() + head.size() within the output below.
  ASSERT_GT(out.size(), head.size());
  EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + long(head.size())), head);
  EXPECT_EQ(starting_with(out, "Classical evaluation: "), std::vector<std::string>{ "Classical evaluation: 0.00 (white side)" });
  EXPECT_EQ(starting_with(out, "NNUE evaluation: ").size(), QUIVRA_NET_EMBEDDED ? 1u : 0u);
  // The five spaces in the prefix leave out "Final evaluation: none (in check)", so just the first
  // eval is counted.
  const std::vector<std::string> finals = starting_with(out, "Final evaluation:     ");
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_TRUE(is_start_position_evaluation(finals[0])) << finals[0];
  EXPECT_EQ(out.back(), "Final evaluation: none (in check)");
}

TEST(Protocol, EvalDuringASearchIsRefused) {
  EngineProcess e;
  e.send("go infinite");
  std::vector<std::string> lines;
  // Waiting for depth 2 makes sure the search is really under way before eval arrives.
  ASSERT_TRUE(e.read_until("info depth 2", lines, 60000));
  e.send("eval");
  ASSERT_TRUE(e.read_until("info string eval", lines, 60000));
  EXPECT_EQ(lines.back(), "info string eval is not available while a search runs");
  e.send("stop");
  // Once bestmove is out the search has ended, and the same eval has to be answered normally.
  ASSERT_TRUE(e.read_until("bestmove", lines, 60000));
  e.send("eval");
  ASSERT_TRUE(e.read_until("Final evaluation:", lines, 60000));
  EXPECT_TRUE(is_start_position_evaluation(lines.back())) << lines.back();
  e.send("quit");
  EXPECT_EQ(e.wait_exit(60000), 0);
}

TEST(Protocol, CommandsThatNeedAnIdlePoolStopAnUnboundedSearch) {
  // A go without limits runs until stopped; commands that must wait for an
  // idle pool stop it instead of hanging the loop.
  const char* followUps[] = { "go depth 1", "setoption name Hash value 8", "setoption name Threads value 2",
                              "setoption name Clear Hash", "ucinewgame" };
  for (const char* next : followUps) {
    EngineProcess e;
    std::vector<std::string> lines;
    e.send("go");
    ASSERT_TRUE(e.read_until("info depth 3", lines, 60000)) << next;
    e.send(next);
    e.send("isready");
    // The readyok proves that the command loop got past the follow-up; if it waited for the
    // endless search, this read would time out.
    ASSERT_TRUE(e.read_until("readyok", lines, 60000)) << next;
    e.send("stop");
    e.send("quit");
    EXPECT_EQ(e.wait_exit(60000), 0) << next;
    // Collects the rest of the output. Each pass appends an empty string for read_line to fill,
    // and the one left by the final failed read matches no prefix below.
    while (e.read_line(lines.emplace_back(), 1000)) {}
    long bestmoves = std::count_if(lines.begin(), lines.end(),
                                   [](const std::string& l) { return l.rfind("bestmove ", 0) == 0; });
    // The stopped search owes one bestmove. "go depth 1" starts a second search with its own,
    // hence 2; the option commands and ucinewgame add none. The count relies on lines still
    // holding the output of the earlier reads.
    EXPECT_EQ(bestmoves, std::string(next).rfind("go", 0) == 0 ? 2 : 1) << next;
  }
}

TEST(Protocol, UnopenableDebugLogDuringASearchIsReported) {
  // Here while four threads search: the option stops the search, the log is
  // refused with an info string, and the engine carries on.
  EngineProcess e;
  std::vector<std::string> lines;
  e.send("setoption name Threads value 4");
  e.send("go infinite");
  ASSERT_TRUE(e.read_until("info depth 2", lines, 60000));
  e.send("setoption name Debug Log File value /nonexistent/dir/quivra.log");
  ASSERT_TRUE(e.read_until("info string Unable to open debug log file /nonexistent/dir/quivra.log", lines, 60000));
  // A fresh search that reaches its bestmove shows the threads are still usable after the refusal.
  e.send("go depth 3");
  ASSERT_TRUE(e.read_until("bestmove", lines, 60000));
  e.send("quit");
  EXPECT_EQ(e.wait_exit(60000), 0);
}

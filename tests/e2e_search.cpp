// The engine's searches over the protocol, run as a GUI runs them: the real
// binary on pipes. Timeouts here only guard against hangs and are generous.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "board.h"
#include "engine_process.h"

using namespace Zelkor;
using Testing::Board;

namespace {

constexpr int Patience = 60000; // ms; only a hung engine takes this long

const char* StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// The search is for a whole word, so "multipv" does not match. "info depth 6 multipv 1 score cp 20
// pv e2e4 e7e5" gives e2e4 and e7e5; a line without a pv gives an empty list, so callers check
// before they index.
std::vector<std::string> pv_of(const std::string& line) {
  auto w = words(line);
  auto it = std::find(w.begin(), w.end(), "pv");
  return it == w.end() ? std::vector<std::string>{} : std::vector<std::string>(it + 1, w.end());
}

// ---- Playing ---------------------------------------------------------------

TEST(EngineSearch, PlaysAGameAgainstItselfWithLegalMovesAndPonderMoves) {
  Engine e;
  e.send("ucinewgame");
  Board board(StartFen);
  std::string moves;

  // The cap of 80 plies bounds the run time. Testing over() first keeps the engine from being
  // asked for a move in a finished game, where it would have none to give.
  for (int ply = 0; ply < 80 && !board.over(); ++ply) {
    // Each move is stored with a space before it, so the text becomes "position startpos moves
    // e2e4 e7e5". Before the first move the word "moves" is left out as well.
    auto lines = e.go("position startpos" + (moves.empty() ? "" : " moves" + moves),
                      "wtime 2000 btime 2000 winc 20 binc 20");
    auto best = words(lines.back());
    ASSERT_GE(best.size(), 2u);
    // This must stop the test: after a move the board cannot follow, board and engine would
    // disagree on every later ply.
    ASSERT_TRUE(board.legal(best[1])) << best[1] << " after" << moves;

    if (best.size() == 4) { // bestmove m ponder p: p must answer m
      ASSERT_EQ(best[2], "ponder");
      // A second board is built from the FEN so that trying the ponder move leaves the game's own
      // board untouched. The history is lost on the way, but the legality of a single reply does
      // not need it.
      Board next(board.pos.fen());
      ASSERT_TRUE(next.play(best[1]));
      EXPECT_TRUE(next.legal(best[3])) << best[3];
    }
    board.play(best[1]);
    moves += " " + best[1];
  }
  e.send("quit");
  EXPECT_EQ(e.wait_exit(Patience), 0);
}

TEST(EngineSearch, EveryGoLimitEndsInOneLegalBestMove) {
  // Black is to move in the position used below, so "btime 500" alone still gives the clock of the
  // side that is thinking. A limit that the engine did not recognise would leave it searching, and
  // the read for bestmove would time out.
  const std::vector<std::string> limits = {
    "depth 6", "d 4", "nodes 20000", "movetime 150", "mt 1",
    "wtime 1000 btime 1000", "wtime 800 btime 800 winc 100 binc 100 movestogo 5",
    "btime 500", "",
  };
  Engine e;
  for (const auto& l : limits) {
    // A go without limits runs until told to stop.
    if (l.empty()) {
      e.send("position startpos moves e2e4");
      e.send("go");
      std::vector<std::string> lines;
      // Waiting for depth 3 makes sure that the search is under way before stop is sent.
      ASSERT_TRUE(e.read_until("info depth 3", lines, Patience));
      e.send("stop");
      ASSERT_TRUE(e.read_until("bestmove", lines, Patience));
      continue;
    }
    auto lines = e.go("position startpos moves e2e4", l);
    Board board(StartFen);
    board.play("e2e4");
    auto best = words(lines.back());
    ASSERT_GE(best.size(), 2u) << l;
    EXPECT_TRUE(board.legal(best[1])) << l << ": " << lines.back();
    // The other limits may end at whatever depth they reach; only a depth limit fixes the number
    // in the last info line.
    if (starts_with(l, "depth 6")) {
      EXPECT_EQ(field(last_info(lines), "depth"), "6");
    }
  }
}

// What the GUI sees of search moves: lines and the best move only among
// them, at most one line per search move.
TEST(EngineSearch, SearchMovesAreTheOnlyMovesReported) {
  // The set holds the moves allowed to start a reported line, the same ones that follow
  // searchmoves in the go command.
  struct Case { const char* position; const char* go; std::set<std::string> moves; };
  const Case cases[] = {
    { "position startpos", "depth 5 searchmoves b1c3 g2g4", { "b1c3", "g2g4" } },
    { "position startpos moves e2e4", "depth 4 searchmoves h7h6 a7a5", { "h7h6", "a7a5" } },
  };
  Engine e;
  // Four lines are asked for while each case allows only two moves, so the number of lines has to
  // be cut down to the search moves.
  e.send("setoption name MultiPV value 4");
  for (const Case& c : cases) {
    auto lines = e.go(c.position, c.go);
    std::set<std::string> multipv;
    for (const auto& l : lines)
      if (starts_with(l, "info depth ") && l.find(" pv ") != std::string::npos) {
        auto pv = pv_of(l);
        ASSERT_FALSE(pv.empty()) << l;
        EXPECT_EQ(c.moves.count(pv[0]), 1u) << c.go << ": " << l;
        // The same line number comes back at each depth. A set counts it once, so its size is the
        // number of different lines, here at most 2.
        multipv.insert(field(l, "multipv"));
      }
    EXPECT_LE(multipv.size(), c.moves.size()) << c.go;
    auto best = words(lines.back());
    ASSERT_GE(best.size(), 2u) << c.go;
    if (c.moves.empty()) {
      EXPECT_EQ(lines.back(), "bestmove (none)") << c.go;
    }
    else {
      EXPECT_EQ(c.moves.count(best[1]), 1u) << c.go << ": " << lines.back();
    }
  }
}

// The first half compares a vector, which also fixes the order of the lines and rules out repeats
// at the final depth. The second half compares a set, which checks only which line numbers occur.
TEST(EngineSearch, MultiPvPrintsOneLinePerMoveUpToTheLegalMoves) {
  Engine e;
  e.send("setoption name MultiPV value 3");
  auto lines = e.go("position startpos", "depth 6");
  std::vector<std::string> last;
  for (const auto& l : lines)
    if (starts_with(l, "info depth 6 "))
      last.push_back(field(l, "multipv"));
  EXPECT_EQ(last, (std::vector<std::string>{ "1", "2", "3" }));

  // Only two legal moves (Kb8, Kb7): two lines.
  lines = e.go("position fen k7/8/8/2Q5/8/8/8/7K b - - 0 1", "depth 5");
  // MultiPV is still 3 from the first search, so it is the position that limits the output to two
  // lines.
  std::set<std::string> pvs;
  for (const auto& l : lines)
    if (starts_with(l, "info depth 5 "))
      pvs.insert(field(l, "multipv"));
  EXPECT_EQ(pvs, (std::set<std::string>{ "1", "2" }));
}

TEST(EngineSearch, ShowWdlAddsTheWinDrawLossTriple) {
  Engine e;
  e.send("setoption name UCI_ShowWDL value true");
  auto info = last_info(e.go("position startpos", "depth 4"));
  // Takes the three words after "wdl". They are shares in thousandths, so "wdl 50 900 50" adds up
  // to 1000.
  auto wdl = field(info, "wdl", 3);
  auto w = words(wdl);
  ASSERT_EQ(w.size(), 3u) << info;
  EXPECT_EQ(std::stoi(w[0]) + std::stoi(w[1]) + std::stoi(w[2]), 1000);
}

// ---- Mates -------------------------------------------------------------------

TEST(EngineSearch, FindsForcedMatesAndStopsAtTheMateLimit) {
  // n counts moves of the mating side, as the UCI mate score does. The score is seen from the side
  // to move, so it is positive for Black in the second case too.
  struct Case { const char* fen; int n; };
  const std::vector<Case> cases = {
    { "6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1", 1 },
    { "3r2k1/5ppp/8/8/8/8/5PPP/6K1 b - - 0 1", 1 },
    { "kbK5/pp6/1P6/8/8/8/8/R7 w - - 0 1", 2 },
    { "r5rk/5p1p/5R2/4B3/8/8/7P/7K w - - 0 1", 3 },
    { "8/1k6/8/8/8/8/8/R3K2R w KQ - 0 1", 4 },
    { "8/8/2k5/8/8/8/8/R3K2R w KQ - 0 1", 5 },
  };
  Engine e;
  for (const Case& c : cases) {
    // Each case is announced as a new game, as the positions have nothing to do with one another.
    e.send("ucinewgame");
    // No other limit: only the mate limit ends this search.
    auto lines = e.go(std::string("position fen ") + c.fen, "mate " + std::to_string(c.n));
    std::string info = last_info(lines);
    EXPECT_EQ(field(info, "score", 2), "mate " + std::to_string(c.n)) << c.fen << "\n" << info;

    auto best = words(lines.back());
    auto pv = pv_of(info);
    ASSERT_FALSE(pv.empty()) << info;
    EXPECT_EQ(best[1], pv[0]) << c.fen;

    // The line is legal and, when complete, ends in checkmate.
    Board board(c.fen);
    for (const auto& m : pv)
      ASSERT_TRUE(board.play(m)) << m << " in " << info;
    // A mate in n takes n moves by the winner and n - 1 replies, which is 2n - 1 plies: for n = 3
    // that is 5. A shorter line is accepted, and then only its legality is checked.
    if (pv.size() == size_t(2 * c.n - 1)) {
      EXPECT_TRUE(board.mated()) << info;
    }
  }
}

TEST(EngineSearch, NoLegalMoveAnswersWithTheEmptyMove) {
  Engine e;
  // Checkmated: mate 0.
  auto lines = e.go("position fen 6k1/5ppp/8/8/8/8/5PPP/3r2K1 w - - 0 1", "depth 5");
  // The last line is the bestmove, so the one before it is the only place where the score can
  // stand.
  EXPECT_EQ(lines[lines.size() - 2], "info depth 0 score mate 0");
  EXPECT_EQ(lines.back(), "bestmove (none)");
  // Stalemate: a draw.
  lines = e.go("position fen 7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "wtime 1000 btime 1000");
  EXPECT_EQ(lines[lines.size() - 2], "info depth 0 score cp 0");
  EXPECT_EQ(lines.back(), "bestmove (none)");
}

// ---- Waiting for the GUI -----------------------------------------------------

TEST(EngineSearch, InfiniteAndPonderSearchesWaitForTheirCommand) {
  Engine e;
  // release is the command that allows the engine to answer; until it is sent there must be no
  // bestmove, even when the search's own limit has been reached.
  struct Case { const char* go; const char* release; };
  const std::vector<Case> cases = {
    { "go infinite depth 2", "stop" },
    { "go infinite", "stop" },
    { "go ponder depth 2", "ponderhit" },
    { "go ponder wtime 100 btime 100", "ponderhit" }, // its time runs out while pondering
    { "go ponder movetime 10", "stop" },
  };
  for (const Case& c : cases) {
    e.send("position startpos moves d2d4");
    e.send(c.go);
    std::vector<std::string> lines;
    // With "depth 2" this line shows that the limit is met, so from here on the engine has to hold
    // its answer back.
    ASSERT_TRUE(e.read_until("info depth 2", lines, Patience)) << c.go;
    auto more = e.sync();
    // Both lists are counted, because a bestmove that came too early could have been printed
    // before the depth 2 line or after it.
    EXPECT_EQ(count_prefix(lines, "bestmove") + count_prefix(more, "bestmove"), 0u) << c.go;
    more = e.sync(); // again, after the search has had time to run out
    EXPECT_EQ(count_prefix(more, "bestmove"), 0u) << c.go;

    e.send(c.release);
    // read_until looks only at lines it reads now, so the older ones still in the list cannot
    // satisfy it.
    ASSERT_TRUE(e.read_until("bestmove", lines, Patience)) << c.go;
    EXPECT_EQ(count_prefix(e.sync(), "bestmove"), 0u) << c.go;
  }
}

// A GUI shows the move being searched only in long searches: quick ones
// print no currmove line, a long one starts printing them once its first
// seconds have passed (the engine's own clock starts after ours, so the
// lower bound holds on any machine).
TEST(EngineSearch, CurrmoveLinesAppearOnlyAfterTheFirstSeconds) {
  Engine e;
  auto quick = e.go("position startpos moves e2e4", "depth 6");
  for (const auto& line : quick)
    EXPECT_EQ(line.find(" currmove "), std::string::npos) << line;

  e.send("position startpos moves e2e4 c7c5 g1f3");
  const auto start = std::chrono::steady_clock::now();
  e.send("go infinite");
  auto waited_ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  };
  std::string line;
  bool seen = false;
  while (!seen && waited_ms() < 30000)
    if (e.read_line(line, 1000))
      seen = line.find(" currmove ") != std::string::npos;
  const auto waited = waited_ms();
  ASSERT_TRUE(seen) << "no currmove line in " << waited << " ms";
  EXPECT_GE(waited, 3000) << line;
  EXPECT_NE(field(line, "currmovenumber"), "") << line;

  std::vector<std::string> lines;
  e.send("stop");
  ASSERT_TRUE(e.read_until("bestmove", lines, Patience));
}

// ---- Hostile use -------------------------------------------------------------

TEST(EngineSearch, StrayCommandsAreHarmless) {
  Engine e;
  e.send("stop");
  e.send("ponderhit");
  e.send("stop");
  // With no search running there is nothing to answer, so these commands must not produce a
  // bestmove that the next go would take as its own.
  EXPECT_EQ(count_prefix(e.sync(), "bestmove"), 0u);
  auto lines = e.go("position startpos", "depth 3");
  EXPECT_EQ(count_prefix(lines, "bestmove"), 1u);
}

TEST(EngineSearch, GoDuringASearchEndsTheFirstAndRunsTheSecond) {
  Engine e;
  e.send("position startpos");
  e.send("go infinite");
  std::vector<std::string> lines;
  ASSERT_TRUE(e.read_until("info depth 2", lines, Patience));
  // No stop is sent: the second go has to end the infinite search by itself, and each of the two
  // must give its own bestmove.
  e.send("go depth 3");
  ASSERT_TRUE(e.read_until("bestmove", lines, Patience));
  ASSERT_TRUE(e.read_until("bestmove", lines, Patience));
  EXPECT_EQ(count_prefix(lines, "bestmove"), 2u);
  EXPECT_EQ(count_prefix(e.sync(), "bestmove"), 0u);

  // A timed search still finishes before the next one starts.
  e.send("go movetime 300");
  e.send("go depth 2");
  // Cleared so that the list holds only the output of the second pair; the count above has already
  // used the old lines.
  lines.clear();
  ASSERT_TRUE(e.read_until("bestmove", lines, Patience));
  ASSERT_TRUE(e.read_until("bestmove", lines, Patience));
  EXPECT_EQ(count_prefix(e.sync(), "bestmove"), 0u);
}

TEST(EngineSearch, OptionChangesDuringASearchLeaveLaterSearchesIntact) {
  Engine e;
  e.send("position startpos");
  e.send("go movetime 400");
  e.send("setoption name Hash value 8");
  e.send("setoption name Threads value 3");
  e.send("setoption name Clear Hash");
  e.send("setoption name MultiPV value 2");
  // Reads up to readyok, including the bestmove of the timed search if it is out by then. Left
  // unread, it would be taken by the go below as its own answer.
  auto lines = e.sync();
  e.send("ucinewgame");
  // The searches that follow see the new options and play legal moves.
  lines = e.go("position startpos moves e2e4", "depth 6");
  // last_info gives the last line with a pv, which with two lines per depth is the second one.
  EXPECT_EQ(field(last_info(lines), "multipv"), "2");
  Board board(StartFen);
  board.play("e2e4");
  EXPECT_TRUE(board.legal(words(lines.back())[1]));

  e.send("position startpos");
  e.send("go infinite");
  lines.clear();
  ASSERT_TRUE(e.read_until("info depth 3", lines, Patience));
  e.send("setoption name Threads value 1"); // ends the infinite search first
  // This bestmove has to be read before the next go, or that call would return the infinite
  // search's answer.
  ASSERT_TRUE(e.read_until("bestmove", lines, Patience));
  lines = e.go("position startpos", "depth 5");
  EXPECT_EQ(count_prefix(lines, "bestmove"), 1u);
}

// One engine runs through all eight combinations. The hash size goes up and down (1, 64, 2, 16)
// and the threads switch between 1 and 4, so both growing and shrinking happen after earlier
// searches have used the old settings.
TEST(EngineSearch, HashAndThreadChangesBetweenGames) {
  Engine e;
  for (const char* hash : { "1", "64", "2", "16" })
    for (const char* threads : { "1", "4" }) {
      e.send(std::string("setoption name Hash value ") + hash);
      e.send(std::string("setoption name Threads value ") + threads);
      e.send("ucinewgame");
      auto lines = e.go("position startpos moves g1f3 d7d5", "depth 7");
      Board board(StartFen);
      board.play("g1f3");
      board.play("d7d5");
      EXPECT_TRUE(board.legal(words(lines.back())[1])) << hash << " " << threads;
    }
}

TEST(EngineSearch, ManyThreadsOnASmallMachine) {
  Engine e;
  e.send("setoption name Threads value 64");
  auto lines = e.go("position startpos", "movetime 200");
  EXPECT_EQ(count_prefix(lines, "bestmove"), 1u);
  // Going back to one thread in the same process checks that the engine can drop the other 63 and
  // still search.
  e.send("setoption name Threads value 1");
  lines = e.go("position startpos", "depth 4");
  EXPECT_EQ(count_prefix(lines, "bestmove"), 1u);
}

TEST(EngineSearch, PositionWithThousandsOfPlies) {
  std::string moves;
  // Each round is four plies that bring both knights home, so 1000 rounds make 4000 plies and end
  // with the pieces of the starting position. That is why the answer can be checked against a
  // fresh board.
  for (int i = 0; i < 1000; ++i)
    moves += " g1f3 g8f6 f3g1 f6g8";
  Engine e;
  auto lines = e.go("position startpos moves" + moves, "depth 6");
  auto best = words(lines.back());
  ASSERT_GE(best.size(), 2u);
  EXPECT_TRUE(Board(StartFen).legal(best[1]));

  lines = e.go("position startpos moves" + moves + " e2e4", "wtime 1000 btime 1000");
  EXPECT_EQ(count_prefix(lines, "bestmove"), 1u);
}

TEST(EngineSearch, AdaptivePlayGivesAwayTheBestMoveInTheOpening) {
  // Adaptive play takes effect from the search after the option is read; in
  // the opening, with a near-level score, it plays another move than the
  // one its principal variation starts with and names no ponder move. The
  // score decides, so the evaluation is pinned.
  Engine e(Engine::CLASSICAL);
  e.send("setoption name Adaptive_Play value true");
  const std::string position = "position startpos moves e2e4";
  for (int search = 1; search <= 3; ++search) {
    auto lines = e.go(position, "depth 7");
    std::string info = last_info(lines);
    ASSERT_FALSE(pv_of(info).empty()) << search;
    auto best = words(lines.back());
    ASSERT_GE(best.size(), 2u);
    Board board(StartFen);
    board.play("e2e4");
    EXPECT_TRUE(board.legal(best[1])) << lines.back();
    if (search == 1) {
      EXPECT_EQ(best[1], pv_of(info)[0]) << "search " << search;
    } else {
      EXPECT_NE(best[1], pv_of(info)[0]) << "search " << search << ": " << info;
      EXPECT_EQ(best.size(), 2u) << lines.back();
    }
  }
}

// ---- Bench -------------------------------------------------------------------

uint64_t bench_nodes(const std::vector<std::string>& args, std::string* err = nullptr) {
  std::string out;
  int status = -1;
  // The report is taken from the engine's standard error. The input is empty, so the engine meets
  // the end of its input at once and works from its arguments alone.
  run_engine("", args, &status, &out);
  EXPECT_EQ(status, 0);
  if (err)
    *err = out;
  auto at = out.find("Nodes searched  : ");
  if (at == std::string::npos)
    return 0;
  // The label is 18 characters long, counting both spaces before the colon and the one after it.
  // stoull then stops at the first character that is not a digit.
  return std::stoull(out.substr(at + 18));
}

TEST(EngineBench, OneThreadBenchIsDeterministicAndMatchesItsSignature) {
  // A short bench over a fixed list; its node total identifies the search and
  // the evaluation. Update the signature file when either changes on purpose.
  std::vector<std::string> args = { "bench", "16", "1", "7", "false", "x",
                                    QUIVRA_TEST_DATA "/bench_positions.epd", "depth" };
  std::string err;
  uint64_t first = bench_nodes(args, &err);
  EXPECT_GT(first, 0u) << err;
  // Each call starts a new process, so nothing is carried over from the first run.
  EXPECT_EQ(bench_nodes(args), first);

  std::ifstream sig(QUIVRA_TEST_DATA "/bench_signature.txt");
  uint64_t expected = 0;
  // An unreadable signature file stops the test here rather than comparing with the initial 0.
  ASSERT_TRUE(sig >> expected);
  EXPECT_EQ(first, expected);

  EXPECT_NE(err.find("Position: 6/6"), std::string::npos) << err;
  EXPECT_NE(err.find("Classical evaluation enabled."), std::string::npos);
}

TEST(EngineBench, EvalLimitTypeOnTheCurrentPositionSearchesNothing) {
  std::string err;
  EXPECT_EQ(bench_nodes({ "bench", "16", "1", "1", "false", "x", "current", "eval" }, &err), 0u);
  // bench_nodes also returns 0 when the total is absent from the report, so this line is what
  // shows that the bench reached its position.
  EXPECT_NE(err.find("Position: 1/1"), std::string::npos) << err;
}

} // namespace

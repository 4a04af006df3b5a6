// The engine under time trouble and hostile input, driven over pipes as a GUI
// or a careless user drives it. Timeouts only guard against hangs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board.h"
#include "engine_process.h"
#include "misc.h"
#include "movegen.h"
#include "position.h"
#include "uci.h"

using namespace Zelkor;

namespace {

constexpr int Patience = 60000; // ms; only a hung engine takes this long

bool sanitized() { return std::getenv("QUIVRA_SANITIZED") != nullptr; }

std::string best_move(const std::vector<std::string>& lines) {
  auto w = words(lines.empty() ? "" : lines.back());
  return w.size() > 1 && w[0] == "bestmove" ? w[1] : "";
}

// True when a principal variation starting with this move was reported with
// a selective depth before the bestmove: the move was searched. A move that
// no node ever searched shows seldepth 0.
bool searched(const std::vector<std::string>& lines, const std::string& move) {
  for (const std::string& l : lines)
    if (starts_with(l, "info depth ")) {
      auto w = words(l);
      auto sel = std::find(w.begin(), w.end(), "seldepth");
      auto pv = std::find(w.begin(), w.end(), "pv");
      if (   sel != w.end() && sel + 1 != w.end() && std::atoi((sel + 1)->c_str()) > 0
          && pv != w.end() && pv + 1 != w.end() && *(pv + 1) == move)
        return true;
    }
  return false;
}

// ---- Short clocks ---------------------------------------------------------------

// White wins the queen with Nxd4; any completed iteration sees it.
const char* QueenForKnight = "position fen rnb1kbnr/pppp1ppp/8/4p3/3qP3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 0 3";

TEST(EngineTimeTrouble, EveryClockGivesASearchedMove) {
  // Which move the first iterations find depends on the evaluation.
  Engine e(Engine::CLASSICAL);
  // With a millisecond or two the first iterations decide, and they all
  // take the queen; with more time only a searched move is required.
  struct Case { int overhead; const char* limits; bool fewMilliseconds; };
  const std::vector<Case> cases = {
    {   10, "wtime 650 btime 650", false },
    {   10, "movetime 1", true },
    {   10, "wtime 0 btime 0", true },
    {   10, "wtime -50 btime 1000", true }, // a clock already overstepped
    {   10, "wtime 1 btime 1 winc 0 binc 0", true },
    {   10, "nodes 1", true },
    {   10, "nodes 0", true },  // a zero limit is the least search, not none
    {   10, "depth 0", true },
    {   10, "movetime 0", true },
    {   10, "mt 0", true },
    {   10, "mate 0", true },
    {  100, "wtime 650 btime 650", false },
    { 1000, "wtime 650 btime 650", true },
    {  100, "wtime 5000 btime 5000", false },
    { 1000, "wtime 3000 btime 3000 movestogo 1", false },
    { 5000, "wtime 100000 btime 100000", false },
  };
  for (const Case& c : cases) {
    e.send("setoption name Move Overhead value " + std::to_string(c.overhead));
    e.send("ucinewgame"); // what earlier searches left in the table would decide otherwise
    auto lines = e.go(QueenForKnight, c.limits);
    std::string move = best_move(lines);
    if (c.fewMilliseconds) {
      EXPECT_EQ(move, "f3d4") << c.limits << " overhead " << c.overhead;
    }
    EXPECT_TRUE(searched(lines, move)) << c.limits << " overhead " << c.overhead;
  }
}

TEST(EngineTimeTrouble, ZeroClockMovesAtOnceAndLargeOverheadStillThinks) {
  Engine e;
  // With no time left the first iteration is the last.
  auto lines = e.go(QueenForKnight, "wtime 0 btime 0");
  EXPECT_EQ(count_prefix(lines, "info depth 3"), 0u);

  // With 100 s on the clock a 5 s overhead still leaves time for a few
  // iterations: the budget is not thrown away.
  e.send("setoption name Move Overhead value 5000");
  lines = e.go("position startpos", "wtime 100000 btime 100000");
  EXPECT_GT(count_prefix(lines, "info depth 5"), 0u);
}

// With next to nothing on the clock the move an earlier search left in the
// hash table is played at once, with the line of the search that found it;
// a search still runs without one, and whenever the clock allows it.
TEST(EngineTimeTrouble, TinyClocksPlayTheHashMoveAtOnce) {
  Engine e;
  const std::string deep = best_move(e.go(QueenForKnight, "depth 8"));
  ASSERT_FALSE(deep.empty());
  for (const char* limits : { "wtime 15 btime 15", "wtime 27 btime 27 winc 20 binc 20", "wtime 0 btime 5000" }) {
    auto lines = e.go(QueenForKnight, limits);
    EXPECT_EQ(best_move(lines), deep) << limits;
    EXPECT_TRUE(searched(lines, deep)) << limits;
    EXPECT_EQ(count_prefix(lines, "info depth 1 "), 0u) << limits; // no iteration ran
  }
  struct Case { const char* limits; bool clearTable; };
  for (const Case& c : { Case{ "wtime 15 btime 15 searchmoves e1e2", false }, // the hash move is not allowed
                         Case{ "wtime 1000 btime 1000", false },               // time to search
                         Case{ "wtime 15 btime 15", true } }) {                 // no hash move
    if (c.clearTable)
      e.send("ucinewgame");
    auto lines = e.go(QueenForKnight, c.limits);
    EXPECT_GT(count_prefix(lines, "info depth 1 "), 0u) << c.limits;
    EXPECT_TRUE(searched(lines, best_move(lines))) << c.limits;
  }
}

// A short sudden-death game against itself: every move legal and searched,
// whatever the overhead.
TEST(EngineTimeTrouble, SuddenDeathGamesAtLowClocks) {
  for (int overhead : { 0, 100, 1000 }) {
    Engine e;
    e.send("setoption name Move Overhead value " + std::to_string(overhead));
    e.send("ucinewgame");
    Testing::Board board(UCI::StartFEN);
    const Position& pos = board.pos;
    std::string moves;
    TimePoint clocks[COLOR_NB] = { 400, 400 };

    for (int ply = 0; ply < 24 && !board.over(); ++ply) {
      Color us = pos.side_to_move();
      std::string limits = "wtime " + std::to_string(clocks[WHITE]) + " btime " + std::to_string(clocks[BLACK]);
      TimePoint t0 = now();
      auto lines = e.go(startpos(moves), limits);
      clocks[us] = std::max<TimePoint>(clocks[us] - (now() - t0), 0);

      std::string move = best_move(lines);
      SCOPED_TRACE("overhead " + std::to_string(overhead) + " ply " + std::to_string(ply));
      ASSERT_TRUE(searched(lines, move)) << move;
      ASSERT_TRUE(board.play(move));
      moves += (moves.empty() ? "" : " ") + move;
    }
  }
}

// ---- Commands that must end -----------------------------------------------------

TEST(EngineHostileInput, PerftNoticesStopIsreadyAndQuit) {
  Engine e;
  std::vector<std::string> lines;
  e.send("go perft 15");
  lines = e.sync(); // answered while perft runs
  EXPECT_EQ(count_prefix(lines, "Nodes searched"), 0u);
  e.send("stop");
  ASSERT_TRUE(e.read_until("info string perft stopped", lines, Patience));
  EXPECT_EQ(count_prefix(lines, "Nodes searched"), 0u);

  // The engine goes on: a small count completes.
  e.send("go perft 2");
  ASSERT_TRUE(e.read_until("Nodes searched: 400", lines, Patience));

  // Quit ends a running count and the program.
  e.send("go perft 14");
  e.send("quit");
  EXPECT_EQ(e.wait_exit(Patience), 0);
}

TEST(EngineHostileInput, UnreadableGoNumbersAreRefusedByName) {
  Engine e;
  e.send("position startpos");
  struct Case { const char* line; const char* word; };
  const std::vector<Case> cases = {
    { "go depth abc", "depth" },
    { "go depth", "depth" },
    { "go depth -1", "depth" },
    { "go nodes -1", "nodes" },
    { "go movestogo 99999999999999999999", "movestogo" },
    { "go wtime 1000 btime x", "btime" },
    { "go winc -5 wtime 1000", "winc" },
    { "go mate 2147483648", "mate" },
    { "go movetime 1e3", "movetime" },
    { "go nodes 12abc", "nodes" },
    { "go perft 16", "perft" },
    { "go perft 1000", "perft" },
    { "go perft 0", "perft" },
    { "go mt 99999999999999999999", "mt" },
  };
  for (const Case& c : cases) {
    auto lines = e.refused(c.line);
    ASSERT_EQ(count_prefix(lines, "info string go not started"), 1u) << c.line;
    auto info = *std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return starts_with(l, "info string go"); });
    EXPECT_NE(info.find(" " + std::string(c.word) + " "), std::string::npos) << info;
  }
  // Nothing was started in the meantime, and the engine still searches.
  auto lines = e.go("position startpos", "depth 2");
  EXPECT_EQ(count_prefix(lines, "bestmove"), 1u);
}

TEST(EngineHostileInput, HugeLimitsEndWithoutOverflow) {
  Engine e;
  const std::vector<const char*> limits = {
    "mate 2147483647 depth 3",
    "depth 2147483647 nodes 2000",
    "nodes 9223372036854775807 depth 3",
    "movetime 9223372036854775807 depth 3",
    "wtime 9223372036854775807 btime 9223372036854775807 winc 9223372036854775807 movestogo 2147483647 depth 4",
    "wtime -9223372036854775808 btime 5",
    "mt 9223372036854775 depth 3",
  };
  for (const char* l : limits) {
    auto lines = e.go("position startpos", l);
    std::string move = best_move(lines);
    EXPECT_TRUE(searched(lines, move)) << l;
  }
}

TEST(EngineHostileInput, BenchRefusesLimitsThatNeverEndAndFilesItCannotRead) {
  Engine e;
  for (const char* line : { "bench 16 1 0", "bench 16 1 -3", "bench 16 1 1 false x default infinite",
                            "bench 16 1 5 false x default winc", "bench 16 1 5 false x /nonexistent/file.epd" }) {
    auto lines = e.refused(line);
    EXPECT_EQ(count_prefix(lines, "info string bench refused") + count_prefix(lines, "info string Unable to open file"), 1u) << line;
  }
  auto lines = e.go("position startpos", "depth 2");
  EXPECT_EQ(count_prefix(lines, "bestmove"), 1u);

  // Given on the command line, the unreadable file ends the program with status 1.
  int status = 0;
  std::string err;
  run_engine("", { "bench", "16", "1", "1", "false", "x", "/nonexistent/file.epd" }, &status, &err);
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("Unable to open file /nonexistent/file.epd"), std::string::npos);
}

// ---- Answers that would mislead -------------------------------------------------

TEST(EngineHostileInput, SearchMovesIgnoreWhatIsNotALegalMove) {
  Engine e;
  // In check, with legal evasions.
  const char* inCheck = "position fen 4k3/8/8/8/8/8/8/r3K3 w - - 0 1";
  struct Case { const char* limits; std::vector<std::string> allowed; };
  const std::vector<Case> cases = {
    { "depth 3 searchmoves zzzz", { "e1d2", "e1e2", "e1f2" } },
    { "depth 3 searchmoves e1d1 zzzz", { "e1d2", "e1e2", "e1f2" } }, // e1d1 is illegal here
    { "depth 3 searchmoves zzzz e1e2", { "e1e2" } },
  };
  for (const Case& c : cases) {
    auto lines = e.go(inCheck, c.limits);
    std::string move = best_move(lines);
    EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), move), c.allowed.end()) << c.limits << ": " << move;
    EXPECT_EQ(count_prefix(lines, "info string searchmoves"), 1u) << c.limits;
    EXPECT_EQ(count_prefix(lines, "info depth 0"), 0u) << c.limits;
  }
}

TEST(EngineHostileInput, PositionSaysWhatItDoesNotPlay) {
  Engine e;
  struct Case { const char* line; const char* fen; };
  const std::vector<Case> cases = {
    { "position startpos e2e4", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1" },
    { "position startpos moves E2E4", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1" },
    { "position startpos moves e2e4 e7e5 G1F3 b8c6", "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2" },
    { "position fen 4k3/8/8/8/8/8/8/4K2R w K - 0 1 moves e1e3", "4k3/8/8/8/8/8/8/4K2R w K - 0 1" },
  };
  for (const Case& c : cases) {
    e.send(c.line);
    e.send("d");
    auto lines = e.sync();
    EXPECT_EQ(count_prefix(lines, "info string position"), 1u) << c.line;
    EXPECT_EQ(count_prefix(lines, std::string("Fen: ") + c.fen), 1u) << c.line;
  }
  // Correct lines say nothing.
  e.send("position startpos moves e2e4 e7e5");
  EXPECT_EQ(count_prefix(e.sync(), "info string position"), 0u);
}

// CPU time of a child process of this test, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto w = words(s.substr(s.rfind(')') + 2)); // fields from the state on
  return w.size() > 12 ? std::stol(w[11]) + std::stol(w[12]) : -1;
}

// The engine process started by this test (the only child named quivra).
pid_t engine_pid() {
  pid_t found = 0;
  DIR* d = opendir("/proc");
  while (dirent* ent = d ? readdir(d) : nullptr) {
    pid_t pid = std::atoi(ent->d_name);
    if (pid <= 0)
      continue;
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto w = words(s.empty() ? "" : s.substr(s.rfind(')') + 2));
    if (w.size() > 1 && std::atoi(w[1].c_str()) == getpid() && s.find("(quivra)") != std::string::npos)
      found = pid;
  }
  if (d)
    closedir(d);
  return found;
}

TEST(EngineHostileInput, WaitingForStopAfterAnEndedSearchUsesNoProcessor) {
  Engine e;
  // Mate in one: the infinite search reaches its last depth at once and waits.
  e.send("position fen 6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1");
  e.send("go infinite");
  std::vector<std::string> lines;
  ASSERT_TRUE(e.read_until("info depth 245", lines, Patience));
  pid_t pid = engine_pid();
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  long before = cpu_ticks(pid);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  long used = cpu_ticks(pid) - before;
  // A waiting engine uses next to nothing; a spinning one about 100 ticks a
  // second (less only on a machine too busy to give it a core).
  EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 4);
  e.send("stop");
  ASSERT_TRUE(e.read_until("bestmove a1a8", lines, Patience));
}

// ---- Resources the system refuses -----------------------------------------------

TEST(EngineResources, RefusedHashKeepsTheTable) {
  setenv("ASAN_OPTIONS", "allocator_may_return_null=1", 1);
  Engine e;
  e.send("setoption name Hash value 33554432");
  auto lines = e.sync();
  ASSERT_EQ(count_prefix(lines, "info string Could not allocate 33554432 MB for the hash table; keeping 16 MB"), 1u);
  lines = e.go("position startpos", "depth 6");
  EXPECT_TRUE(searched(lines, best_move(lines)));
  e.send("setoption name Hash value 8");
  EXPECT_EQ(count_prefix(e.sync(), "info string Could not"), 0u);
}

// Under a limit on the address space, as an operating system may impose.
TEST(EngineResources, ThreadsAndHashBeyondTheMachineAreCutDown) {
  if (sanitized())
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
  Engine e(Engine::AS_SHIPPED, { "-c", "ulimit -v 3000000 && exec " QUIVRA_BINARY }, "/bin/sh");
  e.send("setoption name Threads value 512");
  auto lines = e.sync();
  ASSERT_EQ(count_prefix(lines, "info string Could start only "), 1u);
  e.send("setoption name Hash value 4000");
  lines = e.sync();
  ASSERT_EQ(count_prefix(lines, "info string Could not allocate 4000 MB"), 1u);
  e.send("setoption name Threads value 2");
  lines = e.go("position startpos", "depth 6");
  EXPECT_TRUE(searched(lines, best_move(lines)));
  e.send("quit");
  EXPECT_EQ(e.wait_exit(Patience), 0);
}

TEST(EngineResources, DebugLogLinesStayWholeUnderManyThreads) {
  std::string path = unique_temp_path("quivra_robustness_log") + ".txt";
  {
    Engine e;
    e.send("setoption name Debug Log File value /nonexistent/dir/log.txt");
    auto lines = e.sync();
    EXPECT_EQ(count_prefix(lines, "info string Unable to open debug log file /nonexistent/dir/log.txt"), 1u);

    e.send("setoption name Debug Log File value " + path);
    e.send("setoption name Threads value 4");
    e.send("setoption name MultiPV value 3");
    e.send("go infinite");
    for (int i = 0; i < 50; ++i)
      e.sync();
    e.send("stop");
    ASSERT_TRUE(e.read_until("bestmove", lines, Patience));
    e.send("quit");
    EXPECT_EQ(e.wait_exit(Patience), 0);
  }
  std::ifstream log(path);
  int isready = 0, readyok = 0;
  for (std::string line; std::getline(log, line); ) {
    ASSERT_TRUE(starts_with(line, ">> ") || starts_with(line, "<< ")) << line;
    std::string text = line.substr(3);
    if (starts_with(line, ">> "))
      EXPECT_TRUE(   text == "isready" || text == "stop" || text == "quit"
                  || starts_with(text, "setoption ") || text == "go infinite") << line;
    else
      EXPECT_TRUE(   text == "readyok" || starts_with(text, "info ") || starts_with(text, "bestmove ")) << line;
    isready += text == "isready";
    readyok += text == "readyok";
  }
  EXPECT_EQ(isready, 50);
  EXPECT_EQ(readyok, 50);
  std::remove(path.c_str());
}

// Writes to a log on a full device fail from the first flush on: said once,
// and the engine carries on.
TEST(EngineResources, DebugLogWhoseWritesFailSaysSoOnce) {
  Engine e;
  e.send("setoption name Debug Log File value /dev/full");
  std::vector<std::string> lines;
  for (int i = 0; i < 5; ++i) {
    auto more = e.sync();
    lines.insert(lines.end(), more.begin(), more.end());
  }
  auto searched = e.go("position startpos", "depth 3");
  lines.insert(lines.end(), searched.begin(), searched.end());

  EXPECT_EQ(count_prefix(lines, "info string Writing the debug log file failed"), 1u);
  EXPECT_EQ(count_prefix(lines, "readyok"), 5u);
  EXPECT_EQ(count_prefix(lines, "bestmove"), 1u);
}

// A named pipe with no writer, given as any file the engine reads or writes,
// is refused with one line at once; it would otherwise block the command loop
// in its open for good.
TEST(EngineHostileInput, NamedPipesNeverBlockTheCommandLoop) {
  std::string dir = unique_temp_path("quivra_fifo");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  for (const char* name : { "net.nnue", "book.bin", "KQvK.rtbw", "positions.epd", "log.txt", "sums.md5" })
    ASSERT_EQ(mkfifo((dir + "/" + name).c_str(), 0600), 0) << name;

  const std::string pipe = ": a named pipe, not a regular file";
  struct Case { std::string command, line; };
  const Case cases[] = {
    { "setoption name EvalFile value " + dir + "/net.nnue",
      "info string Failed to load network " + dir + "/net.nnue: not a regular file" },
    { "setoption name Book_File_1 value " + dir + "/book.bin",
      "info string Could not open " + dir + "/book.bin" + pipe },
    { "setoption name Book_File_4 value " + dir + "/book.bin",
      "info string Could not open " + dir + "/book.bin" + pipe },
    { "setoption name SyzygyPath value " + dir,
      "info string Table file " + dir + "/KQvK.rtbw skipped" + pipe },
    { "bench 16 1 1 false x " + dir + "/positions.epd",
      "info string Unable to open file " + dir + "/positions.epd" + pipe },
    { "setoption name Debug Log File value " + dir + "/log.txt",
      "info string Unable to open debug log file " + dir + "/log.txt" + pipe + "; no log is kept" },
    { "tbverify " + dir + " " + dir + "/sums.md5",
      "info string Could not open checksum list " + dir + "/sums.md5" + pipe },
  };

  Engine e;
  for (const Case& c : cases) {
    e.send(c.command);
    auto lines = e.sync(Patience);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), c.line), 1) << c.command;
    EXPECT_EQ(lines.back(), "readyok") << c.command;
  }
  auto lines = e.go("position startpos", "depth 2");
  EXPECT_EQ(count_prefix(lines, "bestmove"), 1u);
  e.send("quit");
  EXPECT_EQ(e.wait_exit(Patience), 0);
  std::filesystem::remove_all(dir);
}

// A bench asked to use a network that does not load stops, instead of
// benching the network already in memory under the other's name.
TEST(EngineHostileInput, BenchWithANetworkThatDoesNotLoadStops) {
  Engine e;
  auto lines = e.refused("bench 16 1 1 true /nonexistent/net.nnue");
  EXPECT_EQ(count_prefix(lines, "info string Failed to load network /nonexistent/net.nnue"), 1u);
  EXPECT_EQ(count_prefix(lines, "info string bench stopped: the network /nonexistent/net.nnue did not load"), 1u);
  EXPECT_EQ(count_prefix(lines, "info depth"), 0u);

  int status = 0;
  std::string err;
  run_engine("", { "bench", "16", "1", "1", "true", "/nonexistent/net.nnue" }, &status, &err);
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("bench stopped: the network /nonexistent/net.nnue did not load"), std::string::npos);
  EXPECT_EQ(err.find("Nodes searched"), std::string::npos);
}

// ---- Several threads under every command ----------------------------------------

// The protocol's multi-threaded paths one after the other; the thread
// sanitizer build runs this to find races between them.
TEST(EngineThreads, CommandsDuringAndBetweenMultiThreadedSearches) {
  Engine e;
  e.send("setoption name Threads value 4");
  std::vector<std::string> lines;

  // Infinite analysis stopped.
  e.send("position startpos");
  e.send("go infinite");
  ASSERT_TRUE(e.read_until("info depth 4", lines, Patience));
  e.send("stop");
  ASSERT_TRUE(e.read_until("bestmove", lines, Patience));

  // Pondering released by ponderhit.
  e.send("position startpos moves e2e4");
  e.send("go ponder wtime 2000 btime 2000");
  ASSERT_TRUE(e.read_until("info depth 3", lines, Patience));
  e.send("ponderhit");
  ASSERT_TRUE(e.read_until("bestmove", lines, Patience));

  // Options and new games between and during searches.
  // The deep search is stopped by the command; both searches answer.
  for (const char* cmd : { "setoption name Hash value 8", "ucinewgame", "setoption name Threads value 3",
                           "setoption name Clear Hash", "setoption name Contempt value 10" }) {
    e.send("go depth 30");
    e.send(cmd);
    e.send("go depth 5");
    for (int search = 0; search < 2; ++search) {
      lines.clear();
      ASSERT_TRUE(e.read_until("bestmove", lines, Patience)) << cmd;
      EXPECT_TRUE(searched(lines, best_move(lines))) << cmd;
    }
    EXPECT_EQ(count_prefix(e.sync(), "bestmove"), 0u) << cmd;
  }

  // Several lines with four threads.
  e.send("setoption name Threads value 4");
  e.send("setoption name MultiPV value 4");
  lines = e.go("position startpos moves d2d4 d7d5", "depth 8");
  EXPECT_GT(count_prefix(lines, "info depth 8 seldepth"), 3u);
  e.send("quit");
  EXPECT_EQ(e.wait_exit(Patience), 0);
}

} // namespace

// The match runner against real engines: two copies of Quivra at a tiny node
// count, and a scripted engine that fails in each of the ways the runner
// must name.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <dirent.h>
#endif

#include "engine_process.h"
#include "match_rules.h"

namespace {

const std::string Data = QUIVRA_TEST_DATA;
const std::string Faulty = Data + "/faulty_engine.sh";

struct MatchOutput {
  std::vector<std::string> out;
  std::string err;
  int status;
};

MatchOutput run_match(const std::vector<std::string>& args) {
  EngineProcess p(args, QUIVRA_MATCH);
  p.close_input();
  MatchOutput r;
  std::string line;
  while (p.read_line(line, 120000))
    r.out.push_back(line);
  r.status = p.wait_exit(60000);
  r.err = p.read_stderr();
  return r;
}

bool has_line(const std::vector<std::string>& lines, const std::string& l) {
  return std::find(lines.begin(), lines.end(), l) != lines.end();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The values of one field in every game of a JSON game list, in order.
std::vector<std::string> game_field(const std::string& json, const std::string& field) {
  std::vector<std::string> values;
  const std::string key = "\"" + field + "\": ";
  for (size_t at = json.find("\"gameList\""); (at = json.find(key, at)) != std::string::npos; ) {
    at += key.size();
    size_t end = json[at] == '"' ? json.find('"', at + 1) + 1 : json.find_first_of(",}", at);
    values.push_back(json.substr(at, end - at));
  }
  return values;
}

TEST(MatchRunner, TwoCopiesOfTheEnginePlayTheirGames) {
  for (const char* openings : { "/match_openings.epd", "/match_openings.pgn" }) {
    SCOPED_TRACE(openings);
    std::string pgn = unique_temp_path("match") + ".pgn", json = unique_temp_path("match-json");
    MatchOutput r = run_match({ "--engine1", QUIVRA_BINARY, "--engine2", QUIVRA_BINARY, "--name1", "A", "--name2", "B",
                        "--openings", Data + openings, "--games", "4", "--nodes", "400",
                        "--concurrency", "2", "--sprt", "0,5", "--pgn", pgn, "--json", json });
    EXPECT_EQ(r.status, 0) << r.err;

    // The game list and the PGN file hold the same four games: each one
    // replays from its opening to the moves the list gives.
    std::string list = read_file(json), games = read_file(pgn);
    std::remove(json.c_str());
    std::vector<Match::Opening> replayed;
    std::string error;
    ASSERT_TRUE(Match::read_openings(pgn, replayed, error)) << error;
    std::remove(pgn.c_str());
    EXPECT_EQ(game_field(list, "game"), (std::vector<std::string>{ "1", "2", "3", "4" }));
    // Games 1 and 2, 3 and 4 are the two pairs; the summary counts them by A's points.
    std::vector<std::string> score = game_field(list, "engine1Score");
    ASSERT_EQ(score.size(), 4u);
    int expected[5] = {};
    for (int p = 0; p < 2; ++p)
      ++expected[int(2 * (std::stod(score[size_t(2 * p)]) + std::stod(score[size_t(2 * p + 1)])))];
    std::string pairsJson = "\"pairs\": [" + std::to_string(expected[0]);
    for (int k = 1; k < 5; ++k)
      pairsJson += ", " + std::to_string(expected[k]);
    EXPECT_NE(list.find(pairsJson + "]"), std::string::npos) << pairsJson;
    EXPECT_EQ(game_field(list, "white"), (std::vector<std::string>{ "\"A\"", "\"B\"", "\"A\"", "\"B\"" }));
    EXPECT_EQ(game_field(list, "abnormal"), std::vector<std::string>(4, "null"));
    std::vector<std::string> moves = game_field(list, "moves"), plies = game_field(list, "plies");
    ASSERT_EQ(replayed.size(), 4u);
    ASSERT_EQ(moves.size(), 4u);
    ASSERT_EQ(plies.size(), 4u);
    // The file has the games in the order they ended; their rounds say
    // which is which.
    std::vector<std::string> pgnMoves(4);
    std::istringstream tags(games);
    size_t next = 0;
    for (std::string line; std::getline(tags, line); ) {
      int round = 0;
      if (std::sscanf(line.c_str(), "[Round \"%d\"]", &round) != 1)
        continue;
      ASSERT_TRUE(round >= 1 && round <= 4 && next < replayed.size()) << line;
      for (const std::string& m : replayed[next++].moves)
        pgnMoves[size_t(round - 1)] += (pgnMoves[size_t(round - 1)].empty() ? "" : " ") + m;
    }
    EXPECT_EQ(next, 4u);
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      std::string engines = moves[size_t(i)].substr(1, moves[size_t(i)].size() - 2);
      EXPECT_EQ(std::to_string(words(engines).size()), plies[size_t(i)]);
      // The PGN game is the opening's moves, then the engines'.
      ASSERT_GE(pgnMoves[size_t(i)].size(), engines.size());
      EXPECT_EQ(pgnMoves[size_t(i)].substr(pgnMoves[size_t(i)].size() - engines.size()), engines);
    }
    EXPECT_NE(games.find("[Event \"A vs B\"]"), std::string::npos);
    EXPECT_NE(games.find("[TimeControl \"-\"]"), std::string::npos);
    EXPECT_EQ(count_prefix(r.out, "Game "), 4u);
    for (int game = 1; game <= 4; ++game)
      EXPECT_EQ(count_prefix(r.out, "Game " + std::to_string(game) + " ("), 1u) << game;

    auto summary = std::find_if(r.out.begin(), r.out.end(), [](const std::string& l) { return starts_with(l, "Score of A vs B: "); });
    ASSERT_NE(summary, r.out.end());
    int w = -1, d = -1, l = -1, n = -1;
    ASSERT_EQ(std::sscanf(summary->c_str(), "Score of A vs B: %d W, %d D, %d L in %d games", &w, &d, &l, &n), 4);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(w + d + l, 4);
    EXPECT_EQ(count_prefix(r.out, "Elo: "), 1u);
    auto pairs = std::find_if(r.out.begin(), r.out.end(), [](const std::string& line) { return starts_with(line, "Pairs: "); });
    ASSERT_NE(pairs, r.out.end());
    int c[5] = {};
    ASSERT_EQ(std::sscanf(pairs->c_str(), "Pairs: %d / %d / %d / %d / %d (0 to 2 points of A per opening); Elo ",
                          &c[0], &c[1], &c[2], &c[3], &c[4]), 5) << *pairs;
    for (int k = 0; k < 5; ++k)
      EXPECT_EQ(c[k], expected[k]) << k;
    EXPECT_EQ(count_prefix(r.out, "SPRT elo0 0 elo1 5 alpha 0.05 beta 0.05: LLR "), 1u);
    EXPECT_TRUE(has_line(r.out, "Abnormal endings of A: time loss 0, illegal move 0, crash 0, hang 0"));
    EXPECT_TRUE(has_line(r.out, "Abnormal endings of B: time loss 0, illegal move 0, crash 0, hang 0"));
  }
}

// The calibration scripts read the runner's game list: the blunder count's
// input holds every game of the level with its engines' moves, and the
// rating fit counts the games as the runner's summary does.
TEST(MatchRunner, TheCalibrationScriptsReadItsGameList) {
  std::string json = unique_temp_path("match-json"), rated = unique_temp_path("rated");
  MatchOutput r = run_match({ "--engine1", QUIVRA_BINARY, "--engine2", QUIVRA_BINARY, "--name1", "A", "--name2", "B",
                              "--openings", Data + "/match_openings.epd", "--games", "4", "--nodes", "300",
                              "--json", json });
  ASSERT_EQ(r.status, 0) << r.err;
  auto summary = std::find_if(r.out.begin(), r.out.end(), [](const std::string& l) { return starts_with(l, "Score of A vs B: "); });
  ASSERT_NE(summary, r.out.end());
  int w = -1, d = -1, l = -1;
  ASSERT_EQ(std::sscanf(summary->c_str(), "Score of A vs B: %d W, %d D, %d L", &w, &d, &l), 3);

  const std::string tools = std::string(QUIVRA_SOURCE_DIR) + "/tools/";
  CommandOutcome games = run_command("python3 " + tools + "match_games.py " + json + " A");
  EXPECT_EQ(games.status, 0) << games.output;
  std::string list = read_file(json);
  std::vector<std::string> fens = game_field(list, "startFen"), moves = game_field(list, "moves");
  ASSERT_EQ(fens.size(), 4u);
  ASSERT_EQ(moves.size(), 4u);
  std::string expected;
  for (size_t i = 0; i < 4; ++i)
    expected += fens[i].substr(1, fens[i].size() - 2) + "|" + moves[i].substr(1, moves[i].size() - 2)
              + (i % 2 ? "|b\n" : "|w\n");
  EXPECT_EQ(games.output, expected);

  std::ofstream(rated) << "# B against a rated engine\nB gnuchess 3 4 3\n";
  CommandOutcome fit = run_command("python3 " + tools + "level_ratings.py " + json + " " + rated);
  std::remove(json.c_str());
  std::remove(rated.c_str());
  EXPECT_EQ(fit.status, 0) << fit.output;
  char line[128];
  std::snprintf(line, sizeof line, "%-16s %-16s %4d games  W/D/L %3d/%3d/%3d", "A", "B", 4, w, d, l);
  // Games that all ended alike give no difference to fit.
  bool alike = w == 4 || l == 4 || d == 4;
  EXPECT_EQ(fit.output.find(line) != std::string::npos, !alike) << fit.output;
  EXPECT_EQ(fit.output.find("\nA  ") != std::string::npos, !alike) << fit.output;
}

// An engine at 3000 nodes a move against one held to 100: the test of 0
// against 200 Elo ends long before the games run out, for the stronger side
// first or for the weaker one.
TEST(MatchRunner, SprtStopsTheMatchOnceDecided) {
  struct Case { const char* first; const char* second; const char* verdict; };
  const Case cases[] = {
    { "Search_Nodes=0", "Search_Nodes=100", "H1 accepted" },
    { "Search_Nodes=100", "Search_Nodes=0", "H0 accepted" },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verdict);
    MatchOutput r = run_match({ "--engine1", QUIVRA_BINARY, "--engine2", QUIVRA_BINARY, "--name1", "A", "--name2", "B",
                                "--option1", "UseNN=false", "--option2", "UseNN=false",
                                "--option1", c.first, "--option2", c.second,
                                "--openings", QUIVRA_TOOLS_DATA "/eco-positions.epd", "--games", "200",
                                "--nodes", "3000", "--sprt", "0,200" });
    EXPECT_EQ(r.status, 0) << r.err;
    auto summary = std::find_if(r.out.begin(), r.out.end(), [](const std::string& l) { return starts_with(l, "Score of A vs B: "); });
    ASSERT_NE(summary, r.out.end());
    int w, d, l, n = 0;
    ASSERT_EQ(std::sscanf(summary->c_str(), "Score of A vs B: %d W, %d D, %d L in %d games", &w, &d, &l, &n), 4);
    EXPECT_LT(n, 100);
    EXPECT_EQ(count_prefix(r.out, "Game "), size_t(n));
    auto sprt = std::find_if(r.out.begin(), r.out.end(), [](const std::string& s) { return starts_with(s, "SPRT "); });
    ASSERT_NE(sprt, r.out.end());
    EXPECT_TRUE(starts_with(*sprt, "SPRT elo0 0 elo1 200 alpha 0.05 beta 0.05: LLR ")) << *sprt;
    EXPECT_NE(sprt->find(" [-2.94, 2.94] " + std::string(c.verdict)), std::string::npos) << *sprt;
  }
}

TEST(MatchRunner, AbnormalEndingsAreNamedPerEngine) {
  struct Case { const char* mode; const char* counts; const char* game1; };
  const Case cases[] = {
    { "illegal", "time loss 0, illegal move 2, crash 0, hang 0", "black plays an illegal move: a1a1" },
    { "crash",   "time loss 0, illegal move 0, crash 2, hang 0", "black ends during its move (exit status 3)" },
    { "hang",    "time loss 0, illegal move 0, crash 0, hang 2", "black sends no move within " },
    { "slow",    "time loss 2, illegal move 0, crash 0, hang 0", "black loses on time (" },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // The scripted engine has Black in game 1 and White in game 2.
    MatchOutput r = run_match({ "--engine1", QUIVRA_BINARY, "--engine2", Faulty + " " + c.mode, "--name1", "Quivra",
                        "--name2", "Faulty", "--openings", Data + "/match_openings.epd", "--games", "2",
                        "--tc", "0.3+0", "--hang-timeout", "1500" });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has_line(r.out, "Score of Quivra vs Faulty: 2 W, 0 D, 0 L in 2 games (100.0 %)"));
    EXPECT_TRUE(has_line(r.out, std::string("Abnormal endings of Faulty: ") + c.counts));
    EXPECT_TRUE(has_line(r.out, "Abnormal endings of Quivra: time loss 0, illegal move 0, crash 0, hang 0"));
    EXPECT_EQ(count_prefix(r.out, std::string("  game 1: ") + c.game1), 1u);
    // The engine that failed is started again for the second game.
    EXPECT_EQ(count_prefix(r.out, "  game 2: white "), 1u);
  }
}

// An engine that cannot be started again after a crash loses the games it
// cannot play; the match goes on.
TEST(MatchRunner, AnEngineThatDoesNotComeBackLosesItsGames) {
  std::string memory = unique_temp_path("faulty-once"), json = unique_temp_path("match-json");
  MatchOutput r = run_match({ "--engine1", QUIVRA_BINARY, "--engine2", Faulty + " once " + memory, "--name1", "Quivra",
                              "--name2", "Faulty", "--openings", Data + "/match_openings.epd", "--games", "2",
                              "--nodes", "200", "--start-timeout", "3000", "--json", json });
  std::remove(memory.c_str());
  // The summary for scripts says the same, an infinite Elo as a string, and
  // its game list names the engine and the fault of each game.
  std::string summary = read_file(json);
  std::remove(json.c_str());
  EXPECT_EQ(game_field(summary, "abnormal"), std::vector<std::string>(2, "{\"engine\": \"Faulty\""));
  EXPECT_EQ(game_field(summary, "kind"), std::vector<std::string>(2, "\"crash\""));
  EXPECT_EQ(game_field(summary, "termination"), std::vector<std::string>(2, "\"abandoned\""));
  EXPECT_NE(summary.find("{\"games\": 2, \"wins\": 2, \"draws\": 0, \"losses\": 0, \"elo\": \"+inf\""),
            std::string::npos) << summary;
  EXPECT_NE(summary.find("{\"name\": \"Faulty\", \"time loss\": 0, \"illegal move\": 0, \"crash\": 2, \"hang\": 0}"),
            std::string::npos) << summary;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has_line(r.out, "Score of Quivra vs Faulty: 2 W, 0 D, 0 L in 2 games (100.0 %)"));
  EXPECT_TRUE(has_line(r.out, "Abnormal endings of Faulty: time loss 0, illegal move 0, crash 2, hang 0"));
  EXPECT_TRUE(has_line(r.out, "  game 1: black ends during its move (exit status 3)"));
  EXPECT_TRUE(has_line(r.out, "  game 2: white cannot start again: no uciok within 3000 ms"));
}

#if defined(__linux__)
// Each engine holds its three streams and nothing of the runner's: with the
// PGN file or another engine's pipes it could outlive a runner that was
// killed, waiting for an end of input that never comes. /proc shows each
// engine's descriptors; a wrapper records the engines' process numbers.
TEST(MatchRunner, EnginesHoldOnlyTheirOwnStreamsAndEndWithTheRunner) {
  const std::string dir = unique_temp_path("match_fds");
  std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str());
  const std::string wrapper = dir + "/engine.sh", pidFile = dir + "/pids";
  std::ofstream(wrapper) << "#!/bin/sh\necho $$ >> " << pidFile << "\nexec " << QUIVRA_BINARY << " \"$@\"\n";
  std::system(("chmod +x " + wrapper).c_str());
  std::system((std::string(QUIVRA_MATCH) + " --engine1 " + wrapper + " --engine2 " + wrapper + " --openings " + Data
               + "/match_openings.epd --games 4 --movetime 1000 --concurrency 2 --pgn " + dir + "/games.pgn"
               + " > /dev/null 2>&1 & echo $! > " + dir + "/runner").c_str());

  // The four engines, once each has become the engine (past the wrapper's exec).
  auto is_engine = [](int pid) {
    std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    return cmdline.compare(0, cmdline.find('\0'), QUIVRA_BINARY) == 0;
  };
  std::vector<int> pids;
  for (int wait = 0; wait < 200; ++wait) {
    pids.clear();
    std::istringstream in(read_file(pidFile));
    for (int pid; in >> pid; )
      pids.push_back(pid);
    if (pids.size() == 4 && std::all_of(pids.begin(), pids.end(), is_engine))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(pids.size(), 4u);
  auto descriptors = [](int pid) {
    std::vector<std::string> fds;
    if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.')
          fds.push_back(e->d_name);
      closedir(d);
    }
    std::sort(fds.begin(), fds.end());
    return fds;
  };
  // A runtime may open a descriptor for a moment while the engine starts (the
  // address sanitizer probes memory through a pipe), so each engine is read
  // until it shows its three streams alone; a leaked descriptor never closes.
  const std::vector<std::string> streams{ "0", "1", "2" };
  for (int pid : pids) {
    std::vector<std::string> fds = descriptors(pid);
    for (int wait = 0; wait < 100 && fds != streams; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      fds = descriptors(pid);
    }
    EXPECT_EQ(fds, streams) << "engine " << pid;
  }

  // Killed, the runner leaves its engines an end of input: they quit.
  std::system(("kill -9 $(cat " + dir + "/runner)").c_str());
  auto ended = [](int pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.compare(close, 3, ") Z") == 0);
  };
  for (int wait = 0; wait < 200 && !std::all_of(pids.begin(), pids.end(), ended); ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int pid : pids)
    EXPECT_TRUE(ended(pid)) << "engine " << pid << " outlived the runner";
  std::system(("rm -rf " + dir).c_str());
}
#endif

// The first SIGINT or SIGTERM stops the match: no game starts after it, the
// games in progress are played out, and the summary counts what was played.
TEST(MatchRunner, ASignalStopsTheMatchWithItsSummary) {
  for (int sig : { SIGINT, SIGTERM }) {
    SCOPED_TRACE(sig);
    const std::string json = unique_temp_path("match-stopped");
    EngineProcess p({ "--engine1", QUIVRA_BINARY, "--engine2", QUIVRA_BINARY, "--name1", "A", "--name2", "B",
                      "--openings", Data + "/match_openings.epd", "--games", "400", "--nodes", "300",
                      "--concurrency", "2", "--json", json }, QUIVRA_MATCH);
    p.close_input();
    std::vector<std::string> out;
    ASSERT_TRUE(p.read_until("Game ", out, 60000));
    p.send_signal(sig);
    for (std::string line; p.read_line(line, 60000); )
      out.push_back(line);
    EXPECT_EQ(p.wait_exit(60000), 3);
    const size_t games = count_prefix(out, "Game ");
    EXPECT_LT(games, 400u);
    EXPECT_TRUE(has_line(out, "Stopped by a signal: " + std::to_string(games) + " of 400 games played"));
    auto summary = std::find_if(out.begin(), out.end(), [](const std::string& l) { return starts_with(l, "Score of A vs B: "); });
    ASSERT_NE(summary, out.end());
    int w, d, l, n = -1;
    ASSERT_EQ(std::sscanf(summary->c_str(), "Score of A vs B: %d W, %d D, %d L in %d games", &w, &d, &l, &n), 4);
    EXPECT_EQ(size_t(n), games);
    EXPECT_TRUE(has_line(out, "Abnormal endings of A: time loss 0, illegal move 0, crash 0, hang 0"));
    EXPECT_TRUE(has_line(out, "Abnormal endings of B: time loss 0, illegal move 0, crash 0, hang 0"));
    EXPECT_NE(read_file(json).find("\"games\": " + std::to_string(games) + ","), std::string::npos);
    std::remove(json.c_str());
  }
}

TEST(MatchRunner, RefusesWhatItCannotUse) {
  const std::string epd = Data + "/match_openings.epd";
  struct Case { std::vector<std::string> args; int status; std::string message; };
  const std::vector<Case> cases = {
    { { "--engine1", QUIVRA_BINARY, "--engine2", QUIVRA_BINARY, "--openings", Data + "/none.epd", "--nodes", "10" },
      1, "match: opening file not found or not readable: " + Data + "/none.epd" },
    { { "--engine1", QUIVRA_BINARY, "--engine2", Data + "/no_such_engine", "--openings", epd, "--nodes", "10" },
      1, "match: cannot use no_such_engine (" + Data + "/no_such_engine): ended before uciok" },
    { { "--engine1", Faulty + " silent", "--engine2", QUIVRA_BINARY, "--openings", epd, "--nodes", "10", "--start-timeout", "300" },
      1, "match: cannot use faulty_engine.sh (" + Faulty + "): no uciok within 300 ms" },
    { { "--engine1", QUIVRA_BINARY, "--engine2", QUIVRA_BINARY, "--openings", epd }, 2, "give exactly one of --tc, --nodes and --movetime" },
    { { "--engine1", QUIVRA_BINARY, "--engine2", QUIVRA_BINARY, "--openings", epd, "--nodes", "10", "--tc", "1+0" },
      2, "give exactly one of --tc, --nodes and --movetime" },
    { { "--engine1", QUIVRA_BINARY, "--openings", epd, "--nodes", "10" }, 2, "--engine1, --engine2 and --openings are needed" },
    { { "--engine1", QUIVRA_BINARY, "--engine2", QUIVRA_BINARY, "--openings", epd, "--tc", "0+0" }, 2, "--tc: the clock must not be 0+0" },
    { { "--engine1", QUIVRA_BINARY, "--engine2", QUIVRA_BINARY, "--openings", epd, "--nodes", "10", "--sprt", "5,0" },
      2, "--sprt: 5,0 is not ELO0,ELO1 with ELO0 below ELO1" },
    { { "--engine1", QUIVRA_BINARY, "--engine2", QUIVRA_BINARY, "--openings", epd, "--nodes", "ten" }, 2, "--nodes: ten is not a number in range" },
    { { "--engine1", QUIVRA_BINARY, "--engine2", QUIVRA_BINARY, "--openings", epd, "--nodes", "10", "--book", "x" }, 2, "unknown argument --book" },
    { { "--engine1", QUIVRA_BINARY, "--engine2", QUIVRA_BINARY, "--openings", epd, "--nodes", "10", "--pgn", Data + "/none/games.pgn" },
      1, "match: cannot write " + Data + "/none/games.pgn" },
    { { "--engine1", QUIVRA_BINARY, "--engine2", QUIVRA_BINARY, "--openings", epd, "--nodes" }, 2, "--nodes needs a value" },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    MatchOutput r = run_match(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(count_prefix(r.out, "Game "), 0u);
  }
}

} // namespace

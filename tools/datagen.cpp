// Self-play data generator: plays games from book positions with a fixed node
// budget per move and writes the quiet positions with their search scores and
// the game results.
//
// The games are cut into chunks of consecutive game indices. Each chunk is
// played by its own child process, which starts from the same freshly
// initialised engine every time, so a chunk's file depends only on the seed,
// the node budget and the chunk index: the output does not depend on the
// number of workers or on interruptions. A chunk file appears under its final
// name only when complete, and a restart skips the chunks already present.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <dirent.h>
#include <vector>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "arguments.h"
#include "bitbase.h"
#include "dead_draws.h"
#include "folders.h"
#include "bitboard.h"
#include "endgame.h"
#include "evaluate.h"
#include "network/evaluate_nnue.h"
#include "misc.h"
#include "movegen.h"
#include "position.h"
#include "psqt.h"
#include "search.h"
#include "startup.h"
#include "thread.h"
#include "training_data.h"
#include "uci.h"
#include "ucioption.h"

using namespace Zelkor;

namespace {

struct Settings {
  std::string out;
  std::string book = "tools/data/eco-positions.epd";
  uint64_t seed = 1;
  int64_t nodes = 5000;
  uint32_t games = 1000000;
  uint32_t chunkGames = 50;
  // The chunks this run plays, both included; by default all of them.
  uint32_t firstChunk = 0;
  int64_t lastChunk = -1;
  int threads = 1;
  int hashMb = 8;
  int randomPliesMin = 2, randomPliesMax = 8;
  std::string evalFile;
};

// Adjudication: a side is winning once the score stays beyond WIN_SCORE for
// WIN_PLIES plies in a row; a game is a draw once the score stays within
// DRAW_SCORE for DRAW_PLIES plies after DRAW_FROM_PLY plies of play.
constexpr int WIN_SCORE = 1000, WIN_PLIES = 8;
constexpr int DRAW_SCORE = 20, DRAW_PLIES = 12, DRAW_FROM_PLY = 80;
constexpr int MAX_GAME_PLIES = 400;
// A start position (book plus random plies) must be this close to level.
constexpr int START_SCORE_LIMIT = 400;

struct Counters {
  std::atomic<uint64_t> positions, games;
};

uint64_t splitmix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// A generator of its own for each game, derived from the global seed and the
// game index alone.
uint64_t game_seed(uint64_t seed, uint64_t game) {
  return splitmix64(splitmix64(seed) ^ game) | 1;
}

std::string chunk_path(const Settings& s, uint32_t chunk) {
  char name[32];
  std::snprintf(name, sizeof name, "chunk-%06u.bin", chunk);
  return s.out + "/" + name;
}

// One search with the node budget from the current position of the game.
// Returns the best move and its score from the side to move's point of view.
Move search(Position& pos, std::deque<StateInfo>& states, int64_t nodes, Value& score) {
  Search::LimitsType limits;
  limits.nodes = nodes;
  limits.startTime = now();
  // The search threads copy the newest record, whose links lead back into
  // our own history for the repetition tests.
  StateListPtr last = std::make_unique<std::deque<StateInfo>>(1, states.back());
  Threads.start_thinking(pos, last, limits);
  Threads.main()->wait_for_search_finished();
  const Search::RootMove& rm = Threads.main()->rootMoves[0];
  score = rm.score != -VALUE_INFINITE ? rm.score : rm.previousScore;
  return rm.pv[0];
}

// Plays one game and appends its recorded positions to out.
void play_game(const Settings& s, const std::vector<std::string>& book, uint64_t gameIndex,
               std::vector<TrainingData::Record>& out) {
  PRNG rng(game_seed(s.seed, gameIndex));
  Search::clear();

  Position pos;
  std::deque<StateInfo> states;
  Value score = VALUE_ZERO;
  Move best = MOVE_NONE;

  for (int attempt = 0; ; ++attempt) {
    states.clear();
    states.emplace_back();
    pos.set(book[rng.rand<uint64_t>() % book.size()], false, &states.back(), Threads.main());
    int plies = s.randomPliesMin + int(rng.rand<uint64_t>() % uint64_t(s.randomPliesMax - s.randomPliesMin + 1));
    bool ok = true;
    for (int i = 0; i < plies && ok; ++i) {
      MoveList<LEGAL> moves(pos);
      if (!moves.size()) { ok = false; break; }
      Move m = moves.begin()[rng.rand<uint64_t>() % moves.size()];
      states.emplace_back();
      pos.do_move(m, states.back());
    }
    if (!ok || !MoveList<LEGAL>(pos).size())
      continue;
    best = search(pos, states, s.nodes, score);
    // After a few tries an unbalanced start is played anyway, so that a game
    // always has a start.
    if (std::abs(score) <= START_SCORE_LIMIT || attempt >= 8)
      break;
  }

  const int startPly = pos.game_ply();
  size_t first = out.size();
  int result = 0; // from White's point of view
  int winRun = 0, drawRun = 0;

  for (bool searched = true; ; searched = false) {
    if (!MoveList<LEGAL>(pos).size()) {
      result = !pos.checkers() ? 0 : pos.side_to_move() == WHITE ? -1 : 1;
      break;
    }
    if (pos.is_draw(MAX_PLY) || Eval::insufficient_material(pos) || pos.game_ply() - startPly >= MAX_GAME_PLIES)
      break;

    if (!searched)
      best = search(pos, states, s.nodes, score);

    Color us = pos.side_to_move();
    if (std::abs(score) >= VALUE_TB_WIN_IN_MAX_PLY) {
      result = (score > 0) == (us == WHITE) ? 1 : -1;
      break;
    }
    if (!pos.checkers() && !pos.capture_or_promotion(best))
      out.push_back(TrainingData::pack(pos, score, 0));

    int whiteScore = us == WHITE ? score : -score;
    winRun = std::abs(whiteScore) < WIN_SCORE           ? 0
           : winRun != 0 && (winRun > 0) == (whiteScore > 0) ? winRun + (winRun > 0 ? 1 : -1)
           : whiteScore > 0 ? 1 : -1;
    if (std::abs(winRun) >= WIN_PLIES) {
      result = winRun > 0 ? 1 : -1;
      break;
    }
    drawRun = pos.game_ply() - startPly >= DRAW_FROM_PLY && std::abs(score) <= DRAW_SCORE ? drawRun + 1 : 0;
    if (drawRun >= DRAW_PLIES)
      break;

    states.emplace_back();
    pos.do_move(best, states.back());
  }

  for (size_t i = first; i < out.size(); ++i)
    out[i].result = int8_t(out[i].sideToMove == WHITE ? result : -result);

  if (gameIndex % DeadDraws::EVERY_GAMES == 0) {
    // A generator of its own, so that the games stay what they were.
    PRNG drawRng(game_seed(s.seed ^ 0xD1B54A32D192ED03ULL, gameIndex));
    TrainingData::Record pair[2];
    DeadDraws::make_pair(drawRng, pair);
    out.insert(out.end(), pair, pair + 2);
  }
}

// The work of one child process: all games of one chunk, then the file.
int play_chunk(const Settings& s, const std::vector<std::string>& book, uint32_t chunk, Counters* counters) {
#if defined(__linux__)
  prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
  // The search prints its info and bestmove lines; nobody reads them here.
  int devnull = open("/dev/null", O_WRONLY);
  if (devnull >= 0) {
    dup2(devnull, STDOUT_FILENO);
    close(devnull);
  }

  Threads.set(1);
  Options["Hash"] = std::to_string(s.hashMb);
  // The classical evaluation unless a network is named, whatever the
  // engine's default.
  const bool useNN = !s.evalFile.empty();
  if (useNN)
    Options["EvalFile"] = s.evalFile;
  Options["UseNN"] = useNN ? "true" : "false";
  if (useNN && Eval::eval_file_loaded != s.evalFile) {
    std::cerr << "datagen: cannot load the network " << s.evalFile << "\n";
    return 1;
  }

  std::vector<TrainingData::Record> records;
  uint64_t firstGame = uint64_t(chunk) * s.chunkGames;
  uint64_t lastGame = std::min<uint64_t>(firstGame + s.chunkGames, s.games);
  pid_t parent = getppid();
  for (uint64_t g = firstGame; g < lastGame; ++g) {
    size_t before = records.size();
    play_game(s, book, g, records);
    counters->positions += records.size() - before;
    counters->games += 1;
    if (getppid() != parent) // the parent is gone: nobody will collect this chunk
      break;
  }

  TrainingData::Header h;
  h.seed = s.seed;
  h.nodes = uint32_t(s.nodes);
  h.chunk = chunk;
  bool ok = getppid() == parent && TrainingData::write_file(chunk_path(s, chunk), h, records);
  Threads.set(0);
  return ok ? 0 : 1;
}

// The worker of each slot, 0 when the slot is free. Never destroyed: a stop
// signal can arrive while the program ends, after its globals are gone.
std::vector<pid_t>& Children = *new std::vector<pid_t>;

void on_signal(int) {
  for (pid_t p : Children)
    if (p > 0)
      kill(p, SIGKILL);
  _exit(130);
}

std::string format_time(double seconds) {
  long t = long(seconds);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", t / 3600, t / 60 % 60, t % 60);
  return buf;
}

// The book's path as given, else (for a relative path) the same path from
// the source tree the program was built in, so that the default book is found
// from any working directory. Empty when neither exists; tried lists both.
std::string find_book(const std::string& path, const char* argv0, std::string& tried) {
  auto exists = [](const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  };
  if (path.empty()) {
    tried = "an empty path";
    return "";
  }
  char cwd[4096];
  tried = path[0] == '/' || !getcwd(cwd, sizeof cwd) ? path : std::string(cwd) + "/" + path;
  if (exists(path))
    return path;
  if (path[0] == '/')
    return "";
  // The program lives in build/tools/ of the tree.
  std::string dir = argv0;
  dir = dir.find('/') == std::string::npos ? "." : dir.substr(0, dir.rfind('/'));
  std::string beside = dir + "/../../" + path;
  tried += " and " + beside;
  return exists(beside) ? beside : "";
}

std::vector<std::string> read_book(const std::string& path) {
  std::vector<std::string> fens;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    // An EPD line: the four board fields, then operations we do not need.
    std::istringstream ss(line);
    std::string board, side, castling, ep;
    if (ss >> board >> side >> castling >> ep)
      fens.push_back(board + " " + side + " " + castling + " " + ep + " 0 1");
  }
  return fens;
}

} // namespace

int main(int argc, char* argv[]) {
  Settings s;
  Tools::Arguments args("datagen", "--out DIR [options]",
                        "Plays self-play games with a fixed node budget per move and writes their quiet\n"
                        "positions, in chunks of games that depend only on the seed and their index.");
  args.text("--out", s.out, "DIR", "folder of the chunk files; a second run with the same settings resumes");
  args.text("--book", s.book, "EPD", "start positions (default tools/data/eco-positions.epd)");
  args.number("--seed", s.seed, "global seed (default 1)");
  args.number("--nodes", s.nodes, "node budget per move (default 5000)");
  args.number("--games", s.games, "games in the whole run (default 1000000)");
  args.number("--chunk-games", s.chunkGames, "games per chunk file (default 50)");
  args.number("--first-chunk", s.firstChunk, "first chunk this run plays (default 0)");
  args.number("--last-chunk", s.lastChunk, "last chunk this run plays, included (default: the last of --games)");
  args.number("--threads", s.threads, "worker processes (default 1)");
  args.number("--hash", s.hashMb, "hash table per worker in MB (default 8)");
  args.custom("--random-plies", "MIN-MAX", "random plies after the book position (default 2-8)",
              [&s](const std::string& v) {
                size_t dash = v.find('-');
                int64_t lo, hi;
                if (!Tools::parse_number(v.substr(0, dash), lo)
                    || !Tools::parse_number(dash == std::string::npos ? v : v.substr(dash + 1), hi)
                    || lo < 0 || hi > 1000)
                  return false;
                s.randomPliesMin = int(lo), s.randomPliesMax = int(hi);
                return true;
              });
  args.text("--eval-file", s.evalFile, "NNUE", "play with this network (default: the classical evaluation)");
  if (int code = args.parse(argc, argv); code >= 0)
    return code;
  if (s.nodes < 1 || s.games < 1 || s.chunkGames < 1 || s.threads < 1 || s.hashMb < 1
      || s.randomPliesMax < s.randomPliesMin)
    return args.refuse("argument out of range");
  if (s.out.empty())
    return args.refuse("no --out given");
  const uint32_t chunkCount = (s.games + s.chunkGames - 1) / s.chunkGames;
  const uint32_t lastChunk = s.lastChunk < 0 ? chunkCount - 1 : uint32_t(std::min<int64_t>(s.lastChunk, UINT32_MAX));
  if (s.lastChunk >= int64_t(chunkCount) || s.firstChunk > lastChunk)
    return args.refuse("--first-chunk " + std::to_string(s.firstChunk) + " to --last-chunk "
                       + std::to_string(s.lastChunk) + " is not a range within the "
                       + std::to_string(chunkCount) + " chunks of --games");

  std::string tried;
  const std::string bookPath = find_book(s.book, argv[0], tried);
  if (bookPath.empty()) {
    std::cerr << "datagen: book not found: " << s.book << " (tried " << tried << ")\n";
    return 1;
  }
  std::vector<std::string> book = read_book(bookPath);
  if (book.empty()) {
    std::cerr << "datagen: no positions in " << bookPath << "\n";
    return 1;
  }
  if (!s.evalFile.empty() && access(s.evalFile.c_str(), R_OK) != 0) {
    std::cerr << "datagen: network not found: " << s.evalFile << " (" << std::strerror(errno) << ")\n";
    return 1;
  }
  std::string why;
  if (!Tools::ensure_folder(s.out, false, why)) {
    std::cerr << "datagen: " << why << "\n";
    return 1;
  }

  Startup::init(argv[0]);
  // Scores for training are plain judgements of the positions.
  Options["Contempt"] = "0";
  Search::noContempt = true;

  // Leftovers of chunks that were being written when a run was stopped.
  if (DIR* d = opendir(s.out.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strstr(e->d_name, ".bin.tmp."))
        std::remove((s.out + "/" + e->d_name).c_str());
    closedir(d);
  }

  std::vector<uint32_t> todo;
  uint64_t donePositions = 0;
  for (uint32_t c = s.firstChunk; c <= lastChunk; ++c) {
    TrainingData::Header h;
    std::string unreadable; // a missing or partial chunk is simply played again
    if (!TrainingData::read_header(chunk_path(s, c), h, unreadable)) {
      todo.push_back(c);
      continue;
    }
    if (h.version != TrainingData::VERSION) {
      std::cerr << "datagen: " << chunk_path(s, c) << " was made by an older datagen (data version " << h.version
                << "); use another directory\n";
      return 1;
    }
    if (h.seed != s.seed || h.nodes != s.nodes || h.chunk != c) {
      std::cerr << "datagen: " << chunk_path(s, c) << " was made with seed " << h.seed << " and "
                << h.nodes << " nodes; use another directory for other settings\n";
      return 1;
    }
    donePositions += h.count;
  }
  const uint32_t rangeCount = lastChunk - s.firstChunk + 1;
  std::cerr << "datagen: chunks " << s.firstChunk << " to " << lastChunk << ": " << rangeCount - todo.size()
            << " of " << rangeCount << " done ("
            << donePositions << " positions), " << todo.size() << " to play\n";

  auto* counters = static_cast<Counters*>(mmap(nullptr, sizeof(Counters), PROT_READ | PROT_WRITE,
                                               MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (counters == MAP_FAILED) {
    std::cerr << "datagen: cannot map shared counters\n";
    return 1;
  }
  new (counters) Counters{};

  Children.assign(size_t(s.threads), 0);
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGHUP, on_signal);

  std::map<pid_t, uint32_t> running;
  size_t next = 0;
  int failures = 0;
  TimePoint start = now(), lastReport = start;
  uint64_t gamesToPlay = 0;
  for (uint32_t c : todo)
    gamesToPlay += std::min<uint64_t>(uint64_t(c + 1) * s.chunkGames, s.games) - uint64_t(c) * s.chunkGames;

  while ((next < todo.size() && !failures) || !running.empty()) {
    for (pid_t& slot : Children) {
      if (slot != 0 || next >= todo.size() || failures)
        continue;
      uint32_t chunk = todo[next++];
      pid_t pid = fork();
      if (pid == 0)
        _exit(play_chunk(s, book, chunk, counters));
      if (pid < 0) {
        std::cerr << "datagen: fork failed: " << std::strerror(errno) << "\n";
        failures++;
        break;
      }
      slot = pid;
      running[pid] = chunk;
    }

    int status;
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid > 0 && running.count(pid)) {
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << "datagen: chunk " << running[pid] << " failed\n";
        failures++;
      }
      running.erase(pid);
      std::replace(Children.begin(), Children.end(), pid, pid_t(0));
      continue;
    }

    TimePoint t = now();
    if (t - lastReport >= 10000) {
      lastReport = t;
      double secs = double(t - start) / 1000 + 1e-9;
      uint64_t pos = counters->positions, games = counters->games;
      double left = games ? double(gamesToPlay - std::min(games, gamesToPlay)) * secs / double(games) : 0;
      std::cerr << "games " << games << "/" << gamesToPlay << "  positions " << donePositions + pos
                << " (" << pos << " this run)  " << uint64_t(double(pos) / secs) << " positions/s  "
                << "elapsed " << format_time(secs) << "  left " << format_time(left) << std::endl;
    }
    usleep(50000);
  }

  uint64_t pos = counters->positions;
  double secs = double(now() - start) / 1000 + 1e-9;
  if (failures) {
    std::cerr << "datagen: stopped after " << failures << " failed chunk" << (failures > 1 ? "s" : "") << ", "
              << donePositions + pos << " positions in " << s.out << "\n";
    return 1;
  }
  std::cerr << "datagen: finished, " << donePositions + pos << " positions in " << s.out << ", "
            << uint64_t(double(pos) / secs) << " positions/s this run\n";
  return 0;
}

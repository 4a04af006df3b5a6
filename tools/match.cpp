// match: plays two UCI engines against each other from an opening file and
// reports the score, the Elo difference with its 95 % interval, an optional
// SPRT, and every game that ended abnormally (time loss, illegal move,
// crash, hang), per engine; the games themselves go to a PGN file and to
// the JSON summary's game list. Legality and the end of a game are judged
// by the engine library's own move generator.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bitboard.h"
#include "match_rules.h"
#include "position.h"
#include "startup.h"
#include "uci.h"

using namespace Zelkor;
using namespace Match;

namespace {

// The defaults quoted here repeat the initialisers in Settings and the constants in
// parse_arguments, so a change to one needs the same change to the other. A wrong argument prints
// only a one-line hint, not this text.
const char* Usage =
  "Usage: match --engine1 CMD --engine2 CMD --openings FILE [options]\n"
  "\n"
  "Plays games between two UCI engines, each opening twice with the colours\n"
  "swapped, and reports the first engine's wins, draws and losses.\n"
  "\n"
  "  --engine1 CMD, --engine2 CMD  engine program, optionally followed by its\n"
  "                                arguments, separated by spaces\n"
  "  --name1 NAME, --name2 NAME    names in the report (default: the program names)\n"
  "  --option1 NAME=VALUE          a UCI option for engine 1 (repeatable);\n"
  "  --option2 NAME=VALUE          the same for engine 2\n"
  "  --openings FILE               EPD positions, or PGN games (a .pgn name)\n"
  "  --games N                     games to play (default 2)\n"
  "  --tc BASE+INC                 clock in seconds, for example 10+0.1\n"
  "  --nodes N                     or: go nodes N for every move\n"
  "  --movetime MS                 or: go movetime MS for every move\n"
  "  --threads N, --hash MB        Threads and Hash of both engines (default 1, 16)\n"
  "  --concurrency N               games played at the same time (default 1)\n"
  "  --seed N                      plays the openings in an order N fixes\n"
  "                                (default: in file order)\n"
  "  --adjudicate-win MOVES,CP     a game is won once both engines have reported\n"
  "                                the same side CP centipawns ahead for MOVES\n"
  "                                moves each\n"
  "  --max-moves N                 a game still going after N moves is drawn\n"
  "  --sprt ELO0,ELO1              stop once the test of ELO0 against ELO1 ends\n"
  "  --alpha A, --beta B           error rates of the test (default 0.05, 0.05)\n"
  "  --time-margin MS              time past the clock allowed (default 100)\n"
  "  --hang-timeout MS             a move not sent this long after its time\n"
  "                                (after a go nodes or movetime: after the go)\n"
  "                                is a hang (default 5000)\n"
  "  --start-timeout MS            wait for uciok and readyok (default 10000)\n"
  "  --json FILE                   also write the summary to FILE as JSON: games,\n"
  "                                wins, draws, losses, elo, eloLow, eloHigh\n"
  "                                (\"+inf\"/\"-inf\" when infinite), pairs,\n"
  "                                pairElo, pairEloLow, pairEloHigh, abnormal,\n"
  "                                and gameList: per game its number, opening,\n"
  "                                colours, result, engine1Score, termination,\n"
  "                                reason, plies, startFen, moves and abnormal\n"
  "                                (null, or the engine and the kind of fault)\n"
  "  --pgn FILE                    write every game to FILE in PGN as it ends\n"
  "  --help                        this text\n"
  "\n"
  "Exit status: 0 after the match, 1 when an engine or the opening file\n"
  "cannot be used or an output file cannot be written, 2 for wrong arguments,\n"
  "3 when stopped by SIGINT or SIGTERM: no game starts after the signal, the\n"
  "games in progress are played out, and the summary and the JSON cover the\n"
  "games played. A second signal ends the runner at once.\n";

using Clock = std::chrono::steady_clock;

// Set by the first SIGINT or SIGTERM, read by the workers; the handler then
// gives the signals back their default action, so that a second one ends the
// runner at once. A lock-free atomic is safe in a handler and across threads.
std::atomic<bool> stopRequested{false};
// The value 2 means that the type is lock-free on every object; 1 would mean only on some, which
// is not enough for a signal handler.
static_assert(ATOMIC_BOOL_LOCK_FREE == 2, "the stop flag must be lock-free");

extern "C" void request_stop(int sig) {
  stopRequested = true;
  std::signal(sig, SIG_DFL);
  // Both signals are reset, whichever came first, so SIGINT followed by SIGTERM also ends the
  // runner on the second one.
  std::signal(sig == SIGINT ? SIGTERM : SIGINT, SIG_DFL);
}

// The steady clock does not jump when the system time is changed, so deadlines and thinking times
// stay right. The value has no meaning as a date, only in comparison with another one.
long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// Index 0 of the paired fields is engine 1 and index 1 is engine 2. parse_arguments fills the
// struct before any thread starts; the engines and the match keep references to it, so it must
// outlive them and stay unchanged while they run.
struct Settings {
  std::vector<std::string> command[2];
  std::string name[2];
  std::vector<std::pair<std::string, std::string>> options[2];
  std::string openings;
  int games = 2, threads = 1, hash = 16, concurrency = 1;
  unsigned seed = 0;
  bool shuffle = false; // without a seed the openings are played in file order
  // A clock is in use when either value is above 0, so 0+1 is accepted as well. play_game turns
  // both into milliseconds: 10+0.1 becomes 10000 and 100.
  double base = 0, inc = 0;   // seconds; base 0: no clock
  long long nodes = 0, movetime = 0;
  // A zero in adjudicateMoves or maxMoves turns that rule off. Both count full moves, and
  // play_game doubles them to get single moves.
  int adjudicateMoves = 0, adjudicateCp = 0, maxMoves = 0;
  bool sprt = false;
  Sprt test = { 0, 5, 0.05, 0.05 };
  long long timeMargin = 100, hangTimeout = 5000, startTimeout = 10000;
  std::string json;           // where the summary also goes, for scripts
  std::string pgn;            // where the games go
};

// One engine process, talked to over pipes.
class Engine {
public:
  // Nothing is started here: start does that, and can be called again after stop for a fresh
  // process.
  Engine(const std::vector<std::string>& cmd, const Settings& s, int side) : command(cmd), settings(s), idx(side) {}
  ~Engine() { stop(); }

  // True from the fork until stop has collected the process. A program that crashed by itself
  // still counts as running until then, which is why play_game calls stop after a crash.
  bool running() const { return pid > 0; }
  bool started_before() const { return everStarted; }

  // Starts the program and takes it through uci and isready with the
  // options; false with the reason when it does not answer as it must.
  bool start(std::string& why) {
    // The child reads its commands from in[0] and the runner writes them to in[1]; the child
    // answers on out[1] and the runner reads from out[0].
    int in[2], out[2];
    if (pipe(in) || pipe(out)) {
      why = "no pipes";
      return false;
    }
    pid = fork();
    if (pid == 0) {
      // A group of its own: Ctrl-C at the terminal stops the runner, which
      // plays out its games, and not the engines in the middle of them.
      setpgid(0, 0);
      // The pipe ends become stdin and stdout before the loop below closes every higher
      // descriptor, their originals included.
      dup2(in[0], 0);
      dup2(out[1], 1);
      int devnull = open("/dev/null", O_WRONLY);
      if (devnull >= 0)
        dup2(devnull, 2);
      // The engine gets its three streams and nothing else: holding the
      // PGN file or the other engines' pipes, an engine left behind by a
      // runner that was killed would never see the end of its input.
      long openMax = sysconf(_SC_OPEN_MAX);
      // The count is capped at 65536, which also covers a limit that is unknown (-1) or very
      // large.
      for (int fd = 3; fd < (openMax > 0 && openMax < 65536 ? openMax : 65536); ++fd)
        close(fd);
      std::vector<char*> argv;
      for (const std::string& a : command)
        argv.push_back(const_cast<char*>(a.c_str()));
      // execvp finds the end of the argument list by this null pointer.
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      // Reached only when execvp failed. _exit skips the runner's destructors and buffered output,
      // which this copy of the process must not run a second time. The runner notices the failure
      // as the end of the engine's output.
      _exit(127);
    }
    // The runner must give up the child's ends: while it held out[1] itself, reading from out[0]
    // would never report the end of a dead engine's output.
    close(in[0]);
    close(out[1]);
    toEngine = in[1];
    fromEngine = out[0];
    // Bytes left over from a previous process must not be taken for answers of the new one.
    buffer.clear();
    // After a failed fork pid is -1, so running() is false and stop() has nothing to do; only the
    // two pipe ends kept above need closing.
    if (pid < 0) {
      close(toEngine);
      close(fromEngine);
      why = "cannot start";
      return false;
    }

    // Set even if the handshake below fails. The worker therefore asks started_before() ahead of
    // calling start, to tell a first start from a restart.
    everStarted = true;
    std::string line;
    send("uci");
    bool ok = read_until("uciok", line, why);
    if (ok) {
      // Threads and Hash go out before the user's own options, so an --option1 Hash=64 reaches the
      // engine after the general setting.
      send("setoption name Threads value " + std::to_string(settings.threads));
      send("setoption name Hash value " + std::to_string(settings.hash));
      for (const auto& o : settings.options[idx])
        send("setoption name " + o.first + " value " + o.second);
      // The readyok shows that the engine has worked through the options, so the first game does
      // not begin in the middle of a long hash allocation.
      ok = is_ready(why);
    }
    // An engine that did not get through its start is not left running.
    if (!ok)
      stop(true);
    return ok;
  }

  // Used at the end of the start and again by play_game after ucinewgame. On failure the text in
  // why begins with "no " for a timeout and "ended before" for a closed pipe.
  bool is_ready(std::string& why) {
    std::string line;
    send("isready");
    return read_until("readyok", line, why);
  }

  // write may take only part of the line, so the loop carries on from the first byte not yet sent.
  // Writing to an engine that is gone returns an error instead of ending the runner because main
  // ignores SIGPIPE.
  void send(const std::string& line) {
    std::string data = line + "\n";
    for (size_t done = 0; done < data.size(); ) {
      ssize_t n = write(toEngine, data.data() + done, data.size() - done);
      if (n <= 0)
        return; // a closed pipe shows as the end of the engine's output
      done += size_t(n);
    }
  }

  // LINE is a whole line without its ending, TIMEOUT means the deadline passed first, and CLOSED
  // means that the engine's output ended or could not be read.
  enum ReadResult { LINE, TIMEOUT, CLOSED };

  // The deadline is a point in time on the scale of now_ms, not a duration, so an engine that
  // keeps sending info lines does not gain time with each of them.
  ReadResult read_line(std::string& line, long long deadline) {
    for (;;) {
      // One read can bring several lines, so the buffer is searched before the clock is looked at:
      // a line that has already arrived is returned even when the deadline has passed.
      size_t nl = buffer.find('\n');
      if (nl != std::string::npos) {
        line = buffer.substr(0, nl);
        // Engines that end their lines with CR LF would otherwise fail the exact comparison with
        // uciok and readyok.
        if (!line.empty() && line.back() == '\r')
          line.pop_back();
        buffer.erase(0, nl + 1);
        return LINE;
      }
      long long left = deadline - now_ms();
      if (left <= 0)
        return TIMEOUT;
      pollfd p = { fromEngine, POLLIN, 0 };
      // Each wait lasts a second at most, which keeps the value within an int; the loop then works
      // out the remaining time anew.
      int r = poll(&p, 1, int(std::min(left, 1000LL)));
      if (r < 0 && errno != EINTR)
        return CLOSED;
      // Neither a wait without data nor an interrupted one is an error; the deadline test at the
      // top of the loop decides.
      if (r <= 0)
        continue;
      char chunk[4096];
      ssize_t n = read(fromEngine, chunk, sizeof chunk);
      // Zero is the end of the output. Text after the last newline stays in the buffer and is not
      // delivered as a line.
      if (n <= 0)
        return CLOSED;
      buffer.append(chunk, size_t(n));
    }
  }

  // Ends the process: quit, then a kill when it does not leave at once.
  // Returns how it ended, for the report of a crash.
  std::string stop(bool kill = false) {
    // Repeated calls have no effect, so callers may stop an engine that read_until has already
    // stopped, and the destructor may follow either.
    if (pid <= 0)
      return "";
    if (!kill)
      send("quit");
    // An engine that overlooks quit still sees the end of its input.
    close(toEngine);
    int status = 0;
    // With kill set the deadline is now, yet waitpid is still asked once before the signal goes
    // out. An engine that has already died thus reports its own end, for example signal 11, and
    // not the SIGKILL from here.
    long long deadline = now_ms() + (kill ? 0 : 1000);
    pid_t r;
    while ((r = waitpid(pid, &status, WNOHANG)) == 0 && now_ms() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Still alive after the wait. The second waitpid blocks until the process is gone, so that no
    // zombie is left behind.
    if (r == 0) {
      ::kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    close(fromEngine);
    pid = -1;
    // status tells the two kinds of ending apart, and the text goes into the reason of the lost
    // game, as in "killed by signal 11".
    if (WIFSIGNALED(status))
      return "killed by signal " + std::to_string(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
  }

private:
  // Skips every other line, such as the id and option lines an engine sends before uciok. One
  // deadline covers the whole wait, not each line.
  bool read_until(const std::string& word, std::string& line, std::string& why) {
    long long deadline = now_ms() + settings.startTimeout;
    for (;;) {
      ReadResult r = read_line(line, deadline);
      if (r == LINE && line == word)
        return true;
      if (r == TIMEOUT) {
        // play_game recognises a hang by the leading "no " of this text, so the wording must keep
        // it.
        why = "no " + word + " within " + std::to_string(settings.startTimeout) + " ms";
        return false;
      }
      if (r == CLOSED) {
        // stop is called inside the message because it is what finds out how the process ended; it
        // leaves the engine not running.
        why = "ended before " + word + " (" + stop(true) + ")";
        return false;
      }
    }
  }

  std::vector<std::string> command;
  const Settings& settings;
  int idx;
  pid_t pid = -1;
  int toEngine = -1, fromEngine = -1;
  // Bytes read from the pipe but not yet handed out as lines.
  std::string buffer;
  bool everStarted = false;
};

// Everything here is seen by colour: faultEngine 0 is White and 1 is Black, not engine 1 and
// engine 2. MatchRun::report converts it with the help of who had White.
struct GameResult {
  Outcome outcome = DRAWN;
  std::string reason;
  int faultEngine = -1; // which engine ended the game abnormally, or -1
  // Has a meaning only when faultEngine is not -1; FAULT_NB stands for no fault.
  Fault fault = FAULT_NB;
  bool adjudicated = false;
  std::string startFen;           // where the engines took over
  std::vector<std::string> san;   // every move from the opening position
  std::vector<std::string> moves; // the engines' moves, coordinate notation
};

// What an engine's info lines last said, in centipawns for the side to move
// (mates as large values), or false when it said nothing.
bool info_score(const std::string& line, int& cp) {
  // The line is searched word by word, as the fields before score vary. cp is written only on
  // success, so the caller keeps the score of an earlier line when this one has none.
  std::istringstream is(line);
  std::string w;
  while (is >> w)
    if (w == "score") {
      std::string kind;
      int v;
      if (!(is >> kind >> v))
        return false;
      // A shorter mate gets the larger value: mate 3 gives 99997 and mate 1 gives 99999, while
      // mate -3 gives -99997. Any of these lies far beyond ordinary centipawn scores.
      if (kind == "cp")
        cp = v;
      else if (kind == "mate")
        cp = v > 0 ? 100000 - v : -100000 - v;
      else
        return false;
      return true;
    }
  return false;
}

// Plays one game; engines[0] has White. An engine that crashed or hung is
// stopped, so that the caller starts it again for the next game.
GameResult play_game(Engine* engines[2], const Opening& opening, const Settings& s) {
  GameResult result;
  // A deque does not move its elements when it grows at the end, so the addresses handed to the
  // position stay valid; a vector would break them.
  std::deque<StateInfo> states(1);
  Position pos;
  pos.set(opening.fen, false, &states.back(), nullptr);
  // The keys of all positions since the opening's first one, the current one last. rules_outcome
  // receives them with the position, so one must be added after each move.
  std::vector<Key> keys = { pos.key() };
  std::string moves;
  for (std::string m : opening.moves) {
    Move move = UCI::to_move(pos, m);
    // An opening move that does not fit the position ends the opening there; the moves before it
    // are kept and the engines play on from that point.
    if (move == MOVE_NONE)
      break;
    // The notation depends on the position the move is played in, so it must be made before
    // do_move.
    result.san.push_back(to_san(pos, move));
    states.emplace_back();
    pos.do_move(move, states.back());
    keys.push_back(pos.key());
    moves += " " + m;
  }
  // Taken after the opening moves, so result.moves continues from here, while result.san starts at
  // the opening's own position.
  result.startFen = pos.fen();

  for (int i = 0; i < 2; ++i) {
    // isready after ucinewgame lets both engines finish clearing their tables before any clock
    // runs.
    engines[i]->send("ucinewgame");
    std::string why;
    if (!engines[i]->is_ready(why)) {
      result.outcome = i == 0 ? BLACK_WINS : WHITE_WINS;
      result.faultEngine = i;
      // rfind at position 0 tests for a prefix: "no readyok within 10000 ms" is a hang, "ended
      // before readyok" a crash.
      result.fault = why.rfind("no ", 0) == 0 ? HANG : CRASH;
      result.reason = why;
      // A hung engine is still alive and must go, or the worker would take it for usable in the
      // next game.
      engines[i]->stop(true);
      return result;
    }
  }

  long long clock[COLOR_NB] = { (long long)(s.base * 1000), (long long)(s.base * 1000) };
  long long inc = (long long)(s.inc * 1000);
  std::vector<int> whiteScores; // every move's score, from White's side
  int movesPlayed = 0;

  for (;;) {
    // Asked before each move, so a game that the opening or the last move has ended is not sent to
    // an engine. It comes ahead of the move limit: a mate on the very last move still counts as a
    // win.
    Outcome o = rules_outcome(pos, keys, result.reason);
    if (o != ONGOING) {
      result.outcome = o;
      return result;
    }
    // With a limit of 100 the game is drawn after 200 single moves. Only the engines' moves are
    // counted, not those of the opening.
    if (s.maxMoves && movesPlayed >= 2 * s.maxMoves) {
      result.outcome = DRAWN;
      result.reason = "move limit";
      result.adjudicated = true;
      return result;
    }

    Color us = pos.side_to_move();
    int who = us == WHITE ? 0 : 1;
    Engine& e = *engines[who];
    const char* side = us == WHITE ? "white" : "black";

    // Each move in the string carries its own leading space, so " moves" can be put directly in
    // front. The engines get the whole game from the opening's first position and can see
    // repetitions that began there.
    e.send("position fen " + opening.fen + (moves.empty() ? "" : " moves" + moves));
    std::string go = "go";
    long long deadline;
    // Taken before go is sent, so the engine's time includes the way through the pipes.
    long long start = now_ms();
    if (s.base > 0 || s.inc > 0) {
      go += " wtime " + std::to_string(clock[WHITE]) + " btime " + std::to_string(clock[BLACK])
          + " winc " + std::to_string(inc) + " binc " + std::to_string(inc);
      // The wait goes on well past the clock so that a late move can be told from none: with 10000
      // ms left and the defaults it ends after 15100 ms. A move that arrives after 10100 ms is a
      // time loss, none at all is a hang.
      deadline = start + clock[us] + s.timeMargin + s.hangTimeout;
    }
    else {
      go += s.nodes ? " nodes " + std::to_string(s.nodes) : " movetime " + std::to_string(s.movetime);
      // With a node limit movetime is 0 and the hang timeout is the whole allowance, 5000 ms by
      // default; with a movetime of 1000 it becomes 6000 ms.
      deadline = start + s.movetime + s.hangTimeout;
    }
    e.send(go);

    std::string line, best;
    int score = 0;
    bool scored = false;
    // Reads up to bestmove and remembers the last score on the way; lines that are neither info
    // nor bestmove are passed over.
    for (;;) {
      Engine::ReadResult r = e.read_line(line, deadline);
      if (r != Engine::LINE) {
        result.outcome = us == WHITE ? BLACK_WINS : WHITE_WINS;
        result.faultEngine = who;
        if (r == Engine::TIMEOUT) {
          result.fault = HANG;
          result.reason = std::string(side) + " sends no move within "
                        + std::to_string(deadline - start) + " ms";
          e.stop(true);
        }
        else {
          result.fault = CRASH;
          // The engine is stopped here because its way of ending belongs in the reason; the worker
          // then starts it again for the next game.
          result.reason = std::string(side) + " ends during its move (" + e.stop(true) + ")";
        }
        return result;
      }
      if (line.rfind("bestmove", 0) == 0) {
        // The first extraction takes the word bestmove and the second the move itself; a ponder
        // move behind it is not read.
        std::istringstream is(line);
        is >> best >> best;
        break;
      }
      if (line.rfind("info", 0) == 0)
        scored |= info_score(line, score);
    }

    long long used = now_ms() - start;
    if (s.base > 0 || s.inc > 0) {
      // The margin forgives a small overrun without adding to the clock: with 200 ms left and a
      // margin of 100, 300 ms pass and 301 ms lose. This test comes before the move is looked at,
      // so a late illegal move counts as a time loss.
      if (used > clock[us] + s.timeMargin) {
        result.outcome = us == WHITE ? BLACK_WINS : WHITE_WINS;
        result.faultEngine = who;
        result.fault = TIME_LOSS;
        result.reason = std::string(side) + " loses on time (" + std::to_string(used) + " ms of "
                      + std::to_string(clock[us]) + ")";
        return result;
      }
      // The increment is added after the move. An overrun within the margin could leave less than
      // nothing, so the clock stops at 0: 50 ms left, no increment and 120 ms used give 0, not
      // -70.
      clock[us] = std::max(0LL, clock[us] + inc - used);
    }

    std::string text = best;
    // The conversion works on a copy, so that the message below can quote the engine's own text. A
    // missing move is treated like an illegal one.
    Move m = best.empty() ? MOVE_NONE : UCI::to_move(pos, text);
    if (m == MOVE_NONE) {
      result.outcome = us == WHITE ? BLACK_WINS : WHITE_WINS;
      result.faultEngine = who;
      result.fault = ILLEGAL_MOVE;
      result.reason = std::string(side) + " plays an illegal move: " + (best.empty() ? "(none)" : best);
      return result;
    }
    result.san.push_back(to_san(pos, m));
    result.moves.push_back(text);
    states.emplace_back();
    pos.do_move(m, states.back());
    keys.push_back(pos.key());
    moves += " " + text;
    ++movesPlayed;

    if (s.adjudicateMoves) {
      // A move without a score breaks the run.
      whiteScores.push_back(!scored ? 0 : us == WHITE ? score : -score);
      // Covers both engines: MOVES 3 looks at the last 6 scores, three from each side. The scores
      // are kept from White's side, so Black reporting -500 is stored as 500 and agrees with White
      // reporting 500.
      size_t need = size_t(2 * s.adjudicateMoves);
      if (scored && whiteScores.size() >= need) {
        auto from = whiteScores.end() - long(need);
        if (std::all_of(from, whiteScores.end(), [&](int v) { return v >= s.adjudicateCp; })) {
          result.outcome = WHITE_WINS;
          result.reason = "adjudicated: both engines see white ahead";
          result.adjudicated = true;
          return result;
        }
        // The same run of scores seen from the other side; the limit is given as a positive number
        // and is negated here.
        if (std::all_of(from, whiteScores.end(), [&](int v) { return v <= -s.adjudicateCp; })) {
          result.outcome = BLACK_WINS;
          result.reason = "adjudicated: both engines see black ahead";
          result.adjudicated = true;
          return result;
        }
      }
    }
  }
}

std::string signed_elo(double v) {
  // An infinite value would print without a form that write_json can rely on, so it gets fixed
  // words, which that method then puts in quotes.
  if (std::isinf(v))
    return v > 0 ? "+inf" : "-inf";
  std::ostringstream os;
  // Adding positive zero turns a negative zero into a positive one and leaves other values as they
  // are.
  v += 0.0; // no "-0.0"
  os << std::showpos << std::fixed << std::setprecision(1) << v;
  return os.str();
}

// Shared by all workers. The settings, openings, order and tags are filled before the threads
// start and only read afterwards; next and finished are atomic; the results below lock are changed
// only while it is held. summary and write_json take no lock, so they must run after the threads
// are joined.
struct MatchRun {
  const Settings& s;
  std::vector<Opening> openings;
  std::vector<size_t> order;
  // The number of the next game to hand out, from 0; the reports add 1.
  std::atomic<int> next{0};
  std::atomic<bool> finished{false};
  std::mutex lock;
  Record record;
  PairRecord pairs;
  std::map<int, int> pairHalves; // a pair's first game to end: its number / 2 and the half points of engine 1
  // Unlike GameResult::faultEngine, the first index is the engine as given on the command line.
  int faults[2][FAULT_NB] = {};
  std::vector<std::string> faultGames[2];
  std::string setupError;
  int played = 0;
  std::vector<GameRecord> games;
  std::ofstream pgn;
  PgnTags tags;

  explicit MatchRun(const Settings& settings) : s(settings) {}

  // Runs in each thread with two engine processes of its own, which are kept from game to game and
  // started again only after they were stopped.
  void worker() {
    Engine a(s.command[0], s, 0), b(s.command[1], s, 1);
    Engine* mine[2] = { &a, &b };
    // The order of the tests matters: a number is drawn only when no stop is pending, so none is
    // taken and then left unplayed. At the end each worker may draw one number too many, which the
    // comparison with s.games discards.
    for (int game; !finished && !stopRequested && (game = next++) < s.games; ) {
      bool firstIsWhite = game % 2 == 0;
      GameResult r;
      for (int i = 0; i < 2 && r.faultEngine < 0; ++i)
        if (!mine[i]->running()) {
          // Must be read before start, which sets the flag itself.
          bool again = mine[i]->started_before();
          std::string why;
          if (mine[i]->start(why))
            continue;
          // An engine that cannot be started at all makes no match; one that
          // fails to start again after a crash or a hang loses the game.
          if (!again) {
            std::lock_guard<std::mutex> lk(lock);
            if (setupError.empty())
              setupError = "cannot use " + s.name[i] + " (" + s.command[i][0] + "): " + why;
            // The other workers see this before their next game and end too; games in progress are
            // still played out. Only the first error is kept.
            finished = true;
            return;
          }
          // The comparison is true when the failing engine has White. In the second game engine 1
          // has Black, so its failure (i is 0) gives a win to White and a fault for index 1.
          r.outcome = (i == 0) == firstIsWhite ? BLACK_WINS : WHITE_WINS;
          r.faultEngine = (i == 0) == firstIsWhite ? 0 : 1;
          r.fault = CRASH;
          r.reason = std::string((i == 0) == firstIsWhite ? "white" : "black") + " cannot start again: " + why;
        }

      // Halving the number gives both games of a pair the same opening. The list starts again when
      // it runs out: with 5 openings, games 10 and 11 (counted from 0) use entry 0.
      size_t index = order[size_t(game / 2) % order.size()];
      if (r.faultEngine < 0) {
        Engine* byColor[2] = { firstIsWhite ? &a : &b, firstIsWhite ? &b : &a };
        r = play_game(byColor, openings[index], s);
      }
      else
        r.startFen = openings[index].fen;
      report(game, index, firstIsWhite, r);
    }
  }

  // The lock is held for the whole report, so that output lines and PGN games of different threads
  // do not mix and the counters always agree with each other.
  void report(int game, size_t opening, bool firstIsWhite, const GameResult& r) {
    std::lock_guard<std::mutex> lk(lock);
    ++played;
    const char* text = result_text(r.outcome);
    bool firstWins = r.outcome == (firstIsWhite ? WHITE_WINS : BLACK_WINS);
    bool firstLoses = r.outcome == (firstIsWhite ? BLACK_WINS : WHITE_WINS);
    record.wins += firstWins;
    record.losses += firstLoses;
    record.draws += !firstWins && !firstLoses;
    // Games 2k and 2k + 1 play one opening with the colours swapped.
    const int halves = firstWins ? 2 : firstLoses ? 0 : 1;
    // The two games of a pair may run in different threads and end in either order. The first one
    // to end waits in the map, and the second completes the pair and removes it.
    auto other = pairHalves.find(game / 2);
    if (other == pairHalves.end())
      pairHalves[game / 2] = halves;
    else {
      ++pairs.counts[other->second + halves];
      pairHalves.erase(other);
    }

    const std::string& white = s.name[firstIsWhite ? 0 : 1];
    const std::string& black = s.name[firstIsWhite ? 1 : 0];
    std::cout << "Game " << game + 1 << " (" << white << " vs " << black << "): " << text
              << " {" << r.reason << "}" << std::endl;
    GameRecord g;
    g.number = game + 1;
    g.opening = opening + 1;
    g.white = white;
    g.black = black;
    g.fen = openings[opening].fen;
    g.san = r.san;
    g.startFen = r.startFen;
    g.moves = r.moves;
    g.outcome = r.outcome;
    g.reason = r.reason;
    g.adjudicated = r.adjudicated;
    if (r.faultEngine >= 0) {
      // Turns the colour at fault back into an engine: with engine 1 playing Black and Black at
      // fault, both sides of the comparison are false, hence equal, and the result is engine 0.
      int engine = (r.faultEngine == 0) == firstIsWhite ? 0 : 1;
      ++faults[engine][r.fault];
      faultGames[engine].push_back("game " + std::to_string(game + 1) + ": " + r.reason);
      g.fault = r.fault;
      g.faultEngine = s.name[engine];
    }
    // Each game is in the file as soon as it ends, for a run stopped early.
    if (pgn.is_open())
      pgn << pgn_game(g, tags) << std::flush;
    games.push_back(g);
    // The test reads the finished pairs: a game alone is half a sample.
    if (s.sprt) {
      double llr = pair_log_likelihood_ratio(pairs, s.test);
      // Crossing either bound only keeps new games from starting. Games in progress still report,
      // so the summary's ratio can differ from the one that ended the match.
      if (llr <= s.test.lower() || llr >= s.test.upper())
        finished = true;
    }
  }

  void summary() const {
    EloEstimate e = elo_estimate(record);
    int n = record.games();
    if (stopRequested)
      std::cout << "\nStopped by a signal: " << n << " of " << s.games << " games played";
    std::cout << "\nScore of " << s.name[0] << " vs " << s.name[1] << ": "
              << record.wins << " W, " << record.draws << " D, " << record.losses << " L"
              << " in " << n << " games";
    // Without a game the percentage would divide by zero. Otherwise 10 wins and 20 draws in 40
    // games give 50.0 %.
    if (n)
      std::cout << " (" << std::fixed << std::setprecision(1)
                << 100.0 * (record.wins + 0.5 * record.draws) / n << " %)";
    std::cout << "\nElo: " << signed_elo(e.elo) << " [" << signed_elo(e.low) << ", "
              << signed_elo(e.high) << "] (95 % interval)\n";
    if (pairs.pairs()) {
      EloEstimate p = pair_elo_estimate(pairs);
      std::cout << "Pairs: " << pairs.counts[0] << " / " << pairs.counts[1] << " / " << pairs.counts[2]
                << " / " << pairs.counts[3] << " / " << pairs.counts[4] << " (0 to 2 points of " << s.name[0]
                << " per opening); Elo " << signed_elo(p.elo) << " [" << signed_elo(p.low) << ", "
                << signed_elo(p.high) << "] (95 % interval of the pairs)\n";
    }
    if (s.sprt) {
      double llr = pair_log_likelihood_ratio(pairs, s.test);
      // The lines above may have left the stream at one fixed decimal, which would spoil an error
      // rate such as 0.05, so the format is reset first.
      std::cout << std::defaultfloat << std::setprecision(6)
                << "SPRT elo0 " << s.test.elo0 << " elo1 " << s.test.elo1
                << " alpha " << s.test.alpha << " beta " << s.test.beta << ": LLR "
                << std::fixed << std::setprecision(2) << llr
                << " [" << s.test.lower() << ", " << s.test.upper() << "] "
                << (llr >= s.test.upper() ? "H1 accepted" : llr <= s.test.lower() ? "H0 accepted" : "continue")
                << "\n";
    }
    for (int i = 0; i < 2; ++i) {
      std::cout << "Abnormal endings of " << s.name[i] << ":";
      // The fault kinds index FaultName as well as the counters, so their order must agree.
      for (int f = 0; f < FAULT_NB; ++f)
        std::cout << (f ? ", " : " ") << FaultName[f] << " " << faults[i][f];
      std::cout << "\n";
      for (const std::string& g : faultGames[i])
        std::cout << "  " << g << "\n";
    }
    std::cout << std::flush;
  }

  // The summary for scripts; false when the file cannot be written.
  bool write_json(const std::string& path) const {
    EloEstimate e = elo_estimate(record);
    // JSON numbers take no plus sign; infinities go as strings.
    auto number = [](double v) {
      std::string text = signed_elo(v);
      return std::isinf(v) ? "\"" + text + "\"" : text[0] == '+' ? text.substr(1) : text;
    };
    std::ofstream out(path);
    out << "{\"games\": " << record.games() << ", \"wins\": " << record.wins
        << ", \"draws\": " << record.draws << ", \"losses\": " << record.losses
        << ", \"elo\": " << number(e.elo) << ", \"eloLow\": " << number(e.low)
        << ", \"eloHigh\": " << number(e.high);
    EloEstimate p = pair_elo_estimate(pairs);
    out << ", \"pairs\": [" << pairs.counts[0];
    for (int k = 1; k < 5; ++k)
      out << ", " << pairs.counts[k];
    out << "], \"pairElo\": " << number(p.elo) << ", \"pairEloLow\": " << number(p.low)
        << ", \"pairEloHigh\": " << number(p.high) << ", \"abnormal\": [";
    for (int i = 0; i < 2; ++i) {
      out << (i ? ", " : "") << "{\"name\": " << json_string(s.name[i]);
      for (int f = 0; f < FAULT_NB; ++f)
        out << ", \"" << FaultName[f] << "\": " << faults[i][f];
      out << "}";
    }
    // The games in the order they were started, one a line.
    std::vector<const GameRecord*> list;
    // With several workers the games are stored in the order they ended. Sorting pointers restores
    // the playing order without copying games or changing this const object.
    for (const GameRecord& g : games)
      list.push_back(&g);
    std::sort(list.begin(), list.end(), [](const GameRecord* x, const GameRecord* y) { return x->number < y->number; });
    out << "], \"gameList\": [";
    for (size_t i = 0; i < list.size(); ++i)
      out << (i ? ",\n  " : "\n  ") << json_game(*list[i], s.name[0]);
    out << "]}\n";
    // A stream that failed to open or to write ignores all later output and keeps its error state,
    // so one test after the flush covers the whole file.
    return bool(out.flush());
  }
};

// Empty parts are dropped, so several spaces in a row do no harm. There is no quoting: an engine
// argument cannot itself contain a space.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream is(text);
  while (std::getline(is, part, sep))
    if (!part.empty())
      parts.push_back(part);
  return parts;
}

bool to_number(const std::string& text, double& v) {
  char* end = nullptr;
  v = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use, so the end must be reached: "10x" and an
  // empty text are refused, and so are "inf" and "nan", which strtod would accept.
  return !text.empty() && *end == '\0' && std::isfinite(v);
}

// Reads the arguments; false with a message for the first one that is wrong.
bool parse_arguments(int argc, char* argv[], Settings& s, std::string& error) {
  std::map<std::string, std::string> seen;
  for (int i = 1; i < argc; ++i) {
    std::string key = argv[i];
    // Every option here takes a value, so the arguments are read in twos; main deals with a lone
    // --help before this point.
    if (i + 1 >= argc) {
      error = key + " needs a value";
      return false;
    }
    std::string value = argv[++i];
    double v = 0;
    // Leaves the number in v for the caller, within limits that keep the later cast in the range
    // of its type. The cast cuts off fractions: 2.7 games become 2.
    auto number = [&](double lo, double hi) {
      if (!to_number(value, v) || v < lo || v > hi) {
        error = key + ": " + value + " is not a number in range";
        return false;
      }
      return true;
    };
    // Serves both 10+0.1 and 3,500: a comma, if there is one, is the separator, otherwise the plus
    // sign is. Negative numbers are refused.
    auto pair = [&](double& a, double& b) {
      std::vector<std::string> p = split(value, value.find(',') != std::string::npos ? ',' : '+');
      if (p.size() != 2 || !to_number(p[0], a) || !to_number(p[1], b) || a < 0 || b < 0) {
        error = key + ": " + value + " is not two numbers";
        return false;
      }
      return true;
    };
    double a = 0, b = 0;

    if (key == "--engine1" || key == "--engine2") {
      // The last character of the option selects the engine: '1' gives index 0 and '2' gives index
      // 1.
      s.command[key.back() - '1'] = split(value, ' ');
      if (s.command[key.back() - '1'].empty()) {
        error = key + " is empty";
        return false;
      }
    }
    else if (key == "--name1" || key == "--name2")
      s.name[key.back() - '1'] = value;
    else if (key == "--option1" || key == "--option2") {
      // Only the first equals sign separates, so the value of an option may contain more of them
      // or be empty; the name may not be empty.
      size_t eq = value.find('=');
      if (eq == std::string::npos || eq == 0) {
        error = key + ": " + value + " is not NAME=VALUE";
        return false;
      }
      s.options[key.back() - '1'].emplace_back(value.substr(0, eq), value.substr(eq + 1));
    }
    else if (key == "--openings")     s.openings = value;
    else if (key == "--json")         s.json = value;
    else if (key == "--pgn")          s.pgn = value;
    else if (key == "--games")        { if (!number(1, 1e7)) return false; s.games = int(v); }
    else if (key == "--threads")      { if (!number(1, 512)) return false; s.threads = int(v); }
    else if (key == "--hash")         { if (!number(1, 1 << 20)) return false; s.hash = int(v); }
    else if (key == "--concurrency")  { if (!number(1, 256)) return false; s.concurrency = int(v); }
    else if (key == "--seed")         { if (!number(0, 4e9)) return false; s.seed = unsigned(v); s.shuffle = true; }
    else if (key == "--nodes")        { if (!number(1, 1e12)) return false; s.nodes = (long long)v; }
    else if (key == "--movetime")     { if (!number(1, 1e8)) return false; s.movetime = (long long)v; }
    else if (key == "--max-moves")    { if (!number(1, 1e5)) return false; s.maxMoves = int(v); }
    else if (key == "--time-margin")  { if (!number(0, 1e6)) return false; s.timeMargin = (long long)v; }
    else if (key == "--hang-timeout") { if (!number(1, 1e7)) return false; s.hangTimeout = (long long)v; }
    else if (key == "--start-timeout") { if (!number(1, 1e7)) return false; s.startTimeout = (long long)v; }
    else if (key == "--alpha")        { if (!number(1e-6, 0.5)) return false; s.test.alpha = v; }
    else if (key == "--beta")         { if (!number(1e-6, 0.5)) return false; s.test.beta = v; }
    else if (key == "--tc") {
      if (!pair(s.base, s.inc))
        return false;
      if (s.base <= 0 && s.inc <= 0) {
        error = "--tc: the clock must not be 0+0";
        return false;
      }
    }
    else if (key == "--adjudicate-win") {
      if (!pair(a, b) || a < 1) {
        // pair has already written its message when the numbers are unreadable; only a count below
        // 1 gets here without one.
        if (error.empty())
          error = key + ": " + value + " is not MOVES,CP";
        return false;
      }
      s.adjudicateMoves = int(a);
      s.adjudicateCp = int(b);
    }
    else if (key == "--sprt") {
      // Does not use the pair helper, because that refuses negative numbers and a test such as
      // -5,0 is valid.
      std::vector<std::string> p = split(value, ',');
      if (p.size() != 2 || !to_number(p[0], a) || !to_number(p[1], b) || a >= b) {
        error = "--sprt: " + value + " is not ELO0,ELO1 with ELO0 below ELO1";
        return false;
      }
      s.sprt = true;
      s.test.elo0 = a;
      s.test.elo1 = b;
    }
    else {
      error = "unknown argument " + key;
      return false;
    }
    // Only --option1 and --option2 may be repeated, as they collect into lists; any other option
    // given twice would silently replace its first value.
    if (seen.count(key) && key.rfind("--option", 0) != 0) {
      error = key + " given twice";
      return false;
    }
    seen[key] = value;
  }

  if (s.command[0].empty() || s.command[1].empty() || s.openings.empty()) {
    error = "--engine1, --engine2 and --openings are needed";
    return false;
  }
  // Each comparison adds 1 for a limit that is set, so both no limit and two limits are turned
  // away here. play_game relies on this when it chooses the form of its go command.
  int limits = (s.base > 0 || s.inc > 0) + (s.nodes > 0) + (s.movetime > 0);
  if (limits != 1) {
    error = "give exactly one of --tc, --nodes and --movetime";
    return false;
  }
  for (int i = 0; i < 2; ++i)
    if (s.name[i].empty()) {
      // Without a slash find_last_of returns npos, and adding 1 wraps it to 0, which keeps the
      // whole name; "bin/engine" gives "engine".
      const std::string& program = s.command[i][0];
      s.name[i] = program.substr(program.find_last_of('/') + 1);
    }
  // The reports name the engines by these strings alone, so an engine playing against itself needs
  // a difference.
  if (s.name[0] == s.name[1]) {
    s.name[0] += " (1)";
    s.name[1] += " (2)";
  }
  return true;
}

// The tags every game of the match shares.
PgnTags pgn_tags(const Settings& s) {
  PgnTags tags;
  tags.event = s.name[0] + " vs " + s.name[1];
  char host[256] = {};
  // The last byte of the array stays zero, so the text is terminated even when a long host name is
  // cut off.
  tags.site = gethostname(host, sizeof host - 1) == 0 && host[0] ? host : "?";
  std::time_t t = std::time(nullptr);
  char date[16] = "????.??.??";
  std::tm local;
  // If the local time is not available, the question marks remain as the date.
  if (localtime_r(&t, &local))
    std::strftime(date, sizeof date, "%Y.%m.%d", &local);
  tags.date = date;
  if (s.base > 0 || s.inc > 0) {
    std::ostringstream tc;
    // Default formatting keeps the short form of the command line, such as 10+0.1, or just 10
    // without an increment.
    tc << s.base;
    if (s.inc > 0)
      tc << "+" << s.inc;
    tags.timeControl = tc.str();
  }
  else
    tags.timeControl = "-";
  return tags;
}

} // namespace

int main(int argc, char* argv[]) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << Usage;
    return 0;
  }
  Settings s;
  std::string error;
  if (!parse_arguments(argc, argv, s, error)) {
    std::cerr << "match: " << error << "\nTry 'match --help' for the usage." << std::endl;
    return 2;
  }

  // Must come before any engine is started: by default a write to an engine that has just crashed
  // would end the whole runner.
  signal(SIGPIPE, SIG_IGN);
  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);
  Startup::init(argv[0]);

  MatchRun match(s);
  if (!read_openings(s.openings, match.openings, error)) {
    std::cerr << "match: " << error << std::endl;
    return 1;
  }
  for (size_t i = 0; i < match.openings.size(); ++i)
    match.order.push_back(i);
  if (!s.pgn.empty()) {
    // Opened before the first game, so that a path that cannot be written ends the run at once and
    // not after hours of play. An existing file is emptied.
    match.pgn.open(s.pgn, std::ios::trunc);
    if (!match.pgn) {
      std::cerr << "match: cannot write " << s.pgn << std::endl;
      return 1;
    }
    match.tags = pgn_tags(s);
  }
  // Only the order is shuffled, not the openings, so the opening numbers in the reports still
  // refer to the place in the list that was read.
  if (s.shuffle)
    std::shuffle(match.order.begin(), match.order.end(), std::mt19937_64(s.seed));

  std::vector<std::thread> workers;
  // More workers than games would only be idle.
  for (int i = 0; i < std::min(s.concurrency, s.games); ++i)
    workers.emplace_back([&match]() { match.worker(); });
  for (std::thread& t : workers)
    t.join();

  // After a setup error there is no summary and no JSON, even if other workers have finished
  // games.
  if (!match.setupError.empty()) {
    std::cerr << "match: " << match.setupError << std::endl;
    return 1;
  }
  match.summary();
  if (!s.json.empty() && !match.write_json(s.json)) {
    std::cerr << "match: cannot write " << s.json << std::endl;
    return 1;
  }
  // Status 3 is given only after the summary and the JSON were written; a JSON file that fails
  // returns 1 first, even after a signal.
  return stopRequested ? 3 : 0;
}

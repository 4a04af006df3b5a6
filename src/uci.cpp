#include "uci.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "benchmark.h"
#include "console.h"
#include "evaluate.h"
#include "misc.h"
#include "movegen.h"
#include "network/evaluate_nnue.h"
#include "position.h"
#include "search.h"
#include "tablebases/tbprobe.h"
#include "thread.h"
#include "timeman.h"
#include "tt.h"
#include "ucioption.h"

namespace Zelkor {

const char* UCI::StartFEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

namespace UCI {

void setoption(std::istringstream& is) {
  std::string token, name, value;

  is >> token; // Consume the "name" token

  // Read the option name (can contain spaces)
  while (is >> token && token != "value")
    name += (name.empty() ? "" : " ") + token;

  // Read the option value (can contain spaces)
  while (is >> token)
    value += (value.empty() ? "" : " ") + token;

  // Search threads read options without a lock, and some handlers rebuild
  // what a search uses: a running search is stopped first.
  if (Options.count(name)) {
    Threads.stop_search();
    Options[name] = value;
  }
  else
    sync_cout << "No such option: " << name << sync_endl;
}

void position(Position& pos, std::istringstream& is, StateHistoryPtr& states) {
  Move m;
  std::string token, fen;

  is >> token;

  bool movesFollow = true;
  if (token == "startpos") {
    fen = StartFEN;
    std::string word;
    if (is >> word && word != "moves") {
      // Without the word moves the moves are not played: say so, since
      // playing from the wrong position would go unnoticed.
      sync_cout << "info string position: expected moves after startpos, not " << word
                << "; no moves are played" << sync_endl;
      movesFollow = false;
    }
  }
  else if (token == "fen" || token == "f")
    while (is >> token && token != "moves")
      fen += token + " ";
  else
    return;

  // A FEN the board cannot be played on is refused before anything changes.
  std::string reason = validate_fen(fen, Options["UCI_Chess960"]);
  if (!reason.empty()) {
    sync_cout << "info string Invalid FEN: " << reason << sync_endl;
    return;
  }

  states = StateHistoryPtr(new std::deque<StateInfo>(1)); // Drop the old state and create a new one
  pos.set(fen, Options["UCI_Chess960"], &states->back(), Threads.main());

  // Parse the move list, if any. The first word that is not a legal move
  // (moves are written in lower case) ends it.
  while (movesFollow && is >> token) {
    if ((m = UCI::to_move(pos, token)) == MOVE_NONE) {
      sync_cout << "info string position: " << token
                << " is not a legal move here; it and the moves after it are ignored" << sync_endl;
      break;
    }
    states->emplace_back();
    pos.do_move(m, states->back());
  }
}

// Evaluates a copy of the position without its history, as a user inspecting
// the position expects.
void trace_eval(Position& pos) {
  // The trace uses the main thread's material and pawn tables, which a
  // running search writes at the same time. A search that is ending (its
  // stop flag is set, as it is before every bestmove) is waited for.
  if (Threads.main()->is_searching() && !Threads.stop) {
    sync_cout << "info string eval is not available while a search runs" << sync_endl;
    return;
  }
  Threads.main()->wait_for_search_finished();

  StateHistoryPtr states(new std::deque<StateInfo>(1));
  Position p;
  p.set(pos.fen(), Options["UCI_Chess960"], &states->back(), Threads.main());

  Eval::NNUE::verify();
  sync_cout << "\n" << Eval::trace(p) << sync_endl;
}

namespace {

// "debug on" and "debug off" are accepted: the engine has no extra
// diagnostics to switch.
void debug(std::istringstream& is) {
  std::string word;
  if ((is >> word) && word != "on" && word != "off")
    sync_cout << "info string debug takes on or off, not " << word << sync_endl;
}

// "mt" gives the move time in seconds. A count of seconds too large for the
// millisecond clock saturates instead of wrapping round to a negative time,
// which would end the search at once.
TimePoint seconds_to_ms(TimePoint s) {
  constexpr TimePoint Limit = INT64_MAX / 1000;
  return s > Limit ? INT64_MAX : s < -Limit ? INT64_MIN : s * 1000;
}

// Reads the number after a limit word of go. A missing word, a word that is
// not a whole decimal number, or a number outside lo ... hi is answered with
// one info string naming the limit, and the go is not started: a limit read
// wrongly could make a search that never ends or ends at once.
template<typename T>
bool read_number(std::istringstream& is, const std::string& word, T& value, int64_t lo, int64_t hi) {
  std::string token;
  is >> token;

  const char* first = token.data();
  const char* last = first + token.size();
  if (first != last && *first == '+')
    ++first;

  int64_t v = 0;
  auto [end, err] = std::from_chars(first, last, v);
  if (first == last || err != std::errc() || end != last || v < lo || v > hi) {
    sync_cout << "info string go not started: " << word << " needs a whole number from "
              << lo << " to " << hi << ", not \"" << token << "\"" << sync_endl;
    return false;
  }
  value = T(v);
  return true;
}

// The hash table's entry for the position when an earlier search of the
// game, mostly of the line the last move expected, left there a move of a
// search of a ply or more that is legal and among the search moves.
const TTEntry* hash_answer(const Position& pos, const std::vector<Move>& searchmoves) {
  bool found;
  const TTEntry* tte = TT.probe(pos.hash_key(), found);
  const Move m = found ? tte->move() : MOVE_NONE;
  const bool allowed = searchmoves.empty() || std::count(searchmoves.begin(), searchmoves.end(), m);
  return   m != MOVE_NONE && allowed && tte->depth() >= 1 && tte->value() != VALUE_NONE
        && pos.pseudo_legal(m) && pos.legal(m) ? tte : nullptr;
}

} // namespace

bool parse_limits(const Position& pos, std::istringstream& is, Search::LimitsType& limits, bool& ponder) {
  constexpr int64_t MaxInt = INT32_MAX, MaxInt64 = INT64_MAX;
  std::string token, unknown;
  bool ok = true;
  limits.startTime = now(); // As early as possible!

  while (ok && is >> token)
    if (token == "searchmoves" || token == "sm") {
      // Words that are not legal moves here are left out; with none left the
      // search takes every legal move.
      while (is >> token) {
        Move m = UCI::to_move(pos, token);
        if (m != MOVE_NONE)
          limits.searchmoves.push_back(m);
        else
          unknown += " " + token;
      }
    }
    else if (token == "wtime" || token == "btime") {
      // A clock at zero, or below after a late answer, is a clock: move at once.
      ok = read_number(is, token, limits.time[token == "wtime" ? WHITE : BLACK], INT64_MIN, MaxInt64);
      limits.timeGiven = true;
    }
    else if (token == "winc")      ok = read_number(is, token, limits.inc[WHITE], 0, MaxInt64);
    else if (token == "binc")      ok = read_number(is, token, limits.inc[BLACK], 0, MaxInt64);
    else if (token == "movestogo") ok = read_number(is, token, limits.movestogo, 0, MaxInt);
    // A limit of zero asks for the least search, one that ends at once:
    // read as "no limit" it would run until stopped.
    else if (token == "depth" || token == "d") {
      if ((ok = read_number(is, token, limits.depth, 0, MaxInt)))
        limits.depth = std::max(limits.depth, 1);
    }
    else if (token == "nodes") {
      if ((ok = read_number(is, token, limits.nodes, 0, MaxInt64)))
        limits.nodes = std::max<int64_t>(limits.nodes, 1);
    }
    else if (token == "movetime" || token == "mt") {
      if ((ok = read_number(is, token, limits.movetime, 0, MaxInt64)))
        limits.movetime = std::max<TimePoint>(token == "mt" ? seconds_to_ms(limits.movetime) : limits.movetime, 1);
    }
    else if (token == "mate" || token == "m") {
      ok = read_number(is, token, limits.mate, 0, MaxInt);
      if (ok && !limits.mate && !limits.depth)
        limits.depth = 1; // no mate fits in zero moves: one iteration answers
    }
    // Deeper counts would run for days: refused rather than left to burn a core.
    else if (token == "perft")     ok = read_number(is, token, limits.perft, 1, MaxPerftDepth);
    else if (token == "infinite" || token == "i") limits.infinite = 1;
    else if (token == "ponder")    ponder = true;

  if (ok && !unknown.empty())
    sync_cout << "info string searchmoves ignores what is not a legal move:" << unknown << sync_endl;

  return ok;
}

void go(Position& pos, std::istringstream& is, StateHistoryPtr& states) {
  Search::LimitsType limits;
  bool ponderMode = false;

  if (!parse_limits(pos, is, limits, ponderMode))
    return;
#if defined(QUIVRA_SINGLE_THREAD)
  if (   limits.infinite || ponderMode
      || !(limits.use_time_management() || limits.depth || limits.nodes || limits.movetime || limits.perft)) {
    sync_cout << "info string This build cannot stop a search: go needs a time, depth, nodes or movetime limit" << sync_endl;
    return;
  }
#endif
  // With next to nothing on the clock the move is sent from here, before any
  // search thread is woken: on a loaded machine a woken thread can wait
  // longer to run than the clock has left. Without a hash move the search
  // runs as always; it stops after its first iteration. A search still
  // running, or still printing its move, ends first, as for any go.
  if (!ponderMode && Time.emergency(limits, pos.side_to_move())) {
    Threads.stop_search();
    if (const TTEntry* tte = hash_answer(pos, limits.searchmoves)) {
      const std::string m = move(tte->move(), pos.is_chess960());
      // The line of the search that stored it; this one searched nothing.
      sync_cout << "info depth " << tte->depth() << " seldepth " << tte->depth() << " multipv 1 score "
                << value(tte->value())
                << (tte->bound() == BOUND_LOWER ? " lowerbound" : tte->bound() == BOUND_UPPER ? " upperbound" : "")
                << " nodes 0 nps 0 tbhits 0 time 0 pv " << m << "\nbestmove " << m << sync_endl;
      return;
    }
  }
  Threads.start_thinking(pos, states, limits, ponderMode);
}

bool execute(Position& pos, StateHistoryPtr& states, const std::string& cmd, bool oneShot) {
  std::istringstream is(cmd);
  std::string token;
  is >> std::skipws >> token;

  if (    token == "quit"
      ||  token == "stop"
      ||  token == "q"
      ||  token == "?")
    Threads.request_stop();

  // The GUI sends ponderhit when the opponent played the expected move:
  // the pondering search goes on as a normal timed search.
  else if (token == "ponderhit")
    Threads.ponderhit();

  else if (token == "uci")
    sync_cout << "id name " << engine_info(true)
              << "\n"       << Options
              << "\nuciok"  << sync_endl;

  else if (token == "setoption" || token == "so") setoption(is);
  else if (token == "set" || token == "s") set(is);
  else if (token == "go" || token == "g") go(pos, is, states);
  else if (token == "b" || token == "bench") { Threads.stop_search(); bench(pos, is, states, oneShot); }
  else if (token == "position" || token == "p") position(pos, is, states);
  else if (token == "ucinewgame") { Threads.stop_search(); Search::clear(); }
  else if (token == "isready")    sync_cout << "readyok" << sync_endl;
  else if (token == "flip")       pos.flip();
  else if (token == "d") {
    // Formatted before taking the output lock: the display may map a
    // tablebase file, and a damaged one is reported under that lock.
    std::ostringstream display;
    display << pos;
    sync_cout << display.str() << sync_endl;
  }
  else if (token == "eval")       trace_eval(pos);
  else if (token == "compiler")   sync_cout << compiler_info() << sync_endl;
  else if (token == "tbverify")   Tablebases::verify(is);
  else if (token == "export_net") {
    std::optional<std::string> filename;
    std::string f;
    if (is >> std::skipws >> f)
      filename = f;
    Eval::NNUE::export_net(filename);
  }
  else if (token == "debug")      debug(is);
  else if (token.empty() || token[0] == '#') {}
  else
    sync_cout << "Unknown command: " << cmd << sync_endl;

  return token != "quit" && token != "q";
}

void loop(int argc, char* argv[]) {
  Position pos;
  std::string cmd;
  StateHistoryPtr states(new std::deque<StateInfo>(1));

  pos.set(StartFEN, false, &states->back(), Threads.main());

  // Command line arguments are one command, run once.
  if (argc > 1) {
    for (int i = 1; i < argc; ++i)
      cmd += std::string(argv[i]) + " ";
    execute(pos, states, cmd, true);
    return;
  }

  // End of input ends the loop without stopping a search: one with a limit
  // finishes and prints its bestmove before the program exits.
  while (getline(std::cin, cmd) && execute(pos, states, cmd, false)) {}
}

std::string value(Value v) {
  assert(-VALUE_INFINITE < v && v < VALUE_INFINITE);

  std::stringstream ss;

  if (std::abs(v) < VALUE_MATE_IN_MAX_PLY)
    ss << "cp " << v * 100 / PawnValueEg;
  else
    ss << "mate " << (v > 0 ? VALUE_MATE - v + 1 : -VALUE_MATE - v) / 2;

  return ss.str();
}

int win_rate_model(Value v, int ply) {
  // The model was fitted to game outcomes with material already in pawns;
  // its shape flattens as the game goes on.
  double m = std::min(192, ply) / 32;

  constexpr double as[] = { -8.24404295, 64.23892342, -95.73056462, 153.86478679 };
  constexpr double bs[] = { -3.37154371, 28.44489198, -56.67657741,  72.05858751 };
  double a = (((as[0] * m + as[1]) * m + as[2]) * m) + as[3];
  double b = (((bs[0] * m + bs[1]) * m + bs[2]) * m) + bs[3];

  double x = std::clamp(double(100 * v) / PawnValueEg, -2000.0, 2000.0);

  return int(0.5 + 1000 / (1 + std::exp((a - x) / b)));
}

std::string wdl(Value v, int ply) {
  std::stringstream ss;

  int wdl_w = win_rate_model( v, ply);
  int wdl_l = win_rate_model(-v, ply);
  int wdl_d = 1000 - wdl_w - wdl_l;
  ss << " wdl " << wdl_w << " " << wdl_d << " " << wdl_l;

  return ss.str();
}

std::string pv(const Position& pos, Depth depth, Value alpha, Value beta) {
  std::stringstream ss;
  // At least 1: the speed divides by it, and a clock set back must not stop the engine.
  TimePoint elapsed = std::max<TimePoint>(Time.elapsed(), 0) + 1;
  const Search::RootMoves& rootMoves = pos.this_thread()->rootMoves;
  size_t pvIdx = pos.this_thread()->pvIndex;
  size_t multiPV = std::min(size_t(Options["MultiPV"]), rootMoves.size());
  if (Threads.main()->style.tactical)
    multiPV = std::min(size_t(1), rootMoves.size());
  uint64_t nodesSearched = Threads.nodes_searched();
  // The ranking of the root moves counts as one hit per move.
  uint64_t tbHits = Threads.tb_hits() + (Tablebases::RootInTB ? rootMoves.size() : 0);

  for (size_t i = 0; i < multiPV; ++i) {
    bool updated = rootMoves[i].score != -VALUE_INFINITE;

    if (depth == 1 && !updated && i > 0)
      continue;

    Depth d = updated ? depth : std::max(1, depth - 1);
    Value v = updated ? rootMoves[i].score : rootMoves[i].previousScore;

    if (v == -VALUE_INFINITE)
      v = VALUE_ZERO;

    // Short of a mate the tables' verdict is shown instead of the search's.
    bool tb = Tablebases::RootInTB && std::abs(v) < VALUE_MATE_IN_MAX_PLY;
    if (tb)
      v = rootMoves[i].tbScore;

    if (ss.rdbuf()->in_avail()) // Not at first line
      ss << "\n";

    ss << "info"
       << " depth "    << d
       << " seldepth " << rootMoves[i].selDepth
       << " multipv "  << i + 1
       << " score "    << UCI::value(v);

    if (Options["UCI_ShowWDL"])
      ss << UCI::wdl(v, pos.game_ply());

    if (i == pvIdx && !tb)
      ss << (v >= beta ? " lowerbound" : v <= alpha ? " upperbound" : "");

    ss << " nodes "    << nodesSearched
       << " nps "      << nodesSearched * 1000 / uint64_t(elapsed);

    if (elapsed > 1000) // Earlier makes little sense
      ss << " hashfull " << TT.hashfull();

    ss << " tbhits "   << tbHits
       << " time "     << elapsed
       << " pv";

    for (Move m : rootMoves[i].pv)
      ss << " " << UCI::move(m, pos.is_chess960());
  }

  return ss.str();
}

std::string square(Square s) {
  return std::string{ char('a' + file_of(s)), char('1' + rank_of(s)) };
}

std::string move(Move m, bool chess960) {
  Square from = from_sq(m);
  Square to = to_sq(m);

  if (m == MOVE_NONE)
    return "(none)";

  if (m == MOVE_NULL)
    return "0000";

  if (type_of(m) == CASTLING && !chess960)
    to = make_square(to > from ? FILE_G : FILE_C, rank_of(from));

  std::string move = UCI::square(from) + UCI::square(to);

  if (type_of(m) == PROMOTION)
    move += " pnbrqk"[promotion_type(m)];

  return move;
}

Move to_move(const Position& pos, std::string& str) {
  if (str.length() == 5)
    str[4] = char(tolower(str[4])); // Promotion letters are accepted in either case

  for (const auto& m : MoveList<LEGAL>(pos))
    if (str == UCI::move(m, pos.is_chess960()))
      return m;

  return MOVE_NONE;
}

} // namespace UCI

} // namespace Zelkor

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <sstream>
#include <thread>

#include "evaluate.h"
#include "levels.h"
#include "misc.h"
#include "movegen.h"
#include "movepick.h"
#include "network/evaluate_nnue.h"
#include "polybook.h"
#include "position.h"
#include "search.h"
#include "tablebases/tbprobe.h"
#include "thread.h"
#include "timeman.h"
#include "tt.h"
#include "uci.h"
#include "ucioption.h"

namespace Zelkor {

namespace Search {

LimitsType Limits;
int benchKnps;
bool noContempt = false;
int Reductions[256];

} // namespace Search

using namespace Search;

namespace {

// The root is a PV node with its own move list and bookkeeping.
enum NodeType { NonPV, PV, Root };

// A draw scores +1 or -1 by the parity of the node counter, so that the
// search does not settle into a repetition just because both sides can.
Value draw_value(Thread* thisThread) {
  return VALUE_DRAW + Value(2 * (thisThread->nodes.load(std::memory_order_relaxed) & 1) - 1);
}

template<NodeType NT>
Value search(Position& pos, Stack* ss, Value alpha, Value beta, Depth depth, bool cutNode);

template<NodeType NT>
Value qsearch(Position& pos, Stack* ss, Value alpha, Value beta, Depth depth = 0);

void update_pv(Move* pv, Move move, const Move* childPv);
void update_continuation_histories(Stack* ss, Piece pc, Square to, int bonus);
void update_quiet_stats(const Position& pos, Stack* ss, Move move, int bonus, int depth);
void update_all_stats(const Position& pos, Stack* ss, Move bestMove, Value bestValue, Value beta,
                      Square prevSq, Move* quietsSearched, int quietCount,
                      Move* capturesSearched, int captureCount, Depth depth);

// Fills the style of the coming search from the options, once per go, before
// the helper threads start. Every option the search consults is read here,
// except the strength settings, which become limits of the search.
void read_style(Style& style, const Position& root) {
  style.multiPV = size_t(Options["MultiPV"]);
  style.skillLevel = int(Options["Skill Level"]);
  style.limitStrength = bool(Options["UCI_LimitStrength"]);
  style.uciElo = int(Options["UCI_Elo"]);
  style.minOutput = bool(Options["Minimal_Output"]);
  style.varietyOption = bool(Options["Variety"]);
  style.adaptiveOption = bool(Options["Adaptive_Play"]);
  const char* const useBook[] = { "Use_Book_1", "Use_Book_2", "Use_Book_3", "Use_Book_4" };
  for (int n = 0; n < 4; ++n)
    style.useBook[n] = bool(Options[useBook[n]]);

  // Contempt in internal units, optionally limited to one side in analysis.
  Color us = root.side_to_move();
  int ct = int(Options["Contempt"]) * PawnValueEg / 100;
  if (Limits.infinite || bool(Options["UCI_AnalyseMode"]))
    ct =  Options["Analysis Contempt"] == "Off"  ? 0
        : Options["Analysis Contempt"] == "Both" ? ct
        : Options["Analysis Contempt"] == "White" && us == BLACK ? -ct
        : Options["Analysis Contempt"] == "Black" && us == WHITE ? -ct
        : ct;
  style.contempt = noContempt ? 0 : ct;

  style.tacticalOption = int(Options["Tactical"]);
  style.tacticalDepthOption = int(Options["Tactical_Depth"]);
}

// Moves the carried style on to a root that is about to be searched (not to
// one answered from a book or without legal moves).
void start_style(Style& style, const Position& root) {
  // The tactical mode multiplies a single line: adaptive play, as read at
  // the end of the last search, asks for two.
  if ((style.adaptive ? 2 : style.multiPV) == 1) {
    style.tactical = style.tacticalOption;
    style.tactical_depth = style.tacticalDepthOption;
  }
  else
    style.tactical = 0;

  style.variety = style.adaptive || style.varietyOption;

  // The three opening lines follow the flag of the previous search; the
  // flag for this root counts from the second iteration on.
  style.variety_lines = style.variety && !style.variety_flag;
  if (style.variety_lines)
    style.variety_factor = 1.0;

  // Variety and adaptive play are for the opening: they end once the root
  // has 24 pieces or fewer.
  style.variety_flag = style.adaptive_flag = !(style.variety && popcount(root.pieces()) > 24);
}

} // namespace


void Search::init() {
  Reductions[0] = 0;
  for (int i = 1; i < 256; ++i)
    Reductions[i] = int(21.3 * std::log(i + 0.25 * std::log(i)));
}


void Search::clear() {
  Threads.main()->wait_for_search_finished();

  Time.availableNodes = 0;
  TT.clear();
  Threads.clear();
  Tablebases::init(Options["SyzygyPath"]);
}


int Search::engine_level_elo(const std::string& level, int uciElo) {
  struct Level { const char* name; int elo; };
  static constexpr Level Levels[] = {
    { "None", 0 }, { "World_Champion", 2900 }, { "Super_GM", 2800 }, { "GM", 2650 },
    { "Deep_Thought", 2500 }, { "SIM", 2400 }, { "IM", 2300 }, { "Cray_Blitz", 2200 },
    { "Master", 2100 }, { "Expert", 1950 }, { "Class_A", 1800 }, { "Class_B", 1650 },
    { "Class_C", 1500 }, { "Class_D", 1400 }, { "Class_E", 1300 }
  };
  for (const Level& l : Levels)
    if (!UCI::CaseInsensitiveLess()(level, l.name) && !UCI::CaseInsensitiveLess()(l.name, level))
      return l.elo;
  return uciElo;
}

int64_t Search::level_nodes(int elo, int r, TimePoint thinkTime) {
  // Worked in double precision: an absurd clock saturates the budget
  // instead of wrapping it round to a small or "no limit" value.
  double nodes = double(Levels::reference_budget(elo + r)) * Levels::pace_factor(thinkTime);
  return int64_t(std::clamp(nodes, 64.0, double(INT32_MAX)));
}

TimePoint Search::slow_play_pause(TimePoint optimum, int64_t nodes, int64_t knps) {
  __int128 pause = __int128(optimum) * (1 - (knps ? nodes / knps : 0));
  return TimePoint(std::clamp<__int128>(pause, INT64_MIN, INT64_MAX));
}

namespace {

// Asks the books in use, in order, for a move of the root; the first answer
// counts. Infinite analysis and mate searches always search. A book move is
// played without a search, and only if it is one of the moves the search may
// play: every thread then holds it first, so whichever thread's result is
// taken plays it.
bool play_book_move(Position& pos, const RootMoves& rootMoves, const bool (&useBook)[4]) {

  if (Limits.infinite || Limits.mate)
    return false;

  PolyBook* const books[] = { &polybook1, &polybook2, &polybook3, &polybook4 };
  Move bookMove = MOVE_NONE;

  for (int n = 0; n < 4 && bookMove == MOVE_NONE; ++n)
    if (useBook[n])
      bookMove = books[n]->probe(pos);

  auto rm = std::find(rootMoves.begin(), rootMoves.end(), bookMove);
  if (bookMove == MOVE_NONE || rm == rootMoves.end())
    return false;

  const size_t i = size_t(rm - rootMoves.begin());
  for (Thread* th : Threads)
    std::swap(th->rootMoves[0], th->rootMoves[i]);
  return true;
}

// Turns the strength options into limits of the coming search: an engine
// level, or a limited Elo, becomes a node budget, optionally after a pause,
// and at the lowest levels a random push among the root lines;
// "Search_Nodes" and "Search_Depth" replace the node and depth limits.
// Returns whether a level or an Elo limit is in force.
bool apply_strength_settings(MainThread* mainThread) {
  bool levelled = false;
  int elo = engine_level_elo(Options["Engine_Level"], int(Options["UCI_Elo"]));
  const Color us = mainThread->rootPos.side_to_move();

  if (!elo && bool(Options["UCI_LimitStrength"]))
    elo = int(Options["UCI_Elo"]);

  Levels::rootSpread = elo ? Levels::root_spread(elo) : 0;

  if (elo) {
    levelled = true;
    if (!int64_t(Options["Search_Nodes"])) {
      benchKnps = int(double(Options["Bench_KNPS"]) * 1000);
      // The budget follows the pace of the time control, not the clock of
      // the moment: time a levelled engine saves, or spends pausing, does
      // not change its strength.
      TimePoint thinkTime = Levels::game_think_time(Limits, us, mainThread->rootPos.game_ply());
      Limits.nodes = level_nodes(elo, std::rand() % 20, thinkTime);
      // A budget this small is checked from the first node on.
      mainThread->clockCheckCountdown = 0;

      if (bool(Options["Slow Play"])) {
        TimePoint pause = slow_play_pause(Time.optimum(), Limits.nodes, benchKnps);
        sync_cout << " info game slowed down to avoid instant move: " << pause << " milliseconds\n"
                  << sync_endl;
        sync_cout << sync_endl;

        // "stop" or "quit" cut the pause short.
        for (TimePoint end = now() + pause; !Threads.stop && now() < end; )
          std::this_thread::sleep_for(std::chrono::milliseconds(std::min<TimePoint>(end - now(), 10)));

        // The search starts after the pause with what is left of the clock,
        // so that the time spent waiting does not also cut its iterations.
        if (pause > 0 && !Limits.nodesPerMs) {
          TimePoint waited = now() - Limits.startTime;
          Limits.startTime += waited;
          Limits.time[us] = std::max<TimePoint>(Limits.time[us] - waited, 0);
          if (Limits.movetime)
            Limits.movetime = std::max<TimePoint>(Limits.movetime - waited, 1);
          Time.init(Limits, us, mainThread->rootPos.game_ply());
        }
      }
    }
  }

  if (int64_t(Options["Search_Nodes"]))
    Limits.nodes = int64_t(Options["Search_Nodes"]);
  if (int(Options["Search_Depth"]))
    Limits.depth = int(Options["Search_Depth"]);

  return levelled;
}

// How long the move may wait for the helper threads to stop: a twentieth
// of what the clock has left after this search, at most 20 ms.
TimePoint stop_grace(Color us) {
  return std::clamp<TimePoint>((Limits.time[us] - Time.elapsed()) / 20, 0, 20);
}

bool helpers_stopped_within(TimePoint grace) {
  const TimePoint end = now() + grace;
  for (Thread* th : Threads)
    while (th != Threads.main() && th->is_searching()) {
      if (now() >= end)
        return false;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  return true;
}

} // namespace


// Thread 0 prepares the search, runs its own share of it, waits as the
// protocol requires and prints the result.
void MainThread::search() {

  if (Limits.perft) {
    nodes = perft(rootPos, Limits.perft, &Threads.stop);
    if (Threads.stop)
      sync_cout << "info string perft stopped; the count is incomplete" << sync_endl;
    else
      sync_cout << "\nNodes searched: " << nodes << "\n" << sync_endl;
    return;
  }

  read_style(style, rootPos);

  Color us = rootPos.side_to_move();
  Time.note_start_delay(now() - Limits.startTime);
  rootOutputDue = false;
  rootClockNodes = 0;
  Time.init(Limits, us, rootPos.game_ply());
  TT.new_search();
  Eval::NNUE::verify();
  bool levelled = false;

  bool bookMove = false;
  if (rootMoves.empty()) {
    rootMoves.emplace_back(MOVE_NONE);
    sync_cout << "info depth 0 score "
              << UCI::value(rootPos.checkers() ? -VALUE_MATE : VALUE_DRAW)
              << sync_endl;
  }
  else if (!(bookMove = play_book_move(rootPos, rootMoves, style.useBook))) {
    start_style(style, rootPos);
    levelled = apply_strength_settings(this);
    if (!Time.solo())
      Threads.start_searching(); // start the helper threads
    Thread::search();            // and our own share of the search
  }

  // In infinite and ponder mode the result waits for "stop" or "ponderhit",
  // even when the search itself has run out of things to do. The command
  // loop wakes us; the timeout only bounds the wait should a wake-up be lost.
  {
    std::unique_lock<std::mutex> lk(waitMutex);
    while (!Threads.stop && (ponder || Limits.infinite))
      waitCv.wait_for(lk, std::chrono::milliseconds(100));
  }

  Threads.stop = true;

  // On the clock the move does not wait long for a helper thread that the
  // machine has not let run since the stop: it is then played from this
  // thread's search, and the helpers are waited for once it is sent.
  const bool onTheClock = Limits.use_time_management() && !Limits.nodesPerMs && !Time.solo();
  struct HelperWait {
    bool pending;
    ~HelperWait() { if (pending) Threads.wait_for_search_finished(); }
  } helpers{onTheClock && !helpers_stopped_within(stop_grace(us))};
  if (!helpers.pending)
    Threads.wait_for_search_finished();

  // A move must come from a completed iteration. The clock waits for the
  // first one, but a stop can arrive before it has ended: the main thread
  // then searches depth 1 alone, which takes well under a millisecond.
  if (!bookMove && rootMoves[0].pv[0] != MOVE_NONE && !completedDepth) {
    Threads.stop = false;
    Limits.depth = 1;
    rootDepth = 0;
    Thread::search();
    Threads.stop = true;
  }

  // In nodes-as-time mode the node budget of the game shrinks by what was used.
  if (Limits.nodesPerMs)
    Time.availableNodes += Limits.inc[us] - Threads.nodes_searched();

  Thread* bestThread = this;

  if (   style.multiPV == 1
      && !Limits.depth
      && style.skillLevel > 39
      && !style.limitStrength
      && !levelled
      && !Time.solo()
      && !helpers.pending
      && rootMoves[0].pv[0] != MOVE_NONE)
    bestThread = Threads.get_best_thread();

  bestPreviousScore = bestThread->rootMoves[0].score;

  // Another thread's result has not been printed yet.
  if (bestThread != this || style.skillLevel <= 39)
    sync_cout << UCI::pv(bestThread->rootPos, bestThread->completedDepth, -VALUE_INFINITE, VALUE_INFINITE)
              << sync_endl;

  // Adaptive play gives away a little in the opening: with a score from
  // about equal to clearly better it plays the second-best line.
  style.adaptive = style.adaptiveOption;
  Value s = bestPreviousScore;

  if (style.adaptive && !style.adaptive_flag && s >= -97 && s <= 783) {
    RootMoves& rms = bestThread->rootMoves;
    bool hasSecond = rootMoves.size() > 1 && rms.size() > 1;

    if (hasSecond && (s > 392 || rms[1].score > s))
      bestPreviousScore = rms[1].score;

    sync_cout << UCI::pv(bestThread->rootPos, bestThread->completedDepth, -VALUE_INFINITE, VALUE_INFINITE)
              << sync_endl;
    // With a single legal move there is no second line: the only move is played.
    sync_cout << "bestmove " << UCI::move(rms[hasSecond ? 1 : 0].pv[0], rootPos.is_chess960())
              << sync_endl;
    return;
  }

  RootMove& best = bestThread->rootMoves[0];
  bool hasPonder = best.pv.size() > 1 || best.extract_ponder_from_tt(rootPos);

  sync_cout << "bestmove " << UCI::move(best.pv[0], rootPos.is_chess960());
  if (hasPonder)
    std::cout << " ponder " << UCI::move(best.pv[1], rootPos.is_chess960());
  std::cout << sync_endl;
}


namespace {

// What one thread's iterative deepening carries from iteration to iteration.
struct Deepening {
  Value bestValue = -VALUE_INFINITE;  // score of the last line searched
  Value alpha = -VALUE_INFINITE, beta = VALUE_INFINITE; // window of the last aspiration search
  Value delta = -VALUE_INFINITE;      // half-width of that window
  size_t multiPV = 1;                 // lines searched at each iteration
  Move lastBestMove = MOVE_NONE;
  Depth lastBestMoveDepth = 0;        // iteration at which the best move last changed
  double timeReduction = 1;           // less time when the best move has long been stable
  double totBestMoveChanges = 0;      // changes of the best move, halved at every iteration
  int iterIdx = 0;                    // slot of the main thread's recentScores for this iteration
  int searchAgainCounter = 0;         // iterations that did not increase the depth
};

// The seven entries before the root let the search read (ss - 7) ... (ss - 1)
// at the root, as "no previous move"; every entry knows its ply.
void set_up_stack(Stack* ss, Move* pv, PieceSquareHistory* sentinel) {
  for (int i = 7; i > 0; --i)
    (ss - i)->followUpHistory = sentinel;

  for (int i = 0; i <= MAX_PLY + 2; ++i)
    (ss + i)->ply = i;

  ss->pv = pv;
  pv[0] = MOVE_NONE;
}

// A skill level below 40 is played as set; otherwise a limited strength
// with variety or adaptive play derives one from the Elo. The fractional
// part of the level is rounded at random.
Skill search_skill(const Style& style) {
  double level = 40.0;
  if (style.skillLevel < 40)
    level = style.skillLevel;
  else if (style.limitStrength && (style.variety || style.adaptive))
    level = std::clamp(std::pow((style.variety_factor * 768 + style.uciElo - 1195) / 55, 1.075),
                       0.0, 40.0);
  PRNG levelRng{uint64_t(now())};
  return Skill(level, levelRng.rand<uint32_t>() % 1024);
}

// Line count: the "MultiPV" lines, two for adaptive play, 2^tactical lines
// in the tactical mode up to its depth, three while variety mode is still
// in the opening, at least four for a weakened engine to choose a weaker
// move from; never more than there are root moves.
size_t root_line_count(const Style& style, const Skill& skill, size_t rootMoveCount) {
  size_t multiPV = style.adaptive ? 2 : style.multiPV;

  if (style.tactical && !style.variety)
    multiPV = size_t(1) << style.tactical;

  if (style.variety_lines)
    multiPV = 3;

  if (skill.enabled() && multiPV < 5)
    multiPV = 4;

  return std::min(multiPV, rootMoveCount);
}

// The evaluation adds contempt from White's point of view; ct is for the
// side to move at the root, in internal units, half of it in the endgame.
void set_contempt(Thread& th, int ct) {
  th.contempt = th.rootPos.side_to_move() == WHITE ?  make_score(ct, ct / 2)
                                                   : -make_score(ct, ct / 2);
}

// One line of an iteration: from depth 4 on the window is centred on the
// line's previous score and widens after every fail until the score falls
// inside it. A fail high searches again a little shallower.
void aspiration_search(Thread& th, Stack* ss, Deepening& id, const Style& style) {
  const bool mainThread = &th == Threads.main();
  RootMoves& rootMoves = th.rootMoves;

  if (th.rootDepth >= 4) {
    Value prev = rootMoves[th.pvIndex].previousScore;
    id.delta = aspiration_delta(prev);
    id.alpha = std::max(prev - id.delta, -VALUE_INFINITE);
    id.beta  = std::min(prev + id.delta,  VALUE_INFINITE);

    // More contempt when ahead, less when behind.
    set_contempt(th, noContempt ? 0 : dynamic_contempt(style.contempt, prev));
  }

  int failedHighCnt = 0;
  while (true) {
    Depth adjustedDepth = std::max(1, th.rootDepth - failedHighCnt - id.searchAgainCounter);
    id.bestValue = Zelkor::search<Root>(th.rootPos, ss, id.alpha, id.beta, adjustedDepth, false);

    // Moves not searched to a score in this iteration keep -VALUE_INFINITE
    // and sink; the stable sort keeps the order of the earlier iteration
    // among them.
    std::stable_sort(rootMoves.begin() + th.pvIndex, rootMoves.begin() + th.pvGroupEnd);

    if (Threads.stop)
      break;

    if (   mainThread
        && id.multiPV == 1
        && !style.minOutput
        && (id.bestValue <= id.alpha || id.bestValue >= id.beta)
        && Threads.main()->root_output_due())
      sync_cout << UCI::pv(th.rootPos, th.rootDepth, id.alpha, id.beta) << sync_endl;

    if (id.bestValue <= id.alpha) {
      id.beta = (id.alpha + id.beta) / 2;
      id.alpha = std::max(id.bestValue - id.delta, -VALUE_INFINITE);

      failedHighCnt = 0;
      if (mainThread)
        Threads.main()->stopAfterPonderhit = false;
    }
    else if (id.bestValue >= id.beta) {
      id.beta = std::min(id.bestValue + id.delta, VALUE_INFINITE);
      ++failedHighCnt;
    }
    else
      break;

    id.delta = widen_window(id.delta);

    assert(id.alpha >= -VALUE_INFINITE && id.beta <= VALUE_INFINITE);
  }
}

// One iteration: the lines one after the other, each among the root moves
// not yet placed by the lines before it.
void search_iteration(Thread& th, Stack* ss, Deepening& id, const Style& style) {
  RootMoves& rootMoves = th.rootMoves;

  for (RootMove& rm : rootMoves)
    rm.previousScore = rm.score;

  size_t pvFirst = 0;
  th.pvGroupEnd = 0;

  if (!Threads.increaseDepth)
    id.searchAgainCounter++;

  // The tactical lines end at their depth, the variety lines once the
  // opening is over.
  if (   (style.tactical && th.rootDepth > style.tactical_depth)
      || (style.variety && (th.rootDepth == 1 ? !style.variety_lines : style.variety_flag)))
    id.multiPV = 1;

  for (th.pvIndex = 0; th.pvIndex < id.multiPV && !Threads.stop; ++th.pvIndex) {

    // Root moves come grouped by tablebase rank; each line searches its group.
    if (th.pvIndex == th.pvGroupEnd) {
      pvFirst = th.pvGroupEnd;
      for (th.pvGroupEnd++; th.pvGroupEnd < rootMoves.size(); th.pvGroupEnd++)
        if (rootMoves[th.pvGroupEnd].tbRank != rootMoves[pvFirst].tbRank)
          break;
    }

    th.selDepth = 0;

    aspiration_search(th, ss, id, style);

    std::stable_sort(rootMoves.begin() + pvFirst, rootMoves.begin() + th.pvIndex + 1);

    if (   &th == Threads.main()
        && (Threads.stop || th.pvIndex + 1 == id.multiPV || Threads.main()->root_output_due()))
      sync_cout << UCI::pv(th.rootPos, th.rootDepth, id.alpha, id.beta) << sync_endl;
  }
}

// After an iteration of the main thread: the time this move deserves grows
// when the score falls and when the best move keeps changing, and shrinks
// when the best move has long been stable. Past it the search stops (or,
// while pondering, stops at the ponderhit); past most of it the next
// iterations stop increasing the depth.
void decide_time(MainThread& mt, Deepening& id) {
  double fallingEval = falling_eval(mt.bestPreviousScore, mt.recentScores[id.iterIdx], id.bestValue);

  id.timeReduction = time_reduction(id.lastBestMoveDepth, mt.completedDepth);
  double reduction = carried_time_reduction(mt.previousTimeReduction, id.timeReduction);

  for (Thread* th : Threads)
    id.totBestMoveChanges += double(th->bestMoveChanges.exchange(0));

  double bestMoveInstability = best_move_instability(mt.rootDepth, id.totBestMoveChanges, Threads.size());

  double totalTime = double(Time.optimum()) * fallingEval * reduction * bestMoveInstability;

  // Nothing to think about with a single legal move.
  if (mt.rootMoves.size() == 1)
    totalTime = std::min(SINGLE_MOVE_TIME, totalTime);

  if (double(Time.elapsed()) > totalTime || mt.rootMoves.size() == 1) {
    // During pondering the stop waits for ponderhit.
    if (mt.ponder)
      mt.stopAfterPonderhit = true;
    else
      Threads.stop = true;
  }
  else
    Threads.increaseDepth = !(   Threads.increaseDepth
                              && !mt.ponder
                              && double(Time.elapsed()) > totalTime * NO_NEW_DEPTH_SHARE);
}

} // namespace


// Iterative deepening: searches the root position to increasing depths,
// each iteration with aspiration windows around the previous scores, one
// principal variation after the other. Every thread runs this; the main thread
// also decides when to stop.
void Thread::search() {

  // The two entries after the last ply are written by nodes at MAX_PLY - 1.
  Stack stack[MAX_PLY + 10] = {}, *ss = stack + 7;
  Move pv[MAX_PLY + 1];
  MainThread* mainThread = (this == Threads.main() ? Threads.main() : nullptr);
  const Style& style = Threads.main()->style; // written by the main thread before this search
  Deepening id;

  set_up_stack(ss, pv, sentinel_history());

  if (mainThread) {
    Value v = mainThread->bestPreviousScore == VALUE_INFINITE ? VALUE_ZERO
                                                              : mainThread->bestPreviousScore;
    std::fill(std::begin(mainThread->recentScores), std::end(mainThread->recentScores), v);
  }

  // The early-ply statistics of the previous search are two plies out of date.
  std::copy(earlyPlyHistory.begin() + 2, earlyPlyHistory.end(), earlyPlyHistory.begin());
  fill_history(earlyPlyHistory[2], 0);
  fill_history(earlyPlyHistory[3], 0);

  Skill skill = search_skill(style);
  id.multiPV = root_line_count(style, skill, rootMoves.size());
  tableHitRate = TABLE_HIT_RATE_START;
  set_contempt(*this, style.contempt);

  // The lowest levels push the scores of the main thread's best lines at
  // random before choosing among them, so they need several lines.
  const int levelSpread = mainThread ? Levels::rootSpread : 0;
  PRNG spreadRng{uint64_t(now()) | 1};
  Move levelPick = MOVE_NONE;
  if (levelSpread)
    id.multiPV = std::min(std::max(id.multiPV, Levels::SPREAD_LINES), rootMoves.size());

  while (   ++rootDepth < MAX_PLY
         && !Threads.stop
         && !(mainThread && Limits.depth && rootDepth > Limits.depth)) {

    search_iteration(*this, ss, id, style);

    if (!Threads.stop)
      completedDepth = rootDepth;

    if (rootMoves[0].pv[0] != id.lastBestMove) {
      id.lastBestMove = rootMoves[0].pv[0];
      id.lastBestMoveDepth = rootDepth;
    }

    if (   Limits.mate
        && id.bestValue >= VALUE_MATE_IN_MAX_PLY
        && VALUE_MATE - id.bestValue <= 2 * int64_t(Limits.mate))
      Threads.stop = true;

    if (!mainThread)
      continue;

    if (skill.enabled() && skill.time_to_pick(rootDepth))
      skill.pick_best(id.multiPV);

    if (levelSpread && !Threads.stop)
      levelPick = Levels::pick_move(rootMoves, id.multiPV, levelSpread, spreadRng);

    id.totBestMoveChanges /= 2;

    if (Limits.use_time_management() && !Threads.stop && !mainThread->stopAfterPonderhit)
      decide_time(*mainThread, id);

    mainThread->recentScores[id.iterIdx] = id.bestValue;
    id.iterIdx = (id.iterIdx + 1) & 3;
  }

  if (!mainThread)
    return;

  mainThread->previousTimeReduction = id.timeReduction;

  // A weakened or varied game plays the move the skill picked, not the best.
  if (skill.enabled() || style.varietyOption || style.adaptiveOption) {
    Move chosen = skill.best ? skill.best : skill.pick_best(id.multiPV);
    auto it = std::find(rootMoves.begin(), rootMoves.end(), chosen);
    if (it != rootMoves.end())
      std::swap(rootMoves[0], *it);
  }

  if (levelPick) {
    auto it = std::find(rootMoves.begin(), rootMoves.end(), levelPick);
    if (it != rootMoves.end())
      std::swap(rootMoves[0], *it);
  }
}


// Every line within reach of the best one gets a random push that grows as
// the level falls; the line with the highest pushed score is played.
Move Skill::pick_best(size_t multiPV) {

  const RootMoves& rootMoves = Threads.main()->rootMoves;
  static PRNG rng{uint64_t(now())}; // Seeded once, at the first pick

  if (!multiPV)
    return best;

  Value topScore = rootMoves[0].score;
  int delta = std::min(int(topScore - rootMoves[multiPV - 1].score), 126);
  int weakness = 138 - level;
  int maxScore = -VALUE_INFINITE;

  for (size_t i = 0; i < multiPV; ++i) {
    int push = (  weakness * int(topScore - rootMoves[i].score)
                + delta * int(rng.rand<uint32_t>() % uint32_t(weakness))) / 128;

    if (rootMoves[i].score + push >= maxScore) {
      maxScore = rootMoves[i].score + push;
      best = rootMoves[i].pv[0];
    }
  }

  return best;
}


namespace {

// The alpha-beta search of one node, for PV, non-PV and root nodes.
template<NodeType NT>
Value search(Position& pos, Stack* ss, Value alpha, Value beta, Depth depth, bool cutNode) {

  constexpr bool PvNode = NT != NonPV;
  constexpr bool rootNode = NT == Root;

  Thread* thisThread = pos.this_thread();

  // Step 1. Upcoming repetition: a cycle the side to move can force is at
  // least a draw, which may already beat beta.
  if (   !rootNode
      && alpha < VALUE_DRAW
      && pos.halfmove_clock() >= 3
      && pos.has_game_cycle(ss->ply)) {
    alpha = draw_value(thisThread);
    if (alpha >= beta)
      return alpha;
  }

  // Step 2. At the horizon the quiescence search takes over.
  if (depth <= 0)
    return qsearch<PvNode ? PV : NonPV>(pos, ss, alpha, beta);

  assert(-VALUE_INFINITE <= alpha && alpha < beta && beta <= VALUE_INFINITE);
  assert(PvNode || (alpha == beta - 1));
  assert(!(PvNode && cutNode));

  Move pv[MAX_PLY + 1], capturesSearched[MAX_CAPTURES_SEARCHED], quietsSearched[MAX_QUIETS_SEARCHED];
  StateInfo st;
  TTEntry* tte;
  Key posKey;
  Move ttMove, move, excludedMove, bestMove;
  Depth extension, newDepth;
  Value bestValue, value, ttValue, eval, maxValue, probCutBeta;
  bool givesCheck, improving, priorCapture, singularQuietLMR;
  bool captureOrPromotion, doFullDepthSearch, moveCountPruning, ttCapture, likelyFailLow;
  Piece movedPiece;
  int moveCount, captureCount, quietCount;

  // Step 3. Initialise the node.
  Color us = pos.side_to_move();
  ss->inCheck = pos.checkers();
  priorCapture = pos.captured_piece();
  moveCount = captureCount = quietCount = ss->moveCount = 0;
  bestValue = -VALUE_INFINITE;
  maxValue = VALUE_INFINITE;
  bestMove = MOVE_NONE;

  // Step 4. The main thread watches the clock and the node budget.
  if (thisThread == Threads.main())
    static_cast<MainThread*>(thisThread)->check_time();

  // Step 5. The selective depth shown in the output.
  if (PvNode && thisThread->selDepth < ss->ply + 1)
    thisThread->selDepth = ss->ply + 1;

  if (!rootNode) {
    // Step 6. A stopped search, a draw or the deepest ply end the line here.
    if (   Threads.stop.load(std::memory_order_relaxed)
        || pos.is_draw(ss->ply)
        || ss->ply >= MAX_PLY)
      return (ss->ply >= MAX_PLY && !ss->inCheck) ? Eval::evaluate(pos)
                                                  : draw_value(thisThread);

    // Step 7. Mate-distance pruning: no line from here can beat a shorter
    // mate already found.
    alpha = std::max(mated_in(ss->ply), alpha);
    beta = std::min(mate_in(ss->ply + 1), beta);
    if (alpha >= beta)
      return alpha;
  }

  assert(0 <= ss->ply && ss->ply < MAX_PLY);

  // Step 8. Clear what the children must not inherit.
  (ss + 1)->wasPv = false;
  (ss + 1)->excludedMove = MOVE_NONE;
  (ss + 2)->killers[0] = (ss + 2)->killers[1] = MOVE_NONE;
  (ss + 2)->historyScore = 0;
  Square prevSq = to_sq((ss - 1)->currentMove);

  // Step 9. Transposition table. The singular-extension search of this node
  // with its best move excluded gets its own entry.
  excludedMove = ss->excludedMove;
  posKey = excludedMove == MOVE_NONE ? pos.hash_key()
                                     : pos.hash_key() ^ make_key(uint64_t(excludedMove));
  tte = TT.probe(posKey, ss->tableHit);
  ttValue = ss->tableHit ? value_from_table(tte->value(), ss->ply, pos.halfmove_clock()) : VALUE_NONE;
  ttMove =  rootNode ? thisThread->rootMoves[thisThread->pvIndex].pv[0]
          : ss->tableHit ? tte->move() : MOVE_NONE;
  if (!excludedMove)
    ss->wasPv = PvNode || (ss->tableHit && tte->is_pv());

  // Step 10. Low-ply history: the move that led to a principal-variation
  // node close to the root is remembered for the next search.
  if (   ss->wasPv
      && depth > LOW_PLY_MIN_DEPTH
      && ss->ply - 1 < EARLY_PLY_COUNT
      && !priorCapture
      && is_ok((ss - 1)->currentMove))
    thisThread->earlyPlyHistory[ss->ply - 1][from_to((ss - 1)->currentMove)].update(history_bonus(depth - LOW_PLY_BONUS_DEPTH));

  // Step 11. How often the table knows the positions: a high rate means
  // mostly re-searches, which are reduced less.
  thisThread->tableHitRate = update_table_hit_rate(thisThread->tableHitRate, ss->tableHit);

  // Step 12. Table cut-off at non-PV nodes, crediting or blaming the table
  // move for it.
  if (   !PvNode
      && ss->tableHit
      && tte->depth() >= depth
      && ttValue != VALUE_NONE
      && (tte->bound() & (ttValue >= beta ? BOUND_LOWER : BOUND_UPPER))) {

    if (ttMove) {
      if (ttValue >= beta) {
        if (!pos.capture_or_promotion(ttMove))
          update_quiet_stats(pos, ss, ttMove, history_bonus(depth), depth);

        // An early quiet move of the parent was refuted at once.
        if ((ss - 1)->moveCount <= 2 && !priorCapture)
          update_continuation_histories(ss - 1, pos.piece_on(prevSq), prevSq, -history_bonus(depth + 1));
      }
      else if (!pos.capture_or_promotion(ttMove)) {
        int penalty = -history_bonus(depth);
        thisThread->fromToHistory[us][from_to(ttMove)].update(penalty);
        update_continuation_histories(ss, pos.moved_piece(ttMove), to_sq(ttMove), penalty);
      }
    }

    // Near the fifty-move limit a stored result may no longer hold.
    if (pos.halfmove_clock() < TT_CUT_RULE50_LIMIT)
      return ttValue;
  }

  // Step 13. Tablebase probe, right after a capture or pawn move (so that the
  // fifty-move count cannot spoil the stored result) and without castling.
  if (!rootNode && Tablebases::Cardinality) {
    int piecesCount = popcount(pos.pieces());

    if (    piecesCount <= Tablebases::Cardinality
        && (piecesCount <  Tablebases::Cardinality || depth >= Tablebases::ProbeDepth)
        &&  pos.halfmove_clock() == 0
        && !pos.can_castle(ANY_CASTLING)) {

      Tablebases::ProbeState err;
      Tablebases::WDLScore wdl = Tablebases::wdl_probe(pos, &err);

      // A probe can take a while: the main thread looks at the clock next.
      if (thisThread == Threads.main())
        static_cast<MainThread*>(thisThread)->clockCheckCountdown = 0;

      if (err != Tablebases::PROBE_FAIL) {
        thisThread->count_tb_hit();

        int drawScore = Tablebases::UseRule50 ? 1 : 0;

        // A win is scored just below the mates, nearer wins higher.
        value =  wdl < -drawScore ? Value(ss->ply - VALUE_MATE_IN_MAX_PLY + 1)
               : wdl >  drawScore ? Value(VALUE_MATE_IN_MAX_PLY - 1 - ss->ply)
               :                    Value(2 * wdl * drawScore);

        Bound b =  wdl < -drawScore ? BOUND_UPPER
                 : wdl >  drawScore ? BOUND_LOWER : BOUND_EXACT;

        if (    b == BOUND_EXACT
            || (b == BOUND_LOWER ? value >= beta : value <= alpha)) {
          tte->save(posKey, value_to_table(value, ss->ply), ss->wasPv, b,
                    std::min(MAX_PLY - 1, depth + TB_STORE_DEPTH_BONUS), MOVE_NONE, VALUE_NONE);
          return value;
        }

        if (PvNode) {
          if (b == BOUND_LOWER) {
            bestValue = value;
            alpha = std::max(alpha, value);
          }
          else
            maxValue = value;
        }
      }
    }
  }

  // Step 14. Static evaluation, improved by the table value where its bound
  // allows. In check there is none, and no pruning before the moves.
  if (ss->inCheck) {
    ss->staticEval = eval = VALUE_NONE;
    improving = false;
    goto moves_loop;
  }
  else if (ss->tableHit) {
    ss->staticEval = eval = tte->eval();
    if (eval == VALUE_NONE)
      ss->staticEval = eval = Eval::evaluate(pos);

    if (eval == VALUE_DRAW)
      eval = draw_value(thisThread);

    // The stored search value is a better estimate when its bound allows.
    if (   ttValue != VALUE_NONE
        && (tte->bound() & (ttValue > eval ? BOUND_LOWER : BOUND_UPPER)))
      eval = ttValue;
  }
  else {
    // After a null move the evaluation is the parent's with the sign flipped.
    if ((ss - 1)->currentMove != MOVE_NULL)
      ss->staticEval = eval = Eval::evaluate(pos);
    else
      ss->staticEval = eval = -(ss - 1)->staticEval;

    tte->save(posKey, VALUE_NONE, ss->wasPv, BOUND_NONE, DEPTH_NONE, MOVE_NONE, eval);
  }

  // A quiet move that spoiled the evaluation for the mover is a poor one.
  if (is_ok((ss - 1)->currentMove) && !(ss - 1)->inCheck && !priorCapture) {
    int bonus = std::clamp(-EVAL_DIFF_HISTORY_SCALE * depth * int((ss - 1)->staticEval + ss->staticEval),
                           -EVAL_DIFF_HISTORY_LIMIT, EVAL_DIFF_HISTORY_LIMIT);
    thisThread->fromToHistory[~us][from_to((ss - 1)->currentMove)].update(bonus);
  }

  improving =  (ss - 2)->staticEval == VALUE_NONE
             ? ss->staticEval > (ss - 4)->staticEval || (ss - 4)->staticEval == VALUE_NONE
             : ss->staticEval > (ss - 2)->staticEval;

  if (rootNode)
    goto moves_loop;

  // Step 15. Futility pruning of the whole node: the evaluation is so far
  // above beta that a shallow search will not bring it below.
  if (   !PvNode
      && depth < FUTILITY_MAX_DEPTH
      && eval - FUTILITY_MARGIN * (depth - improving) >= beta
      && eval < VALUE_KNOWN_WIN)
    return eval;

  // Step 16. Null move: if passing still fails high, a real move will too.
  // Not with pawns alone, where passing would be the best move of a side in
  // zugzwang.
  if (   !PvNode
      && (ss - 1)->currentMove != MOVE_NULL
      && (ss - 1)->historyScore <= NULL_MOVE_MAX_PARENT_HISTORY
      && eval >= beta
      && eval >= ss->staticEval
      && ss->staticEval >= beta - null_move_margin(depth, improving, ss->wasPv)
      && !excludedMove
      && pos.non_pawn_material(us)
      && (ss->ply >= thisThread->nullVerifyPly || us != thisThread->nullVerifyColor)) {

    assert(eval - beta >= 0);

    Depth R = null_move_reduction(depth, int(eval - beta));

    ss->currentMove = MOVE_NULL;
    ss->followUpHistory = thisThread->sentinel_history();

    pos.do_null_move(st);
    Value nullValue = -search<NonPV>(pos, ss + 1, -beta, -beta + 1, depth - R, !cutNode);
    pos.undo_null_move();

    if (nullValue >= beta) {
      // A mate found after passing is not a proven mate.
      if (nullValue >= VALUE_TB_WIN_IN_MAX_PLY)
        nullValue = beta;

      if (thisThread->nullVerifyPly || (std::abs(beta) < VALUE_KNOWN_WIN && depth < NULL_MOVE_VERIFY_DEPTH))
        return nullValue;

      assert(!thisThread->nullVerifyPly);

      // Verify at high depths, with null moves off for this side for a while,
      // so that zugzwang positions are not cut.
      thisThread->nullVerifyPly = ss->ply + 3 * (depth - R) / 4;
      thisThread->nullVerifyColor = us;

      Value v = search<NonPV>(pos, ss, beta - 1, beta, depth - R, false);

      thisThread->nullVerifyPly = 0;

      if (v >= beta)
        return nullValue;
    }
  }

  // Step 17. ProbCut: a good capture whose reduced search beats beta by a
  // margin most likely refutes the parent's move.
  probCutBeta = beta + PROBCUT_MARGIN - PROBCUT_IMPROVING_MARGIN * improving;

  if (   !PvNode
      && depth > PROBCUT_MIN_DEPTH
      && std::abs(beta) < VALUE_TB_WIN_IN_MAX_PLY
      && !(   ss->tableHit
           && tte->depth() >= depth - PROBCUT_TT_DEPTH_SLACK
           && ttValue != VALUE_NONE
           && ttValue < probCutBeta)) {

    assert(probCutBeta < VALUE_INFINITE);

    MovePicker mp(pos, ttMove, probCutBeta - ss->staticEval, &thisThread->captureHistory);
    int probCutCount = 0;
    bool savedPv = ss->wasPv;
    ss->wasPv = false;

    while (probCutCount < 2 + 2 * cutNode && (move = mp.next_move()) != MOVE_NONE)
      if (move != excludedMove && pos.legal(move)) {
        assert(pos.capture_or_promotion(move));

        probCutCount++;

        ss->currentMove = move;
        ss->followUpHistory = &thisThread->followUpHistory[ss->inCheck][1][pos.moved_piece(move)][to_sq(move)];

        pos.do_move(move, st);

        // A quiescence search first: only if it holds is the deeper one run.
        value = -qsearch<NonPV>(pos, ss + 1, -probCutBeta, -probCutBeta + 1);

        if (value >= probCutBeta)
          value = -search<NonPV>(pos, ss + 1, -probCutBeta, -probCutBeta + 1,
                                 depth - PROBCUT_DEPTH_REDUCTION, !cutNode);

        pos.undo_move(move);

        // An interrupted search proves nothing and must not reach the table.
        if (Threads.stop.load(std::memory_order_relaxed))
          return VALUE_ZERO;

        if (value >= probCutBeta) {
          if (!(   ss->tableHit
                && tte->depth() >= depth - PROBCUT_TT_DEPTH_SLACK
                && ttValue != VALUE_NONE))
            tte->save(posKey, value_to_table(value, ss->ply), savedPv,
                      BOUND_LOWER, depth - PROBCUT_TT_DEPTH_SLACK, move, ss->staticEval);
          return value;
        }
      }

    ss->wasPv = savedPv;
  }

  // Step 18. Without a table move a PV node is searched shallower: it will
  // be searched again soon with the move this search finds.
  if (PvNode && depth >= PV_NO_TT_MOVE_MIN_DEPTH && !ttMove)
    depth -= PV_NO_TT_MOVE_REDUCTION;

moves_loop: // In check the search starts here

  // Step 19. The move loop's set-up, after a last cut in check: ProbCut
  // from the table alone, for a capture stored well above beta.
  ttCapture = ttMove && pos.capture_or_promotion(ttMove);

  if (   !PvNode
      && ss->inCheck
      && depth >= CHECK_PROBCUT_MIN_DEPTH
      && ttCapture
      && (tte->bound() & BOUND_LOWER)
      && tte->depth() >= depth - PROBCUT_TT_DEPTH_SLACK
      && ttValue >= beta + CHECK_PROBCUT_MARGIN
      && std::abs(ttValue) <= VALUE_KNOWN_WIN
      && std::abs(beta) <= VALUE_KNOWN_WIN)
    return beta + CHECK_PROBCUT_MARGIN;

  const PieceSquareHistory* contHist[] = { (ss - 1)->followUpHistory, (ss - 2)->followUpHistory,
                                           nullptr, (ss - 4)->followUpHistory,
                                           nullptr, (ss - 6)->followUpHistory };

  Move counterMove = thisThread->counterMoves[pos.piece_on(prevSq)][prevSq];

  MovePicker mp(pos, ttMove, depth, &thisThread->fromToHistory, &thisThread->earlyPlyHistory,
                &thisThread->captureHistory, contHist, counterMove, ss->killers, ss->ply);

  value = bestValue;
  singularQuietLMR = moveCountPruning = false;

  // The table says this node failed low at this depth before.
  likelyFailLow =    PvNode
                  && ttMove
                  && (tte->bound() & BOUND_UPPER)
                  && tte->depth() >= depth;

  // Step 20. The moves, best first as the picker sees them.
  while ((move = mp.next_move(moveCountPruning)) != MOVE_NONE) {

    assert(is_ok(move));

    // Step 20.1. Skip the excluded move and illegal moves.
    if (move == excludedMove)
      continue;

    // The root searches only the moves of the current line's group; they are
    // known to be legal.
    if (rootNode) {
      if (!std::count(thisThread->rootMoves.begin() + thisThread->pvIndex,
                      thisThread->rootMoves.begin() + thisThread->pvGroupEnd, move))
        continue;
    }
    else if (!pos.legal(move))
      continue;

    ss->moveCount = ++moveCount;

    if (   rootNode
        && thisThread == Threads.main()
        && !Threads.main()->style.minOutput
        && Threads.main()->root_output_due())
      sync_cout << "info depth " << depth
                << " currmove " << UCI::move(move, pos.is_chess960())
                << " currmovenumber " << moveCount + thisThread->pvIndex << sync_endl;

    if (PvNode)
      (ss + 1)->pv = nullptr;

    // Step 20.2. What the move is.
    extension = 0;
    captureOrPromotion = pos.capture_or_promotion(move);
    movedPiece = pos.moved_piece(move);
    givesCheck = pos.gives_check(move);
    newDepth = depth - 1;

    // Step 20.3. Pruning at shallow depth, once a move has been found that
    // avoids a proven loss. Quiet moves are cut by their number and by poor follow-up
    // statistics only away from the principal variation: a PV node's score
    // is what the engine reports, and there these rules cut the defences
    // that the first moves tried did not find. At ply 1 the statistics of
    // the move before the root are the sentinel table, so every quiet reply
    // with a poor follow-up entry would go; each line of the tactical mode
    // starts such a node with a full window and without a table move.
    if (   !rootNode
        && pos.non_pawn_material(us)
        && bestValue > VALUE_TB_LOSS_IN_MAX_PLY) {

      moveCountPruning = !PvNode && moveCount >= move_count_limit(improving, depth);

      int lmrDepth = newDepth - reduction(improving, depth, moveCount);

      if (captureOrPromotion || givesCheck) {
        if (   !givesCheck
            && lmrDepth < 1
            && thisThread->captureHistory[movedPiece][to_sq(move)][type_of(pos.piece_on(to_sq(move)))] < 0)
          continue;

        if (!pos.see_ge(move, Value(-SEE_CAPTURE_MARGIN * depth)))
          continue;
      }
      else {
        lmrDepth = std::max(lmrDepth, 0);

        // Poor as a follow-up of the last two moves.
        if (   !PvNode
            && lmrDepth < CONT_HISTORY_PRUNE_DEPTH
            && (*contHist[0])[movedPiece][to_sq(move)] < 0
            && (*contHist[1])[movedPiece][to_sq(move)] < 0)
          continue;

        // Futility pruning of a quiet move.
        if (   lmrDepth < QUIET_FUTILITY_DEPTH
            && !ss->inCheck
            && ss->staticEval + QUIET_FUTILITY_BASE + QUIET_FUTILITY_PER_DEPTH * lmrDepth <= alpha
            &&   (*contHist[0])[movedPiece][to_sq(move)]
               + (*contHist[1])[movedPiece][to_sq(move)]
               + (*contHist[3])[movedPiece][to_sq(move)]
               + (*contHist[5])[movedPiece][to_sq(move)] / 3 < QUIET_FUTILITY_HISTORY)
          continue;

        // A quiet move that loses too much material on its square.
        if (!pos.see_ge(move, Value(-see_quiet_margin(lmrDepth))))
          continue;
      }
    }

    // Step 20.4. Extensions. Singular: when every other move fails well
    // below the table value, the table move is searched deeper.
    if (   !rootNode
        && depth >= SINGULAR_MIN_DEPTH
        && move == ttMove
        && !excludedMove
        && std::abs(ttValue) < VALUE_KNOWN_WIN
        && (tte->bound() & BOUND_LOWER)
        && tte->depth() >= depth - SINGULAR_TT_DEPTH_SLACK) {

      Value singularBeta = ttValue - 2 * depth;
      Depth singularDepth = (depth - 1) / 2;

      ss->excludedMove = move;
      value = search<NonPV>(pos, ss, singularBeta - 1, singularBeta, singularDepth, cutNode);
      ss->excludedMove = MOVE_NONE;

      if (value < singularBeta) {
        extension = 1;
        singularQuietLMR = !ttCapture;
        if (!PvNode && value < singularBeta - SINGULAR_DOUBLE_MARGIN)
          extension = 2;
      }

      // Several moves beat beta: the node fails high without searching the
      // table move again (multi-cut).
      else if (singularBeta >= beta)
        return singularBeta;

      else if (ttValue >= beta) {
        ss->excludedMove = move;
        value = search<NonPV>(pos, ss, beta - 1, beta, (depth + 3) / 2, cutNode);
        ss->excludedMove = MOVE_NONE;

        if (value >= beta)
          return beta;
      }
    }

    // A check, away from an even position.
    else if (   givesCheck
             && depth > CHECK_EXTENSION_MIN_DEPTH
             && std::abs(ss->staticEval) > CHECK_EXTENSION_MIN_EVAL)
      extension = 1;

    newDepth += extension;

    // Step 20.5. Make the move.
    ss->currentMove = move;
    ss->followUpHistory = &thisThread->followUpHistory[ss->inCheck][captureOrPromotion][movedPiece][to_sq(move)];

    prefetch(TT.first_entry(pos.key_after(move)));
    pos.do_move(move, st, givesCheck);

    // Step 20.6. Late-move reduction: late moves are searched shallower with
    // a null window first, and again at full depth only if they beat alpha.
    if (    depth >= LMR_MIN_DEPTH
        &&  moveCount > 1 + 2 * rootNode
        && (  !captureOrPromotion
            || (!rootNode && cutNode && (ss - 1)->moveCount > 1)
            || !ss->wasPv)
        && (!PvNode || ss->ply > 1 || thisThread->id() % 4 != 3)) {

      Depth r = reduction(improving, depth, moveCount);

      // Searches that find most positions in the table are mostly re-searches.
      if (thisThread->tableHitRate > TABLE_HIT_RATE_HIGH)
        r--;

      if (ss->wasPv && !likelyFailLow)
        r -= 2;

      // Reduce more while the best move is stable.
      if (   (!PvNode || rootNode)
          && thisThread->rootDepth > LMR_STABLE_ROOT_DEPTH
          && thisThread->bestMoveChanges <= LMR_STABLE_MOVE_CHANGES)
        r++;

      if (!rootNode && (ss - 1)->moveCount > LMR_PARENT_LATE_MOVE)
        r--;

      if (singularQuietLMR)
        r--;

      if (!PvNode && cutNode)
        r += captureOrPromotion ? 1 : 2;

      if (!captureOrPromotion) {
        // With a capture as the table move, quiet moves are less likely best.
        if (ttCapture)
          r++;

        ss->historyScore =  thisThread->fromToHistory[us][from_to(move)]
                          + (*contHist[0])[movedPiece][to_sq(move)]
                          + (*contHist[1])[movedPiece][to_sq(move)]
                          + (*contHist[3])[movedPiece][to_sq(move)]
                          - LMR_HISTORY_OFFSET;

        if (!ss->inCheck)
          r -= ss->historyScore / LMR_HISTORY_DIVISOR;
      }

      int deeper = r < -1 && moveCount <= LMR_DEEPER_MAX_MOVE;
      Depth d = newDepth - r < 1 ? 1 : std::min(newDepth - r, newDepth + deeper);

      value = -search<NonPV>(pos, ss + 1, -(alpha + 1), -alpha, d, true);

      doFullDepthSearch = value > alpha && d < newDepth;

      if (doFullDepthSearch) {
        value = -search<NonPV>(pos, ss + 1, -(alpha + 1), -alpha, newDepth, !cutNode);

        if (!captureOrPromotion) {
          int bonus = value > alpha ?  history_bonus(newDepth)
                                    : -history_bonus(newDepth);
          update_continuation_histories(ss, movedPiece, to_sq(move), bonus);
        }
      }
    }
    else if (!PvNode || moveCount > 1)
      value = -search<NonPV>(pos, ss + 1, -(alpha + 1), -alpha, newDepth, !cutNode);

    // Step 20.7. At PV nodes the first move, and any move that beat alpha
    // with a null window, is searched with the full window.
    if (PvNode && (moveCount == 1 || (value > alpha && (rootNode || value < beta)))) {
      (ss + 1)->pv = pv;
      (ss + 1)->pv[0] = MOVE_NONE;

      value = -search<PV>(pos, ss + 1, -beta, -alpha, rootNode ? std::min(newDepth, depth) : newDepth, false);
    }

    // Step 20.8. Undo the move. An interrupted search returns at once; its
    // values are not used.
    pos.undo_move(move);

    assert(value > -VALUE_INFINITE && value < VALUE_INFINITE);

    if (Threads.stop.load(std::memory_order_relaxed))
      return VALUE_ZERO;

    // Step 20.9. The root keeps every move's score and line; the best move
    // and the window move on.
    if (rootNode) {
      RootMove& rm = *std::find(thisThread->rootMoves.begin(), thisThread->rootMoves.end(), move);

      if (moveCount == 1 || value > alpha) {
        rm.score = value;
        rm.selDepth = thisThread->selDepth;
        rm.pv.resize(1);

        assert((ss + 1)->pv);

        for (Move* m = (ss + 1)->pv; *m != MOVE_NONE; ++m)
          rm.pv.push_back(*m);

        // How often the best move changes decides how much time to spend.
        if (moveCount > 1)
          ++thisThread->bestMoveChanges;
      }
      else
        // Sorts below the moves with a score; the stable sort keeps the
        // earlier order among them.
        rm.score = -VALUE_INFINITE;
    }

    if (value > bestValue) {
      bestValue = value;

      if (value > alpha) {
        bestMove = move;

        if (PvNode)
          update_pv(ss->pv, move, (ss + 1)->pv);

        if (PvNode && value < beta)
          alpha = value;
        else {
          assert(value >= beta);
          break;
        }
      }
    }

    // Step 20.10. Remember the moves that were not best, for their malus.
    if (move != bestMove) {
      if (captureOrPromotion && captureCount < MAX_CAPTURES_SEARCHED)
        capturesSearched[captureCount++] = move;

      else if (!captureOrPromotion && quietCount < MAX_QUIETS_SEARCHED)
        quietsSearched[quietCount++] = move;
    }
  }

  assert(moveCount || !ss->inCheck || excludedMove || !MoveList<LEGAL>(pos).size());

  // Step 21. Mate or stalemate, the statistics of the result, and the table.
  if (!moveCount)
    bestValue =  excludedMove ? alpha
               : ss->inCheck  ? mated_in(ss->ply)
                              : VALUE_DRAW;

  else if (bestMove)
    update_all_stats(pos, ss, bestMove, bestValue, beta, prevSq,
                     quietsSearched, quietCount, capturesSearched, captureCount, depth);

  // Every move failed low: the parent's quiet move was a good one.
  else if ((depth >= 3 || PvNode) && !priorCapture)
    update_continuation_histories(ss - 1, pos.piece_on(prevSq), prevSq, history_bonus(depth));

  if (PvNode)
    bestValue = std::min(bestValue, maxValue);

  // A node that failed low stays marked as a former PV node when its parent
  // was one; a node that failed high keeps the mark only when its best child
  // had it.
  if (bestValue <= alpha)
    ss->wasPv = ss->wasPv || ((ss - 1)->wasPv && depth > 3);
  else if (depth > 3)
    ss->wasPv = ss->wasPv && (ss + 1)->wasPv;

  // Only the first line of the root is stored: the others exclude the best moves.
  if (!excludedMove && !(rootNode && thisThread->pvIndex))
    tte->save(posKey, value_to_table(bestValue, ss->ply), ss->wasPv,
              bestValue >= beta ? BOUND_LOWER :
              PvNode && bestMove ? BOUND_EXACT : BOUND_UPPER,
              depth, bestMove, ss->staticEval);

  assert(bestValue > -VALUE_INFINITE && bestValue < VALUE_INFINITE);

  return bestValue;
}


// Quiescence search: captures (and at its first ply quiet checks, or all
// evasions when in check) until the position is quiet.
template<NodeType NT>
Value qsearch(Position& pos, Stack* ss, Value alpha, Value beta, Depth depth) {

  static_assert(NT != Root, "The root is never a quiescence node");
  constexpr bool PvNode = NT == PV;

  assert(alpha >= -VALUE_INFINITE && alpha < beta && beta <= VALUE_INFINITE);
  assert(PvNode || (alpha == beta - 1));
  assert(depth <= 0);

  Move pv[MAX_PLY + 1];
  StateInfo st;
  TTEntry* tte;
  Key posKey;
  Move ttMove, move, bestMove;
  Depth ttDepth;
  Value bestValue, value, ttValue, futilityValue, futilityBase, oldAlpha = alpha;
  bool pvHit, givesCheck, captureOrPromotion;
  int moveCount;

  // Step 1. A fresh line for the children of a PV node.
  if (PvNode) {
    (ss + 1)->pv = pv;
    ss->pv[0] = MOVE_NONE;
  }

  // Step 2. Initialise the node.
  Thread* thisThread = pos.this_thread();
  bestMove = MOVE_NONE;
  ss->inCheck = pos.checkers();
  moveCount = 0;

  // Step 3. A draw or the deepest ply end the line here.
  if (pos.is_draw(ss->ply) || ss->ply >= MAX_PLY)
    return (ss->ply >= MAX_PLY && !ss->inCheck) ? Eval::evaluate(pos) : VALUE_DRAW;

  assert(0 <= ss->ply && ss->ply < MAX_PLY);

  // Step 4. Entries stored with quiet checks are worth more than those without.
  ttDepth = ss->inCheck || depth >= DEPTH_QS_CHECKS ? DEPTH_QS_CHECKS
                                                    : DEPTH_QS_NO_CHECKS;

  // Step 5. Transposition table.
  posKey = pos.hash_key();
  tte = TT.probe(posKey, ss->tableHit);
  ttValue = ss->tableHit ? value_from_table(tte->value(), ss->ply, pos.halfmove_clock()) : VALUE_NONE;
  ttMove = ss->tableHit ? tte->move() : MOVE_NONE;
  pvHit = ss->tableHit && tte->is_pv();

  // Step 6. Table cut-off at non-PV nodes.
  if (   !PvNode
      && ss->tableHit
      && tte->depth() >= ttDepth
      && ttValue != VALUE_NONE
      && (tte->bound() & (ttValue >= beta ? BOUND_LOWER : BOUND_UPPER)))
    return ttValue;

  // Step 7. Stand pat: the side to move may decline every capture.
  if (ss->inCheck) {
    ss->staticEval = VALUE_NONE;
    bestValue = futilityBase = -VALUE_INFINITE;
  }
  else {
    if (ss->tableHit) {
      if ((ss->staticEval = bestValue = tte->eval()) == VALUE_NONE)
        ss->staticEval = bestValue = Eval::evaluate(pos);

      if (   ttValue != VALUE_NONE
          && (tte->bound() & (ttValue > bestValue ? BOUND_LOWER : BOUND_UPPER)))
        bestValue = ttValue;
    }
    else
      ss->staticEval = bestValue =
        (ss - 1)->currentMove != MOVE_NULL ? Eval::evaluate(pos)
                                           : -(ss - 1)->staticEval;

    if (bestValue >= beta) {
      if (!ss->tableHit)
        tte->save(posKey, value_to_table(bestValue, ss->ply), false, BOUND_LOWER,
                  DEPTH_NONE, MOVE_NONE, ss->staticEval);

      return bestValue;
    }

    if (PvNode && bestValue > alpha)
      alpha = bestValue;

    futilityBase = bestValue + QS_FUTILITY_MARGIN;
  }

  const PieceSquareHistory* contHist[] = { (ss - 1)->followUpHistory, (ss - 2)->followUpHistory,
                                           nullptr, (ss - 4)->followUpHistory,
                                           nullptr, (ss - 6)->followUpHistory };

  // Step 8. Captures (with quiet checks at the first ply, all evasions in
  // check), then recaptures only from the deeper plies on.
  MovePicker mp(pos, ttMove, depth, &thisThread->fromToHistory, &thisThread->captureHistory,
                contHist, to_sq((ss - 1)->currentMove));

  // Step 9. The moves.
  while ((move = mp.next_move()) != MOVE_NONE) {
    assert(is_ok(move));

    // Step 9.1. What the move is.
    givesCheck = pos.gives_check(move);
    captureOrPromotion = pos.capture_or_promotion(move);

    moveCount++;

    // Step 9.2. Futility pruning: captures that cannot lift the score to alpha.
    if (   bestValue > VALUE_TB_LOSS_IN_MAX_PLY
        && !givesCheck
        && futilityBase > -VALUE_KNOWN_WIN
        && type_of(move) != PROMOTION) {

      if (moveCount > QS_FUTILITY_MAX_MOVES)
        continue;

      futilityValue = futilityBase + PieceValue[EG][pos.piece_on(to_sq(move))];

      if (futilityValue <= alpha) {
        bestValue = std::max(bestValue, futilityValue);
        continue;
      }

      if (futilityBase <= alpha && !pos.see_ge(move, VALUE_ZERO + 1)) {
        bestValue = std::max(bestValue, futilityBase);
        continue;
      }
    }

    // Step 9.3. Moves that lose material, once a loss is no longer forced.
    if (bestValue > VALUE_TB_LOSS_IN_MAX_PLY && !pos.see_ge(move))
      continue;

    // Step 9.4. Illegal moves do not count.
    if (!pos.legal(move)) {
      moveCount--;
      continue;
    }

    ss->currentMove = move;
    ss->followUpHistory = &thisThread->followUpHistory[ss->inCheck][captureOrPromotion][pos.moved_piece(move)][to_sq(move)];

    // Step 9.5. Quiet checks and evasions that are poor follow-ups of the
    // last two moves.
    if (   !captureOrPromotion
        && bestValue > VALUE_TB_LOSS_IN_MAX_PLY
        && (*contHist[0])[pos.moved_piece(move)][to_sq(move)] < 0
        && (*contHist[1])[pos.moved_piece(move)][to_sq(move)] < 0)
      continue;

    // Step 9.6. Search the move.
    prefetch(TT.first_entry(pos.key_after(move)));
    pos.do_move(move, st, givesCheck);
    value = -qsearch<NT>(pos, ss + 1, -beta, -alpha, depth - 1);
    pos.undo_move(move);

    assert(value > -VALUE_INFINITE && value < VALUE_INFINITE);

    // Step 9.7. A new best move, and a cut-off once it reaches beta.
    if (value > bestValue) {
      bestValue = value;

      if (value > alpha) {
        bestMove = move;

        if (PvNode)
          update_pv(ss->pv, move, (ss + 1)->pv);

        if (PvNode && value < beta)
          alpha = value;
        else
          break; // Fail high
      }
    }
  }

  // Step 10. In check with no move searched: every evasion was illegal, so it is mate
  // (quiet evasions are never pruned before one move has been searched).
  if (ss->inCheck && bestValue == -VALUE_INFINITE)
    bestValue = mated_in(ss->ply);

  // Step 11. Store the result.
  tte->save(posKey, value_to_table(bestValue, ss->ply), pvHit,
            bestValue >= beta ? BOUND_LOWER :
            PvNode && bestValue > oldAlpha ? BOUND_EXACT : BOUND_UPPER,
            ttDepth, bestMove, ss->staticEval);

  assert(bestValue > -VALUE_INFINITE && bestValue < VALUE_INFINITE);

  return bestValue;
}


void update_pv(Move* pv, Move move, const Move* childPv) {
  for (*pv++ = move; childPv && *childPv != MOVE_NONE; )
    *pv++ = *childPv++;
  *pv = MOVE_NONE;
}


// Adds a bonus to the follow-up tables of the moves 1, 2, 4 and 6 plies
// back (only 1 and 2 when in check) for the move of piece pc to square to.
void update_continuation_histories(Stack* ss, Piece pc, Square to, int bonus) {
  for (int i : { 1, 2, 4, 6 }) {
    if (ss->inCheck && i > 2)
      break;
    if (is_ok((ss - i)->currentMove))
      (*(ss - i)->followUpHistory)[pc][to].update(bonus);
  }
}


void update_quiet_stats(const Position& pos, Stack* ss, Move move, int bonus, int depth) {

  if (ss->killers[0] != move) {
    ss->killers[1] = ss->killers[0];
    ss->killers[0] = move;
  }

  Color us = pos.side_to_move();
  Thread* thisThread = pos.this_thread();
  thisThread->fromToHistory[us][from_to(move)].update(bonus);
  update_continuation_histories(ss, pos.moved_piece(move), to_sq(move), bonus);

  // Moving the piece straight back is then likely a poor idea.
  if (type_of(pos.moved_piece(move)) != PAWN)
    thisThread->fromToHistory[us][from_to(reverse_move(move))].update(-bonus);

  if (is_ok((ss - 1)->currentMove)) {
    Square prevSq = to_sq((ss - 1)->currentMove);
    thisThread->counterMoves[pos.piece_on(prevSq)][prevSq] = move;
  }

  if (depth > LOW_PLY_QUIET_MIN_DEPTH && ss->ply < EARLY_PLY_COUNT)
    thisThread->earlyPlyHistory[ss->ply][from_to(move)].update(history_bonus(depth - LOW_PLY_QUIET_BONUS_DEPTH));
}


void update_all_stats(const Position& pos, Stack* ss, Move bestMove, Value bestValue, Value beta,
                      Square prevSq, Move* quietsSearched, int quietCount,
                      Move* capturesSearched, int captureCount, Depth depth) {

  Color us = pos.side_to_move();
  Thread* thisThread = pos.this_thread();
  CaptureHistoryTable& captureHistory = thisThread->captureHistory;
  Piece movedPiece = pos.moved_piece(bestMove);
  PieceType captured = type_of(pos.piece_on(to_sq(bestMove)));

  int bonus1 = history_bonus(depth + 1);
  int bonus2 = bestValue > beta + CLEAR_CUT_MARGIN ? bonus1
                                     : std::min(bonus1, history_bonus(depth));

  if (!pos.capture_or_promotion(bestMove)) {
    update_quiet_stats(pos, ss, bestMove, bonus2, depth);

    for (int i = 0; i < quietCount; ++i) {
      thisThread->fromToHistory[us][from_to(quietsSearched[i])].update(-bonus2);
      update_continuation_histories(ss, pos.moved_piece(quietsSearched[i]), to_sq(quietsSearched[i]), -bonus2);
    }
  }
  else
    captureHistory[movedPiece][to_sq(bestMove)][captured].update(bonus1);

  // The parent's early or killer move was refuted.
  if (   ((ss - 1)->moveCount == 1 + (ss - 1)->tableHit || ((ss - 1)->currentMove == (ss - 1)->killers[0]))
      && !pos.captured_piece())
    update_continuation_histories(ss - 1, pos.piece_on(prevSq), prevSq, -bonus1);

  for (int i = 0; i < captureCount; ++i) {
    movedPiece = pos.moved_piece(capturesSearched[i]);
    captured = type_of(pos.piece_on(to_sq(capturesSearched[i])));
    captureHistory[movedPiece][to_sq(capturesSearched[i])][captured].update(-bonus1);
  }
}

} // namespace


// Whether the root's progress lines (currmove, fail-high and fail-low lines)
// are due: only past a short delay, so that quick searches print none. A
// small search visits hundreds of root moves, so the clock is read at most
// once every ROOT_CLOCK_NODES nodes of the main thread; once due, always due.
bool MainThread::root_output_due() {
  const uint64_t searched = nodes.load(std::memory_order_relaxed);
  if (!rootOutputDue && searched >= rootClockNodes) {
    rootOutputDue = Time.elapsed() > ROOT_OUTPUT_DELAY;
    rootClockNodes = searched + ROOT_CLOCK_NODES;
  }
  return rootOutputDue;
}

// Stops the search on the clock or the node budget, and prints the progress
// lines of the minimal-output mode. Called at every node of the main thread,
// it does real work only every so many calls: under a node budget a fixed
// count (at most 1024), so that node-limited searches repeat exactly;
// otherwise a count that follows the clock, halved whenever a millisecond or
// more passed since the last check and doubled (up to 1024) when less did,
// so that a slow build or a thread that gets little of a loaded machine
// still looks at the clock about every millisecond.
void MainThread::check_time() {
  if (--clockCheckCountdown > 0)
    return;

  static int callsPerCheck = 1024;
  static TimePoint lastCheck = now();

  if (!Limits.nodes) {
    const TimePoint checkTime = now();
    if (checkTime - lastCheck >= 1)
      callsPerCheck = std::max(callsPerCheck / 2, 16);
    else
      callsPerCheck = std::min(callsPerCheck * 2, 1024);
    lastCheck = checkTime;
  }

  clockCheckCountdown = Limits.nodes ? int(std::min<int64_t>(1024, Limits.nodes / 1024)) : callsPerCheck;

  // A bare node budget never reads the clock: with budgets of a few
  // thousand nodes, as the data generator uses, the reads were a few
  // per cent of the search.
  const bool clockMatters =
      !Limits.nodes || Limits.use_time_management() || Limits.movetime || style.minOutput;

  static TimePoint lastInfoTime = now();

  // Read only where a time limit or the timed lines below use it.
  const TimePoint elapsed = clockMatters ? Time.elapsed() : 0;
  const TimePoint tick = Limits.startTime + elapsed;

  if (clockMatters && style.minOutput) {
    if (elapsed > 500) {
      TimePoint interval = elapsed <= 120050 ? 10000 : elapsed <= 600100 ? 60000 : 300000;
      if (tick - lastInfoTime >= interval) {
        lastInfoTime = tick;
        if (elapsed <= 120050)
          sync_cout << "\ninfo " << elapsed / 1000 << " seconds" << sync_endl;
        else
          sync_cout << "\ninfo " << elapsed / 60000 << " minutes" << sync_endl;
        sync_cout << UCI::pv(rootPos, completedDepth, -VALUE_INFINITE, VALUE_INFINITE) << sync_endl;
      }
    }
  }
  else if (clockMatters && tick - lastInfoTime >= 1000)
    lastInfoTime = tick;

  // A ponder search never stops by itself, and no search stops before its
  // first iteration has given a searched move; until then the limits are
  // checked at every node, so that an exhausted budget stops the search
  // right after that iteration.
  if (!completedDepth)
    clockCheckCountdown = 1;

  if (ponder || !completedDepth)
    return;

  if (   (Limits.use_time_management() && (elapsed > Time.maximum() - 10 || stopAfterPonderhit))
      || (Limits.movetime && elapsed >= Limits.movetime)
      || (Limits.nodes && Threads.nodes_searched() >= uint64_t(Limits.nodes)))
    Threads.stop = true;
}


// Completes a one-move principal variation with the reply the table holds,
// so that there is a move to ponder on.
bool RootMove::extract_ponder_from_tt(Position& pos) {

  StateInfo st;
  bool ttHit;

  assert(pv.size() == 1);

  if (pv[0] == MOVE_NONE)
    return false;

  pos.do_move(pv[0], st);
  TTEntry* tte = TT.probe(pos.hash_key(), ttHit);

  if (ttHit) {
    Move m = tte->move(); // Local copy: another thread may write the entry
    if (MoveList<LEGAL>(pos).contains(m))
      pv.push_back(m);
  }

  pos.undo_move(pv[0]);
  return pv.size() > 1;
}

} // namespace Zelkor

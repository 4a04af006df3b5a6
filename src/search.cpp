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
bool minOutput;
int tactical;
int tactical_depth;
bool variety;
bool variety_flag;
double variety_factor = 0.0;
bool adaptive;
bool adaptive_flag;
int benchKnps;
bool variety_lines;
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

// The playing-style settings of the coming search, shared by all threads:
// written here, by the main thread, before the other threads start.
void set_style(const Position& root) {
  size_t multiPV = adaptive ? 2 : size_t(Options["MultiPV"]);

  if (multiPV == 1) {
    tactical = int(Options["Tactical"]);
    tactical_depth = int(Options["Tactical_Depth"]);
  }
  else
    tactical = 0;

  variety = adaptive || bool(Options["Variety"]);

  // The three opening lines follow the flag of the previous search; the
  // flag for this root counts from the second iteration on.
  variety_lines = variety && !variety_flag;
  if (variety_lines)
    variety_factor = 1.0;

  // Variety and adaptive play are for the opening: they end once the root
  // has 24 pieces or fewer.
  variety_flag = adaptive_flag = !(variety && popcount(root.pieces()) > 24);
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
bool play_book_move(Position& pos, const RootMoves& rootMoves) {

  if (Limits.infinite || Limits.mate)
    return false;

  PolyBook* const books[] = { &polybook1, &polybook2, &polybook3, &polybook4 };
  const char* const useBook[] = { "Use_Book_1", "Use_Book_2", "Use_Book_3", "Use_Book_4" };
  Move bookMove = MOVE_NONE;

  for (int n = 0; n < 4 && bookMove == MOVE_NONE; ++n)
    if (bool(Options[useBook[n]]))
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

  minOutput = bool(Options["Minimal_Output"]);

  Color us = rootPos.side_to_move();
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
  else if (!(bookMove = play_book_move(rootPos, rootMoves))) {
    set_style(rootPos);
    levelled = apply_strength_settings(this);
    Threads.start_searching(); // start the helper threads
    Thread::search();          // and our own share of the search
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

  if (   int(Options["MultiPV"]) == 1
      && !Limits.depth
      && int(Options["Skill Level"]) > 39
      && !bool(Options["UCI_LimitStrength"])
      && !levelled
      && rootMoves[0].pv[0] != MOVE_NONE)
    bestThread = Threads.get_best_thread();

  bestPreviousScore = bestThread->rootMoves[0].score;

  // Another thread's result has not been printed yet.
  if (bestThread != this || int(Options["Skill Level"]) <= 39)
    sync_cout << UCI::pv(bestThread->rootPos, bestThread->completedDepth, -VALUE_INFINITE, VALUE_INFINITE)
              << sync_endl;

  // Adaptive play gives away a little in the opening: with a score from
  // about equal to clearly better it plays the second-best line.
  adaptive = bool(Options["Adaptive_Play"]);
  Value s = bestPreviousScore;

  if (adaptive && !adaptive_flag && s >= -97 && s <= 783) {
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


// Iterative deepening: searches the root position to increasing depths,
// each iteration with aspiration windows around the previous scores, one
// principal variation after the other. Every thread runs this; the main thread
// also decides when to stop.
void Thread::search() {

  // The seven entries before the root let the search read (ss - 7) ... (ss - 1)
  // at the root; the two after the last ply are written by nodes at MAX_PLY - 1.
  Stack stack[MAX_PLY + 10] = {}, *ss = stack + 7;
  Move pv[MAX_PLY + 1];
  Value bestValue, alpha, beta, delta;
  Move lastBestMove = MOVE_NONE;
  Depth lastBestMoveDepth = 0;
  MainThread* mainThread = (this == Threads.main() ? Threads.main() : nullptr);
  double timeReduction = 1, totBestMoveChanges = 0;
  Color us = rootPos.side_to_move();
  int iterIdx = 0, searchAgainCounter = 0;

  for (int i = 7; i > 0; --i)
    (ss - i)->followUpHistory = sentinel_history();

  for (int i = 0; i <= MAX_PLY + 2; ++i)
    (ss + i)->ply = i;

  ss->pv = pv;
  pv[0] = MOVE_NONE;

  bestValue = delta = alpha = -VALUE_INFINITE;
  beta = VALUE_INFINITE;

  if (mainThread) {
    Value v = mainThread->bestPreviousScore == VALUE_INFINITE ? VALUE_ZERO
                                                              : mainThread->bestPreviousScore;
    std::fill(std::begin(mainThread->recentScores), std::end(mainThread->recentScores), v);
  }

  // The early-ply statistics of the previous search are two plies out of date.
  std::copy(earlyPlyHistory.begin() + 2, earlyPlyHistory.end(), earlyPlyHistory.begin());
  fill_history(earlyPlyHistory[2], 0);
  fill_history(earlyPlyHistory[3], 0);

  // Line count: the "MultiPV" lines, two for adaptive play, 2^tactical lines
  // in the tactical mode up to its depth, three while variety mode is still
  // in the opening.
  // The style settings were written by the main thread before this search.
  size_t multiPV = adaptive ? 2 : size_t(Options["MultiPV"]);

  if (tactical && !variety)
    multiPV = size_t(1) << tactical;

  if (variety_lines)
    multiPV = 3;

  // A skill level below 40 is played as set; otherwise a limited strength
  // with variety or adaptive play derives one from the Elo. The fractional
  // part of the level is rounded at random.
  double level = 40.0;
  if (int(Options["Skill Level"]) < 40)
    level = int(Options["Skill Level"]);
  else if (bool(Options["UCI_LimitStrength"]) && (variety || adaptive))
    level = std::clamp(std::pow((variety_factor * 768 + int(Options["UCI_Elo"]) - 1195) / 55, 1.075),
                       0.0, 40.0);
  PRNG levelRng{uint64_t(now())};
  Skill skill(level, levelRng.rand<uint32_t>() % 1024);

  tableHitRate = 2097152;

  // The lowest levels push the scores of the main thread's best lines at
  // random before choosing among them.
  const int levelSpread = mainThread ? Levels::rootSpread : 0;
  PRNG spreadRng{uint64_t(now()) | 1};
  Move levelPick = MOVE_NONE;

  // A weakened engine needs several lines to choose a weaker move from.
  if (skill.enabled() && multiPV < 5)
    multiPV = 4;
  if (levelSpread && multiPV < Levels::SPREAD_LINES)
    multiPV = Levels::SPREAD_LINES;
  multiPV = std::min(multiPV, rootMoves.size());

  // Contempt in internal units, optionally limited to one side in analysis.
  int ct = int(Options["Contempt"]) * PawnValueEg / 100;
  if (Limits.infinite || bool(Options["UCI_AnalyseMode"]))
    ct =  Options["Analysis Contempt"] == "Off"  ? 0
        : Options["Analysis Contempt"] == "Both" ? ct
        : Options["Analysis Contempt"] == "White" && us == BLACK ? -ct
        : Options["Analysis Contempt"] == "Black" && us == WHITE ? -ct
        : ct;

  if (noContempt)
    ct = 0;
  contempt = (us == WHITE ?  make_score(ct, ct / 2)
                          : -make_score(ct, ct / 2));

  while (   ++rootDepth < MAX_PLY
         && !Threads.stop
         && !(mainThread && Limits.depth && rootDepth > Limits.depth)) {

    for (RootMove& rm : rootMoves)
      rm.previousScore = rm.score;

    size_t pvFirst = 0;
    pvGroupEnd = 0;

    if (!Threads.increaseDepth)
      searchAgainCounter++;

    // The tactical lines end at their depth, the variety lines once the
    // opening is over.
    if (   (tactical && rootDepth > tactical_depth)
        || (variety && (rootDepth == 1 ? !variety_lines : variety_flag)))
      multiPV = 1;

    for (pvIndex = 0; pvIndex < multiPV && !Threads.stop; ++pvIndex) {

      // Root moves come grouped by tablebase rank; each line searches its group.
      if (pvIndex == pvGroupEnd) {
        pvFirst = pvGroupEnd;
        for (pvGroupEnd++; pvGroupEnd < rootMoves.size(); pvGroupEnd++)
          if (rootMoves[pvGroupEnd].tbRank != rootMoves[pvFirst].tbRank)
            break;
      }

      selDepth = 0;

      if (rootDepth >= 4) {
        Value prev = rootMoves[pvIndex].previousScore;
        delta = aspiration_delta(prev);
        alpha = std::max(prev - delta, -VALUE_INFINITE);
        beta  = std::min(prev + delta,  VALUE_INFINITE);

        int dct = noContempt ? 0 : dynamic_contempt(ct, prev);
        contempt = (us == WHITE ?  make_score(dct, dct / 2)
                                : -make_score(dct, dct / 2));
      }

      int failedHighCnt = 0;
      while (true) {
        Depth adjustedDepth = std::max(1, rootDepth - failedHighCnt - searchAgainCounter);
        bestValue = Zelkor::search<Root>(rootPos, ss, alpha, beta, adjustedDepth, false);

        // Moves not searched to a score in this iteration keep -VALUE_INFINITE
        // and sink; the stable sort keeps the order of the earlier iteration
        // among them.
        std::stable_sort(rootMoves.begin() + pvIndex, rootMoves.begin() + pvGroupEnd);

        if (Threads.stop)
          break;

        if (   mainThread
            && multiPV == 1
            && !minOutput
            && (bestValue <= alpha || bestValue >= beta)
            && Time.elapsed() > 3000)
          sync_cout << UCI::pv(rootPos, rootDepth, alpha, beta) << sync_endl;

        if (bestValue <= alpha) {
          beta = (alpha + beta) / 2;
          alpha = std::max(bestValue - delta, -VALUE_INFINITE);

          failedHighCnt = 0;
          if (mainThread)
            mainThread->stopAfterPonderhit = false;
        }
        else if (bestValue >= beta) {
          beta = std::min(bestValue + delta, VALUE_INFINITE);
          ++failedHighCnt;
        }
        else
          break;

        delta += delta / 4 + 5;

        assert(alpha >= -VALUE_INFINITE && beta <= VALUE_INFINITE);
      }

      std::stable_sort(rootMoves.begin() + pvFirst, rootMoves.begin() + pvIndex + 1);

      if (mainThread && (Threads.stop || pvIndex + 1 == multiPV || Time.elapsed() > 3000))
        sync_cout << UCI::pv(rootPos, rootDepth, alpha, beta) << sync_endl;
    }

    if (!Threads.stop)
      completedDepth = rootDepth;

    if (rootMoves[0].pv[0] != lastBestMove) {
      lastBestMove = rootMoves[0].pv[0];
      lastBestMoveDepth = rootDepth;
    }

    if (   Limits.mate
        && bestValue >= VALUE_MATE_IN_MAX_PLY
        && VALUE_MATE - bestValue <= 2 * int64_t(Limits.mate))
      Threads.stop = true;

    if (!mainThread)
      continue;

    if (skill.enabled() && skill.time_to_pick(rootDepth))
      skill.pick_best(multiPV);

    if (levelSpread && !Threads.stop)
      levelPick = Levels::pick_move(rootMoves, multiPV, levelSpread, spreadRng);

    totBestMoveChanges /= 2;

    // Decide whether another iteration fits the time budget.
    if (Limits.use_time_management() && !Threads.stop && !mainThread->stopAfterPonderhit) {
      double fallingEval = falling_eval(mainThread->bestPreviousScore,
                                        mainThread->recentScores[iterIdx], bestValue);

      timeReduction = time_reduction(lastBestMoveDepth, completedDepth);
      double reduction = (1.47 + mainThread->previousTimeReduction) / (2.32 * timeReduction);

      for (Thread* th : Threads)
        totBestMoveChanges += double(th->bestMoveChanges.exchange(0));

      double bestMoveInstability = best_move_instability(rootDepth, totBestMoveChanges, Threads.size());

      double totalTime = double(Time.optimum()) * fallingEval * reduction * bestMoveInstability;

      // Nothing to think about with a single legal move.
      if (rootMoves.size() == 1)
        totalTime = std::min(500.0, totalTime);

      if (double(Time.elapsed()) > totalTime || rootMoves.size() == 1) {
        // During pondering the stop waits for ponderhit.
        if (mainThread->ponder)
          mainThread->stopAfterPonderhit = true;
        else
          Threads.stop = true;
      }
      else
        Threads.increaseDepth = !(   Threads.increaseDepth
                                  && !mainThread->ponder
                                  && double(Time.elapsed()) > totalTime * 0.58);
    }

    mainThread->recentScores[iterIdx] = bestValue;
    iterIdx = (iterIdx + 1) & 3;
  }

  if (!mainThread)
    return;

  mainThread->previousTimeReduction = timeReduction;

  // A weakened or varied game plays the move the skill picked, not the best.
  if (skill.enabled() || bool(Options["Variety"]) || bool(Options["Adaptive_Play"])) {
    Move chosen = skill.best ? skill.best : skill.pick_best(multiPV);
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

  // A repetition that the side to move can force is at least a draw.
  if (   !rootNode
      && alpha < VALUE_DRAW
      && pos.halfmove_clock() >= 3
      && pos.has_game_cycle(ss->ply)) {
    alpha = draw_value(thisThread);
    if (alpha >= beta)
      return alpha;
  }

  if (depth <= 0)
    return qsearch<PvNode ? PV : NonPV>(pos, ss, alpha, beta);

  assert(-VALUE_INFINITE <= alpha && alpha < beta && beta <= VALUE_INFINITE);
  assert(PvNode || (alpha == beta - 1));
  assert(!(PvNode && cutNode));

  Move pv[MAX_PLY + 1], capturesSearched[32], quietsSearched[64];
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

  Color us = pos.side_to_move();
  ss->inCheck = pos.checkers();
  priorCapture = pos.captured_piece();
  moveCount = captureCount = quietCount = ss->moveCount = 0;
  bestValue = -VALUE_INFINITE;
  maxValue = VALUE_INFINITE;
  bestMove = MOVE_NONE;

  if (thisThread == Threads.main())
    static_cast<MainThread*>(thisThread)->check_time();

  if (PvNode && thisThread->selDepth < ss->ply + 1)
    thisThread->selDepth = ss->ply + 1;

  if (!rootNode) {
    if (   Threads.stop.load(std::memory_order_relaxed)
        || pos.is_draw(ss->ply)
        || ss->ply >= MAX_PLY)
      return (ss->ply >= MAX_PLY && !ss->inCheck) ? Eval::evaluate(pos)
                                                  : draw_value(thisThread);

    // Mate-distance pruning: no line from here can beat a shorter mate
    // already found.
    alpha = std::max(mated_in(ss->ply), alpha);
    beta = std::min(mate_in(ss->ply + 1), beta);
    if (alpha >= beta)
      return alpha;
  }

  assert(0 <= ss->ply && ss->ply < MAX_PLY);

  (ss + 1)->wasPv = false;
  (ss + 1)->excludedMove = MOVE_NONE;
  (ss + 2)->killers[0] = (ss + 2)->killers[1] = MOVE_NONE;
  (ss + 2)->historyScore = 0;
  Square prevSq = to_sq((ss - 1)->currentMove);

  // The singular-extension search of this node with its best move excluded
  // gets its own table entry.
  excludedMove = ss->excludedMove;
  posKey = excludedMove == MOVE_NONE ? pos.hash_key()
                                     : pos.hash_key() ^ make_key(uint64_t(excludedMove));
  tte = TT.probe(posKey, ss->tableHit);
  ttValue = ss->tableHit ? value_from_table(tte->value(), ss->ply, pos.halfmove_clock()) : VALUE_NONE;
  ttMove =  rootNode ? thisThread->rootMoves[thisThread->pvIndex].pv[0]
          : ss->tableHit ? tte->move() : MOVE_NONE;
  if (!excludedMove)
    ss->wasPv = PvNode || (ss->tableHit && tte->is_pv());

  // The move that led to a principal-variation node close to the root is
  // remembered for the next search.
  if (   ss->wasPv
      && depth > 12
      && ss->ply - 1 < EARLY_PLY_COUNT
      && !priorCapture
      && is_ok((ss - 1)->currentMove))
    thisThread->earlyPlyHistory[ss->ply - 1][from_to((ss - 1)->currentMove)].update(history_bonus(depth - 5));

  thisThread->tableHitRate = thisThread->tableHitRate * 4095 / 4096 + 1024 * ss->tableHit;

  // Transposition-table cut-off at non-PV nodes.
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
    if (pos.halfmove_clock() < 90)
      return ttValue;
  }

  // Tablebase probe, right after a capture or pawn move (so that the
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
        thisThread->tbHits.fetch_add(1, std::memory_order_relaxed);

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
                    std::min(MAX_PLY - 1, depth + 6), MOVE_NONE, VALUE_NONE);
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

  // Static evaluation of the position.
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
    int bonus = std::clamp(-4 * depth * int((ss - 1)->staticEval + ss->staticEval), -1000, 1000);
    thisThread->fromToHistory[~us][from_to((ss - 1)->currentMove)].update(bonus);
  }

  improving =  (ss - 2)->staticEval == VALUE_NONE
             ? ss->staticEval > (ss - 4)->staticEval || (ss - 4)->staticEval == VALUE_NONE
             : ss->staticEval > (ss - 2)->staticEval;

  if (rootNode)
    goto moves_loop;

  // Futility pruning of the whole node: the evaluation is so far above beta
  // that a shallow search will not bring it below.
  if (   !PvNode
      && depth < 9
      && eval - 214 * (depth - improving) >= beta
      && eval < VALUE_KNOWN_WIN)
    return eval;

  // Null move: if passing still fails high, a real move will too.
  if (   !PvNode
      && (ss - 1)->currentMove != MOVE_NULL
      && (ss - 1)->historyScore <= 23766
      && eval >= beta
      && eval >= ss->staticEval
      && ss->staticEval >= beta - 20 * depth - 22 * improving + 168 * ss->wasPv + 159
      && !excludedMove
      && pos.non_pawn_material(us)
      && (ss->ply >= thisThread->nullVerifyPly || us != thisThread->nullVerifyColor)) {

    assert(eval - beta >= 0);

    Depth R = (1090 + 81 * depth) / 256 + std::min(int(eval - beta) / 205, 3);

    ss->currentMove = MOVE_NULL;
    ss->followUpHistory = thisThread->sentinel_history();

    pos.do_null_move(st);
    Value nullValue = -search<NonPV>(pos, ss + 1, -beta, -beta + 1, depth - R, !cutNode);
    pos.undo_null_move();

    if (nullValue >= beta) {
      // A mate found after passing is not a proven mate.
      if (nullValue >= VALUE_TB_WIN_IN_MAX_PLY)
        nullValue = beta;

      if (thisThread->nullVerifyPly || (std::abs(beta) < VALUE_KNOWN_WIN && depth < 14))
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

  probCutBeta = beta + 209 - 44 * improving;

  // ProbCut: a good capture whose reduced search beats beta by a margin
  // most likely refutes the parent's move.
  if (   !PvNode
      && depth > 4
      && std::abs(beta) < VALUE_TB_WIN_IN_MAX_PLY
      && !(   ss->tableHit
           && tte->depth() >= depth - 3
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
          value = -search<NonPV>(pos, ss + 1, -probCutBeta, -probCutBeta + 1, depth - 4, !cutNode);

        pos.undo_move(move);

        // An interrupted search proves nothing and must not reach the table.
        if (Threads.stop.load(std::memory_order_relaxed))
          return VALUE_ZERO;

        if (value >= probCutBeta) {
          if (!(   ss->tableHit
                && tte->depth() >= depth - 3
                && ttValue != VALUE_NONE))
            tte->save(posKey, value_to_table(value, ss->ply), savedPv,
                      BOUND_LOWER, depth - 3, move, ss->staticEval);
          return value;
        }
      }

    ss->wasPv = savedPv;
  }

  // Without a table move a PV node is searched shallower: it will be
  // searched again soon with the move this search finds.
  if (PvNode && depth >= 6 && !ttMove)
    depth -= 2;

moves_loop: // In check the search starts here

  ttCapture = ttMove && pos.capture_or_promotion(ttMove);

  // ProbCut in check, from the table alone.
  if (   !PvNode
      && ss->inCheck
      && depth >= 4
      && ttCapture
      && (tte->bound() & BOUND_LOWER)
      && tte->depth() >= depth - 3
      && ttValue >= beta + 409
      && std::abs(ttValue) <= VALUE_KNOWN_WIN
      && std::abs(beta) <= VALUE_KNOWN_WIN)
    return beta + 409;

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

  while ((move = mp.next_move(moveCountPruning)) != MOVE_NONE) {

    assert(is_ok(move));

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
        && !minOutput
        && Time.elapsed() > 3000)
      sync_cout << "info depth " << depth
                << " currmove " << UCI::move(move, pos.is_chess960())
                << " currmovenumber " << moveCount + thisThread->pvIndex << sync_endl;

    if (PvNode)
      (ss + 1)->pv = nullptr;

    extension = 0;
    captureOrPromotion = pos.capture_or_promotion(move);
    movedPiece = pos.moved_piece(move);
    givesCheck = pos.gives_check(move);
    newDepth = depth - 1;

    // Pruning at shallow depth, once a move has been found that avoids a
    // proven loss. Quiet moves are cut by their number and by poor follow-up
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

        if (!pos.see_ge(move, Value(-218 * depth)))
          continue;
      }
      else {
        lmrDepth = std::max(lmrDepth, 0);

        // Poor as a follow-up of the last two moves.
        if (   !PvNode
            && lmrDepth < 5
            && (*contHist[0])[movedPiece][to_sq(move)] < 0
            && (*contHist[1])[movedPiece][to_sq(move)] < 0)
          continue;

        // Futility pruning of a quiet move.
        if (   lmrDepth < 7
            && !ss->inCheck
            && ss->staticEval + 174 + 157 * lmrDepth <= alpha
            &&   (*contHist[0])[movedPiece][to_sq(move)]
               + (*contHist[1])[movedPiece][to_sq(move)]
               + (*contHist[3])[movedPiece][to_sq(move)]
               + (*contHist[5])[movedPiece][to_sq(move)] / 3 < 28255)
          continue;

        if (!pos.see_ge(move, Value(-(30 - std::min(lmrDepth, 18)) * lmrDepth * lmrDepth)))
          continue;
      }
    }

    // Singular extension: when every other move fails well below the table
    // value, the table move is searched deeper.
    if (   !rootNode
        && depth >= 7
        && move == ttMove
        && !excludedMove
        && std::abs(ttValue) < VALUE_KNOWN_WIN
        && (tte->bound() & BOUND_LOWER)
        && tte->depth() >= depth - 3) {

      Value singularBeta = ttValue - 2 * depth;
      Depth singularDepth = (depth - 1) / 2;

      ss->excludedMove = move;
      value = search<NonPV>(pos, ss, singularBeta - 1, singularBeta, singularDepth, cutNode);
      ss->excludedMove = MOVE_NONE;

      if (value < singularBeta) {
        extension = 1;
        singularQuietLMR = !ttCapture;
        if (!PvNode && value < singularBeta - 93)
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

    else if (   givesCheck
             && depth > 6
             && std::abs(ss->staticEval) > 100)
      extension = 1;

    newDepth += extension;

    ss->currentMove = move;
    ss->followUpHistory = &thisThread->followUpHistory[ss->inCheck][captureOrPromotion][movedPiece][to_sq(move)];

    prefetch(TT.first_entry(pos.key_after(move)));
    pos.do_move(move, st, givesCheck);

    // Late-move reduction: late moves are searched shallower with a null
    // window first, and again at full depth only if they beat alpha.
    if (    depth >= 3
        &&  moveCount > 1 + 2 * rootNode
        && (  !captureOrPromotion
            || (!rootNode && cutNode && (ss - 1)->moveCount > 1)
            || !ss->wasPv)
        && (!PvNode || ss->ply > 1 || thisThread->id() % 4 != 3)) {

      Depth r = reduction(improving, depth, moveCount);

      // Searches that find most positions in the table are mostly re-searches.
      if (thisThread->tableHitRate > 537 * 4096)
        r--;

      if (ss->wasPv && !likelyFailLow)
        r -= 2;

      // Reduce more while the best move is stable.
      if ((!PvNode || rootNode) && thisThread->rootDepth > 10 && thisThread->bestMoveChanges <= 2)
        r++;

      if (!rootNode && (ss - 1)->moveCount > 13)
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
                          - 4923;

        if (!ss->inCheck)
          r -= ss->historyScore / 14721;
      }

      int deeper = r < -1 && moveCount <= 5;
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

    // At PV nodes the first move, and any move that beat alpha with a null
    // window, is searched with the full window.
    if (PvNode && (moveCount == 1 || (value > alpha && (rootNode || value < beta)))) {
      (ss + 1)->pv = pv;
      (ss + 1)->pv[0] = MOVE_NONE;

      value = -search<PV>(pos, ss + 1, -beta, -alpha, rootNode ? std::min(newDepth, depth) : newDepth, false);
    }

    pos.undo_move(move);

    assert(value > -VALUE_INFINITE && value < VALUE_INFINITE);

    // An interrupted search returns at once; its values are not used.
    if (Threads.stop.load(std::memory_order_relaxed))
      return VALUE_ZERO;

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

    if (move != bestMove) {
      if (captureOrPromotion && captureCount < 32)
        capturesSearched[captureCount++] = move;

      else if (!captureOrPromotion && quietCount < 64)
        quietsSearched[quietCount++] = move;
    }
  }

  assert(moveCount || !ss->inCheck || excludedMove || !MoveList<LEGAL>(pos).size());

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

  if (PvNode) {
    (ss + 1)->pv = pv;
    ss->pv[0] = MOVE_NONE;
  }

  Thread* thisThread = pos.this_thread();
  bestMove = MOVE_NONE;
  ss->inCheck = pos.checkers();
  moveCount = 0;

  if (pos.is_draw(ss->ply) || ss->ply >= MAX_PLY)
    return (ss->ply >= MAX_PLY && !ss->inCheck) ? Eval::evaluate(pos) : VALUE_DRAW;

  assert(0 <= ss->ply && ss->ply < MAX_PLY);

  // Entries stored with quiet checks are worth more than those without.
  ttDepth = ss->inCheck || depth >= DEPTH_QS_CHECKS ? DEPTH_QS_CHECKS
                                                    : DEPTH_QS_NO_CHECKS;

  posKey = pos.hash_key();
  tte = TT.probe(posKey, ss->tableHit);
  ttValue = ss->tableHit ? value_from_table(tte->value(), ss->ply, pos.halfmove_clock()) : VALUE_NONE;
  ttMove = ss->tableHit ? tte->move() : MOVE_NONE;
  pvHit = ss->tableHit && tte->is_pv();

  if (   !PvNode
      && ss->tableHit
      && tte->depth() >= ttDepth
      && ttValue != VALUE_NONE
      && (tte->bound() & (ttValue >= beta ? BOUND_LOWER : BOUND_UPPER)))
    return ttValue;

  // Stand pat: the side to move may decline every capture.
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

    futilityBase = bestValue + 155;
  }

  const PieceSquareHistory* contHist[] = { (ss - 1)->followUpHistory, (ss - 2)->followUpHistory,
                                           nullptr, (ss - 4)->followUpHistory,
                                           nullptr, (ss - 6)->followUpHistory };

  MovePicker mp(pos, ttMove, depth, &thisThread->fromToHistory, &thisThread->captureHistory,
                contHist, to_sq((ss - 1)->currentMove));

  while ((move = mp.next_move()) != MOVE_NONE) {
    assert(is_ok(move));

    givesCheck = pos.gives_check(move);
    captureOrPromotion = pos.capture_or_promotion(move);

    moveCount++;

    // Futility pruning: captures that cannot lift the score to alpha.
    if (   bestValue > VALUE_TB_LOSS_IN_MAX_PLY
        && !givesCheck
        && futilityBase > -VALUE_KNOWN_WIN
        && type_of(move) != PROMOTION) {

      if (moveCount > 2)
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

    // Moves that lose material, once a loss is no longer forced.
    if (bestValue > VALUE_TB_LOSS_IN_MAX_PLY && !pos.see_ge(move))
      continue;

    if (!pos.legal(move)) {
      moveCount--;
      continue;
    }

    ss->currentMove = move;
    ss->followUpHistory = &thisThread->followUpHistory[ss->inCheck][captureOrPromotion][pos.moved_piece(move)][to_sq(move)];

    // Quiet checks and evasions that are poor follow-ups of the last two moves.
    if (   !captureOrPromotion
        && bestValue > VALUE_TB_LOSS_IN_MAX_PLY
        && (*contHist[0])[pos.moved_piece(move)][to_sq(move)] < 0
        && (*contHist[1])[pos.moved_piece(move)][to_sq(move)] < 0)
      continue;

    prefetch(TT.first_entry(pos.key_after(move)));
    pos.do_move(move, st, givesCheck);
    value = -qsearch<NT>(pos, ss + 1, -beta, -alpha, depth - 1);
    pos.undo_move(move);

    assert(value > -VALUE_INFINITE && value < VALUE_INFINITE);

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

  // In check with no move searched: every evasion was illegal, so it is mate
  // (quiet evasions are never pruned before one move has been searched).
  if (ss->inCheck && bestValue == -VALUE_INFINITE)
    bestValue = mated_in(ss->ply);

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

  if (depth > 11 && ss->ply < EARLY_PLY_COUNT)
    thisThread->earlyPlyHistory[ss->ply][from_to(move)].update(history_bonus(depth - 7));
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
  int bonus2 = bestValue > beta + 98 ? bonus1                                  // larger bonus for a clear cut-off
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


// Stops the search on the clock or the node budget, and prints the progress
// lines of the minimal-output mode. Called at every node of the main thread,
// it does real work only every 1024 calls (or more often under a small
// node budget).
void MainThread::check_time() {
  if (--clockCheckCountdown > 0)
    return;

  clockCheckCountdown = Limits.nodes ? int(std::min<int64_t>(1024, Limits.nodes / 1024)) : 1024;

  static TimePoint lastInfoTime = now();

  TimePoint elapsed = Time.elapsed();
  TimePoint tick = Limits.startTime + elapsed;

  if (minOutput) {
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
  else if (tick - lastInfoTime >= 1000)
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

// The search: limits, root moves, the search stack and the search entry points.
#ifndef QUIVRA_SEARCH_H
#define QUIVRA_SEARCH_H

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "misc.h"
#include "movepick.h"
#include "types.h"

namespace Zelkor {

class Position;

namespace Search {

// Limits of one search, as given by the go command. A default-constructed
// record is all zeros with no search moves.
struct LimitsType {
  LimitsType() {
    time[WHITE] = time[BLACK] = inc[WHITE] = inc[BLACK] = nodesPerMs = movetime = startTime = TimePoint(0);
    movestogo = depth = mate = perft = infinite = 0;
    nodes = 0;
  }

  // Time management is in use exactly when either clock is given; a clock
  // given as zero counts.
  bool use_time_management() const { return time[WHITE] || time[BLACK] || timeGiven; }

  std::vector<Move> searchmoves;
  TimePoint time[COLOR_NB], inc[COLOR_NB], nodesPerMs, movetime, startTime;
  int movestogo, depth, mate, perft, infinite;
  int64_t nodes;
  bool timeGiven = false; // wtime or btime was on the go line
};

extern LimitsType Limits;

// One ply of a thread's search. The array of them runs from seven entries
// before the root (so that ss - 7 is always valid) to a few past MAX_PLY.
struct Stack {
  Move* pv;
  PieceSquareHistory* followUpHistory;
  int ply;
  Move currentMove;
  Move excludedMove;
  Move killers[2];
  Value staticEval;
  int historyScore;
  int moveCount;
  bool inCheck;
  bool wasPv;
  bool tableHit;
};

// A legal root move with what the search has learned about it; pv[0] is the
// move itself.
struct RootMove {
  explicit RootMove(Move m) : pv(1, m) {}
  bool extract_ponder_from_tt(Position& pos);
  bool operator==(const Move& m) const { return pv[0] == m; }
  // Best first; std::stable_sort keeps equal moves in their order.
  bool operator<(const RootMove& m) const {
    return m.score != score ? m.score < score : m.previousScore < previousScore;
  }

  Value score = -VALUE_INFINITE;
  Value previousScore = -VALUE_INFINITE;
  int selDepth = 0;
  int tbRank = 0;
  Value tbScore;
  std::vector<Move> pv;
};

using RootMoves = std::vector<RootMove>;

// The settings of one search that come from the options, with the playing
// style that carries over from one search to the next. The main thread owns
// the one instance (MainThread::style), which a new pool hands on to its new
// main thread; it fills it once per go, before the helper threads start, and
// rewrites only the carried fields after they have stopped. The helpers only
// read it.
struct Style {
  // Read from the options at every go.
  size_t multiPV = 1;          // "MultiPV": lines the user asked for
  int skillLevel = 40;         // "Skill Level": 40 and above is full strength
  bool limitStrength = false;  // "UCI_LimitStrength"
  int uciElo = 0;              // "UCI_Elo": the Elo a limited strength plays at
  int contempt = 0;            // "Contempt" in internal units for the side to move at the root,
                               // after "Analysis Contempt" in analysis; 0 when noContempt is set
  bool minOutput = false;      // "Minimal_Output": progress lines instead of currmove lines
  int tacticalOption = 0;      // "Tactical": doublings of the line count asked for
  int tacticalDepthOption = 0; // "Tactical_Depth"
  bool varietyOption = false;  // "Variety" as set, without the variety that adaptive play implies
  bool adaptiveOption = false; // "Adaptive_Play" as set now; becomes adaptive once the search has ended
  bool useBook[4] = {};        // "Use_Book_1" ... "Use_Book_4"

  // Derived from the options and the carried fields at every go that
  // searches; a book move or a root without moves leaves them as they were.
  int tactical = 0;            // doublings of the line count in the multi-line tactical mode; 0 = off
  int tactical_depth = 0;      // last iteration searched with the tactical lines
  bool variety = false;        // several opening lines, the move drawn among them
  bool variety_lines = false;  // three opening lines at the first iteration of this search

  // Carried from one search to the next.
  bool adaptive = false;       // "Adaptive_Play" as read at the end of the last search
  bool variety_flag = false;   // false while the root has more than 24 pieces in variety mode
  bool adaptive_flag = false;  // as variety_flag, for adaptive play
  double variety_factor = 0.0; // 1.0 once variety mode has started a search
};

extern int benchKnps;         // "Bench_KNPS" x 1000: the nodes per second of the machine as configured
// Set by programs that take search scores as plain judgements of positions
// (the data generator): no contempt, neither the fixed nor the dynamic part
// that grows with the score even when "Contempt" is 0.
extern bool noContempt;

// Chooses a weaker move among the best lines: the lower the level, the more
// the choice favours a random pick over the score. Level 40 is full strength.
struct Skill {
  // The fractional part of a level rounds up with probability equal to it:
  // r is a random number in 0 ... 1023.
  Skill(double lvl, uint32_t r)
    : level(int(lvl) + ((lvl - int(lvl)) * 1024 > r)) {}

  bool enabled() const { return level < 40; }
  bool time_to_pick(Depth depth) const { return depth == 1 + level; }
  // Picks among the first multiPV root moves of the main thread and stores
  // the choice in best.
  Move pick_best(size_t multiPV);

  int level;
  Move best = MOVE_NONE;
};

// Graded strength. A level or a limited Elo becomes a node budget fitted to
// measured games (levels.h), scaled by the pace of the time control.

// The Elo an "Engine_Level" value stands for (in any letter case); 0 for "None"
// (no level), uciElo for a value that names no level.
int engine_level_elo(const std::string& level, int uciElo);

// Node budget of a search at an Elo, r a random number 0 ... 19 that varies the
// budget from move to move, thinkTime the normal thinking time per move of the
// time control in milliseconds (0: none, searched at the reference pace): at
// least 64 nodes and at most the 32-bit maximum.
int64_t level_nodes(int elo, int r, TimePoint thinkTime);

// Milliseconds a slowed-down game waits before searching, so that weak play is
// not also instant play: the optimum time scaled by one less the whole seconds
// the budget takes at knps nodes per second. That is the whole optimum for any
// budget searched in under a second; not positive means no wait.
TimePoint slow_play_pause(TimePoint optimum, int64_t nodes, int64_t knps);

// Reductions[i], indexed by depth or move number: 21.3 * ln(i + ln(i) / 4).
extern int Reductions[256];

void init();
void clear();

// ---- The tuned numbers of the search ------------------------------------
// Each bounds one rule of the node search (N), the quiescence search (Q) or
// the root (R); the formulas that combine them follow. A retune changes this
// block, not the search.

// N: low-ply history, the statistics of the first plies kept for the next search.
constexpr int LOW_PLY_MIN_DEPTH = 12;          // deeper than this a PV node's parent move is recorded
constexpr int LOW_PLY_BONUS_DEPTH = 5;         // ... with the bonus of this many plies less
constexpr int LOW_PLY_QUIET_MIN_DEPTH = 11;    // deeper than this a quiet best move is recorded
constexpr int LOW_PLY_QUIET_BONUS_DEPTH = 7;   // ... with the bonus of this many plies less

// N: running average of table hits, 1024 per hit in units of 1/4096.
constexpr uint64_t TABLE_HIT_RATE_START = 2097152;     // half the hits, at the start of a search
constexpr uint64_t TABLE_HIT_RATE_HIGH = 537 * 4096;   // above this late moves are reduced less

// N: table cut-offs and tablebase results.
constexpr int TT_CUT_RULE50_LIMIT = 90;        // from this halfmove clock on a table value may not hold
constexpr int TB_STORE_DEPTH_BONUS = 6;        // depth added to a tablebase result stored in the table

// N: the history bonus for a quiet move by how it changed the evaluation.
constexpr int EVAL_DIFF_HISTORY_SCALE = 4;     // per ply of depth and unit of evaluation change
constexpr int EVAL_DIFF_HISTORY_LIMIT = 1000;  // largest bonus or malus

// N: futility pruning of a whole node.
constexpr int FUTILITY_MAX_DEPTH = 9;          // only below this depth
constexpr int FUTILITY_MARGIN = 214;           // evaluation above beta per ply of depth

// N: null move.
constexpr int NULL_MOVE_MAX_PARENT_HISTORY = 23766; // not after a parent move with more history than this
constexpr int NULL_MOVE_VERIFY_DEPTH = 14;     // from this depth a fail high is verified

// N: ProbCut, a capture that beats beta by a margin at reduced depth.
constexpr int PROBCUT_MIN_DEPTH = 4;           // only deeper than this
constexpr int PROBCUT_MARGIN = 209;            // above beta ...
constexpr int PROBCUT_IMPROVING_MARGIN = 44;   // ... less this when improving
constexpr int PROBCUT_DEPTH_REDUCTION = 4;     // plies less for the verifying search
constexpr int PROBCUT_TT_DEPTH_SLACK = 3;      // a table entry this much shallower still counts; the
                                               // result is stored as this much shallower
constexpr int CHECK_PROBCUT_MIN_DEPTH = 4;     // in check, from the table alone, from this depth
constexpr int CHECK_PROBCUT_MARGIN = 409;      // ... for a table value this far above beta

// N: PV nodes without a table move.
constexpr int PV_NO_TT_MOVE_MIN_DEPTH = 6;     // from this depth they are searched ...
constexpr int PV_NO_TT_MOVE_REDUCTION = 2;     // ... this many plies shallower

// N: shallow pruning of single moves.
constexpr int SEE_CAPTURE_MARGIN = 218;        // material a capture or check may lose per ply of depth
constexpr int CONT_HISTORY_PRUNE_DEPTH = 5;    // quiet moves with poor follow-up statistics below this depth
constexpr int QUIET_FUTILITY_DEPTH = 7;        // futility of quiet moves below this depth ...
constexpr int QUIET_FUTILITY_BASE = 174;       // ... with this margin ...
constexpr int QUIET_FUTILITY_PER_DEPTH = 157;  // ... and this much more per ply
constexpr int QUIET_FUTILITY_HISTORY = 28255;  // ... unless the follow-up statistics reach this
constexpr int SEE_QUIET_DEPTH_CAP = 18;        // the material a quiet move may lose stops growing here

// N: extensions.
constexpr int SINGULAR_MIN_DEPTH = 7;          // singular extension from this depth
constexpr int SINGULAR_TT_DEPTH_SLACK = 3;     // for a table entry at most this much shallower
constexpr int SINGULAR_DOUBLE_MARGIN = 93;     // twice the extension when the others fail this far below
constexpr int CHECK_EXTENSION_MIN_DEPTH = 6;   // checks are extended deeper than this ...
constexpr int CHECK_EXTENSION_MIN_EVAL = 100;  // ... away from an even evaluation

// N: late-move reductions.
constexpr int LMR_MIN_DEPTH = 3;               // from this depth
constexpr int LMR_STABLE_ROOT_DEPTH = 10;      // beyond this iteration a stable best move reduces more ...
constexpr int LMR_STABLE_MOVE_CHANGES = 2;     // ... while it has changed at most this often
constexpr int LMR_PARENT_LATE_MOVE = 13;       // less after a parent move later than this
constexpr int LMR_HISTORY_OFFSET = 4923;       // the history score of a move that is neither good nor bad
constexpr int LMR_HISTORY_DIVISOR = 14721;     // one ply less per this much history
constexpr int LMR_DEEPER_MAX_MOVE = 5;         // a move this early with a negative reduction goes one deeper

// N: statistics updates.
constexpr int CLEAR_CUT_MARGIN = 98;           // a cut-off this far above beta earns the full bonus
constexpr int MAX_CAPTURES_SEARCHED = 32;      // captures remembered for their malus
constexpr int MAX_QUIETS_SEARCHED = 64;        // quiet moves remembered for their malus

// Q: quiescence futility.
constexpr int QS_FUTILITY_MARGIN = 155;        // stand pat plus this plus the captured piece must reach alpha
constexpr int QS_FUTILITY_MAX_MOVES = 2;       // later captures are pruned when futility applies

// R: output.
constexpr TimePoint ROOT_OUTPUT_DELAY = 3000;  // ms before currmove and fail-high/low lines appear
constexpr uint64_t ROOT_CLOCK_NODES = 1024;    // main-thread nodes between the clock reads for them

// The small formulas of the search, kept apart so that they can be checked alone.

// History bonus for a move that proved good at depth d; deep results get a
// small fixed bonus so that the tables do not saturate at the root.
constexpr int history_bonus(Depth d) { return d > 14 ? 73 : 6 * d * d + 229 * d - 215; }

inline Depth reduction(bool improving, Depth d, int moveNumber) {
  int r = Reductions[std::min(d, 255)] * Reductions[std::min(moveNumber, 255)];
  return (r + 534) / 1024 + (!improving && r > 904);
}

constexpr int move_count_limit(bool improving, Depth d) { return (3 + d * d) / (2 - improving); }

constexpr uint64_t update_table_hit_rate(uint64_t rate, bool hit) { return rate * 4095 / 4096 + 1024 * hit; }

// How far the static evaluation may lie below beta for a null move to be
// tried: less when improving, more at former PV nodes.
constexpr int null_move_margin(Depth d, bool improving, bool wasPv) {
  return 20 * d + 22 * improving - 168 * wasPv - 159;
}

// Null-move reduction: grows with the depth and with the evaluation's lead
// over beta, the latter by at most three plies.
constexpr Depth null_move_reduction(Depth d, int evalAboveBeta) {
  return (1090 + 81 * d) / 256 + std::min(evalAboveBeta / 205, 3);
}

// Material a quiet move may lose in the exchange on its square at lmrDepth.
constexpr int see_quiet_margin(int lmrDepth) {
  return (30 - std::min(lmrDepth, SEE_QUIET_DEPTH_CAP)) * lmrDepth * lmrDepth;
}

// Half-width of the first aspiration window around a previous score.
inline Value aspiration_delta(Value previous) { return Value(17 + std::abs(previous) / 64); }

// How much an aspiration window widens after a fail.
constexpr Value widen_window(Value delta) { return Value(int(delta) + int(delta) / 4 + 5); }

// Contempt scaled by the previous score: more when ahead, less when behind.
inline int dynamic_contempt(int ct, Value previous) {
  return ct + (113 - ct / 2) * previous / (std::abs(previous) + 147);
}

// Time factors applied after each iteration: more time when the score drops,
// less when the best move has been stable for many iterations, more when it
// keeps changing.
inline double falling_eval(Value bestPreviousScore, Value recentScore, Value bestValue) {
  double f = (318 + 6 * (bestPreviousScore - bestValue) + 6 * (recentScore - bestValue)) / 825.0;
  return std::clamp(f, 0.5, 1.5);
}
inline double time_reduction(Depth lastBestMoveDepth, Depth completedDepth) {
  return lastBestMoveDepth + 9 < completedDepth ? 1.92 : 0.95;
}
inline double best_move_instability(Depth rootDepth, double totBestMoveChanges, size_t threads) {
  return 1.073 + std::max(1.0, 2.25 - 9.9 / rootDepth) * totBestMoveChanges / double(threads);
}
// The share of the previous time reduction that carries into this search.
inline double carried_time_reduction(double previousTimeReduction, double timeReduction) {
  return (1.47 + previousTimeReduction) / (2.32 * timeReduction);
}
constexpr double SINGLE_MOVE_TIME = 500;       // ms at most for a root with one legal move
constexpr double NO_NEW_DEPTH_SHARE = 0.58;    // past this share of the time the depth stops increasing

} // namespace Search

} // namespace Zelkor

#endif // QUIVRA_SEARCH_H

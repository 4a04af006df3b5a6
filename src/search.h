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

// Settings shared by all threads for the current search.
extern bool minOutput;        // "Minimal_Output": progress lines instead of currmove lines
extern int tactical;          // doublings of the line count in the multi-line tactical mode; 0 = off
extern int tactical_depth;    // last iteration searched with the tactical lines
extern bool variety;          // several opening lines, the move drawn among them
extern bool variety_flag;     // false while the root has more than 24 pieces in variety mode
extern double variety_factor; // 1.0 once variety mode has started a search
extern bool adaptive;         // "Adaptive_Play" as read at the end of the last search
extern bool adaptive_flag;    // as variety_flag, for adaptive play
extern int benchKnps;         // "Bench_KNPS" x 1000: the nodes per second of the machine as configured
extern bool variety_lines;    // three opening lines at the first iteration of this search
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

// The small formulas of the search, kept apart so that they can be checked alone.

// History bonus for a move that proved good at depth d; deep results get a
// small fixed bonus so that the tables do not saturate at the root.
constexpr int history_bonus(Depth d) { return d > 14 ? 73 : 6 * d * d + 229 * d - 215; }

inline Depth reduction(bool improving, Depth d, int moveNumber) {
  int r = Reductions[std::min(d, 255)] * Reductions[std::min(moveNumber, 255)];
  return (r + 534) / 1024 + (!improving && r > 904);
}

constexpr int move_count_limit(bool improving, Depth d) { return (3 + d * d) / (2 - improving); }

// Half-width of the first aspiration window around a previous score.
inline Value aspiration_delta(Value previous) { return Value(17 + std::abs(previous) / 64); }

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

} // namespace Search

} // namespace Zelkor

#endif // QUIVRA_SEARCH_H

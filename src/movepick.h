// Move ordering: the history statistics and the staged move picker.
#ifndef QUIVRA_MOVEPICK_H
#define QUIVRA_MOVEPICK_H

#include <array>
#include <cstdint>
#include <cstdlib>

#include "movegen.h"
#include "position.h"
#include "types.h"

namespace Zelkor {

// One history counter. Bonuses are applied with the gravity rule
// e += b - e * |b| / D, which keeps the counter within [-D, D] as long as
// |b| <= D: a counter close to its bound moves less for the same bonus.
template<int D>
class HistoryCounter {
  int16_t entry;

public:
  static constexpr int Divisor = D;

  void operator=(int v) { entry = int16_t(v); }
  operator int() const { return entry; }

  void update(int bonus) {
    assert(std::abs(bonus) <= D);
    int e = entry;
    e += bonus - e * std::abs(bonus) / D;
    entry = int16_t(e);
  }
};

constexpr int EARLY_PLY_COUNT = 4;

template<int D, size_t... Sizes> struct HistoryArray;
template<int D, size_t Size>
struct HistoryArray<D, Size> { using type = std::array<HistoryCounter<D>, Size>; };
template<int D, size_t Size, size_t... Sizes>
struct HistoryArray<D, Size, Sizes...> {
  using type = std::array<typename HistoryArray<D, Sizes...>::type, Size>;
};

// [side to move][from-to]
using FromToHistory = HistoryArray<13365, COLOR_NB, 64 * 64>::type;
// [ply from the root, 0..3][from-to]: moves near the root, aged between searches
using EarlyPlyHistory = HistoryArray<10692, EARLY_PLY_COUNT, 64 * 64>::type;
// [moved piece][to][captured piece type]
using CaptureHistoryTable = HistoryArray<10692, PIECE_NB, SQUARE_NB, PIECE_TYPE_NB>::type;
// [piece][to]: how good a move is as a follow-up to one particular earlier move
using PieceSquareHistory = HistoryArray<29952, PIECE_NB, SQUARE_NB>::type;
// [piece][to] of the earlier move, selecting its PieceSquareHistory
using FollowUpHistory = std::array<std::array<PieceSquareHistory, SQUARE_NB>, PIECE_NB>;
// [piece][to] of the previous move: the quiet move that last refuted it
using CounterMoveTable = std::array<std::array<Move, SQUARE_NB>, PIECE_NB>;

// Fills every counter of a (nested) history table with one value.
template<int D, size_t N>
void fill_history(std::array<HistoryCounter<D>, N>& table, int v) {
  for (auto& e : table)
    e = v;
}
template<typename T, size_t N>
void fill_history(std::array<T, N>& table, int v) {
  for (auto& e : table)
    fill_history(e, v);
}

enum Stage {
  MAIN_HASH_MOVE, MAIN_CAPTURES_GEN, MAIN_WINNING_CAPTURES, MAIN_KILLERS,
  MAIN_QUIETS_GEN, MAIN_QUIETS, MAIN_LOSING_CAPTURES,
  EVADE_HASH_MOVE, EVADE_GEN, EVADE_MOVES,
  CUT_HASH_MOVE, CUT_GEN, CUT_CAPTURES,
  QUIESCE_HASH_MOVE, QUIESCE_CAPTURES_GEN, QUIESCE_CAPTURES, QUIESCE_CHECKS_GEN, QUIESCE_CHECKS
};

// Hands out the moves of a node one at a time, generating each kind of move
// only when its stage is reached, so that a node that cuts off early never
// pays for the moves it did not need. Returned moves are pseudo-legal; the
// caller tests full legality.
class MovePicker {
public:
  MovePicker(const MovePicker&) = delete;
  MovePicker& operator=(const MovePicker&) = delete;

  // Main search. cont holds the follow-up tables of the moves 1 to 6 plies back
  // (entries 2 and 4 are not used and may be null).
  MovePicker(const Position& p, Move ttm, Depth d, const FromToHistory* fth,
             const EarlyPlyHistory* eph, const CaptureHistoryTable* cph,
             const PieceSquareHistory** cont, Move counterMove, const Move* killers, int pl);
  // Quiescence search.
  MovePicker(const Position& p, Move ttm, Depth d, const FromToHistory* fth,
             const CaptureHistoryTable* cph, const PieceSquareHistory** cont, Square rs);
  // ProbCut: captures whose exchange value reaches the threshold.
  MovePicker(const Position& p, Move ttm, Value th, const CaptureHistoryTable* cph);

  Move next_move(bool skipQuiets = false);

  int current_stage() const { return stage; }

private:
  enum PickType { Next, Best };

  template<PickType T, typename Pred> Move select(Pred filter);
  template<GenType> void score();
  ExtMove* begin() { return cur; }
  ExtMove* end() { return listEnd; }

  const Position& pos;
  const FromToHistory* fromToHistory;
  const EarlyPlyHistory* earlyPlyHistory;
  const CaptureHistoryTable* captureHistory;
  const PieceSquareHistory* followUpHistory[6];
  Move ttMove;
  ExtMove refuters[3], *cur, *listEnd, *losingCapturesEnd;
  int stage;
  Square recaptureSquare;
  Value threshold;
  Depth depth;
  int ply;
  ExtMove moves[MAX_MOVES];
};

// Sorts the moves whose value is at least limit to the front of the range in
// descending order (stable among equal values); the others stay behind them
// in no particular order.
void partial_insertion_sort(ExtMove* begin, ExtMove* end, int limit);

} // namespace Zelkor

#endif // QUIVRA_MOVEPICK_H

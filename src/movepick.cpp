/*
 * Hands out the moves of a position one at a time, likely best first, and generates each group
 * only when the search gets that far. A constructor picks the starting stage from the check state
 * and the TT move; next_move() then steps through the stages, filling a range with generate(),
 * ordering it with score() and drawing from it with select(). The stages share cur, listEnd and
 * the moves array, so each one must set its range before it selects. MOVE_NONE marks the end.
 */
#include <algorithm>

#include "movepick.h"

namespace Zelkor {

// Moves the elements scoring at least limit to the front in descending order and leaves the rest
// unsorted behind them. The first element counts as a sorted run of one whatever its score. With
// limit 0, the scores 5, -10, 8 become 8, 5, -10: the 8 swaps places with -10, then moves ahead of
// 5.
void partial_insertion_sort(ExtMove* begin, ExtMove* end, int limit) {
  if (begin == end)
    return;

  for (ExtMove *sortedEnd = begin, *p = begin + 1; p < end; ++p)
    if (p->value >= limit) {
      ExtMove tmp = *p, *q;
      *p = *++sortedEnd;
      for (q = sortedEnd; q != begin && *(q - 1) < tmp; --q)
        *q = *(q - 1);
      *q = tmp;
    }
}

namespace {

// A move onto an occupied square (castling excepted) or en passant. A
// promotion onto an empty square is not a capture here.
bool is_capture(const Position& pos, Move m) { return pos.capture(m); }

} // namespace

// Adding 1 to the stage skips the TT move when there is none or it is not pseudo-legal here. This
// relies on each generation stage directly following its hash-move stage. cont must hold six
// entries and killers two.
MovePicker::MovePicker(const Position& p, Move ttm, Depth d, const FromToHistory* fth,
                       const EarlyPlyHistory* eph, const CaptureHistoryTable* cph,
                       const PieceSquareHistory** cont, Move counterMove, const Move* killers, int pl)
  : pos(p), fromToHistory(fth), earlyPlyHistory(eph), captureHistory(cph), ttMove(ttm),
    refuters{{killers[0], 0}, {killers[1], 0}, {counterMove, 0}},
    recaptureSquare(SQ_NONE), threshold(VALUE_ZERO), depth(d), ply(pl) {

  std::copy(cont, cont + 6, followUpHistory);
  stage = (pos.checkers() ? EVADE_HASH_MOVE : MAIN_HASH_MOVE)
        + !(ttm && pos.pseudo_legal(ttm));
}

MovePicker::MovePicker(const Position& p, Move ttm, Depth d, const FromToHistory* fth,
                       const CaptureHistoryTable* cph, const PieceSquareHistory** cont, Square rs)
  : pos(p), fromToHistory(fth), earlyPlyHistory(nullptr), captureHistory(cph), ttMove(ttm),
    refuters{}, recaptureSquare(rs), threshold(VALUE_ZERO), depth(d), ply(0) {

  std::copy(cont, cont + 6, followUpHistory);
  // Deep in the quiescence search only recaptures are looked at, so a TT move
  // elsewhere would widen the tree.
  stage = (pos.checkers() ? EVADE_HASH_MOVE : QUIESCE_HASH_MOVE)
        + !(   ttm
            && (pos.checkers() || depth > DEPTH_QS_RECAPTURES || to_sq(ttm) == recaptureSquare)
            && pos.pseudo_legal(ttm));
}

// The quiet-move tables stay null because these stages score captures only. The TT move must pass
// the same exchange test that later filters the generated captures.
MovePicker::MovePicker(const Position& p, Move ttm, Value th, const CaptureHistoryTable* cph)
  : pos(p), fromToHistory(nullptr), earlyPlyHistory(nullptr), captureHistory(cph),
    followUpHistory{}, ttMove(ttm), refuters{}, recaptureSquare(SQ_NONE), threshold(th),
    depth(0), ply(0) {

  assert(!pos.checkers());
  stage = CUT_HASH_MOVE
        + !(   ttm
            && is_capture(pos, ttm)
            && pos.pseudo_legal(ttm)
            && pos.see_ge(ttm, threshold));
}

template<GenType Type>
void MovePicker::score() {
  static_assert(Type == CAPTURES || Type == QUIETS || Type == EVASIONS, "Wrong type");

  const Color us = pos.side_to_move();

  for (auto& m : *this) {
    const Piece moved = pos.moved_piece(m);
    const Square to = to_sq(m);

    if (Type == CAPTURES)
      m.value =  6 * int(PieceValue[MG][pos.piece_on(to)])
               + (*captureHistory)[moved][to][type_of(pos.piece_on(to))];

    else if (Type == QUIETS) {
      m.value =      (*fromToHistory)[us][from_to(m)]
               + 2 * (*followUpHistory[0])[moved][to]
               +     (*followUpHistory[1])[moved][to]
               +     (*followUpHistory[3])[moved][to]
               +     (*followUpHistory[5])[moved][to];
      // The weight grows by one per three plies of depth up to 4: depth 2 gives 0, depth 7 gives
      // 2, depth 12 and beyond give 4.
      if (ply < EARLY_PLY_COUNT)
        m.value += std::min(depth / 3, 4) * (*earlyPlyHistory)[ply][from_to(m)];
    }

    else { // EVASIONS
      if (is_capture(pos, m))
        m.value = PieceValue[MG][pos.piece_on(to)] - Value(type_of(moved));
      else
        // Below every capture, whatever the history says.
        m.value =      (*fromToHistory)[us][from_to(m)]
                 + 2 * (*followUpHistory[0])[moved][to]
                 - (1 << 28);
    }
  }
}

// Returns the next move of the current range that passes the filter, skipping
// the TT move, which was handed out before any range was generated.
template<MovePicker::PickType T, typename Pred>
Move MovePicker::select(Pred filter) {
  // The filter examines *cur, so cur moves on only afterwards. Best brings forward one maximum per
  // step, which spares sorting moves that are never requested.
  while (cur < listEnd) {
    if (T == Best)
      std::swap(*cur, *std::max_element(cur, listEnd));

    if (cur->move != ttMove && filter())
      return *cur++;

    cur++;
  }
  return MOVE_NONE;
}

// Returned moves are pseudo-legal; legality is not tested here. Once skipQuiets is true at the
// quiet stages, the remaining quiets are dropped for good, even if a later call passes false.
Move MovePicker::next_move(bool skipQuiets) {
  Move m;

top:
  switch (stage) {

  case MAIN_HASH_MOVE:
  case EVADE_HASH_MOVE:
  case CUT_HASH_MOVE:
  case QUIESCE_HASH_MOVE:
    ++stage;
    return ttMove;

  case MAIN_CAPTURES_GEN:
  case CUT_GEN:
  case QUIESCE_CAPTURES_GEN:
    cur = losingCapturesEnd = moves;
    listEnd = generate<CAPTURES>(pos, cur);
    score<CAPTURES>();
    ++stage;
    // Three stages share this code and continue differently, so the switch is entered again.
    goto top;

  case MAIN_WINNING_CAPTURES:
    // The allowed loss grows with the score: 2048 tolerates losing 138, while a score of -1024
    // demands a gain of 69.
    if ((m = select<Best>([&]() {
          // A capture that loses material waits until after the quiet moves;
          // losingCapturesEnd trails cur, so nothing unread is overwritten.
          return pos.see_ge(*cur, Value(-69 * cur->value / 1024))
                   ? true : (*losingCapturesEnd++ = *cur, false);
        })))
      return m;

    cur = std::begin(refuters);
    listEnd = std::end(refuters);
    // A counter move equal to a killer is tried once, as the killer.
    if (refuters[2].move == refuters[0].move || refuters[2].move == refuters[1].move)
      --listEnd;

    ++stage;
    [[fallthrough]];

  case MAIN_KILLERS:
    // Killers and the counter move come from other positions, so they must be checked against this
    // one.
    if ((m = select<Next>([&]() {
          return    cur->move != MOVE_NONE
                 && !is_capture(pos, *cur)
                 && pos.pseudo_legal(*cur);
        })))
      return m;

    ++stage;
    [[fallthrough]];

  case MAIN_QUIETS_GEN:
    if (!skipQuiets) {
      // Quiets overwrite the captures already tried but start behind the losing ones, which are
      // still needed. The sorting limit falls with depth, from -3000 at depth 1 to -15000 at depth
      // 5, so deeper searches order more moves.
      cur = losingCapturesEnd;
      listEnd = generate<QUIETS>(pos, cur);
      score<QUIETS>();
      partial_insertion_sort(cur, listEnd, -3000 * depth);
    }
    ++stage;
    [[fallthrough]];

  case MAIN_QUIETS:
    if (!skipQuiets && (m = select<Next>([&]() {
          return    cur->move != refuters[0].move
                 && cur->move != refuters[1].move
                 && cur->move != refuters[2].move;
        })))
      return m;

    // The losing captures kept at the front are still in the order they were picked.
    cur = moves;
    listEnd = losingCapturesEnd;
    ++stage;
    [[fallthrough]];

  case MAIN_LOSING_CAPTURES:
    return select<Next>([]() { return true; });

  case EVADE_GEN:
    cur = moves;
    listEnd = generate<EVASIONS>(pos, cur);
    score<EVASIONS>();
    ++stage;
    [[fallthrough]];

  case EVADE_MOVES:
    return select<Best>([]() { return true; });

  case CUT_CAPTURES:
    return select<Best>([&]() { return pos.see_ge(*cur, threshold); });

  case QUIESCE_CAPTURES:
    if ((m = select<Best>([&]() {
          return depth > DEPTH_QS_RECAPTURES || to_sq(*cur) == recaptureSquare;
        })))
      return m;

    // The stage is left unchanged, so further calls also return MOVE_NONE.
    if (depth != DEPTH_QS_CHECKS)
      return MOVE_NONE;

    ++stage;
    [[fallthrough]];

  // Quiet checks are not scored and come out in generation order.
  case QUIESCE_CHECKS_GEN:
    cur = moves;
    listEnd = generate<QUIET_CHECKS>(pos, cur);
    ++stage;
    [[fallthrough]];

  case QUIESCE_CHECKS:
    return select<Next>([]() { return true; });
  }

  assert(false);
  return MOVE_NONE; // Silence warning
}

} // namespace Zelkor

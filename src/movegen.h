// Move generation.
#ifndef QUIVRA_MOVEGEN_H
#define QUIVRA_MOVEGEN_H

#include <algorithm>
#include <atomic>

#include "types.h"

namespace Zelkor {

class Position;

enum GenType {
  CAPTURES,
  QUIETS,
  QUIET_CHECKS,
  EVASIONS,
  NON_EVASIONS,
  LEGAL
};

// A move with its ordering score; two of them compare by score alone.
struct ExtMove {
  Move move;
  int value;

  operator Move() const { return move; }
  void operator=(Move m) { move = m; }

  // Forbids accidental comparison of an ExtMove with a Move through the conversion.
  operator float() const = delete;
};

inline bool operator<(const ExtMove& f, const ExtMove& s) { return f.value < s.value; }

template<GenType>
ExtMove* generate(const Position& pos, ExtMove* moveList);

// The legal moves of a position, in generation order.
template<GenType T>
struct MoveList {
  explicit MoveList(const Position& pos) : last(generate<T>(pos, moveList)) {}
  const ExtMove* begin() const { return moveList; }
  const ExtMove* end() const { return last; }
  size_t size() const { return size_t(last - moveList); }
  bool contains(Move move) const { return std::find(begin(), end(), move) != end(); }

private:
  ExtMove moveList[MAX_MOVES], *last;
};

// The number of legal moves, counted without listing them: always the size
// of MoveList<LEGAL>.
int legal_move_count(const Position& pos);

// Counts the leaf nodes of the legal move tree to the given depth, printing
// one line per root move. When the stop flag is raised the count ends early
// and returns the total of the root moves counted in full.
uint64_t perft(Position& pos, int depth, const std::atomic<bool>* stop = nullptr);

// The same count, silent.
uint64_t perft_count(Position& pos, int depth);

} // namespace Zelkor

#endif // QUIVRA_MOVEGEN_H

// Move generation, move making and evaluation run millions of times per
// second and must never touch the heap.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <new>

#include "evaluate.h"
#include "movegen.h"
#include "position.h"
#include "thread.h"

namespace {
// Atomic because the replaced operators serve every thread of the process, so an allocation on
// another thread in the counted window is counted too.
std::atomic<long> allocations{0};
std::atomic<bool> counting{false};
}

namespace {
void* counted_alloc(std::size_t size) {
  if (counting.load(std::memory_order_relaxed))
    allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which the throwing forms would take for exhausted memory, so an
  // empty request asks for one byte.
  return std::malloc(size ? size : 1);
}
}

// Every plain form is replaced, so that all of them pair malloc with free.
// (The compiler cannot see that pairing across the replaced functions.)
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 11
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  if (void* p = counted_alloc(size))
    return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = counted_alloc(size))
    return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

using namespace Zelkor;

namespace {

// Returns the number of move sequences of the given depth; a line that ends early in mate or
// stalemate adds nothing. One StateInfo per level is enough, because each move is undone before
// its sibling reuses it.
uint64_t walk(Position& pos, int depth) {
  StateInfo st;
  uint64_t n = 0;
  for (const auto& m : MoveList<LEGAL>(pos)) {
    bool check = pos.gives_check(m);
    pos.do_move(m, st, check);
    if (!pos.checkers())
      (void)Eval::evaluate(pos);
    n += depth > 1 ? walk(pos, depth - 1) : 1;
    pos.undo_move(m);
  }
  // Passing is only legal out of check. The three generators run just for their allocations, each
  // overwriting the same stack array.
  if (!pos.checkers()) {
    StateInfo nst;
    pos.do_null_move(nst);
    pos.undo_null_move();
    ExtMove list[MAX_MOVES];
    generate<CAPTURES>(pos, list);
    generate<QUIETS>(pos, list);
    generate<QUIET_CHECKS>(pos, list);
  }
  return n;
}

} // namespace

TEST(Allocation, BoardAndEvaluationHotPathsDoNotAllocate) {
  const char* fens[] = {
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "8/8/4k3/8/2KP4/8/8/8 w - - 0 1",
  };
  for (const char* fen : fens) {
    std::deque<StateInfo> states(1);
    Position pos;
    pos.set(fen, false, &states.back(), Threads.main());
    walk(pos, 1); // warms the per-thread caches

    // The window covers the walk alone: the counter is cleared before counting starts, and
    // counting stops before the checks, whose messages may use the heap.
    allocations = 0;
    counting = true;
    uint64_t nodes = walk(pos, 3);
    counting = false;
    // Without visited nodes, a count of zero allocations would prove nothing.
    EXPECT_GT(nodes, 0u);
    EXPECT_EQ(allocations.load(), 0) << fen;
  }
}

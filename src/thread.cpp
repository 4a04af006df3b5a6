#include <algorithm>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <new>

#include "misc.h"

#if defined(QUIVRA_ANONYMOUS_MAPPINGS)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "movegen.h"
#include "search.h"
#include "tablebases/tbprobe.h"
#include "thread.h"
#include "tt.h"
#include "ucioption.h"

namespace Zelkor {

ThreadPool Threads;

// A thread object is mostly history tables (8 MiB). It gets a mapping of
// its own, so that clearing can hand the whole pages of the largest table
// back to the system: they read as zero again and take memory only when a
// search writes them, which keeps the start-up and a change of Threads from
// committing megabytes of zeros.
void* Thread::operator new(size_t size) {
#if defined(QUIVRA_ANONYMOUS_MAPPINGS)
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED)
    throw std::bad_alloc();
  return p;
#else
  return ::operator new(size, std::align_val_t(alignof(Thread)));
#endif
}

void Thread::operator delete(void* p, size_t size) {
#if defined(QUIVRA_ANONYMOUS_MAPPINGS)
  munmap(p, size);
#else
  (void)size;
  ::operator delete(p, std::align_val_t(alignof(Thread)));
#endif
}

namespace {

// Zeroes memory inside a thread object. On Linux the whole pages of a
// private anonymous mapping read as zero once handed back.
void zero_memory(void* begin, size_t bytes) {
  char* b = static_cast<char*>(begin);
#if defined(QUIVRA_ANONYMOUS_MAPPINGS) && defined(__linux__) && defined(MADV_DONTNEED)
  char* e = b + bytes;
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  char* pb = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(b) + page - 1) & ~(page - 1));
  char* pe = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(e) & ~(page - 1));
  if (pb < pe && madvise(pb, size_t(pe - pb), MADV_DONTNEED) == 0) {
    std::memset(b, 0, size_t(pb - b));
    std::memset(pe, 0, size_t(e - pe));
    return;
  }
#endif
  std::memset(b, 0, bytes);
}

} // namespace

// The object is idle from the start, so the constructor need not wait for
// the new thread to be scheduled: on a busy machine that wait was a good
// part of the start-up. A search started before the thread runs is simply
// found waiting by its idle loop.
Thread::Thread(size_t n) : idx(n), nativeThread(&Thread::idle_loop, this) {
  pvIndex = pvGroupEnd = 0;
  tableHitRate = 0;
  selDepth = nullVerifyPly = 0;
  nullVerifyColor = WHITE;
  nodes = tbHits = bestMoveChanges = 0;
  rootDepth = completedDepth = 0;
  contempt = SCORE_ZERO;
  // The history tables are filled by ThreadPool::clear once the pool is built.
}

Thread::~Thread() {
  assert(!searching);
  if (!nativeThread.running())
    return;
  exit = true;
  start_searching();
  nativeThread.join();
}

void Thread::clear() {
  for (auto& row : counterMoves)
    row.fill(MOVE_NONE);
  fill_history(fromToHistory, 0);
  fill_history(earlyPlyHistory, 0);
  fill_history(captureHistory, 0);

  // The four sentinel tables read below every threshold, so that a missing
  // previous move never looks like a good continuation.
  // All counters are 16-bit integers, so zero bytes are zero counters.
  zero_memory(followUpHistory, sizeof(followUpHistory));
  for (bool inCheck : { false, true })
    for (int c : { 0, 1 })
      fill_history(followUpHistory[inCheck][c][NO_PIECE][0], -1);
}

void Thread::start_searching() {
#if defined(QUIVRA_SINGLE_THREAD)
  // No thread to wake: the search runs here, to its end.
  searching = true;
  search();
  searching = false;
#else
  std::lock_guard<std::mutex> lk(mutex);
  searching = true;
  cv.notify_one();
#endif
}

void Thread::wait_for_search_finished() {
  std::unique_lock<std::mutex> lk(mutex);
  cv.wait(lk, [&] { return !searching; });
}

bool Thread::is_searching() {
  std::lock_guard<std::mutex> lk(mutex);
  return searching;
}

void Thread::idle_loop() {
  std::unique_lock<std::mutex> lk(mutex);
  while (true) {
    cv.wait(lk, [&] { return searching; });

    if (exit)
      return;

    lk.unlock();
    search();
    lk.lock();

    searching = false;
    cv.notify_one(); // Wake up anyone waiting for search finished
  }
}

void ThreadPool::set(size_t requested) {

  // The playing style carries over from search to search, whatever the pool.
  Search::Style style;

  if (!threads.empty()) {
    main()->wake(); // a search waiting for a stop that was set without one
    main()->wait_for_search_finished();
    style = main()->style;

    while (!threads.empty()) {
      delete threads.back();
      threads.pop_back();
    }
  }

  if (requested > 0) {
    threads.push_back(new MainThread(0));
#if !defined(QUIVRA_SINGLE_THREAD)
    if (!threads.back()->running())
      fatal_exit("Failed to create a search thread.");
#endif
    main()->style = style;

    // The threads the system refuses are done without: the search runs with
    // those that could be started.
    while (threads.size() < requested) {
      Thread* th = nullptr;
      try {
        th = new Thread(threads.size());
      } catch (const std::bad_alloc&) {}

      if (!th || !th->running()) {
        delete th;
        sync_cout << "info string Could start only " << threads.size() << " of " << requested
                  << " search threads" << sync_endl;
        break;
      }
      threads.push_back(th);
    }

    clear();
    TT.resize(size_t(Options["Hash"]));
  }
}

void ThreadPool::clear() {
  for (Thread* th : threads)
    th->clear();

  main()->clockCheckCountdown = 0;
  main()->bestPreviousScore = VALUE_INFINITE;
  main()->previousTimeReduction = 1.0;
}

void ThreadPool::stop_search() {
  if (!threads.empty() && main()->is_searching()) {
    request_stop();
    main()->wait_for_search_finished();
  }
}

void ThreadPool::start_thinking(Position& pos, StateListPtr& states,
                                const Search::LimitsType& limits, bool ponderMode) {

  stop_search();

  main()->stopAfterPonderhit = stop = false;
  increaseDepth = true;
  main()->ponder = ponderMode;
  Search::Limits = limits;

  Search::RootMoves rootMoves;
  for (const auto& m : MoveList<LEGAL>(pos))
    if (   limits.searchmoves.empty()
        || std::count(limits.searchmoves.begin(), limits.searchmoves.end(), m))
      rootMoves.emplace_back(m);

  // Search moves of which none is legal here restrict nothing: a legal move
  // is better than the no-move answer of a lost or drawn position.
  if (rootMoves.empty())
    for (const auto& m : MoveList<LEGAL>(pos))
      rootMoves.emplace_back(m);

  if (!rootMoves.empty())
    Tablebases::rank_root_moves(pos, rootMoves);

  // A second go without a new position keeps the history it already has.
  if (states)
    gameHistory = std::move(states);

  for (Thread* th : threads) {
    th->nodes = th->tbHits = th->bestMoveChanges = 0;
    th->nullVerifyPly = 0;
    th->rootDepth = th->completedDepth = 0;
    th->selDepth = 0;
    th->rootMoves = rootMoves;
    th->rootPos.set(pos.fen(), pos.is_chess960(), &th->rootState, th);
    // The copy restores what a FEN cannot carry: the link to the earlier
    // positions of the game (for repetitions), plies since the null move and
    // the captured piece.
    if (gameHistory && !gameHistory->empty())
      th->rootState = gameHistory->back();
    // The network accumulators are rebuilt at the root: walking back into
    // the shared game history would have several threads write its records.
    th->rootState.accumulator.state[WHITE] = th->rootState.accumulator.state[BLACK] = 2;
  }

  main()->start_searching();
}

void ThreadPool::start_searching() {
  for (Thread* th : threads)
    if (th != threads.front())
      th->start_searching();
}

void ThreadPool::wait_for_search_finished() const {
  for (Thread* th : threads)
    if (th != threads.front())
      th->wait_for_search_finished();
}

// Every thread votes for its best move with a weight that grows with its score
// and its completed depth. A proven mate or tablebase result overrides the
// vote: the best such score wins.
Thread* ThreadPool::get_best_thread() const {

  Thread* bestThread = threads.front();
  std::map<Move, int64_t> votes;
  Value minScore = VALUE_NONE;

  for (Thread* th : threads)
    minScore = std::min(minScore, th->rootMoves[0].score);

  for (Thread* th : threads) {
    const Search::RootMove& t = th->rootMoves[0];
    const Search::RootMove& b = bestThread->rootMoves[0];

    votes[t.pv[0]] += int64_t(t.score - minScore + 14) * th->completedDepth;

    if (std::abs(b.score) >= VALUE_TB_WIN_IN_MAX_PLY) {
      if (t.score > b.score)
        bestThread = th;
    }
    else if (   t.score >= VALUE_TB_WIN_IN_MAX_PLY
             || (t.score > VALUE_TB_LOSS_IN_MAX_PLY && votes[t.pv[0]] > votes[b.pv[0]]))
      bestThread = th;
  }

  return bestThread;
}

} // namespace Zelkor

// Search threads and the thread pool.
#ifndef QUIVRA_THREAD_H
#define QUIVRA_THREAD_H

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <vector>

#include "material.h"
#include "movepick.h"
#include "pawns.h"
#include "position.h"
#include "search.h"

// A WebAssembly build without shared memory has no threads: its one search
// thread is the command thread itself, so a search runs to its end inside the
// go command and must have a limit (nothing could stop it).
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
#  define QUIVRA_SINGLE_THREAD 1
#endif

namespace Zelkor {

// An operating-system thread with an 8 MiB stack: the search recursion keeps
// several hundred bytes per ply on the stack, move lists included.
class NativeThread {
  pthread_t thread;

  static constexpr size_t StackSize = 8 * 1024 * 1024;

  template<class T, class P = std::pair<T*, void (T::*)()>>
  static void* start_routine(void* ptr) {
    P* p = reinterpret_cast<P*>(ptr);
    (p->first->*(p->second))();
    delete p;
    return nullptr;
  }

  bool started = false;

public:
  // The system may refuse a thread (memory for its stack, a process limit):
  // the object then exists without one and running() says so.
  template<class T, class P = std::pair<T*, void (T::*)()>>
  NativeThread(void (T::*fun)(), T* obj) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, StackSize);
    P* p = new P(obj, fun);
#if defined(QUIVRA_SINGLE_THREAD)
    started = false;
#else
    started = pthread_create(&thread, &attr, start_routine<T>, p) == 0;
#endif
    pthread_attr_destroy(&attr);
    if (!started)
      delete p;
  }

  bool running() const { return started; }
  void join() { if (started) pthread_join(thread, nullptr); }
};

// One search worker. It owns a copy of the root position, its search
// statistics and its evaluation caches; other threads read only its atomic
// counters and, after the search, its root moves.
class alignas(64) Thread {

  std::mutex mutex;
  std::condition_variable cv;
  size_t idx;
  bool exit = false, searching = false; // Set before starting nativeThread

public:
  // Allocated before the native thread starts, so that a failed allocation
  // never leaves a running thread on a half-built object.
  Pawns::Table pawnsTable;
  Material::Table materialTable;

private:
  NativeThread nativeThread;

public:
  // Threads live in anonymous pages of their own (see thread.cpp), which
  // clear() can hand back instead of writing megabytes of zeros.
  static void* operator new(size_t size);
  static void operator delete(void* p, size_t size);

  explicit Thread(size_t n);
  virtual ~Thread();
  virtual void search();
  void clear();
  void idle_loop();
  void start_searching();
  // Waits until this thread is idle; ThreadPool::stop_search also stops it.
  void wait_for_search_finished();
  bool is_searching();
  size_t id() const { return idx; }
  bool running() const { return nativeThread.running(); }

  size_t pvIndex, pvGroupEnd;
  uint64_t tableHitRate;
  int selDepth, nullVerifyPly;
  Color nullVerifyColor;
  // Written by this thread alone and read by the main thread while it runs:
  // a plain load and store instead of a locked add, and a cache line of
  // their own, so that the readers never slow the fields around them.
  alignas(64) std::atomic<uint64_t> nodes, tbHits, bestMoveChanges;
  void count_node() { nodes.store(nodes.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
  void count_tb_hit() { tbHits.store(tbHits.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }


  alignas(64) Position rootPos;
  StateInfo rootState;
  Search::RootMoves rootMoves;
  Depth rootDepth, completedDepth;
  CounterMoveTable counterMoves;
  FromToHistory fromToHistory;
  EarlyPlyHistory earlyPlyHistory;
  CaptureHistoryTable captureHistory;
  FollowUpHistory followUpHistory[2][2]; // [in check][capture or promotion]
  Score contempt;

  // The table that stands for "no previous move" in continuation lookups.
  PieceSquareHistory* sentinel_history() { return &followUpHistory[0][0][NO_PIECE][0]; }
};

// Thread 0: drives the search, watches the clock and prints the result.
struct MainThread : public Thread {

  using Thread::Thread;

  void search() override;
  void check_time();
  bool root_output_due();

  double previousTimeReduction = 1.0;
  Value bestPreviousScore = VALUE_INFINITE;
  Value recentScores[4] = {};
  int clockCheckCountdown = 0;
  uint64_t rootClockNodes = 0;   // node count of the next clock read for root_output_due()
  bool rootOutputDue = false;
  bool stopAfterPonderhit = false;
  std::atomic_bool ponder{false};
  // The settings of the current search, read by every thread (search.h).
  Search::Style style;

  // Wakes the search when it waits for "stop" or "ponderhit"; called after
  // the pool's stop flag or the ponder flag has changed.
  void wake() {
    { std::lock_guard<std::mutex> lk(waitMutex); }
    waitCv.notify_all();
  }

  std::mutex waitMutex;
  std::condition_variable waitCv;
};

// All search threads. Thread 0 is the main thread.
struct ThreadPool {

  // Stops a running search, whatever its limits, and waits until it has
  // printed its bestmove. Commands that need an idle pool or change what a
  // search reads (go, setoption, ucinewgame, bench) call it, so none of them
  // can hang the loop or race the search threads.
  void stop_search();
  // Sets the stop flag ("stop", "quit") and wakes a search that waits for it.
  void request_stop() { stop = true; main()->wake(); }
  // "ponderhit": the pondering search becomes a normal one.
  void ponderhit() { main()->ponder = false; main()->wake(); }
  void start_thinking(Position& pos, StateListPtr& states, const Search::LimitsType& limits, bool ponderMode = false);
  void clear();
  void set(size_t requested);

  MainThread* main() const { return static_cast<MainThread*>(threads.front()); }
  uint64_t nodes_searched() const { return accumulate(&Thread::nodes); }
  uint64_t tb_hits() const { return accumulate(&Thread::tbHits); }
  Thread* get_best_thread() const;
  void start_searching();
  void wait_for_search_finished() const;

  size_t size() const { return threads.size(); }
  std::vector<Thread*>::const_iterator begin() const { return threads.begin(); }
  std::vector<Thread*>::const_iterator end() const { return threads.end(); }

  std::vector<Thread*> threads;
  std::atomic_bool stop{false}, increaseDepth{false};

private:
  StateListPtr gameHistory;

  uint64_t accumulate(std::atomic<uint64_t> Thread::*member) const {
    uint64_t sum = 0;
    for (Thread* th : threads)
      sum += (th->*member).load(std::memory_order_relaxed);
    return sum;
  }
};

extern ThreadPool Threads;

} // namespace Zelkor

#endif // QUIVRA_THREAD_H

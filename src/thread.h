// Search threads and the thread pool.
#ifndef QUIVRA_THREAD_H
#define QUIVRA_THREAD_H

#include <atomic>
#include <vector>

#include "material.h"
#include "pawns.h"
#include "position.h"
#include "search.h"

namespace Zelkor {

// One search worker. It owns a copy of the root position and the per-thread
// caches, and publishes its node counters to the other threads.
class Thread {
public:
  explicit Thread(size_t n) : idx(n) {}
  virtual ~Thread() = default;

  size_t idx;
  std::atomic<uint64_t> nodes{0}, tbHits{0}, bestMoveChanges{0};
  Score contempt = SCORE_ZERO;
  Pawns::Table pawnsTable;
  Material::Table materialTable;
};

struct ThreadPool {
  void set(size_t requested);
  Thread* main() const { return threads.front(); }
  uint64_t nodes_searched() const;
  uint64_t tb_hits() const;
  size_t size() const { return threads.size(); }

  std::vector<Thread*> threads;
  std::atomic_bool stop{false}, increaseDepth{false};
};

extern ThreadPool Threads;

} // namespace Zelkor

#endif // QUIVRA_THREAD_H

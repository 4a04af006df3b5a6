#include "thread.h"

namespace Zelkor {

ThreadPool Threads;

void ThreadPool::set(size_t requested) {
  while (!threads.empty()) {
    delete threads.back();
    threads.pop_back();
  }
  for (size_t i = 0; i < requested; ++i)
    threads.push_back(new Thread(i));
}

uint64_t ThreadPool::nodes_searched() const {
  uint64_t sum = 0;
  for (Thread* th : threads)
    sum += th->nodes.load(std::memory_order_relaxed);
  return sum;
}

uint64_t ThreadPool::tb_hits() const {
  uint64_t sum = 0;
  for (Thread* th : threads)
    sum += th->tbHits.load(std::memory_order_relaxed);
  return sum;
}

} // namespace Zelkor

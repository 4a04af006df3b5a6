#include "tt.h"
#include "misc.h"
#include "thread.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>

#if defined(QUIVRA_ANONYMOUS_MAPPINGS)
#include <sys/mman.h>
#endif

#include "ucioption.h"

namespace Zelkor {

TranspositionTable TT;

// Writes a result into an entry returned by probe. A shallower result of the
// same position does not overwrite a deeper one unless it is exact, but a
// fresh move is always kept.
void TTEntry::save(Key k, Value v, bool pv, Bound b, Depth d, Move m, Value ev) {
  const uint16_t k16 = uint16_t(k);

  // A store without a move keeps the move already known for the position.
  if (m || k16 != keyTag)
    storedMove = uint16_t(m);

  if (b == BOUND_EXACT || k16 != keyTag || d - DEPTH_OFFSET > depthByte - 4) {
    keyTag      = k16;
    depthByte   = uint8_t(d - DEPTH_OFFSET);
    ageBound    = uint8_t(TT.currentAge | (pv ? 4 : 0) | b);
    storedValue = int16_t(v);
    storedEval  = int16_t(ev);
  }
}

namespace {

#if defined(QUIVRA_ANONYMOUS_MAPPINGS)
constexpr size_t HugePage = size_t(2) << 20;
#endif

// Every probe lands on a random cluster, so with 4 KB pages nearly every
// probe would also miss the TLB: the table asks for huge pages. Fresh
// anonymous pages read as zero and take no memory until written, so a new
// table needs no clearing and a search commits only the part it touches.
struct Mapping { void* mem; size_t size; bool mapped; };

Mapping allocate(size_t mbSize) {
  if (mbSize == 0 || mbSize > (SIZE_MAX >> 21))
    return { nullptr, 0, false };
  const size_t size = mbSize << 20;
#if defined(QUIVRA_ANONYMOUS_MAPPINGS)
  // Over-map by one huge page and trim, so that the table starts on one.
  void* raw = mmap(nullptr, size + HugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED)
    return { nullptr, 0, false };
  const uintptr_t start = (reinterpret_cast<uintptr_t>(raw) + HugePage - 1) & ~uintptr_t(HugePage - 1);
  const size_t head = start - reinterpret_cast<uintptr_t>(raw);
  if (head)
    munmap(raw, head);
  if (HugePage - head)
    munmap(reinterpret_cast<void*>(start + size), HugePage - head);
#if defined(MADV_HUGEPAGE)
  madvise(reinterpret_cast<void*>(start), size, MADV_HUGEPAGE);
#endif
  return { reinterpret_cast<void*>(start), size, true };
#else
  return { large_page_alloc(size), size, false };
#endif
}

void release(void* mem, size_t size) {
  if (!mem)
    return;
#if defined(QUIVRA_ANONYMOUS_MAPPINGS)
  munmap(mem, size);
#else
  (void)size;
  std::free(mem);
#endif
}

} // namespace

TranspositionTable::~TranspositionTable() { release(table, clusterCount * sizeof(Cluster)); }

// Reallocates the table for mbSize megabytes and clears it. The new table is
// allocated before the old one is released, so a size the machine refuses
// leaves the engine with the table it had, and one info string says so. At
// start-up there is nothing to keep: the size is halved until it fits, and
// only a table of no size at all ends the program.
void TranspositionTable::resize(size_t mbSize) {
  // The search threads read the table without locks: it may only go away
  // while none of them runs.
  if (!Threads.threads.empty())
    Threads.main()->wait_for_search_finished();

  size_t mb = mbSize;
  Mapping mem = allocate(mb);

  if (!mem.mem && table) {
    sync_cout << "info string Could not allocate " << mbSize << " MB for the hash table; keeping "
              << (clusterCount * sizeof(Cluster) >> 20) << " MB" << sync_endl;
    return;
  }

  while (!mem.mem && mb > 1)
    mem = allocate(mb /= 2);

  if (!mem.mem)
    fatal_exit("Failed to allocate " + std::to_string(mbSize) + "MB for transposition table.");

  if (mb != mbSize)
    sync_cout << "info string Could not allocate " << mbSize << " MB for the hash table; using "
              << mb << " MB" << sync_endl;

  release(table, clusterCount * sizeof(Cluster));
  table = static_cast<Cluster*>(mem.mem);
  clusterCount = (uint64_t(mb) << 20) / sizeof(Cluster);
  mapped = mem.mapped;
  if (!mapped)
    clear();
}

// Zeroes the table. Where the system cannot drop the pages, one short-lived
// worker per configured search thread writes the zeros, which spreads the
// page faults of a fresh allocation over the cores.
void TranspositionTable::clear() {
  if (!table)
    return;

#if defined(QUIVRA_ANONYMOUS_MAPPINGS) && defined(__linux__)
  // Pages handed back read as zero again and are committed anew only when a
  // search writes them: clearing costs next to nothing, and a table sized
  // at start-up or by "Hash" takes memory only as it fills.
  if (mapped && madvise(table, clusterCount * sizeof(Cluster), MADV_DONTNEED) == 0)
    return;
#endif

  // A whole number of workers, at least one: the last worker also clears the
  // remainder of the division, so there must be a last one.
  const size_t workers = std::max(size_t(1), size_t(double(Options["Threads"])));
  const uint64_t stride = clusterCount / workers;

  auto clear_part = [this, workers, stride](size_t i) {
    const uint64_t start = stride * i;
    const uint64_t len = i + 1 == workers ? clusterCount - start : stride;
    std::memset(static_cast<void*>(&table[start]), 0, len * sizeof(Cluster));
  };

  run_in_parallel(workers, clear_part);
}

// Returns the entry of the key's position, or else the entry the position
// should replace: the one with the least depth once age is counted against it.
TTEntry* TranspositionTable::probe(Key key, bool& found) const {
  TTEntry* const tte = first_entry(key);
  const uint16_t key16 = uint16_t(key);

  for (int i = 0; i < ClusterSize; ++i)
    if (tte[i].keyTag == key16 || !tte[i].depthByte) {
      tte[i].ageBound = uint8_t(currentAge | (tte[i].ageBound & (GENERATION_DELTA - 1)));
      found = bool(tte[i].depthByte);
      return &tte[i];
    }

  // Relative age in multiples of GENERATION_DELTA; adding the cycle keeps it
  // right when currentAge has wrapped past the entry's generation.
  auto worth = [this](const TTEntry& e) {
    return e.depthByte - ((GENERATION_CYCLE + currentAge - e.ageBound) & GENERATION_MASK);
  };

  TTEntry* replace = tte;
  for (int i = 1; i < ClusterSize; ++i)
    if (worth(tte[i]) < worth(*replace))
      replace = &tte[i];

  found = false;
  return replace;
}

// Approximate fill in per mille, counting only the current search's entries
// in a sample of the first clusters.
int TranspositionTable::hashfull() const {
  const uint64_t sample = std::min<uint64_t>(1000, clusterCount);
  int cnt = 0;
  for (uint64_t i = 0; i < sample; ++i)
    for (int j = 0; j < ClusterSize; ++j)
      cnt += table[i].entry[j].depthByte
          && (table[i].entry[j].ageBound & GENERATION_MASK) == currentAge;

  return cnt / ClusterSize;
}

} // namespace Zelkor

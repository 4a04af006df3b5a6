// Diagnostics and small services: identification, compiler report, debug log,
// program paths, the output lock, the clock and the pseudo-random generator.
#ifndef QUIVRA_MISC_H
#define QUIVRA_MISC_H

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "types.h"

namespace Zelkor {

// Anonymous memory mappings whose pages can be handed back to the system.
// The WebAssembly runtime only emulates mmap, without partial unmapping.
#if (defined(__unix__) || defined(__APPLE__)) && !defined(__EMSCRIPTEN__)
#define QUIVRA_ANONYMOUS_MAPPINGS 1
#endif

std::string engine_info(bool to_uci = false);
std::string compiler_info();

// Asks for the cache line at addr ahead of its use. Inline: it sits on the
// hottest paths, where a call would cost more than the hint itself.
inline void prefetch(const void* addr) {
#if defined(__GNUC__)
  __builtin_prefetch(addr);
#else
  (void)addr;
#endif
}

// Uninitialised memory for a large table that is read at random places:
// aligned to a 2 MB page and offered to the kernel as huge pages where it
// supports them (4 KB alignment elsewhere, and for blocks under 2 MB).
// Null on failure; released with std::free.
void* large_page_alloc(size_t size);

// Runs work(0) .. work(shares - 1) at the same time, the first on the
// caller's thread and each other on a short-lived thread of its own, and
// returns when all are done. A share whose thread the system refuses runs
// on the caller's thread; so do all of them in the WebAssembly build, whose
// threads start only through the page.
void run_in_parallel(size_t shares, const std::function<void(size_t)>& work);

// Ends the program after an unrecoverable failure: the message goes to the
// error stream, output is flushed, and the process exits with status 1
// without running static destructors, which search threads may still use.
[[noreturn]] void fatal_exit(const std::string& message);

// Files named by the user (networks, books, tables, position lists, the
// checksum list, the debug log) may be named pipes or sockets: opening or
// reading one waits for another process, and would hang the command loop
// with no writer at the other end. This says why a name must not be opened
// ("a named pipe, not a regular file"), or nothing when it may: missing
// files, folders and devices are left to the caller's own open and read,
// which fail or end at once. It looks with stat and never opens the file.
namespace Files {
std::string blocking_kind(const std::string& path);
}

namespace Logger {
// Starts logging all traffic to the named file, or stops it with an empty name.
void start(const std::string& fname);
}

using TimePoint = std::chrono::milliseconds::rep; // milliseconds, signed 64 bits
static_assert(sizeof(TimePoint) == sizeof(int64_t), "TimePoint should be 64 bits");

inline TimePoint now() {
#if defined(__EMSCRIPTEN_PTHREADS__)
  // Each Web Worker's monotonic clock has its own origin, matched to the
  // others only to within a message's delay, so a search thread could see
  // the time before the search started. The wall clock is the same in all.
  using Clock = std::chrono::system_clock;
#else
  using Clock = std::chrono::steady_clock;
#endif
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// Writing SYNC_LOCK to a stream takes the process-wide output mutex and
// SYNC_UNLOCK releases it, so whole lines from different threads never mix.
enum SyncCout { SYNC_LOCK, SYNC_UNLOCK };
std::ostream& operator<<(std::ostream&, SyncCout);

#define sync_cout std::cout << SYNC_LOCK
#define sync_endl std::endl << SYNC_UNLOCK

// xorshift64star generator: fixed seeds give the same sequence on every
// machine, which keeps the magics and the Zobrist keys reproducible.
class PRNG {
  uint64_t s;

  uint64_t rand64() {
    s ^= s >> 12, s ^= s << 25, s ^= s >> 27;
    return s * 2685821657736338717ULL;
  }

public:
  explicit PRNG(uint64_t seed) : s(seed) { assert(seed); }

  template<typename T> T rand() { return T(rand64()); }

  // About one bit in eight set: good candidates for magic multipliers.
  template<typename T> T sparse_rand() { return T(rand64() & rand64() & rand64()); }
};

// High 64 bits of a 64 x 64 bit product.
inline uint64_t mul_hi64(uint64_t a, uint64_t b) {
#if defined(__GNUC__) && defined(__SIZEOF_INT128__)
  return uint64_t((__uint128_t(a) * __uint128_t(b)) >> 64);
#else
  uint64_t aL = uint32_t(a), aH = a >> 32;
  uint64_t bL = uint32_t(b), bH = b >> 32;
  uint64_t c1 = (aL * bL) >> 32;
  uint64_t c2 = aH * bL + c1;
  uint64_t c3 = aL * bH + uint32_t(c2);
  return aH * bH + (c2 >> 32) + (c3 >> 32);
#endif
}

// A per-thread cache of Size entries (a power of two) indexed by the low
// bits of a key; an entry is valid only for the key stored in it. The
// entries start as zero bytes from calloc, which takes fresh pages from the
// system without writing them: a new thread's caches (12 MB) then cost
// memory only as the search fills them, instead of page faults at start-up.
template<class Entry, int Size>
struct HashTable {
  static_assert(std::is_trivially_default_constructible_v<Entry> && std::is_trivially_destructible_v<Entry>,
                "zero bytes are an empty entry");

  Entry* operator[](Key key) { return &table[uint32_t(key) & (Size - 1)]; }

private:
  struct Free { void operator()(Entry* p) const { std::free(p); } };
  std::unique_ptr<Entry[], Free> table{ allocate() };

  static Entry* allocate() {
    void* p = std::calloc(Size, sizeof(Entry));
    if (!p)
      throw std::bad_alloc();
    return static_cast<Entry*>(p);
  }
};

namespace CommandLine {
void init(const char* argv0);

extern std::string argv0;
extern std::string binaryDirectory;  // path of the executable's directory, ending in '/'
extern std::string workingDirectory; // current directory when the program started
}

extern const std::string Version;

} // namespace Zelkor

#endif // QUIVRA_MISC_H

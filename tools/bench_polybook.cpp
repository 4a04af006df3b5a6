// Opening-book speed: loading a large book and probing it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bitboard.h"
#include "misc.h"
#include "polybook.h"
#include "position.h"
#include "psqt.h"
#include "startup.h"

using namespace Zelkor;

namespace {

// Builds a synthetic book in /tmp, then times loading it and looking up the start position in it.
// book_file() writes the file on its first call and hands the same path to both benchmarks and to
// the clean-up in main, so the cost of writing stays out of the timed loops.
constexpr int ENTRIES = 1 << 20; // 16 MiB, the size of a large tournament book

const char* StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// A sorted book of random keys with four moves for the start position.
std::string write_large_book() {
  std::string path = std::string("/tmp/quivra_bench_book_") + std::to_string(ENTRIES) + ".bin";
  PRNG rng(1070372);
  std::vector<uint64_t> keys(ENTRIES - 4);
  for (auto& k : keys)
    k = rng.rand<uint64_t>();
  for (int i = 0; i < 4; ++i)
    keys.push_back(0x463B96181691FC9CULL);
  // Sorting also puts the equal start position keys side by side, so they take the four moves in
  // turn.
  std::sort(keys.begin(), keys.end());

  const uint16_t startMoves[] = { 0x031C, 0x02DB, 0x0195, 0x029A }; // e2e4 d2d4 g1f3 c2c4
  FILE* f = std::fopen(path.c_str(), "wb");
  int start = 0;
  for (uint64_t k : keys) {
    unsigned char b[16] = {};
    // The key is stored with its highest byte first: i = 0 shifts by 56, i = 7 by 0. Move and
    // weight follow in the same byte order, the weight being 1.
    for (int i = 0; i < 8; ++i)
      b[i] = (unsigned char)(k >> (56 - 8 * i));
    uint16_t move = k == 0x463B96181691FC9CULL ? startMoves[start++ % 4] : 0x031C;
    b[8] = (unsigned char)(move >> 8), b[9] = (unsigned char)move, b[11] = 1;
    std::fwrite(b, 1, 16, f);
  }
  std::fclose(f);
  return path;
}

const std::string& book_file() {
  static const std::string path = write_large_book();
  return path;
}

void BM_LoadBook(benchmark::State& state) {
  PolyBook book;
  std::ostringstream quiet;
  // Whatever init prints is kept out of the benchmark report. The old buffer must be put back
  // before quiet goes out of scope, or std::cout would point to a destroyed one.
  std::streambuf* old = std::cout.rdbuf(quiet.rdbuf());
  for (auto _ : state)
    book.init(book_file());
  std::cout.rdbuf(old);
  state.SetBytesProcessed(int64_t(state.iterations()) * ENTRIES * 16);
}

void BM_ProbeBook(benchmark::State& state) {
  PolyBook book;
  std::ostringstream quiet;
  std::streambuf* old = std::cout.rdbuf(quiet.rdbuf());
  book.init(book_file());
  std::cout.rdbuf(old);

  StateInfo si;
  Position pos;
  pos.set(StartFen, false, &si, nullptr);
  int found = 0;
  for (auto _ : state)
    found += book.probe(pos) != MOVE_NONE;
  // Each probe has to find a move: 999 hits in 1000 iterations already count as an error.
  if (found != int(state.iterations()))
    state.SkipWithError("the start position was not found in the book");
}

} // namespace

BENCHMARK(BM_LoadBook)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProbeBook);

int main(int argc, char** argv) {
  Startup::init(argv[0]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::remove(book_file().c_str());
  return 0;
}

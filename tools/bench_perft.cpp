// Move generation and make/unmake speed: leaf nodes per second of perft.
#include <benchmark/benchmark.h>

#include "bitboard.h"
#include "movegen.h"
#include "position.h"
#include "psqt.h"
#include "startup.h"

using namespace Zelkor;

namespace {

// Measures perft from fixed positions and, on one position, its two building blocks: counting or
// listing the legal moves, and making and unmaking them. The perft benchmarks go through run(),
// which sets the board up once, outside the timed loop, and adds up the leaves of all iterations.
// Startup::init in main has to come before any position is set.
void run(benchmark::State& state, const char* fen, int depth) {
  StateInfo si;
  Position pos;
  pos.set(fen, false, &si, nullptr);
  uint64_t total = 0;
  for (auto _ : state)
    total += perft_count(pos, depth);
  // kIsRate divides the sum by the measured time. Perft 6 of the start position has 119,060,324
  // leaves, so its 3 iterations add up to 357,180,972.
  state.counters["leaves/s"] = benchmark::Counter(double(total), benchmark::Counter::kIsRate);
}

void BM_PerftStart6(benchmark::State& state) {
  run(state, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 6);
}

void BM_PerftKiwipete5(benchmark::State& state) {
  run(state, "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 5);
}

void BM_PerftRookEnding6(benchmark::State& state) {
  run(state, "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", 6);
}

// Counting the legal moves of a position, as at the last ply of perft,
// against listing them.
void BM_LegalCount(benchmark::State& state) {
  StateInfo si;
  Position pos;
  pos.set("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false, &si, nullptr);
  for (auto _ : state)
    benchmark::DoNotOptimize(legal_move_count(pos));
}

void BM_LegalList(benchmark::State& state) {
  StateInfo si;
  Position pos;
  pos.set("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false, &si, nullptr);
  for (auto _ : state)
    benchmark::DoNotOptimize(MoveList<LEGAL>(pos).size());
}

void BM_MakeUnmake(benchmark::State& state) {
  StateInfo si, st;
  Position pos;
  pos.set("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false, &si, nullptr);
  // The list is made once, before timing, so only do_move and undo_move are measured. It stays
  // valid because each move is undone before the next, which also lets one st serve them all. With
  // the 48 moves here, 1000 iterations count as 48,000 items.
  MoveList<LEGAL> moves(pos);
  for (auto _ : state)
    for (const auto& m : moves) {
      pos.do_move(m, st);
      pos.undo_move(m);
    }
  state.SetItemsProcessed(int64_t(state.iterations() * moves.size()));
}

} // namespace

BENCHMARK(BM_PerftStart6)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PerftKiwipete5)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PerftRookEnding6)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LegalCount);
BENCHMARK(BM_LegalList);
BENCHMARK(BM_MakeUnmake);

int main(int argc, char** argv) {
  Startup::init(argv[0]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

// Move generation and make/unmake speed: leaf nodes per second of perft.
#include <benchmark/benchmark.h>

#include "bitboard.h"
#include "movegen.h"
#include "position.h"
#include "psqt.h"

using namespace Zelkor;

namespace {

// Each perft takes back its moves, so every iteration starts from the same position. The leaves of
// all iterations are summed, and kIsRate divides that sum by the measured time.
void run(benchmark::State& state, const char* fen, int depth) {
  StateInfo si;
  Position pos;
  pos.set(fen, false, &si, nullptr);
  uint64_t total = 0;
  for (auto _ : state)
    total += perft_count(pos, depth);
  state.counters["leaves/s"] = benchmark::Counter(double(total), benchmark::Counter::kIsRate);
}

void BM_PerftStart6(benchmark::State& state) {
  run(state, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 6);
}

void BM_PerftKiwipete5(benchmark::State& state) {
  run(state, "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 5);
}

// The move list is generated once outside the loop, so only making and unmaking are timed. A
// single st is enough because no two moves are ever nested.
void BM_MakeUnmake(benchmark::State& state) {
  StateInfo si, st;
  Position pos;
  pos.set("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false, &si, nullptr);
  MoveList<LEGAL> moves(pos);
  for (auto _ : state)
    for (const auto& m : moves) {
      pos.do_move(m, st);
      pos.undo_move(m);
    }
  state.SetItemsProcessed(int64_t(state.iterations() * moves.size()));
}

} // namespace

// The iteration count is fixed because one pass is already long: depth 6 from the start position
// has 119,060,324 leaves.
BENCHMARK(BM_PerftStart6)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PerftKiwipete5)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_MakeUnmake);

int main(int argc, char** argv) {
  PSQT::init();
  Bitboards::init();
  Position::init();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

// Probe and save throughput of the transposition table at several sizes:
// small tables stay in cache, large ones measure memory latency.
#include <benchmark/benchmark.h>

#include <string>

#include "misc.h"
#include "tt.h"
#include "ucioption.h"

using namespace Zelkor;

static void BM_ProbeSave(benchmark::State& state) {
  TT.resize(size_t(state.range(0)));
  PRNG rng(1070372);
  for (auto _ : state) {
    const Key k = rng.rand<Key>();
    bool found;
    TTEntry* tte = TT.probe(k, found);
    if (!found)
      tte->save(k, VALUE_ZERO, false, BOUND_LOWER, 8, MOVE_NONE, VALUE_NONE);
    benchmark::DoNotOptimize(tte);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProbeSave)->Arg(1)->Arg(16)->Arg(256)->Arg(1024);

// Clearing with one worker per configured thread (second argument).
static void BM_Clear(benchmark::State& state) {
  if (!Options.count("Threads"))
    UCI::init(Options);
  Options["Threads"] = std::to_string(state.range(1));
  TT.resize(size_t(state.range(0)));
  for (auto _ : state)
    TT.clear();
  state.SetBytesProcessed(state.iterations() * state.range(0) * (1 << 20));
}
BENCHMARK(BM_Clear)->Args({ 1024, 1 })->Args({ 1024, 4 })->UseRealTime()->Unit(benchmark::kMillisecond);

static void BM_Hashfull(benchmark::State& state) {
  TT.resize(16);
  for (auto _ : state)
    benchmark::DoNotOptimize(TT.hashfull());
}
BENCHMARK(BM_Hashfull);

BENCHMARK_MAIN();

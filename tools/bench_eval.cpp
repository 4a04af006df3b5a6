// Classical evaluations per second over the benchmark positions, on one
// thread with warm material and pawn tables.
#include <benchmark/benchmark.h>

#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bitbase.h"
#include "bitboard.h"
#include "endgame.h"
#include "startup.h"
#include "ucioption.h"
#include "evaluate.h"
#include "position.h"
#include "psqt.h"
#include "thread.h"
#include "uci.h"

using namespace Zelkor;

namespace {

// Positions are given the addresses of these states. A deque leaves its elements in place when it
// grows at the end, which a vector would not.
struct BenchPositions {
  std::deque<StateInfo> states;
  std::vector<std::unique_ptr<Position>> positions;
};

// One position a line, "960 " marking Chess960, moves after the word moves.
BenchPositions& bench_positions() {
  static BenchPositions bp;
  // The library may call a benchmark function several times while it settles the iteration count,
  // so a filled list is returned as it is.
  if (!bp.positions.empty())
    return bp;

  // Start-up and the thread come before the first set(), which is handed Threads.main().
  Startup::init("bench_eval");
  Threads.set(1);

  std::string path = std::string(__FILE__);
  // The data file is located from this source file's path as compiled, not from the executable.
  path = path.substr(0, path.rfind('/')) + "/../tests/data/eval_bench.fens";
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#')
      continue;
    bool chess960 = line.rfind("960 ", 0) == 0;
    if (chess960)
      line = line.substr(4);
    std::string fen = line, moves;
    size_t m = line.find(" moves ");
    // " moves " is 7 characters long, so the move list starts at m + 7; without it the whole line
    // is the position.
    if (m != std::string::npos) {
      fen = line.substr(0, m);
      moves = line.substr(m + 7);
    }
    auto pos = std::make_unique<Position>();
    bp.states.emplace_back();
    pos->set(fen, chess960, &bp.states.back(), Threads.main());
    std::istringstream is(moves);
    for (std::string token; is >> token; ) {
      // Each move gets a state of its own, and its text is converted against the position reached
      // by the moves before it.
      bp.states.emplace_back();
      pos->do_move(UCI::to_move(*pos, token), bp.states.back());
    }
    // The search never evaluates a position in check
    if (!pos->checkers())
      bp.positions.push_back(std::move(pos));
  }
  return bp;
}

void BM_ClassicalEvaluate(benchmark::State& state) {
  const auto& positions = bench_positions().positions;
  if (positions.empty()) {
    state.SkipWithError("no benchmark positions found");
    return;
  }
  for (const auto& pos : positions) // warm the caches
    benchmark::DoNotOptimize(Eval::evaluate(*pos));

  for (auto _ : state)
    for (const auto& pos : positions)
      benchmark::DoNotOptimize(Eval::evaluate(*pos));

  // One iteration covers the whole list, so 1000 iterations over 50 positions count as 50000
  // evaluations.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(positions.size()));
}

BENCHMARK(BM_ClassicalEvaluate);

} // namespace

BENCHMARK_MAIN();

// The node budgets of the engine levels and what they cost: one levelled
// search a position over the benchmark positions, at 10 s + 0.1 s a side,
// one thread. The counters give the budget, the nodes searched and the
// time per move.
//
//   bench_levels [benchmark flags]     (--benchmark_filter=Class_ for the lowest)
#include <benchmark/benchmark.h>

#include <deque>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bitbase.h"
#include "bitboard.h"
#include "endgame.h"
#include "network/evaluate_nnue.h"
#include "position.h"
#include "psqt.h"
#include "search.h"
#include "thread.h"
#include "uci.h"
#include "ucioption.h"

using namespace Zelkor;

namespace {

std::vector<std::string>& positions() {
  static std::vector<std::string> list;
  if (!list.empty())
    return list;
  std::string path = std::string(__FILE__);
  path = path.substr(0, path.rfind('/')) + "/../tests/data/eval_bench.fens";
  std::ifstream file(path);
  // Chess960 lines are left out because the benchmark sets up every position with that mode off.
  // Moves are cut away; when there are none, find returns npos and substr keeps the whole line.
  for (std::string line; std::getline(file, line); )
    if (!line.empty() && line[0] != '#' && line.rfind("960 ", 0) != 0)
      list.push_back(line.substr(0, line.find(" moves ")));
  return list;
}

void BM_Level(benchmark::State& state, const char* level) {
  auto& fens = positions();
  if (fens.empty()) {
    state.SkipWithError("no benchmark positions found");
    return;
  }
  Options["Engine_Level"] = level;
  std::ostringstream quiet;
  // Keeps what the searches print out of the benchmark report. quiet is local, so the old buffer
  // must be put back before this function returns.
  std::streambuf* old = std::cout.rdbuf(quiet.rdbuf());

  int64_t budget = 0, searched = 0, moves = 0;
  for (auto _ : state)
    for (const std::string& fen : fens) {
      StateListPtr states(new std::deque<StateInfo>(1));
      Position pos;
      pos.set(fen, false, &states->back(), Threads.main());
      std::istringstream is("wtime 10000 btime 10000 winc 100 binc 100");
      Search::LimitsType limits;
      bool ponder = false;
      UCI::parse_limits(pos, is, limits, ponder);
      Threads.start_thinking(pos, states, limits, ponder);
      // The search runs on the engine's own thread; waiting lets it finish before the counts are
      // read and pos goes out of scope.
      Threads.main()->wait_for_search_finished();
      // Taken from the global Search::Limits, not from the local limits passed in.
      budget += Search::Limits.nodes;
      searched += int64_t(Threads.nodes_searched());
      ++moves;
      // Drops the captured text so that it does not pile up over the run.
      quiet.str("");
    }

  std::cout.rdbuf(old);
  Options["Engine_Level"] = "None";
  // moves counts searches over all iterations, so this is a mean per search; it is above zero
  // because fens is not empty.
  state.counters["budget"] = benchmark::Counter(double(budget) / double(moves));
  state.counters["nodes"] = benchmark::Counter(double(searched) / double(moves));
  // The rate is moves per second and the inversion makes it seconds per move: 40 moves in 2 s give
  // 20, then 0.05.
  state.counters["time_per_move"] = benchmark::Counter(double(moves), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

int main(int argc, char** argv) {
  UCI::init(Options);
  PSQT::init();
  Bitboards::init();
  Position::init();
  Bitbases::init();
  Endgames::init();
  // The benchmarks use Threads.main(), so the thread must exist before they run.
  Threads.set(1);
  Eval::NNUE::init(true);

  // Real time is measured because the work happens on the search thread, which the calling
  // thread's CPU time would miss.
  for (const char* level : { "World_Champion", "Super_GM", "GM", "Deep_Thought", "SIM", "IM", "Cray_Blitz",
                             "Master", "Expert", "Class_A", "Class_B", "Class_C", "Class_D", "Class_E" })
    benchmark::RegisterBenchmark(level, BM_Level, level)->UseRealTime()->Unit(benchmark::kMillisecond);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Threads.set(0);
  return 0;
}

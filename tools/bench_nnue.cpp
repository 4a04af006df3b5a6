// Network evaluations per second over the benchmark positions, one thread:
// after one move (an incremental accumulator update plus the layer stacks)
// and with a full refresh of both perspectives.
//
//   bench_nnue [benchmark flags] [--net=<file>]   evaluates with that network
//                                                 (default: a seeded random one)
//   bench_nnue --write-net=<file>                 writes the random network and exits
#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/nnue_random_net.h"
#include "bitboard.h"
#include "evaluate.h"
#include "movegen.h"
#include "network/evaluate_nnue.h"
#include "position.h"
#include "psqt.h"
#include "startup.h"
#include "thread.h"
#include "ucioption.h"

using namespace Zelkor;

namespace {

// Times network evaluation on a list of positions that samples() reads once and both benchmarks
// share. main strips its own flags, starts the engine with one thread and loads a network before
// the benchmark library runs anything; the samples are set up with Threads.main(), so that order
// matters. One benchmark makes and undoes the stored move around each evaluation, the other
// recomputes the accumulator of the position's own state, so the boards stay the same from pass to
// pass.
struct Sample {
  std::deque<StateInfo> states{ 1 };
  Position pos;
  Move move = MOVE_NONE; // a legal move that leaves both kings where they are
};

std::vector<std::unique_ptr<Sample>>& samples() {
  static std::vector<std::unique_ptr<Sample>> list;
  if (!list.empty())
    return list;

  std::string path = std::string(__FILE__);
  path = path.substr(0, path.rfind('/')) + "/../tests/data/eval_bench.fens";
  std::ifstream file(path);
  for (std::string line; std::getline(file, line); ) {
    if (line.empty() || line[0] == '#')
      continue;
    bool chess960 = line.rfind("960 ", 0) == 0;
    // A line "960 <fen> moves ..." loses its first 4 characters here and everything from " moves "
    // on below. Without that marker find returns npos and the whole FEN is kept.
    std::string fen = line.substr(chess960 ? 4 : 0);
    fen = fen.substr(0, fen.find(" moves "));

    auto s = std::make_unique<Sample>();
    s->pos.set(fen, chess960, &s->states.back(), Threads.main());
    for (Move m : MoveList<LEGAL>(s->pos))
      if (type_of(s->pos.moved_piece(m)) != KING) {
        // The first legal move by a piece other than the king is taken, which rules out castling
        // too. A position where only the king can move keeps MOVE_NONE and is dropped below.
        s->move = m;
        break;
      }
    if (s->move != MOVE_NONE)
      list.push_back(std::move(s));
  }
  return list;
}

void BM_NetworkAfterOneMove(benchmark::State& state) {
  auto& list = samples();
  if (list.empty()) {
    state.SkipWithError("no benchmark positions found");
    return;
  }
  // An untimed evaluation first, so that the timed ones have a computed accumulator to update
  // from.
  for (auto& s : list)
    benchmark::DoNotOptimize(Eval::NNUE::evaluate(s->pos, true));

  // One record serves for every move, since each is undone before the next is made.
  StateInfo st;
  for (auto _ : state)
    for (auto& s : list) {
      s->pos.do_move(s->move, st);
      benchmark::DoNotOptimize(Eval::NNUE::evaluate(s->pos, true));
      s->pos.undo_move(s->move);
    }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(list.size()));
}

void BM_NetworkFullRefresh(benchmark::State& state) {
  auto& list = samples();
  if (list.empty()) {
    state.SkipWithError("no benchmark positions found");
    return;
  }
  for (auto _ : state)
    for (auto& s : list) {
      // Both perspectives from the board alone, then the layer stack
      Eval::NNUE::Accumulator& acc = s->pos.state_info()->accumulator;
      Eval::NNUE::featureTransformer->refresh_accumulator(s->pos, WHITE, acc);
      Eval::NNUE::featureTransformer->refresh_accumulator(s->pos, BLACK, acc);
      benchmark::DoNotOptimize(Eval::NNUE::evaluate(s->pos, true));
    }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(list.size()));
}

BENCHMARK(BM_NetworkAfterOneMove);
BENCHMARK(BM_NetworkFullRefresh);

} // namespace

int main(int argc, char** argv) {
  std::string net, writeNet;
  std::vector<char*> args;
  // Both own flags are taken out here; the rest, argv[0] included, goes to the benchmark library.
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--net=", 6) == 0)
      net = argv[i] + 6;
    else if (std::strncmp(argv[i], "--write-net=", 12) == 0)
      writeNet = argv[i] + 12;
    else
      args.push_back(argv[i]);
  }

  // Writing needs no engine, so this exits before start-up. Seed 1 is the default network's seed
  // too, so the file matches a run without --net.
  if (!writeNet.empty()) {
    bool ok = TestNet::write_file(writeNet, TestNet::serialize(TestNet::random_params(1, "random benchmark network")));
    std::cout << (ok ? "wrote " : "could not write ") << writeNet << std::endl;
    return ok ? 0 : 1;
  }

  Startup::init(argv[0]);
  Threads.set(1);

  Eval::NNUE::LoadResult r;
  if (!net.empty())
    r = Eval::NNUE::load_file(net);
  else {
    std::istringstream is(TestNet::serialize(TestNet::random_params(1, "random benchmark network")));
    r = Eval::NNUE::load_eval("random", is);
    Eval::useNNUE = r == Eval::NNUE::LOAD_OK;
  }
  if (r != Eval::NNUE::LOAD_OK) {
    std::cerr << "network not loaded: " << Eval::NNUE::describe(r) << std::endl;
    return 1;
  }

  int n = int(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Threads.set(0);
  return 0;
}

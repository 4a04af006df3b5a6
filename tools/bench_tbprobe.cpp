// WDL probes per second on random legal 4-piece positions, the tables
// already mapped. The tables come from QUIVRA_SYZYGY_PATH when it is set,
// else from the small set beside the tests (KQvKN and KPvKP among 4 pieces).
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bitboard.h"
#include "position.h"
#include "psqt.h"
#include "startup.h"
#include "tablebases/tbprobe.h"
#include "ucioption.h"

using namespace Zelkor;

namespace {

// Draws random legal positions for each material whose table file is present and times WDL probes
// over them in a cycle. BENCHMARK_MAIN supplies main, so the engine and the tables are initialised
// in the constructor of Setup, which runs once, at the first call of setup(). The path is treated
// as a single folder, to which the table file names are appended.
std::string table_path() {
  const char* env = std::getenv("QUIVRA_SYZYGY_PATH");
  return env ? env : QUIVRA_SOURCE_DIR "/tests/data/syzygy";
}

bool exists(const std::string& file) {
  struct stat st;
  return stat(file.c_str(), &st) == 0;
}

// Random legal positions of one material, given as white and black pieces.
void add_positions(const std::string& white, const std::string& black, int count,
                   std::mt19937_64& rng, std::vector<std::string>& fens) {
  // White's letters stay upper case and Black's become lower case, as in a FEN: "KQ" and "KN" give
  // "KQkn".
  std::string pieces = white;
  for (char c : black)
    pieces += char(std::tolower(c));

  for (int found = 0; found < count; ) {
    std::string board(64, '.');
    bool ok = true;
    for (char c : pieces) {
      size_t s = rng() % 64;
      // Square 0 is a1 and 63 is h8, so a pawn below 8 or from 56 on would stand on the first or
      // last rank. One bad square rejects the whole board, and a new one is drawn.
      ok = ok && board[s] == '.' && !(std::toupper(c) == 'P' && (s < 8 || s >= 56));
      board[s] = c;
    }
    if (!ok)
      continue;

    std::string fen;
    for (int r = 7; r >= 0; --r) {
      for (int f = 0, empty = 0; f < 8; ++f) {
        char c = board[size_t(8 * r + f)];
        // Counts the run of empty squares, written out before a piece or at the end of the rank:
        // "..k....." becomes "2k5".
        empty += c == '.';
        if (c != '.' || f == 7) {
          if (empty)
            fen += char('0' + empty);
          if (c != '.')
            fen += c;
          empty = 0;
        }
      }
      fen += r ? "/" : "";
    }
    fen += rng() % 2 ? " w - - 0 1" : " b - - 0 1";
    // An empty answer means that the FEN is valid. Other boards are drawn again without counting,
    // so the loop ends only with count accepted positions.
    if (validate_fen(fen, false).empty()) {
      fens.push_back(fen);
      ++found;
    }
  }
}

struct Setup {
  std::vector<std::string> fens;

  Setup() {
    Startup::init("bench_tbprobe");

    std::string path = table_path();
    Tablebases::init(path);

    const std::pair<const char*, const char*> materials[] = {
      { "KQ", "KN" }, { "KP", "KP" }, { "KQ", "KR" }, { "KR", "KP" }, { "KB", "KP" },
      { "KRP", "K" }, { "KBN", "K" }, { "KN", "KP" }, { "KQ", "KP" }, { "KR", "KB" } };
    // One generator serves all materials in turn, so the positions of a material also depend on
    // which earlier tables were found. With all ten present there are 20,000.
    std::mt19937_64 rng(1070372);
    for (auto [w, b] : materials)
      if (exists(path + "/K" + std::string(w + 1) + "vK" + std::string(b + 1) + ".rtbw"))
        add_positions(w, b, 2000, rng, fens);

    std::cerr << fens.size() << " positions from " << path << std::endl;
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

} // namespace

static void BM_WdlProbe(benchmark::State& state) {
  const auto& fens = setup().fens;
  if (fens.empty()) {
    state.SkipWithError("no 4-piece tables found");
    return;
  }

  std::deque<StateInfo> states(fens.size());
  std::deque<Position> positions(fens.size());
  // Each position gets a state record of its own, which has to live as long as the position is
  // probed.
  for (size_t i = 0; i < fens.size(); ++i)
    positions[i].set(fens[i], false, &states[i], nullptr);

  // Map every table before timing.
  Tablebases::ProbeState result;
  for (Position& pos : positions)
    Tablebases::wdl_probe(pos, &result);

  size_t i = 0, failed = 0;
  for (auto _ : state) {
    Tablebases::WDLScore wdl = Tablebases::wdl_probe(positions[i], &result);
    benchmark::DoNotOptimize(wdl);
    failed += result == Tablebases::PROBE_FAIL;
    if (++i == positions.size())
      i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  // A plain total, not a rate. Failed probes are timed and counted as items too, so the speed
  // should be read together with this number.
  state.counters["failed"] = double(failed);
}
BENCHMARK(BM_WdlProbe);

BENCHMARK_MAIN();

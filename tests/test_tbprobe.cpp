// Syzygy tablebases: the values read from real table files against reference
// values, the root ranking, the registry and the handling of damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "movegen.h"
#include "position.h"
#include "search.h"
#include "tablebases/tbprobe.h"
#include "tablebases/tbregistry.h"
#include "uci.h"
#include "ucioption.h"

using namespace Zelkor;
using namespace Zelkor::Tablebases;
namespace fs = std::filesystem;

namespace {

// Every 3- and 4-piece table but KPvKP.rtbz is missing here: the small set
// holds KQvK, KRvK, KPvK, KBvK, KNvK and KQvKN with both files, KPvKP with
// its WDL file only.
const std::string SmallSet = QUIVRA_TEST_DATA "/syzygy";

// The full 3- and 4-piece set, when the shared folder is beside the repository.
std::string full_set() {
  const char* env = std::getenv("QUIVRA_SYZYGY_PATH");
  return env ? env : QUIVRA_TEST_DATA "/../../../shared/syzygy";
}

struct OracleLine {
  std::string fen;
  int wdl, dtz;
  std::string bestMove;
  std::vector<std::string> winning, drawing, losing;
};

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::stringstream ss(s);
  for (std::string p; std::getline(ss, p, sep); )
    parts.push_back(p);
  return parts;
}

std::vector<OracleLine> read_oracle(const std::string& file) {
  std::ifstream in(file);
  std::vector<OracleLine> lines;
  for (std::string l; std::getline(in, l); ) {
    if (l.empty() || l[0] == '#')
      continue;
    auto c = split(l, '\t');
    auto moves = [](const std::string& s) { return s == "-" ? std::vector<std::string>{} : split(s, ' '); };
    lines.push_back({ c.at(0), std::stoi(c.at(1)), std::stoi(c.at(2)), c.at(3),
                      moves(c.at(5)), moves(c.at(6)), moves(c.at(7)) });
  }
  return lines;
}

// A position with its own history, as the command loop keeps one.
struct Board {
  Position pos;
  StateListPtr states{ new std::deque<StateInfo>(1) };

  explicit Board(const std::string& fen) { pos.set(fen, false, &states->back(), nullptr); }

  void play(std::string move) {
    Move m = UCI::to_move(pos, move);
    ASSERT_NE(m, MOVE_NONE) << move;
    states->emplace_back();
    pos.do_move(m, states->back());
  }
};

Search::RootMoves root_moves(const Position& pos) {
  Search::RootMoves rm;
  for (const auto& m : MoveList<LEGAL>(pos))
    rm.emplace_back(m);
  return rm;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// Loads tables without the "Found" line in the test output; returns that line.
std::string load(const std::string& paths) {
  testing::internal::CaptureStdout();
  Tablebases::init(paths);
  return testing::internal::GetCapturedStdout();
}

// Sets the tablebase options for one test and puts the defaults back after.
struct TablebaseOptions {
  TablebaseOptions(bool rule50 = true, int limit = 7, int depth = 1) {
    Options["Syzygy50MoveRule"] = std::string(rule50 ? "true" : "false");
    Options["SyzygyProbeLimit"] = std::to_string(limit);
    Options["SyzygyProbeDepth"] = std::to_string(depth);
  }
  ~TablebaseOptions() {
    Options["Syzygy50MoveRule"] = std::string("true");
    Options["SyzygyProbeLimit"] = std::string("7");
    Options["SyzygyProbeDepth"] = std::string("1");
    load("<empty>");
  }
};

// A fresh folder under the test's temporary directory.
struct TempFolder {
  fs::path path;
  explicit TempFolder(const std::string& name) : path(fs::path(testing::TempDir()) / ("quivra_tb_" + name)) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempFolder() { fs::remove_all(path); }
  std::string str() const { return path.string(); }

  void copy(const std::string& file) const { fs::copy_file(fs::path(SmallSet) / file, path / file); }
};

std::vector<uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const std::vector<uint8_t>& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// Checks WDL, DTZ and the root ranking of every line. DTZ is compared where
// the DTZ table is there; lines whose material has no DTZ file must fail.
void check_oracle(const std::vector<OracleLine>& lines, const std::function<bool(const Position&)>& hasDtz) {
  TablebaseOptions options;

  for (const OracleLine& l : lines) {
    Board b(l.fen);
    ProbeState state;

    WDLScore wdl = wdl_probe(b.pos, &state);
    EXPECT_NE(state, PROBE_FAIL) << l.fen;
    EXPECT_EQ(int(wdl), l.wdl) << l.fen;

    int dtz = probe_dtz(b.pos, &state);
    int expected = l.wdl > 0 ? l.dtz : -l.dtz;
    if (hasDtz(b.pos)) {
      EXPECT_NE(state, PROBE_FAIL) << l.fen;
      EXPECT_EQ(dtz, expected) << l.fen;
    }
    else if (state != PROBE_FAIL) { // Decided by the capture search alone
      EXPECT_EQ(dtz, expected) << l.fen;
    }

    EXPECT_EQ(b.pos.fen(), l.fen) << "the probes must leave the position as it was";

    // The moves ranked first keep the result, and the reference best move is among them.
    auto rm = root_moves(b.pos);
    rank_root_moves(b.pos, rm);
    if (!RootInTB) {
      EXPECT_FALSE(hasDtz(b.pos)) << l.fen;
      continue;
    }
    for (const auto& m : rm) {
      if (m.tbRank != rm[0].tbRank)
        break;
      std::string move = UCI::move(m.pv[0], false);
      if (l.wdl > 0) {
        EXPECT_TRUE(contains(l.winning, move)) << l.fen << " ranks " << move << " first";
      }
      else if (l.wdl == 0) {
        EXPECT_TRUE(contains(l.drawing, move)) << l.fen << " ranks " << move << " first";
      }
    }
    std::string bestMove = l.bestMove;
    auto best = std::find(rm.begin(), rm.end(), UCI::to_move(b.pos, bestMove));
    ASSERT_NE(best, rm.end()) << l.fen;
    EXPECT_EQ(best->tbRank, rm[0].tbRank) << l.fen << " " << l.bestMove;
  }
}

} // namespace


TEST(TablebaseOracle, SmallSetAgreesOnWdlDtzAndRootRanking) {
  auto lines = read_oracle(SmallSet + "/oracle-small.tsv");
  ASSERT_GT(lines.size(), 50u);
  load(SmallSet);
  // KPvKP is the only material here with both colours' pawns.
  check_oracle(lines, [](const Position& pos) { return !(pos.pieces(WHITE, PAWN) && pos.pieces(BLACK, PAWN)); });
}

TEST(TablebaseOracle, FullSetAgreesOnWdlDtzAndRootRanking) {
  std::string dir = full_set();
  if (!fs::exists(fs::path(dir) / "oracle-sample.tsv"))
    GTEST_SKIP() << "no full tablebase set at " << dir << " (set QUIVRA_SYZYGY_PATH to its folder)";

  auto lines = read_oracle(dir + "/oracle-sample.tsv");
  ASSERT_EQ(lines.size(), 300u);
  EXPECT_EQ(load(dir), "info string Found 35 tablebases\n");
  check_oracle(lines, [](const Position&) { return true; });
}

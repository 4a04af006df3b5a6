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

#include "board.h"
#include "engine_process.h"
#include "movegen.h"
#include "position.h"
#include "search.h"
#include "tablebases/tbprobe.h"
#include "tablebases/tbregistry.h"
#include "tablebases/tbverify.h"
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

using Testing::Board;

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
  explicit TempFolder(const std::string& name) : path(unique_temp_path("quivra_tb_" + name)) {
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
    GTEST_SKIP() << "no full 3- and 4-piece tablebase set found; set QUIVRA_SYZYGY_PATH to its folder to run this test";

  auto lines = read_oracle(dir + "/oracle-sample.tsv");
  ASSERT_EQ(lines.size(), 300u);
  EXPECT_EQ(load(dir), "info string Found 35 tablebases\n");
  check_oracle(lines, [](const Position&) { return true; });
}


TEST(TablebaseProbe, EdgeCases) {
  struct Case {
    const char* name;
    const char* fen;
    WDLScore wdl;
    ProbeState wdlState;
    int dtz;
    ProbeState dtzState;
  };
  const Case cases[] = {
    { "two bare kings", "8/8/8/4k3/8/8/8/4K3 w - - 0 1", WDL_DRAW, PROBE_OK, 0, PROBE_OK },
    // The only legal move is a capture: decided without the KQvK table, which is not loaded.
    { "only captures", "7k/6Q1/8/8/8/8/8/K7 b - - 0 1", WDL_DRAW, PROBE_ZEROING_BEST_MOVE, 0, PROBE_ZEROING_BEST_MOVE },
    { "winning capture", "8/8/4r3/5K2/8/8/8/1k2R3 b - - 0 1", WDL_WIN, PROBE_ZEROING_BEST_MOVE, 1, PROBE_ZEROING_BEST_MOVE },
    // The table of a position with an en-passant right scores it without
    // the capture: only the capture search finds the saving gxh6.
    { "en passant saves", "8/1K6/8/5kPp/8/8/8/8 w - h6 0 1", WDL_DRAW, PROBE_OK, 0, PROBE_OK },
    { "en passant wins", "8/2K5/8/8/4Pp2/8/7k/8 b - e3 0 1", WDL_WIN, PROBE_ZEROING_BEST_MOVE, 1, PROBE_ZEROING_BEST_MOVE },
    // Mated, and the DTZ table holds the other side to move.
    { "mated", "k7/1Q6/1K6/8/8/8/8/8 b - - 0 1", WDL_LOSS, PROBE_OK, -1, PROBE_CHANGE_STM },
    // The other side is in the table: one ply of search, whose last probe leaves its state.
    { "loss, other side in the table", "6k1/7q/8/5K2/8/8/8/8 w - - 0 1", WDL_LOSS, PROBE_OK, -14, PROBE_OK },
    { "loss read from the table", "8/8/8/K5N1/8/8/2q4k/8 w - - 0 1", WDL_LOSS, PROBE_OK, -6, PROBE_OK },
    { "win read from the table", "8/8/3K4/8/8/6k1/8/q7 b - - 0 1", WDL_WIN, PROBE_OK, 13, PROBE_OK },
  };

  TempFolder folder("edge");
  for (const char* f : { "KRvK.rtbw", "KRvK.rtbz", "KPvK.rtbw", "KPvK.rtbz", "KPvKP.rtbw", "KQvKN.rtbw",
                         "KQvKN.rtbz", "KNvK.rtbw", "KNvK.rtbz", "KBvK.rtbw", "KBvK.rtbz" })
    folder.copy(f);

  for (const Case& c : cases) {
    // KQvK is loaded for the cases that need its table.
    bool needsKQvK = std::string(c.name) != "only captures";
    TempFolder kqk("kqk");
    kqk.copy("KQvK.rtbw");
    kqk.copy("KQvK.rtbz");
    load(folder.str() + (needsKQvK ? ":" + kqk.str() : ""));

    Board b(c.fen);
    ProbeState state;
    EXPECT_EQ(wdl_probe(b.pos, &state), c.wdl) << c.name;
    EXPECT_EQ(state, c.wdlState) << c.name;
    EXPECT_EQ(probe_dtz(b.pos, &state), c.dtz) << c.name;
    EXPECT_EQ(state, c.dtzState) << c.name;
  }
  load("<empty>");
}

// A position and its mirror with colours swapped hit the table under its
// two keys and must read the same values.
TEST(TablebaseProbe, ColourSwappedPositionsReadTheSameValues) {
  load(SmallSet);
  for (const OracleLine& l : read_oracle(SmallSet + "/oracle-small.tsv")) {
    Board b(l.fen), mirrored(l.fen);
    mirrored.pos.flip();
    ProbeState s1, s2;
    EXPECT_EQ(wdl_probe(b.pos, &s1), wdl_probe(mirrored.pos, &s2)) << l.fen;
    EXPECT_NE(s2, PROBE_FAIL) << mirrored.pos.fen();
    int dtz = probe_dtz(b.pos, &s1);
    EXPECT_EQ(probe_dtz(mirrored.pos, &s2), dtz) << l.fen;
    EXPECT_EQ(s1 == PROBE_FAIL, s2 == PROBE_FAIL) << l.fen;
  }
  load("<empty>");
}

TEST(TablebaseProbe, BoardDisplayShowsTheVerdictOfSmallPositions) {
  auto display = [](const std::string& fen) {
    Board b(fen);
    std::ostringstream os;
    os << b.pos;
    return os.str();
  };
  const std::string won = "8/8/3K4/8/8/6k1/8/q7 b - - 0 1";
  const std::string verdict = "\nTablebases WDL:  Win (Success)\nTablebases DTZ:   13 (Success)";

  load(SmallSet);
  std::string shown = display(won);
  ASSERT_GE(shown.size(), verdict.size());
  EXPECT_EQ(shown.substr(shown.size() - verdict.size()), verdict);
  // Five pieces: more than any table here.
  EXPECT_EQ(display("8/8/3K4/8/8/6k1/1P6/q2N4 b - - 0 1").find("Tablebases"), std::string::npos);

  load("<empty>");
  EXPECT_EQ(display(won).find("Tablebases"), std::string::npos);
}


TEST(TablebaseFiles, FoldersAreSearchedInOrderAndMissingFilesFailTheirProbes) {
  TempFolder first("first"), second("second");
  first.copy("KQvK.rtbw");
  first.copy("KQvK.rtbz");
  second.copy("KRvK.rtbw");
  second.copy("KRvK.rtbz");
  second.copy("KPvK.rtbw"); // without its DTZ file

  // Empty entries and missing folders in the list are passed over.
  EXPECT_EQ(load(first.str() + "::/no/such/folder:" + second.str()), "info string Found 3 tablebases\n");
  EXPECT_EQ(MaxCardinality, 3);

  ProbeState state;
  Board krk("8/8/8/8/6K1/8/5R2/5k2 b - - 0 1"); // The rook is lost: a draw
  EXPECT_EQ(wdl_probe(krk.pos, &state), WDL_DRAW);
  Board krkWin("8/8/8/8/8/2k5/8/KR6 w - - 0 1");
  EXPECT_EQ(wdl_probe(krkWin.pos, &state), WDL_WIN);
  EXPECT_EQ(state, PROBE_OK);
  EXPECT_GT(probe_dtz(krkWin.pos, &state), 0);
  EXPECT_EQ(state, PROBE_OK);

  // KPvK: the pawn move loses the pawn, so the DTZ of this win needs the missing file.
  Board kpk("8/8/8/3pk3/8/2K5/8/8 b - - 0 1");
  EXPECT_EQ(wdl_probe(kpk.pos, &state), WDL_WIN);
  EXPECT_EQ(state, PROBE_OK);
  EXPECT_EQ(probe_dtz(kpk.pos, &state), 0);
  EXPECT_EQ(state, PROBE_FAIL);

  // Material without a WDL file is not registered at all.
  Board kbnk("8/8/8/8/8/2k5/8/KBN5 w - - 0 1");
  wdl_probe(kbnk.pos, &state);
  EXPECT_EQ(state, PROBE_FAIL);

  for (const char* none : { "", "<empty>" }) {
    EXPECT_EQ(load(none), "") << none;
    EXPECT_EQ(MaxCardinality, 0) << none;
    wdl_probe(krkWin.pos, &state);
    EXPECT_EQ(state, PROBE_FAIL) << none;
  }

  // Folders that are not there (a file is no folder) still get their line.
  EXPECT_EQ(load("/no/such/folder:" + first.str() + "/KQvK.rtbw"), "info string Found 0 tablebases\n");
  EXPECT_EQ(MaxCardinality, 0);
}

// The registry is built from one listing per folder, but a DTZ file is looked
// for when its material is first probed: one added in between is found.
TEST(TablebaseFiles, DtzFileAddedAfterTheRegistryIsFoundAtTheFirstProbe) {
  TempFolder folder("late_dtz");
  folder.copy("KRvK.rtbw");
  EXPECT_EQ(load(folder.str()), "info string Found 1 tablebases\n");
  folder.copy("KRvK.rtbz");

  ProbeState state;
  Board krkWin("8/8/8/8/8/2k5/8/KR6 w - - 0 1");
  EXPECT_GT(probe_dtz(krkWin.pos, &state), 0);
  EXPECT_EQ(state, PROBE_OK);
  load("<empty>");
}

// A damaged file is reported on the error stream and once as an info string;
// its material then probes as missing and the other tables keep working.
TEST(TablebaseFiles, DamagedFilesAreReportedOnceAndLeftUnused) {
  struct Case {
    const char* name;
    const char* file;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* message;
  };
  const Case cases[] = {
    { "wrong magic", "KQvK.rtbw", [](std::vector<uint8_t>& d) { d[0] ^= 0xFF; }, "Corrupted table in file " },
    { "length not 16 modulo 64", "KQvK.rtbw", [](std::vector<uint8_t>& d) { d.push_back(0); }, "Corrupt tablebase file " },
    { "empty file", "KQvK.rtbz", [](std::vector<uint8_t>& d) { d.clear(); }, "Corrupt tablebase file " },
    { "blocks cut off", "KQvK.rtbz", [](std::vector<uint8_t>& d) { d.resize(d.size() - 64); }, "Corrupted table in file " },
    { "header cut short", "KQvK.rtbw", [](std::vector<uint8_t>& d) { d.resize(16); }, "Corrupted table in file " },
  };

  for (const Case& c : cases) {
    TempFolder folder("damaged");
    for (const char* f : { "KQvK.rtbw", "KQvK.rtbz", "KRvK.rtbw", "KRvK.rtbz" })
      folder.copy(f);
    auto data = read_file(folder.path / c.file);
    c.damage(data);
    write_file(folder.path / c.file, data);

    load(folder.str());
    bool wdlDamaged = std::string(c.file).find(".rtbw") != std::string::npos;

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Board kqk("8/8/3K4/8/8/6k1/8/q7 b - - 0 1");
    ProbeState wdlState, dtzState;
    for (int i = 0; i < 3; ++i) {
      wdl_probe(kqk.pos, &wdlState);
      probe_dtz(kqk.pos, &dtzState);
    }
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();

    std::string message = c.message + (folder.path / c.file).string();
    EXPECT_EQ(out, "info string " + message + "\n") << c.name;
    EXPECT_EQ(err, message + "\n") << c.name;
    EXPECT_EQ(wdlState == PROBE_FAIL, wdlDamaged) << c.name;
    EXPECT_EQ(dtzState, PROBE_FAIL) << c.name;

    Board krk("8/8/8/8/8/2k5/8/KR6 w - - 0 1");
    ProbeState state;
    EXPECT_EQ(wdl_probe(krk.pos, &state), WDL_WIN) << c.name;
    EXPECT_GT(probe_dtz(krk.pos, &state), 0) << c.name;
  }
  load("<empty>");
}

// Damage that still decodes: every code stays readable, so only the
// consistency of the header, the code tables and the index shows it. Offsets
// are those of the fixtures: KPvKP.rtbw's first lowestSym entry is byte 40,
// KPvK.rtbw's first sparse index entry byte 1662 and its first block length
// byte 1710.
TEST(TablebaseFiles, DamageThatStillDecodesIsCaughtWhenMapped) {
  struct Case {
    const char* name;
    const char* file;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* fen; // a won position of that material, white to move
  };
  const char* KPvKPWin = "8/7P/8/p7/8/1k4K1/8/8 w - - 0 1";
  const char* KPvKWin = "8/8/1K6/P7/8/8/8/7k w - - 0 1";
  const Case cases[] = {
    // Moves the shortest codes onto other symbols: the position read Loss.
    { "code length table", "KPvKP.rtbw", [](std::vector<uint8_t>& d) { d[40] = 0x13; }, KPvKPWin },
    { "code length table, other bit", "KPvKP.rtbw", [](std::vector<uint8_t>& d) { d[40] ^= 0x10; }, KPvKPWin },
    { "code no longer complete", "KPvKP.rtbw", [](std::vector<uint8_t>& d) { d[54] ^= 0x01; }, KPvKPWin },
    { "longest codes not from symbol 0", "KPvKP.rtbw", [](std::vector<uint8_t>& d) { d[60] ^= 0x01; }, KPvKPWin },
    { "sparse index offset", "KPvK.rtbw", [](std::vector<uint8_t>& d) { d[1662 + 4]++; }, KPvKWin },
    { "sparse index block", "KPvK.rtbw", [](std::vector<uint8_t>& d) { d[1662]++; }, KPvKWin },
    { "block length", "KPvK.rtbw", [](std::vector<uint8_t>& d) { d[1710]++; }, KPvKWin },
    { "bytes between blocks and checksum", "KPvK.rtbw",
      [](std::vector<uint8_t>& d) { d.insert(d.end() - 16, 64, 0); }, KPvKWin },
  };

  for (const Case& c : cases) {
    TempFolder folder("decodes");
    folder.copy(c.file);
    fs::path file = folder.path / c.file;
    ASSERT_EQ(check_file(file.string()), "") << c.name;

    load(folder.str());
    Board sound(c.fen);
    ProbeState state;
    ASSERT_EQ(wdl_probe(sound.pos, &state), WDL_WIN) << c.name;
    ASSERT_EQ(state, PROBE_OK) << c.name;

    load("<empty>");
    auto data = read_file(file);
    c.damage(data);
    write_file(file, data);
    EXPECT_EQ(check_file(file.string()), "inconsistent header or index") << c.name;

    load(folder.str());
    testing::internal::CaptureStderr();
    std::string out;
    {
      testing::internal::CaptureStdout();
      Board damaged(c.fen);
      wdl_probe(damaged.pos, &state);
      out = testing::internal::GetCapturedStdout();
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(state, PROBE_FAIL) << c.name;
    EXPECT_EQ(out, "info string Corrupted table in file " + file.string() + "\n") << c.name;
  }
  load("<empty>");
}

// Names that are not table files, and files that are no tables, are refused
// before anything is mapped.
TEST(TablebaseFiles, CheckingAFileRefusesWhatIsNoTable) {
  TempFolder folder("names");
  folder.copy("KQvK.rtbw");
  fs::copy_file(folder.path / "KQvK.rtbw", folder.path / "KQvK.rtbz");
  fs::copy_file(folder.path / "KQvK.rtbw", folder.path / "KvKQ.rtbw");
  fs::copy_file(folder.path / "KQvK.rtbw", folder.path / "KQ.rtbw");
  fs::copy_file(folder.path / "KQvK.rtbw", folder.path / "KPQvK.rtbw");
  fs::copy_file(folder.path / "KQvK.rtbw", folder.path / "KQQQQQQvK.rtbw");
  fs::copy_file(folder.path / "KQvK.rtbw", folder.path / "KQvK.bin");
  fs::create_directory(folder.path / "KRvK.rtbw");

  const std::pair<const char*, const char*> cases[] = {
    { "KQvK.rtbw", "" },
    { "KQvK.rtbz", "not a table of this kind" }, // a WDL file under a DTZ name
    { "KNvK.rtbw", "not found" },
    { "KRvK.rtbw", "is a folder" },
    { "KvKQ.rtbw", "inconsistent header or index" }, // its pieces are not the name's
    { "KQ.rtbw", "not a table file name" },
    { "KPQvK.rtbw", "not a table file name" },
    { "KQQQQQQvK.rtbw", "not a table file name" },
    { "KQvK.bin", "not a table file name" },
  };
  for (const auto& [name, problem] : cases)
    EXPECT_EQ(check_file((folder.path / name).string()), problem) << name;
}

TEST(TablebaseVerify, HashesMatchThePublishedTestVectors) {
  const std::string million(1000000, 'a');
  const std::string eighty = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
  const std::string fiftySix = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  struct Case { const std::string* text; const char* literal; const char* md5; const char* sha256; };
  const Case cases[] = {
    { nullptr, "", "d41d8cd98f00b204e9800998ecf8427e",
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
    { nullptr, "abc", "900150983cd24fb0d6963f7d28e17f72",
      "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
    { &fiftySix, nullptr, "8215ef0796a20bcaaae116d3876c664a",
      "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
    { &eighty, nullptr, "57edf4a22be3c955ac49da2e2107b67a",
      "f371bc4a311f2b009eef952dd83ca80e2b60026c8e935592d0f9c308453c813e" },
    { &million, nullptr, "7707d6ae4e027c70eea2a935c2296f21",
      "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
  };
  for (const Case& c : cases) {
    std::string text = c.text ? *c.text : c.literal;
    EXPECT_EQ(TBVerify::md5(text), c.md5) << text.size();
    EXPECT_EQ(TBVerify::sha256(text), c.sha256) << text.size();
  }
}

// A list in the formats md5sum and sha256sum write; each file of the folder
// is good, damaged (checksum or structure) or unknown.
TEST(TablebaseVerify, FilesAreJudgedAgainstTheList) {
  TempFolder folder("verify");
  for (const char* f : { "KQvK.rtbw", "KRvK.rtbw", "KRvK.rtbz", "KPvKP.rtbw", "KBvK.rtbw", "KPvK.rtbw" })
    folder.copy(f);

  auto digest = [&](const char* f, bool sha) {
    auto d = read_file(folder.path / f);
    std::string bytes(d.begin(), d.end());
    return sha ? TBVerify::sha256(bytes) : TBVerify::md5(bytes);
  };
  std::string upper = digest("KRvK.rtbz", false);
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  std::istringstream listText(
      "# checksums of the standard tables\n"
      "\n"
    + digest("KQvK.rtbw", false) + "  KQvK.rtbw\n"
    + digest("KRvK.rtbw", true) + " *some/folder/KRvK.rtbw\n"
    + "KRvK.rtbz " + upper + "\n"
    + digest("KPvKP.rtbw", false) + "  KPvKP.rtbw\n"
    + "not a checksum line at all\n"
    + "0123  KBvK.rtbw\n");
  TBVerify::ChecksumList list = TBVerify::parse_list(listText);
  EXPECT_EQ(list.badLines, 2);
  EXPECT_EQ(list.digests.size(), 4u);

  // A byte of a block changed: the structure is sound, the checksum is not.
  auto krk = read_file(folder.path / "KRvK.rtbw");
  krk[krk.size() - 20] ^= 1;
  write_file(folder.path / "KRvK.rtbw", krk);
  auto kpkp = read_file(folder.path / "KPvKP.rtbw");
  kpkp[40] = 0x13;
  write_file(folder.path / "KPvKP.rtbw", kpkp);
  // KPvK.rtbw's first block (bytes 1920-1983) zeroed: the longest codes
  // then run past the block's end before its values are all there.
  auto kpk = read_file(folder.path / "KPvK.rtbw");
  std::fill(kpk.begin() + 1920, kpk.begin() + 1984, 0);
  write_file(folder.path / "KPvK.rtbw", kpk);

  const std::pair<const char*, const char*> expected[] = {
    { "KQvK.rtbw", "good" },
    { "KRvK.rtbz", "good" },
    { "KRvK.rtbw", "damaged (checksum differs)" },
    { "KPvKP.rtbw", "damaged (inconsistent header or index)" },
    { "KBvK.rtbw", "unknown (no checksum listed)" },
    { "KPvK.rtbw", "damaged (a block does not decode)" },
  };
  for (const auto& [file, verdict] : expected)
    EXPECT_EQ(TBVerify::verdict((folder.path / file).string(), list), verdict) << file;
}

// The registry's hash table, at a size small enough to fill.
TEST(TablebaseFiles, FullRegistryRefusesNewKeysAndKeepsTheOldOnes) {
  constexpr size_t Buckets = 16;
  int tables[64];
  std::mt19937_64 rng(7);

  for (int round = 0; round < 50; ++round) {
    MaterialHash<int, int, Buckets> hash;
    std::vector<Key> stored;

    // Random keys until one does not fit; some keys share their home bucket.
    for (int i = 0; ; ++i) {
      Key key = rng() % 64;
      bool isNew = std::find(stored.begin(), stored.end(), key) == stored.end();
      if (!hash.insert(key, &tables[key], &tables[key])) {
        EXPECT_TRUE(isNew) << "replacing a stored key always succeeds";
        EXPECT_EQ(hash.wdl(key), nullptr);
        break;
      }
      if (isNew)
        stored.push_back(key);
      ASSERT_LE(stored.size(), Buckets);
    }

    for (Key key : stored) {
      EXPECT_EQ(hash.wdl(key), &tables[key]) << "round " << round << " key " << key;
      EXPECT_EQ(hash.dtz(key), &tables[key]);
    }
  }
}


TEST(TablebaseRootRanking, RanksAndScoresFollowTheFiftyMoveRule) {
  struct Case {
    const char* name;
    const char* fen;
    std::vector<std::string> moves; // played before the root
    bool rule50;
    int rank;
    Value score;
  };
  // The best moves' DTZ from the reference: 13 for the win, 6 for the loss.
  const char* Win = "8/8/3K4/8/8/6k1/8/q7 b - - %d 1";
  const char* Loss = "8/8/8/K5N1/8/8/2q4k/8 w - - %d 1";
  auto at = [](const char* fen, int clock) {
    char buf[80];
    std::snprintf(buf, sizeof(buf), fen, clock);
    return std::string(buf);
  };
  std::string fens[] = { at(Win, 0), at(Win, 90), at(Loss, 0), at(Loss, 95), at(Win, 0),
                         "k7/7Q/1K6/8/8/8/8/8 w - - 99 1" };
  const Case cases[] = {
    { "win", fens[0].c_str(), {}, true, 1000, Value(31753) },
    // 13 + 90 plies pass the fifty-move limit.
    { "win near the limit", fens[1].c_str(), {}, true, 897, Value(78) },
    { "win near the limit, rule off", fens[1].c_str(), {}, false, 897, Value(31753) },
    { "loss", fens[2].c_str(), {}, true, -1000, Value(-31753) },
    // The draw is in sight: the longest loss ranks first; the score truncates toward zero.
    { "loss near the limit", fens[3].c_str(), {}, true, -899, Value(-80) },
    { "loss near the limit, rule off", fens[3].c_str(), {}, false, -899, Value(-31753) },
    // After a repetition wins rank by distance, 1000 - (13 + 4), still a win.
    { "win after a repetition", fens[4].c_str(), { "g3h3", "d6d7", "h3g3", "d7d6" }, true, 983, Value(31753) },
    { "win without a repetition", fens[4].c_str(), { "g3h3", "d6d7", "h3h4", "d7d6" }, true, 1000, Value(31753) },
    // The mating move counts one ply: 1000 - (1 + 99).
    { "mate at the limit", fens[5].c_str(), {}, true, 900, Value(31753) },
  };

  load(SmallSet);

  for (const Case& c : cases) {
    TablebaseOptions options(c.rule50);
    load(SmallSet);
    Board b(c.fen);
    for (const std::string& m : c.moves)
      b.play(m);

    auto rm = root_moves(b.pos);
    rank_root_moves(b.pos, rm);
    ASSERT_TRUE(RootInTB) << c.name;
    EXPECT_EQ(rm[0].tbRank, c.rank) << c.name;
    EXPECT_EQ(rm[0].tbScore, c.score) << c.name;
    EXPECT_EQ(Cardinality, 0) << c.name << ": after a DTZ ranking the search does not probe";

    for (size_t i = 1; i < rm.size(); ++i)
      EXPECT_GE(rm[i - 1].tbRank, rm[i].tbRank) << c.name;
  }

  // Exactly the mating moves rank 900.
  {
    TablebaseOptions options;
    load(SmallSet);
    Board b(fens[5]);
    auto rm = root_moves(b.pos);
    rank_root_moves(b.pos, rm);
    for (const auto& m : rm) {
      Board after(fens[5]);
      after.play(UCI::move(m.pv[0], false));
      bool mates = after.pos.checkers() && MoveList<LEGAL>(after.pos).size() == 0;
      EXPECT_EQ(m.tbRank == 900, mates) << UCI::move(m.pv[0], false);
    }
  }
}

TEST(TablebaseRootRanking, EqualRanksKeepTheGenerationOrder) {
  TablebaseOptions options;
  load(SmallSet);
  Board b("8/8/3K4/8/8/6k1/8/q7 b - - 0 1");
  auto generated = root_moves(b.pos);
  auto rm = generated;
  rank_root_moves(b.pos, rm);
  ASSERT_TRUE(RootInTB);

  std::vector<Move> ranked, expected;
  for (const auto& m : rm)
    if (m.tbRank == rm[0].tbRank)
      ranked.push_back(m.pv[0]);
  for (const auto& g : generated)
    if (std::find(ranked.begin(), ranked.end(), g.pv[0]) != ranked.end())
      expected.push_back(g.pv[0]);
  EXPECT_GT(ranked.size(), 1u);
  EXPECT_EQ(ranked, expected);
}

// What the ranking tells the search: how many pieces it probes, and from
// which depth.
TEST(TablebaseRootRanking, SetsTheProbeLimitsOfTheSearch) {
  struct Case {
    const char* name;
    const char* fen;
    int limit;
    bool rootInTB;
    int cardinality, probeDepth, topRank;
  };
  const Case cases[] = {
    // The limit above the largest table found: every table at any depth.
    { "many pieces", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 7, false, 4, 0, 0 },
    { "limit below the tables", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 3, false, 3, 5, 0 },
    { "castling rights", "4k3/8/8/8/8/8/8/4K2R w K - 0 1", 7, false, 4, 0, 0 },
    // KPvKP has no DTZ file: ranked by WDL; the search keeps probing for the win.
    { "ranked by WDL, won", "8/8/3K4/3p4/7P/8/6k1/8 w - - 0 1", 7, true, 4, 0, 1000 },
    { "ranked by WDL, drawn", "5k2/8/6pP/8/8/6K1/8/8 b - - 0 1", 7, true, 0, 0, 0 },
  };

  for (const Case& c : cases) {
    TablebaseOptions options(true, c.limit, 5);
    load(SmallSet);
    Board b(c.fen);
    auto rm = root_moves(b.pos);
    for (auto& m : rm)
      m.tbRank = 7; // What a failed probe could leave behind
    rank_root_moves(b.pos, rm);

    EXPECT_EQ(RootInTB, c.rootInTB) << c.name;
    EXPECT_EQ(Cardinality, c.cardinality) << c.name;
    if (c.cardinality) {
      EXPECT_EQ(ProbeDepth, c.probeDepth) << c.name;
    }
    EXPECT_EQ(rm[0].tbRank, c.topRank) << c.name;
    if (!c.rootInTB) {
      for (const auto& m : rm)
        EXPECT_EQ(m.tbRank, 0) << c.name;
    }
  }
}


namespace {

// Random legal positions with the given white and black pieces (kings first).
std::vector<std::string> random_positions(const std::string& white, const std::string& black, int count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::string> fens;

  while (int(fens.size()) < count) {
    char board[64];
    std::fill(std::begin(board), std::end(board), '.');
    bool ok = true;
    std::string pieces = white;
    for (char c : black)
      pieces += char(std::tolower(c));
    for (char c : pieces) {
      int s = int(rng() % 64);
      if (board[s] != '.' || ((c == 'P' || c == 'p') && (s < 8 || s >= 56))) {
        ok = false;
        break;
      }
      board[s] = c;
    }
    if (!ok)
      continue;

    std::string fen;
    for (int r = 7; r >= 0; --r) {
      int empty = 0;
      for (int f = 0; f < 8; ++f) {
        char c = board[8 * r + f];
        if (c == '.')
          ++empty;
        else {
          if (empty)
            fen += char('0' + empty);
          empty = 0;
          fen += c;
        }
      }
      if (empty)
        fen += char('0' + empty);
      if (r)
        fen += '/';
    }
    fen += rng() % 2 ? " w - - 0 1" : " b - - 0 1";
    if (validate_fen(fen, false).empty())
      fens.push_back(fen);
  }
  return fens;
}

struct ProbeResult {
  WDLScore wdl;
  ProbeState wdlState;
  int dtz;
  ProbeState dtzState;
  bool operator==(const ProbeResult& o) const {
    return wdl == o.wdl && wdlState == o.wdlState && dtz == o.dtz && dtzState == o.dtzState;
  }
};

ProbeResult probe(const std::string& fen) {
  StateInfo st;
  Position pos;
  pos.set(fen, false, &st, nullptr);
  ProbeResult r;
  r.wdl = wdl_probe(pos, &r.wdlState);
  r.dtz = probe_dtz(pos, &r.dtzState);
  return r;
}

} // namespace


// Damaged contents must never make a probe read outside the mapping (the
// sanitizer build checks every read): a damaged table is refused when mapped,
// or decodes to values in range, or fails its probes.
TEST(TablebaseFuzz, MutatedTablesAreProbedSafely) {
  struct Material { const char* name; const char* white; const char* black; };
  const Material materials[] = {
    { "KQvK", "KQ", "K" }, { "KRvK", "KR", "K" }, { "KPvK", "KP", "K" }, { "KBvK", "KB", "K" },
    { "KNvK", "KN", "K" }, { "KQvKN", "KQ", "KN" }, { "KPvKP", "KP", "KP" },
  };
  const char* files[] = { "KQvK.rtbw", "KQvK.rtbz", "KRvK.rtbw", "KRvK.rtbz", "KPvK.rtbw", "KPvK.rtbz",
                          "KBvK.rtbw", "KBvK.rtbz", "KNvK.rtbw", "KNvK.rtbz", "KQvKN.rtbw", "KQvKN.rtbz",
                          "KPvKP.rtbw" };

  TempFolder folder("fuzz");
  for (const char* f : files)
    folder.copy(f);

  std::mt19937_64 rng(20261222);
  int refused = 0, rounds = 0;

  for (const Material& m : materials) {
    auto fens = random_positions(m.white, m.black, 40, rng());

    for (const char* ext : { ".rtbw", ".rtbz" }) {
      std::string file = std::string(m.name) + ext;
      if (!fs::exists(folder.path / file))
        continue;
      const auto original = read_file(folder.path / file);

      for (int round = 0; round < 24; ++round, ++rounds) {
        auto data = original;
        size_t n = data.size();
        switch (round % 6) {
        case 0: // A few flipped bytes in the header
          for (int i = 0; i < 4; ++i)
            data[rng() % std::min<size_t>(n, 192)] ^= uint8_t(1 + rng() % 255);
          break;
        case 1: // Flipped bytes anywhere
          for (int i = 0; i < 16; ++i)
            data[rng() % n] ^= uint8_t(1 + rng() % 255);
          break;
        case 2: // Truncated to a length that passes the size check
          data.resize(std::min(n, 16 + 64 * size_t(rng() % (n / 64 + 1))));
          break;
        case 3: // Truncated anywhere
          data.resize(rng() % n);
          break;
        case 4: // Two 64-byte blocks swapped
          if (n >= 128) {
            size_t a = 64 * (rng() % (n / 64)), b = 64 * (rng() % (n / 64));
            std::swap_ranges(data.begin() + long(a), data.begin() + long(a) + 64, data.begin() + long(b));
          }
          break;
        case 5: // A run of bytes overwritten with a large value
          for (size_t i = rng() % n, e = std::min(n, i + 8); i < e; ++i)
            data[i] = 0xFF;
          break;
        }

        load("<empty>"); // Unmaps the previous round's files before writing
        write_file(folder.path / file, data);
        load(folder.str());

        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        for (const std::string& fen : fens) {
          ProbeResult r = probe(fen);
          EXPECT_TRUE(r.wdl >= WDL_LOSS && r.wdl <= WDL_WIN) << file << " " << fen;
          EXPECT_TRUE(r.wdlState >= PROBE_CHANGE_STM && r.wdlState <= PROBE_ZEROING_BEST_MOVE);
          EXPECT_TRUE(r.dtzState >= PROBE_CHANGE_STM && r.dtzState <= PROBE_ZEROING_BEST_MOVE);
          EXPECT_LE(std::abs(r.dtz), 65535 * 2 + 102) << file << " " << fen;
        }
        std::string out = testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        refused += out.find("info string Corrupt") != std::string::npos;
      }
      load("<empty>");
      write_file(folder.path / file, original);
    }
  }
  // Most damage is caught when the file is mapped.
  EXPECT_GT(refused, rounds / 3);
}

// Tables are mapped by the first probe that needs them, under a lock; eight
// threads probing at once from freshly loaded tables see what one sees.
TEST(TablebaseThreads, EightThreadsProbeAsOne) {
  std::vector<std::string> fens;
  const std::pair<const char*, const char*> materials[] = {
    { "KQ", "K" }, { "KR", "K" }, { "KP", "K" }, { "KQ", "KN" }, { "KP", "KP" }, { "KB", "K" } };
  uint64_t seed = 1;
  for (auto [w, b] : materials)
    for (const std::string& f : random_positions(w, b, 60, seed++))
      fens.push_back(f);

  constexpr int ThreadCount = 8;
  std::vector<std::vector<ProbeResult>> results(ThreadCount, std::vector<ProbeResult>(fens.size()));

  load(SmallSet);
  std::vector<std::thread> threads;
  for (int t = 0; t < ThreadCount; ++t)
    threads.emplace_back([&, t] {
      // Each thread starts elsewhere in the list, so first probes of a table race.
      for (size_t i = 0; i < fens.size(); ++i) {
        size_t k = (i + size_t(t) * fens.size() / ThreadCount) % fens.size();
        results[t][k] = probe(fens[k]);
      }
    });
  for (auto& th : threads)
    th.join();

  load(SmallSet);
  for (size_t k = 0; k < fens.size(); ++k) {
    ProbeResult alone = probe(fens[k]);
    for (int t = 0; t < ThreadCount; ++t)
      EXPECT_TRUE(results[t][k] == alone) << "thread " << t << " " << fens[k];
  }
  load("<empty>");
}

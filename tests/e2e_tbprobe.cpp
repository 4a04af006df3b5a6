// The engine with tablebases, driven over pipes as a GUI drives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board.h"
#include "engine_process.h"
#include "movegen.h"
#include "position.h"
#include "tablebases/tbprobe.h"
#include "uci.h"

using namespace Zelkor;

namespace {

constexpr int Patience = 60000; // ms; only a hung engine takes this long

const std::string SmallSet = QUIVRA_TEST_DATA "/syzygy";

} // namespace


// KQvKN with the knight's side to move: a loss in 30 plies to the next
// capture, then KQvK. The engine plays both sides until the mate. How soon
// the search sees the mate depends on the evaluation, which is pinned.
TEST(EngineTablebases, PlaysAWonPositionToMate) {
  const std::string start = "6q1/8/8/8/1K4N1/8/8/k7 w - - 0 1";
  Engine e(Engine::CLASSICAL);
  auto found = e.set("SyzygyPath", SmallSet);
  EXPECT_NE(std::find(found.begin(), found.end(), "info string Found 7 tablebases"), found.end());

  Testing::Board board(start);
  const Position& pos = board.pos;
  std::string moves;
  int ply = 0;

  for ( ; ply < 300 && !board.over(); ++ply) {
    auto lines = e.go("position fen " + start + (moves.empty() ? "" : " moves" + moves), "nodes 20000");
    auto best = words(lines.back());
    ASSERT_GE(best.size(), 2u);
    std::string move = best[1];
    ASSERT_TRUE(board.legal(move)) << move << " after" << moves;

    // The winner's score is the tables' win, or the mate once the search sees it.
    if (pos.side_to_move() == BLACK) {
      std::string score = field(last_info(lines), "score", 2);
      EXPECT_TRUE(score == "cp 19600" || score.rfind("mate ", 0) == 0) << score << " after" << moves;
    }

    board.play(move);
    moves += " " + move;
  }

  EXPECT_TRUE(board.mated()) << "no mate after" << moves;
  EXPECT_EQ(pos.side_to_move(), WHITE);
  e.send("quit");
  EXPECT_EQ(e.wait_exit(Patience), 0);
}

// KPvK, drawn with best defence: the defender, played by the engine, never
// steps into a lost position though it has losing moves on the way. Among
// the drawing moves the evaluation chooses; it is pinned.
TEST(EngineTablebases, DefendsADrawnPositionWithoutLosing) {
  const std::string start = "8/8/8/4k3/8/8/4PK2/8 b - - 0 1";
  Engine e(Engine::CLASSICAL);
  e.set("SyzygyPath", SmallSet);
  testing::internal::CaptureStdout();
  Tablebases::init(SmallSet); // To judge the moves here
  testing::internal::GetCapturedStdout();

  Testing::Board board(start);
  Position& pos = board.pos;
  std::string moves;
  int losingChoices = 0;

  for (int ply = 0; ply < 60 && !board.over(); ++ply) {
    // Positions are judged with a fresh fifty-move count, as the tables are.
    Tablebases::ProbeState state;
    if (pos.side_to_move() == BLACK)
      for (const auto& m : MoveList<LEGAL>(pos)) {
        StateInfo st;
        pos.do_move(m, st);
        losingChoices += Tablebases::wdl_probe(pos, &state) == Tablebases::WDL_WIN;
        pos.undo_move(m);
      }

    auto lines = e.go("position fen " + start + (moves.empty() ? "" : " moves" + moves), "nodes 20000");
    auto best = words(lines.back());
    ASSERT_GE(best.size(), 2u);
    ASSERT_TRUE(board.play(best[1])) << " after" << moves;
    moves += " " + best[1];

    Tablebases::WDLScore wdl = Tablebases::wdl_probe(pos, &state);
    ASSERT_NE(state, Tablebases::PROBE_FAIL);
    EXPECT_EQ(wdl, Tablebases::WDL_DRAW) << "after" << moves;
  }

  EXPECT_GT(losingChoices, 0);
  Tablebases::init("<empty>");
  e.send("quit");
  EXPECT_EQ(e.wait_exit(Patience), 0);
}

// Five pieces: no table at the root, but the search probes KQvKN after the
// pawn is taken, and counts its hits. Whether the search reaches the capture
// depends on the evaluation, which is pinned.
TEST(EngineTablebases, SearchProbesAfterCapturesAndCountsHits) {
  struct Case { const char* name; std::string path; bool hits; };
  const Case cases[] = {
    { "with tables", SmallSet, true },
    { "without tables", "<empty>", false },
  };
  for (const Case& c : cases) {
    Engine e(Engine::CLASSICAL);
    e.set("SyzygyPath", c.path);
    auto lines = e.go("position fen 8/8/3k4/8/2n5/3p4/8/3QK3 w - - 0 1", "depth 10");
    std::string info = last_info(lines);
    ASSERT_FALSE(info.empty()) << c.name;
    EXPECT_EQ(std::stoull(field(info, "tbhits")) > 0, c.hits) << c.name << ": " << info;
    e.send("quit");
    EXPECT_EQ(e.wait_exit(Patience), 0);
  }
}

// The board display probes the tables; a damaged file met there is reported
// like any other, and the display still follows.
TEST(EngineTablebases, DisplayWithADamagedTable) {
  namespace fs = std::filesystem;
  fs::path folder = fs::path(unique_temp_path("quivra_tb_display"));
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const char* f : { "KQvK.rtbw", "KQvK.rtbz" })
    fs::copy_file(fs::path(SmallSet) / f, folder / f);
  std::ofstream(folder / "KQvK.rtbw", std::ios::app | std::ios::binary) << 'x'; // Length no longer 16 modulo 64

  Engine e;
  e.set("SyzygyPath", folder.string());
  e.send("position fen 8/8/3K4/8/8/6k1/8/q7 b - - 0 1");
  e.send("d");
  auto lines = e.sync();
  e.send("quit");
  EXPECT_EQ(e.wait_exit(Patience), 0);

  std::string report = "info string Corrupt tablebase file " + (folder / "KQvK.rtbw").string();
  EXPECT_NE(std::find(lines.begin(), lines.end(), report), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Tablebases WDL: Draw (Failed)"), lines.end());
  fs::remove_all(folder);
}

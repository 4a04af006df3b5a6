// The data generator as a program: its output depends only on the seed and
// the node budget, whatever the number of workers or interruptions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/wait.h>
#include <set>

#include "dead_draws.h"
#include "engine_process.h"
#include "misc.h"
#include "movegen.h"
#include "position.h"
#include "training_data.h"

using namespace Zelkor;

namespace {

std::vector<uint8_t> slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

int datagen(const std::string& dir, int threads, uint64_t seed, const std::string& more = "--games 3 --nodes 400") {
  std::string cmd = std::string(QUIVRA_DATAGEN) + " --out " + dir + " --book " + QUIVRA_TOOLS_DATA
                  + "/eco-positions.epd --chunk-games 1 --threads " + std::to_string(threads) + " --seed "
                  + std::to_string(seed) + " " + more + " 2>/dev/null";
  return std::system(cmd.c_str());
}

std::set<std::string> names(const std::string& dir) {
  std::set<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.')
        out.insert(e->d_name);
    closedir(d);
  }
  return out;
}

std::string chunk(const std::string& dir, int i) { return dir + "/chunk-00000" + std::to_string(i) + ".bin"; }

} // namespace

TEST(Datagen, OutputDependsOnlyOnTheSeed) {
  const std::string a = unique_temp_path("datagen_a"), b = unique_temp_path("datagen_b");
  std::system(("rm -rf " + a + " " + b).c_str());
  ASSERT_EQ(datagen(a, 3, 5), 0);
  ASSERT_EQ(datagen(b, 1, 5), 0);

  for (int i = 0; i < 3; ++i) {
    TrainingData::Header h;
    std::vector<TrainingData::Record> records;
    std::string error;
    ASSERT_TRUE(TrainingData::read_file(chunk(a, i), h, records, error)) << error;
    EXPECT_GT(records.size(), 0u);
    EXPECT_EQ(h.seed, 5u);
    EXPECT_EQ(h.nodes, 400u);
    EXPECT_EQ(h.chunk, uint32_t(i));
    EXPECT_EQ(slurp(chunk(a, i)), slurp(chunk(b, i))) << "chunk " << i;
  }
  // Another seed gives other games.
  const std::string c = unique_temp_path("datagen_c");
  std::system(("rm -rf " + c).c_str());
  ASSERT_EQ(datagen(c, 2, 6), 0);
  EXPECT_NE(slurp(chunk(a, 0)), slurp(chunk(c, 0)));

  // A run that lost a chunk (and left a half-written one) plays that chunk
  // again and gets the same file; a run with another seed refuses the directory.
  std::remove(chunk(a, 1).c_str());
  std::ofstream(chunk(a, 1) + ".tmp.1234") << "partial";
  ASSERT_EQ(datagen(a, 2, 5), 0);
  EXPECT_EQ(slurp(chunk(a, 1)), slurp(chunk(b, 1)));
  EXPECT_FALSE(std::ifstream(chunk(a, 1) + ".tmp.1234").good());
  EXPECT_NE(datagen(a, 2, 9), 0);

  std::system(("rm -rf " + a + " " + b + " " + c).c_str());
}

// A stop signal that comes while the program ends, when its globals are
// already destroyed, still ends it at once. The signals are sent without a
// pause from the moment the last line is printed until the program is gone.
TEST(Datagen, StopSignalsWhileItEndsNeverHangIt) {
  const std::string dir = unique_temp_path("datagen_signal");
  std::system(("rm -rf " + dir).c_str());
  ASSERT_EQ(datagen(dir, 1, 5, "--games 1 --nodes 100"), 0);

  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::string script =
        "rm -f " + dir + "/log; " + QUIVRA_DATAGEN + " --out " + dir + " --book " + QUIVRA_TOOLS_DATA
      + "/eco-positions.epd --chunk-games 1 --seed 5 --games 1 --nodes 100 2>" + dir + "/log & p=$!;"
      + " until grep -q finished " + dir + "/log; do kill -0 $p 2>/dev/null || break; done;"
      + " end=$(( $(date +%s) + 30 ));"
      + " while kill -TERM $p 2>/dev/null; do"
      + "   [ $(date +%s) -lt $end ] || { kill -KILL $p; wait $p; exit 124; }; done; wait $p";
    int status = std::system(("sh -c '" + script + "'").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    // Done before the signal (0), or stopped by it (130); 124 is a hang.
    EXPECT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 130) << "status " << WEXITSTATUS(status);
  }
  std::system(("rm -rf " + dir).c_str());
}

TEST(Datagen, ChunkRangesMergeIntoOneRun) {
  const std::string whole = unique_temp_path("datagen_whole"), low = unique_temp_path("datagen_low"),
                    high = unique_temp_path("datagen_high");
  std::system(("rm -rf " + whole + " " + low + " " + high).c_str());
  const std::string budget = "--games 4 --nodes 300";
  ASSERT_EQ(datagen(whole, 2, 7, budget), 0);
  ASSERT_EQ(datagen(low, 1, 7, budget + " --first-chunk 0 --last-chunk 1"), 0);
  ASSERT_EQ(datagen(high, 2, 7, budget + " --first-chunk 2"), 0);

  const std::set<std::string> expected = { "chunk-000000.bin", "chunk-000001.bin", "chunk-000002.bin", "chunk-000003.bin" };
  EXPECT_EQ(names(whole), expected);
  EXPECT_EQ(names(low), std::set<std::string>({ "chunk-000000.bin", "chunk-000001.bin" }));
  EXPECT_EQ(names(high), std::set<std::string>({ "chunk-000002.bin", "chunk-000003.bin" }));
  for (const std::string& name : expected) {
    const std::string part = names(low).count(name) ? low : high;
    EXPECT_EQ(slurp(whole + "/" + name), slurp(part + "/" + name)) << name;
  }
  // A range beyond the run's chunks is refused.
  EXPECT_NE(datagen(high, 1, 7, budget + " --first-chunk 3 --last-chunk 4"), 0);

  // Game 0 of every chunk run ends with a generated dead draw.
  TrainingData::Header h;
  std::vector<TrainingData::Record> records;
  std::string error;
  ASSERT_TRUE(TrainingData::read_file(whole + "/chunk-000000.bin", h, records, error)) << error;
  ASSERT_GE(records.size(), 3u);
  EXPECT_EQ(h.version, TrainingData::VERSION);
  EXPECT_EQ(records[records.size() - 2].gamePly, DeadDraws::GAME_PLY);
  EXPECT_TRUE(DeadDraws::is_dead_material(records.back()));
  std::system(("rm -rf " + whole + " " + low + " " + high).c_str());
}

TEST(DeadDraws, MaterialThatCannotWin) {
  struct Case {
    const char* fen;
    bool dead;
  } cases[] = {
    { "8/8/8/4k3/8/8/8/K7 w - - 0 1", true },
    { "8/8/8/4k3/8/8/8/KN6 w - - 0 1", true },
    { "8/8/8/4k3/8/8/8/KB6 b - - 0 1", true },
    { "8/8/8/4k3/8/8/8/KNN5 w - - 0 1", true },
    { "8/8/8/4k3/8/8/8/KB1B4 w - - 0 1", true },    // bishops b1 and d1: both light squares
    { "8/8/8/4k3/8/8/8/KBB5 w - - 0 1", false },    // b1 and c1: both colours
    { "8/8/8/3bk3/8/8/8/KB6 w - - 0 1", true },     // a minor each
    { "8/8/8/3nk3/8/8/8/KB6 w - - 0 1", true },
    { "8/8/8/3bk3/8/8/8/KB1B4 w - - 0 1", true },   // every bishop on a light square
    { "8/8/8/3nk3/8/8/8/KNN5 w - - 0 1", false },
    { "8/8/8/4k3/8/8/8/KNB5 w - - 0 1", false },
    { "8/8/8/4k3/8/8/P7/K7 w - - 0 1", false },
    { "8/8/8/4k3/8/8/8/KR6 w - - 0 1", false },
  };
  for (const Case& c : cases) {
    StateInfo st;
    Position pos;
    pos.set(c.fen, false, &st, nullptr);
    EXPECT_EQ(DeadDraws::is_dead_material(TrainingData::pack(pos, VALUE_ZERO, 0)), c.dead) << c.fen;
  }
}

TEST(DeadDraws, PairsAreDrawnPositionsOneMoveApart) {
  PRNG rng(42);
  std::set<int> pieceCounts;
  for (int n = 0; n < 300; ++n) {
    TrainingData::Record pair[2];
    DeadDraws::make_pair(rng, pair);
    for (const TrainingData::Record& r : pair) {
      ASSERT_EQ(TrainingData::check(r), "");
      EXPECT_TRUE(DeadDraws::is_dead_material(r)) << TrainingData::fen(r);
      EXPECT_EQ(r.score, 0);
      EXPECT_EQ(r.result, 0);
    }
    EXPECT_EQ(pair[0].gamePly, DeadDraws::GAME_PLY);
    EXPECT_EQ(pair[1].gamePly, DeadDraws::GAME_PLY + 1);
    pieceCounts.insert(popcount(pair[0].occupied));

    // The second is one legal move from the first, and neither side to
    // move is already lost or stalemated.
    StateInfo st;
    Position pos;
    pos.set(TrainingData::fen(pair[0]), false, &st, nullptr);
    ASSERT_GT(MoveList<LEGAL>(pos).size(), 0u) << TrainingData::fen(pair[0]);
    bool reached = false;
    for (const ExtMove& m : MoveList<LEGAL>(pos)) {
      StateInfo next;
      pos.do_move(m.move, next);
      TrainingData::Record r = TrainingData::pack(pos, VALUE_ZERO, 0);
      reached |= r.occupied == pair[1].occupied && std::equal(r.pieces, r.pieces + 16, pair[1].pieces)
              && r.sideToMove == pair[1].sideToMove;
      pos.undo_move(m.move);
    }
    EXPECT_TRUE(reached) << TrainingData::fen(pair[0]) << " to " << TrainingData::fen(pair[1]);
  }
  // Bare kings, one and two minor pieces all occur.
  EXPECT_EQ(pieceCounts, std::set<int>({ 2, 3, 4 }));
}

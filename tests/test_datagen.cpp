// The data generator as a program: its output depends only on the seed and
// the node budget, whatever the number of workers or interruptions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine_process.h"
#include "training_data.h"

using namespace Zelkor;

namespace {

std::vector<uint8_t> slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

int datagen(const std::string& dir, int threads, uint64_t seed) {
  std::string cmd = std::string(QUIVRA_DATAGEN) + " --out " + dir + " --book " + QUIVRA_TOOLS_DATA
                  + "/eco-positions.epd --games 3 --chunk-games 1 --nodes 400 --threads "
                  + std::to_string(threads) + " --seed " + std::to_string(seed) + " 2>/dev/null";
  return std::system(cmd.c_str());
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

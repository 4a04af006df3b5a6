// The file of training positions: records that survive the round trip, and
// files that the reader must refuse.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine_process.h"
#include "position.h"
#include "training_data.h"

using namespace Zelkor;
using namespace Zelkor::TrainingData;

namespace {

std::vector<uint8_t> slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void spit(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The FEN fields a record keeps: everything but the en-passant square.
std::string without_ep(const std::string& fen) {
  std::vector<std::string> w;
  std::string cur;
  for (char c : fen + " ")
    if (c == ' ') w.push_back(cur), cur.clear();
    else cur += c;
  return w[0] + " " + w[1] + " " + w[2] + " - " + w[4] + " " + w[5];
}

const char* const Fens[] = {
  "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
  "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R b Kq - 3 17",
  "8/8/8/8/8/8/8/K6k w - - 99 120",
  "rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 3",
};

} // namespace

TEST(TrainingData, RecordsSurviveTheFile) {
  std::vector<Record> written;
  int result = -1;
  for (const char* fen : Fens) {
    StateInfo st;
    Position pos;
    pos.set(fen, false, &st, nullptr);
    Record r = pack(pos, Value(-1234 + 100 * result), result);
    EXPECT_EQ(check(r), "") << fen;
    EXPECT_EQ(TrainingData::fen(r), without_ep(fen));
    written.push_back(r);
    result = result == 1 ? -1 : result + 1;
  }

  std::string path = unique_temp_path("training_roundtrip") + ".bin";
  Header h;
  h.seed = 0x1234567890ABCDEFULL, h.nodes = 5000, h.chunk = 42;
  ASSERT_TRUE(write_file(path, h, written));
  EXPECT_EQ(slurp(path).size(), HEADER_SIZE + written.size() * RECORD_SIZE);

  Header back;
  std::vector<Record> read;
  std::string error;
  ASSERT_TRUE(read_file(path, back, read, error)) << error;
  EXPECT_EQ(back.count, written.size());
  EXPECT_EQ(back.seed, h.seed);
  EXPECT_EQ(back.nodes, h.nodes);
  EXPECT_EQ(back.chunk, h.chunk);
  ASSERT_EQ(read.size(), written.size());
  for (size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(TrainingData::fen(read[i]), TrainingData::fen(written[i]));
    EXPECT_EQ(read[i].score, written[i].score);
    EXPECT_EQ(read[i].result, written[i].result);
  }
  std::remove(path.c_str());
}

TEST(TrainingData, DamagedAndForeignFilesAreRefused) {
  StateInfo st;
  Position pos;
  pos.set(Fens[1], false, &st, nullptr);
  std::string path = unique_temp_path("training_good") + ".bin";
  ASSERT_TRUE(write_file(path, Header{}, { pack(pos, Value(10), 0), pack(pos, Value(-10), 1) }));
  const std::vector<uint8_t> good = slurp(path);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;
  };
  std::vector<Case> cases;
  cases.push_back({ "empty", {}, "truncated" });
  cases.push_back({ "short header", std::vector<uint8_t>(good.begin(), good.begin() + 20), "truncated" });
  cases.push_back({ "last byte missing", std::vector<uint8_t>(good.begin(), good.end() - 1), "truncated" });
  auto longer = good;
  longer.push_back(0);
  cases.push_back({ "one byte too many", longer, "trailing" });
  auto foreign = good;
  foreign[0] = 'X';
  cases.push_back({ "other magic", foreign, "not a file of training positions" });
  auto version = good;
  version[8] = 3;
  cases.push_back({ "newer version", version, "version 3" });
  version[8] = 0;
  cases.push_back({ "version 0", version, "version 0" });
  auto twoKings = good;
  // The second record's first piece (a1, a White rook) becomes a White king.
  twoKings[HEADER_SIZE + RECORD_SIZE + 8] = uint8_t((twoKings[HEADER_SIZE + RECORD_SIZE + 8] & 0xF0) | W_KING);
  cases.push_back({ "two white kings", twoKings, "position 1: not one king per side" });
  auto badResult = good;
  badResult[HEADER_SIZE + 26] = 5;
  cases.push_back({ "result out of range", badResult, "position 0: bad result" });
  auto badPiece = good;
  badPiece[HEADER_SIZE + 8] = uint8_t((badPiece[HEADER_SIZE + 8] & 0xF0) | 7);
  cases.push_back({ "unknown piece code", badPiece, "bad piece code" });

  for (const Case& c : cases) {
    spit(path, c.bytes);
    Header h;
    std::vector<Record> records;
    std::string error;
    EXPECT_FALSE(read_file(path, h, records, error)) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
  }

  // Files of the first version (made before the dead draws) are still read.
  auto first = good;
  first[8] = 1;
  spit(path, first);
  Header h;
  std::vector<Record> records;
  std::string error;
  EXPECT_TRUE(read_file(path, h, records, error)) << error;
  EXPECT_EQ(h.version, 1u);
  EXPECT_EQ(records.size(), 2u);
  std::remove(path.c_str());
}

TEST(TrainingData, TempoRemoval) {
  struct Step { int ply, score, expected; };
  // Plies 10-12 follow each other, 20 and 30 stand alone. The pairs (10, 11)
  // and (11, 12) show an advantage of (100 - 60 + (-60) + 120) / 4 = 25 for the mover.
  const Step steps[] = {
    { 10, 100, (100 + 60) / 2 },
    { 11, -60, (-60 - 120) / 2 },
    { 12, 120, (120 + 60) / 2 },   // last of its run: paired with its predecessor
    { 20, 300, 300 - 25 },
    { 30, -40, -40 - 25 },
  };
  StateInfo st;
  Position pos;
  pos.set(Fens[0], false, &st, nullptr);
  std::vector<Record> records;
  for (const Step& s : steps) {
    Record r = pack(pos, Value(s.score), 0);
    r.gamePly = uint16_t(s.ply);
    records.push_back(r);
  }
  remove_tempo(records);
  for (size_t i = 0; i < records.size(); ++i)
    EXPECT_EQ(records[i].score, steps[i].expected) << "ply " << steps[i].ply;
}

// The sets a training run reads: a set named twice weighs double, held-out
// chunks go to validation once and never into training, and files that
// appear later are read for every naming of their set.
// A different position for every n below 48: the white king on the n-th
// square from a3, the black one on h8.
Record lone_kings(int n, Value score, int result) {
  const int file = n % 8, rank = 3 + n / 8;
  std::string fen = "7k";
  for (int r = 7; r >= 1; --r) {
    fen += "/";
    if (r != rank)
      fen += "8";
    else
      fen += (file ? std::to_string(file) : "") + "K" + (file < 7 ? std::to_string(7 - file) : "");
  }
  StateInfo st;
  Position pos;
  pos.set(fen + " w - - 0 1", false, &st, nullptr);
  return pack(pos, score, result);
}

TEST(TrainingData, DataSetsWeighRepeatsAndKeepHeldOutFilesOut) {
  const std::string dir = unique_temp_path("training_sets");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  auto chunk_path = [&](uint32_t k) {
    char name[32];
    std::snprintf(name, sizeof name, "/chunk-%06u.bin", k);
    return dir + name;
  };
  // Chunk k holds two positions scored 100 k and 100 k + 1.
  auto write_chunk = [&](uint32_t k) {
    Header h;
    h.chunk = k;
    return write_file(chunk_path(k), h, { lone_kings(2 * int(k), Value(100 * int(k)), 0),
                                          lone_kings(2 * int(k) + 1, Value(100 * int(k) + 1), 1) });
  };
  auto scores = [](const std::vector<Record>& records) {
    std::multiset<int> s;
    for (const Record& r : records)
      s.insert(r.score);
    return s;
  };
  for (uint32_t k = 0; k < 3; ++k)
    ASSERT_TRUE(write_chunk(k));

  // Every 2nd chunk (chunk 1) is held out while validation holds fewer than 2 positions.
  DataSets d;
  std::string error;
  EXPECT_EQ(read_new_files(d, { dir, dir }, false, 2, 2, error), 5) << error;
  EXPECT_EQ(scores(d.train), (std::multiset<int>{ 0, 0, 1, 1, 200, 200, 201, 201 }));
  EXPECT_EQ(scores(d.val), (std::multiset<int>{ 100, 101 }));

  // Nothing new, nothing read; a new chunk is read once per naming. Chunk 3
  // would be held out but validation is full, so it trains.
  EXPECT_EQ(read_new_files(d, { dir, dir }, false, 2, 2, error), 0);
  ASSERT_TRUE(write_chunk(3));
  EXPECT_EQ(read_new_files(d, { dir, dir }, false, 2, 2, error), 2) << error;
  EXPECT_EQ(d.train.size(), 12u);
  EXPECT_EQ(scores(d.train).count(300), 2u);
  EXPECT_EQ(d.val.size(), 2u);

  // A damaged file stops the reading with its name and takes nothing of it.
  const std::string bad = chunk_path(4);
  spit(bad, std::vector<uint8_t>(10, 0));
  EXPECT_EQ(read_new_files(d, { dir }, false, 2, 2, error), -1);
  EXPECT_NE(error.find(bad), std::string::npos) << error;
  EXPECT_NE(error.find("truncated"), std::string::npos) << error;
  EXPECT_EQ(d.train.size(), 12u);

  for (uint32_t k = 0; k <= 4; ++k)
    std::remove(chunk_path(k).c_str());
  rmdir(dir.c_str());
}

// A position is taken once, where it was first read, wherever its copies are:
// in the same file, in a later file of the same set, in another set, or in a
// held-out file. Naming a set twice still weighs its first reads double.
TEST(TrainingData, DataSetsLeaveDuplicatePositionsOut) {
  const std::string dirA = unique_temp_path("dedup_a"), dirB = unique_temp_path("dedup_b");
  ASSERT_EQ(mkdir(dirA.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dirB.c_str(), 0755), 0);
  auto write_chunk = [](const std::string& dir, uint32_t k, std::vector<std::pair<int, int>> positions) {
    std::vector<Record> records;
    for (auto [n, score] : positions)
      records.push_back(lone_kings(n, Value(score), 0));
    Header h;
    h.chunk = k;
    char name[32];
    std::snprintf(name, sizeof name, "/chunk-%06u.bin", k);
    return write_file(dir + name, h, records);
  };
  // (position, score): the score tells which copy was taken.
  ASSERT_TRUE(write_chunk(dirA, 0, { { 0, 1 }, { 1, 2 }, { 0, 3 } }));  // position 0 twice in one file
  ASSERT_TRUE(write_chunk(dirA, 1, { { 2, 4 }, { 3, 5 } }));            // held out (every 2nd chunk)
  ASSERT_TRUE(write_chunk(dirA, 2, { { 1, 6 }, { 3, 7 }, { 4, 8 } }));  // a trained and a held-out copy
  ASSERT_TRUE(write_chunk(dirB, 0, { { 4, 9 }, { 5, 10 } }));           // a copy in another set

  DataSets d;
  std::string error;
  ASSERT_EQ(read_new_files(d, { dirA, dirB, dirA }, false, 2, 100, error), 6) << error;
  auto scores = [](const std::vector<Record>& records) {
    std::multiset<int> s;
    for (const Record& r : records)
      s.insert(r.score);
    return s;
  };
  EXPECT_EQ(scores(d.val), (std::multiset<int>{ 4, 5 }));
  EXPECT_EQ(scores(d.train), (std::multiset<int>{ 1, 2, 8, 10, 1, 2, 8 }));
  EXPECT_EQ(d.duplicates, 4u + 3u); // first reading: 0, 1, 3 and 4 again; second reading of A: the same 3
  for (const std::string& dir : { dirA, dirB }) {
    for (const std::string& f : data_files(dir))
      std::remove(f.c_str());
    rmdir(dir.c_str());
  }
}

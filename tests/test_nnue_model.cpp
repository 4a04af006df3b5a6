// The trainer's network: feature indices, the layout of the written file,
// the folding of the shared factor, agreement of the integer file with the
// float network, and the gradients of the training step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine_process.h"
#include "evaluate.h"
#include "network/evaluate_nnue.h"
#include "nnue_model.h"
#include "nnue_random_net.h"
#include "nnue_train.h"
#include "position.h"
#include "thread.h"
#include "training_data.h"

using namespace Zelkor;
using namespace Zelkor::Trainer;

namespace {

uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
int16_t i16_at(const std::vector<uint8_t>& b, size_t at) { return int16_t(uint16_t(b[at] | b[at + 1] << 8)); }

// Sizes straight from the file description.
constexpr size_t TRANSFORMER_BYTES = 4 + 512 * 2 + size_t(45056) * 512 * 2 + size_t(45056) * 8 * 4;
constexpr size_t STACK_BYTES = 4 + 16 * 4 + 16 * 1024 + 32 * 4 + 32 * 32 + 4 + 32;

TrainingData::Record record(const std::string& fen, int score = 0, int result = 0) {
  StateInfo st;
  Position pos;
  pos.set(fen, false, &st, nullptr);
  return TrainingData::pack(pos, Value(score), result);
}

const char* const Fens[] = {
  "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
  "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R b Kq - 3 17",
  "8/2k5/8/3P4/8/8/5K2/8 w - - 0 60",
  "6k1/5ppp/8/8/8/8/5PPP/1Q4K1 b - - 10 40",
  "r1bq1rk1/ppp2ppp/2n2n2/3pp3/1bPP4/2N1PN2/PP1B1PPP/R2QKB1R w KQ - 2 7",
  "4r1k1/1p3pp1/p6p/8/2B5/1P4P1/P4P1P/3R2K1 b - - 0 30",
};

// A network rounded as its file computes the engine's value of that file,
// up to the final divisions, which truncate.
void expect_engine_value_of_file(const Network& net, const std::vector<uint8_t>& file) {
  ASSERT_TRUE(net.roundAsFile);
  for (const char* fen : Fens) {
    Features f;
    extract(record(fen), f);
    float raw;
    evaluate(net, f, &raw);
    EXPECT_NEAR(raw, integer_evaluate(file, f), 1.5) << fen;
  }
}

} // namespace

TEST(NnueModel, FeatureIndices) {
  struct Case { Color p; Piece pc; Square s, ksq; int index; };
  const Case cases[] = {
    { WHITE, W_PAWN,   SQ_A1, SQ_E1, 0 + 0 + 704 * 4 },
    { WHITE, B_PAWN,   SQ_E7, SQ_E1, 52 + 64 + 704 * 4 },
    { WHITE, W_QUEEN,  SQ_D1, SQ_G1, 3 + 512 + 704 * 6 },
    { WHITE, B_KING,   SQ_H8, SQ_A1, 63 + 640 },
    { BLACK, W_PAWN,   SQ_E2, SQ_E8, (12 ^ 56) + 64 + 704 * (60 ^ 56) },
    { BLACK, B_KNIGHT, SQ_B8, SQ_G8, (57 ^ 56) + 128 + 704 * (62 ^ 56) },
    { BLACK, W_ROOK,   SQ_H1, SQ_H8, (7 ^ 56) + 448 + 704 * (63 ^ 56) },
    { BLACK, B_KING,   SQ_G8, SQ_G8, (62 ^ 56) + 640 + 704 * (62 ^ 56) },
  };
  for (const Case& c : cases)
    EXPECT_EQ(feature_index(c.p, c.pc, c.s, c.ksq), c.index) << int(c.p) << " " << int(c.pc) << " " << int(c.s);
}

TEST(NnueModel, ExtractGivesBucketAndScaleOfTheEngine) {
  Features f;
  extract(record(Fens[0]), f);
  EXPECT_EQ(f.count[0], 32);
  EXPECT_EQ(f.count[1], 32);
  EXPECT_EQ(f.bucket, 7);
  EXPECT_EQ(f.adjust, 7);
  // 903 + 28 * 16 pawns + 28 * 12946 / 1024 non-pawn material
  EXPECT_FLOAT_EQ(f.outScale, 1704.0f / 1024.0f);

  extract(record(Fens[2]), f); // kings and one pawn, fifty-move counter 0
  EXPECT_EQ(f.bucket, 0);
  EXPECT_EQ(f.count[0], 3);
  EXPECT_FLOAT_EQ(f.outScale, 931.0f / 1024.0f);

  extract(record(Fens[3]), f); // Black to move: the first perspective is Black's, queen up for White
  EXPECT_EQ(f.index[0][0] / 704, int(SQ_G8) ^ 56);
  EXPECT_EQ(f.adjust, 0);
  EXPECT_FLOAT_EQ(f.outScale, (903 + 28 * 6 + 28 * 1979 / 1024) / 1024.0f * 0.9f);
}

// Read mirrored, a position without castling rights gives the features of
// the position with files a and h swapped: the same indices, in any order.
TEST(NnueModel, MirroredExtractIsThePositionWithFilesSwapped) {
  const std::pair<const char*, const char*> cases[] = {
    { "8/2k5/8/3P4/8/8/5K2/8 w - - 0 60", "8/5k2/8/4P3/8/8/2K5/8 w - - 0 60" },
    { "6k1/5ppp/8/8/8/8/5PPP/1Q4K1 b - - 10 40", "1k6/ppp5/8/8/8/8/PPP5/1K4Q1 b - - 10 40" },
    { "4r1k1/1p3pp1/p6p/8/2B5/1P4P1/P4P1P/3R2K1 b - - 0 30", "1k1r4/1pp3p1/p6p/8/5B2/1P4P1/P1P4P/1K2R3 b - - 0 30" },
  };
  for (const auto& [fen, mirrorFen] : cases) {
    Features got, want;
    extract(record(fen), got, true);
    extract(record(mirrorFen), want);
    Features plain;
    extract(record(fen), plain);
    auto sorted = [](const Features& f, int side) {
      std::vector<int> v(f.index[side], f.index[side] + f.count[side]);
      std::sort(v.begin(), v.end());
      return v;
    };
    for (int side = 0; side < 2; ++side) {
      EXPECT_EQ(sorted(got, side), sorted(want, side)) << fen << " side " << side;
      EXPECT_NE(sorted(got, side), sorted(plain, side)) << fen << " side " << side;
    }
    EXPECT_EQ(got.bucket, want.bucket);
    EXPECT_EQ(got.adjust, want.adjust);
    EXPECT_FLOAT_EQ(got.outScale, want.outScale);
  }
}

TEST(NnueModel, WrittenFileHasTheEngineLayout) {
  auto net = std::make_unique<Network>();
  const std::string description = "test network";
  std::vector<uint8_t> b = quantise(*net, description);

  const size_t header = 12 + description.size();
  ASSERT_EQ(b.size(), header + TRANSFORMER_BYTES + 8 * STACK_BYTES);
  EXPECT_EQ(u32_at(b, 0), 0x7AF32F20u);
  EXPECT_EQ(u32_at(b, 4), 0x3C103E72u);
  EXPECT_EQ(u32_at(b, 8), description.size());
  EXPECT_EQ(std::string(b.begin() + 12, b.begin() + long(header)), description);
  EXPECT_EQ(u32_at(b, header), 0x5F2348B8u);
  for (int s = 0; s < 8; ++s)
    EXPECT_EQ(u32_at(b, header + TRANSFORMER_BYTES + s * STACK_BYTES), 0x633376CAu) << s;
}

TEST(NnueModel, FactorIsFoldedIntoEveryKingSquare) {
  auto net = std::make_unique<Network>();
  const int plane = 300, j = 17, king = 6;
  net->ftFactor[size_t(plane) * HALF + j] = 0.25f;
  net->ftWeights[(size_t(king) * PLANES + plane) * HALF + j] = 0.5f;
  net->psqtFactor[size_t(plane) * BUCKETS + 3] = 100.0f;
  net->psqt[(size_t(king) * PLANES + plane) * BUCKETS + 3] = -40.0f;

  // Sums beyond a byte's range are written at its edge, for every king square.
  net->ftFactor[size_t(plane) * HALF + j + 2] = 0.9f;
  net->ftWeights[(size_t(king) * PLANES + plane) * HALF + j + 2] = 0.5f;
  net->ftFactor[size_t(plane) * HALF + j + 3] = -1.5f;

  std::vector<uint8_t> b = quantise(*net, "");
  const size_t weights = 12 + 4 + 512 * 2;
  const size_t psqt = weights + size_t(45056) * 512 * 2;
  for (int k = 0; k < KING_SQUARES; ++k) {
    size_t row = size_t(k) * PLANES + plane;
    EXPECT_EQ(i16_at(b, weights + 2 * (row * HALF + j)), k == king ? 95 : 32) << k; // (0.5 + 0.25) * 127, 0.25 * 127
    EXPECT_EQ(i16_at(b, weights + 2 * (row * HALF + j + 1)), 0) << k;
    EXPECT_EQ(i16_at(b, weights + 2 * (row * HALF + j + 2)), k == king ? 127 : 114) << k; // 0.9 * 127 = 114.3
    EXPECT_EQ(i16_at(b, weights + 2 * (row * HALF + j + 3)), -127) << k;
    EXPECT_EQ(int32_t(u32_at(b, psqt + 4 * (row * BUCKETS + 3))), k == king ? 960 : 1600) << k;
    // The same plane seen from another king square's neighbouring plane stays empty.
    EXPECT_EQ(i16_at(b, weights + 2 * ((row + 1) * HALF + j)), 0) << k;
  }
}

TEST(NnueModel, IntegerFileAgreesWithTheFloatNetwork) {
  auto net = std::make_unique<Network>();
  net->randomise(7);
  std::vector<uint8_t> file = quantise(*net, "agreement");

  double diff = 0, spread = 0;
  for (const char* fen : Fens) {
    Features f;
    extract(record(fen), f);
    float raw;
    evaluate(*net, f, &raw);
    int q = integer_evaluate(file, f);
    diff += std::abs(double(raw) - q);
    spread += std::abs(double(raw));
  }
  const double n = double(std::size(Fens));
  // The positions differ in material by up to a queen, so the values spread
  // over hundreds of units; the integer file stays within a few of them.
  EXPECT_GT(spread / n, 100.0);
  EXPECT_LT(diff / n, 12.0);

  // Rounded as the file rounds, the float network computes the engine's
  // value up to the final divisions, which truncate; also with weights
  // beyond what the file can hold, in a row the start position uses, which
  // both clip alike.
  const size_t pawnE2 = size_t(feature_index(WHITE, W_PAWN, SQ_E2, SQ_E1));
  const size_t pawnD2 = size_t(feature_index(WHITE, W_PAWN, SQ_D2, SQ_E1));
  for (int j = 0; j < HALF; ++j) {
    net->ftWeights[pawnE2 * HALF + j] = 2.0f;  // clipped: 127 - 127 cancel
    net->ftWeights[pawnD2 * HALF + j] = -1.5f; // unclipped they would not
  }
  file = quantise(*net, "agreement");
  net->roundAsFile = true;
  net->update_rounded(); // the rounded pass reads the rows in steps kept by it
  expect_engine_value_of_file(*net, file);
}

// A gain scales the integer evaluation; what it cannot scale it refuses,
// and then leaves the bytes as they were.
TEST(NnueModel, OutputGainScalesTheEvaluation) {
  const std::string bytes = TestNet::serialize(TestNet::random_params(5));
  const std::vector<uint8_t> file(bytes.begin(), bytes.end());
  std::vector<uint8_t> doubled = file;
  std::string error;
  ASSERT_TRUE(apply_output_gain(doubled, 2.0, error)) << error;

  int largest = 0;
  for (const char* fen : Fens) {
    Features f;
    extract(record(fen), f);
    const int before = integer_evaluate(file, f);
    // Doubling is exact but for the final divisions, which truncate.
    EXPECT_NEAR(integer_evaluate(doubled, f), 2 * before, 1) << fen;
    largest = std::max(largest, std::abs(before));
  }
  EXPECT_GT(largest, 50);

  std::vector<uint8_t> truncated(file.begin(), file.end() - 1), otherVersion = file;
  otherVersion[0] ^= 1;
  struct Case { const char* what; std::vector<uint8_t> bytes; double gain; };
  const Case refused[] = {
    { "last-layer weights of up to 40 times 4", file, 4.0 },
    { "a zero gain", file, 0.0 },
    { "a negative gain", file, -1.0 },
    { "a truncated file", truncated, 2.0 },
    { "another version", otherVersion, 2.0 },
  };
  for (const Case& c : refused) {
    std::vector<uint8_t> b = c.bytes;
    error.clear();
    EXPECT_FALSE(apply_output_gain(b, c.gain, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_TRUE(b == c.bytes) << c.what;
  }
}

// Training can start again from a written file: read back, the network
// writes the same bytes and evaluates as the engine does. A file holding what
// the trainer cannot write is refused and the network is left alone.
TEST(NnueModel, WrittenFileLoadsBackExactly) {
  auto net = std::make_unique<Network>();
  net->randomise(11);
  const std::vector<uint8_t> file = quantise(*net, "round trip");

  auto loaded = std::make_unique<Network>();
  loaded->roundAsFile = true;
  std::string description, error;
  ASSERT_TRUE(load_network(file, *loaded, description, error)) << error;
  EXPECT_EQ(description, "round trip");
  EXPECT_TRUE(quantise(*loaded, description) == file);
  EXPECT_TRUE(std::all_of(loaded->ftFactor.begin(), loaded->ftFactor.end(), [](float v) { return v == 0; }));
  expect_engine_value_of_file(*loaded, file);

  const std::string foreign = TestNet::serialize(TestNet::random_params(5)); // weights beyond a byte
  std::vector<uint8_t> truncated(file.begin(), file.end() - 1), otherHash = file, longer = file, padded = file;
  otherHash[4] ^= 1;
  longer.push_back(0);
  padded[padded.size() - 32 - 4 - 1] = 1; // the last padding byte of the last stack's second layer
  struct Case { const char* what; std::vector<uint8_t> bytes; };
  const Case refused[] = {
    { "empty", {} },
    { "transformer weights beyond a byte", std::vector<uint8_t>(foreign.begin(), foreign.end()) },
    { "truncated", truncated },
    { "a byte too long", longer },
    { "another layout's hash", otherHash },
    { "non-zero padding", padded },
  };
  const std::vector<float> before = loaded->ftWeights;
  for (const Case& c : refused) {
    error.clear();
    description = "unchanged";
    EXPECT_FALSE(load_network(c.bytes, *loaded, description, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_EQ(description, "unchanged") << c.what;
  }
  EXPECT_TRUE(loaded->ftWeights == before);
}

// The mean of two networks read from their files writes, value by value, the
// mean of the two files' values (up to the rounding of a half); a weight of
// 0 or 1 gives back one of them exactly.
TEST(NnueModel, BlendedNetworksWriteTheMeanOfTheirFiles) {
  std::vector<uint8_t> files[2];
  std::unique_ptr<Network> nets[2];
  for (int k = 0; k < 2; ++k) {
    auto random = std::make_unique<Network>();
    random->randomise(21 + uint64_t(k));
    files[k] = quantise(*random, "blend");
    nets[k] = std::make_unique<Network>();
    std::string description, error;
    ASSERT_TRUE(load_network(files[k], *nets[k], description, error)) << error;
  }

  auto mean = std::make_unique<Network>();
  blend_into(*mean, 0.0f, *nets[0], 0.5f);
  blend_into(*mean, 1.0f, *nets[1], 0.5f);
  const std::vector<uint8_t> m = quantise(*mean, "blend");
  ASSERT_EQ(m.size(), files[0].size());

  // Every value of the file by its width: transformer biases and weights in
  // 16 bits, PSQT weights in 32, and in each stack 32-bit biases before
  // byte weights.
  const size_t header = 12 + 5 + 4;
  const uint8_t* a = files[0].data();
  const uint8_t* b = files[1].data();
  size_t far = 0, differ = 0;
  auto check = [&](int64_t va, int64_t vb, int64_t vm) {
    far += std::abs(2 * vm - (va + vb)) > 1;
    differ += va != vb;
  };
  size_t at = header;
  for (; at < header + 2 * (512 + size_t(45056) * 512); at += 2)
    check(i16_at(files[0], at), i16_at(files[1], at), i16_at(m, at));
  for (; at < header + TRANSFORMER_BYTES - 4; at += 4)
    check(int32_t(u32_at(files[0], at)), int32_t(u32_at(files[1], at)), int32_t(u32_at(m, at)));
  for (int s = 0; s < 8; ++s) {
    at += 4; // the stack's hash
    for (int part = 0; part < 3; ++part) {
      const int outputs = part == 0 ? 16 : part == 1 ? 32 : 1;
      const int width = part == 0 ? 1024 : 32;
      for (int o = 0; o < outputs; ++o, at += 4)
        check(int32_t(u32_at(files[0], at)), int32_t(u32_at(files[1], at)), int32_t(u32_at(m, at)));
      for (int w = 0; w < outputs * width; ++w, ++at)
        check(int8_t(a[at]), int8_t(b[at]), int8_t(m[at]));
    }
  }
  EXPECT_EQ(at, m.size());
  EXPECT_EQ(far, 0u);
  EXPECT_GT(differ, m.size() / 4); // the two networks are not the same one

  for (int k = 0; k < 2; ++k) {
    auto one = std::make_unique<Network>();
    blend_into(*one, 0.0f, *nets[0], k == 0 ? 1.0f : 0.0f);
    blend_into(*one, 1.0f, *nets[1], k == 0 ? 0.0f : 1.0f);
    EXPECT_TRUE(quantise(*one, "blend") == files[k]) << k;
  }
}

// A row unused for many steps has its second moment decay towards zero,
// through the denormal numbers; the step must stay finite there, and be
// Adam's own step where the moments are ordinary numbers. Enough values that
// the vector loop does the work.
TEST(NnueModel, AdamStepStaysFiniteAsTheMomentsDecay) {
  const AdamStep adam{ 1e-3f, 1.0f / (1.0f - 0.9f), 1.0f / (1.0f - 0.999f) };
  struct Case { float m, v, g; } cases[] = {
    { 0.0f, 0.0f, 0.0f },
    { 4e-21f, 1.6e-42f, 0.0f },  // denormal, as in a long-unused row
    { -1e-20f, 1.2e-41f, 0.0f },
    { 1e-20f, 1e-39f, 1e-22f },
    { 1e-19f, 1.2e-38f, 0.0f },  // about the smallest normal number
    { 1e-3f, 1e-4f, 2e-3f },     // an ordinary step
  };
  constexpr size_t N = 64;
  for (const Case& c : cases) {
    std::vector<float> w(N, 0.25f), m(N, c.m), v(N, c.v), g(N, c.g);
    adam.apply(w.data(), m.data(), v.data(), g.data(), N);
    const double m1 = 0.9 * c.m + 0.1 * c.g, v1 = 0.999 * double(c.v) + 0.001 * double(c.g) * c.g;
    const double expected = 0.25 - 1e-3 * (m1 * 10) / (std::sqrt(v1 * 1000) + 1e-8);
    for (size_t i = 0; i < N; ++i) {
      ASSERT_TRUE(std::isfinite(w[i])) << "m " << c.m << " v " << c.v << " at " << i;
      EXPECT_NEAR(w[i], expected, 1e-6) << "m " << c.m << " v " << c.v;
    }
  }
}

// Finite differences of the loss against the gradients of the training step.
TEST(NnueModel, TrainingStepGradients) {
  auto net = std::make_unique<Network>();
  net->randomise(3);
  const TrainingData::Record r = record(Fens[4], 150, 1);
  Features f;
  extract(r, f);
  const float scale = 400, tgt = target(r, 0.75f, scale);

  auto loss = [&]() {
    float p = sigmoid(evaluate(*net, f) / scale);
    return double(p - tgt) * double(p - tgt);
  };

  std::vector<float> accGrad(2 * HALF);
  float psqtGrad;
  DenseGrad g;
  g.clear();
  train_position(*net, f, tgt, scale, 1.0f, accGrad.data(), psqtGrad, g);
  EXPECT_NEAR(g.loss, loss(), 1e-6);

  auto numeric = [&](float& param, float eps = 2e-3f) {
    const float keep = param;
    param = keep + eps;
    double up = loss();
    param = keep - eps;
    double down = loss();
    param = keep;
    return (up - down) / (2 * double(eps));
  };
  auto expect_close = [](double analytic, double num, const char* what) {
    EXPECT_NEAR(analytic, num, 0.05 * std::abs(num) + 1e-7) << what;
  };

  float* s = net->stack(f.bucket);
  const float* gs = &g.stack[size_t(f.bucket) * StackLayout::SIZE];
  expect_close(gs[StackLayout::B3], numeric(s[StackLayout::B3]), "output bias");
  for (int o : { 0, 7, 31 })
    expect_close(gs[StackLayout::W3 + o], numeric(s[StackLayout::W3 + o]), "output weight");
  for (int o : { 1, 20 })
    expect_close(gs[StackLayout::B2 + o], numeric(s[StackLayout::B2 + o]), "second bias");
  for (int i : { 0, 5 * L2 + 3 })
    expect_close(gs[StackLayout::W2 + i], numeric(s[StackLayout::W2 + i]), "second weight");
  for (int o : { 2, 9 })
    expect_close(gs[StackLayout::B1 + o], numeric(s[StackLayout::B1 + o]), "first bias");
  for (int i : { 3 * L1 + 2, 700 * L1 + 9 })
    expect_close(gs[StackLayout::W1 + i], numeric(s[StackLayout::W1 + i]), "first weight");
  for (int j : { 0, 100, 511 })
    expect_close(g.bias[j], numeric(net->ftBias[j]), "transformer bias");

  // A transformer row of the side to move, one of the other side, and a PSQT
  // entry of each; the gradients of a row are those of its accumulator.
  // The columns with the largest gradients: the loss is computed in single
  // precision, so small gradients drown in its rounding.
  int usRow = f.index[0][3], themRow = f.index[1][5];
  int usCol = 0, themCol = 0;
  for (int j = 0; j < HALF; ++j) {
    if (std::abs(accGrad[j]) > std::abs(accGrad[usCol])) usCol = j;
    if (std::abs(accGrad[HALF + j]) > std::abs(accGrad[HALF + themCol])) themCol = j;
  }
  ASSERT_NE(accGrad[usCol], 0.0f);
  ASSERT_NE(accGrad[HALF + themCol], 0.0f);
  expect_close(accGrad[usCol], numeric(net->ftWeights[size_t(usRow) * HALF + usCol]), "own row");
  expect_close(accGrad[HALF + themCol], numeric(net->ftWeights[size_t(themRow) * HALF + themCol]), "other row");
  // PSQT entries are in internal units: a step of half a unit.
  expect_close(psqtGrad, numeric(net->psqt[size_t(usRow) * BUCKETS + f.bucket], 0.5f), "own psqt");
  expect_close(-psqtGrad, numeric(net->psqt[size_t(themRow) * BUCKETS + f.bucket], 0.5f), "other psqt");
}

// The engine loads what the writer writes and computes the value that the
// trainer's reading of the layout gives, with and without the adjustment.
TEST(NnueModel, EngineLoadsTheWrittenNetwork) {
  auto net = std::make_unique<Network>();
  net->randomise(11);
  const std::string path = unique_temp_path("trainer_written") + ".nnue";
  ASSERT_TRUE(write_network(*net, path, "written by the trainer"));
  std::vector<uint8_t> file = quantise(*net, "written by the trainer");

  ASSERT_EQ(Eval::NNUE::load_file(path), Eval::NNUE::LOAD_OK);
  EXPECT_EQ(Eval::NNUE::netDescription, "written by the trainer");
  EXPECT_TRUE(Eval::NNUE::featureTransformer->compact); // its weights fit in bytes
  for (const char* fen : Fens) {
    StateInfo st;
    Position pos;
    pos.set(fen, false, &st, Threads.main());
    Features f;
    extract(record(fen), f);
    EXPECT_EQ(Eval::NNUE::evaluate(pos, true), integer_evaluate(file, f)) << fen;
    f.adjust = 0;
    EXPECT_EQ(Eval::NNUE::evaluate(pos, false), integer_evaluate(file, f)) << fen;
  }
  Eval::useNNUE = false; // the other tests expect the classical evaluation
  std::remove(path.c_str());
}

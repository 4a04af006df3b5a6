// Every vector path of the network kernels gives exactly the plain path's
// integers, on data that reaches the edges: wrapping int16 sums, inputs at 0
// and 127, weights at -128 and 127, clamps hit in every layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "misc.h"
#include "network/evaluate_nnue.h"
#include "network/simd.h"
#include "nnue_random_net.h"
#include "nnue_simd_paths.h"

using namespace Zelkor::Eval::NNUE;
using NnueSimdPaths::Kernels;

namespace {

bool cpu_has([[maybe_unused]] const std::string& path) {
#if defined(__x86_64__) || defined(__i386__)
  if (path == "AVX-512")
    return   __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
          && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vnni");
  if (path == "AVX2")   return __builtin_cpu_supports("avx2");
  if (path == "SSE4.1") return __builtin_cpu_supports("sse4.1");
  if (path == "SSSE3")  return __builtin_cpu_supports("ssse3");
  if (path == "SSE2")   return __builtin_cpu_supports("sse2");
#endif
  return true;
}

// The vector paths built for this machine's architecture and runnable on it.
std::vector<Kernels> vector_paths() {
  std::vector<Kernels> paths;
#if defined(QUIVRA_TEST_SIMD_AVX512)
  paths.push_back(NnueSimdPaths::kernels_avx512());
#endif
#if defined(QUIVRA_TEST_SIMD_AVX2)
  paths.push_back(NnueSimdPaths::kernels_avx2());
#endif
#if defined(QUIVRA_TEST_SIMD_SSE41)
  paths.push_back(NnueSimdPaths::kernels_sse41());
#endif
#if defined(QUIVRA_TEST_SIMD_SSSE3)
  paths.push_back(NnueSimdPaths::kernels_ssse3());
#endif
#if defined(QUIVRA_TEST_SIMD_SSE2)
  paths.push_back(NnueSimdPaths::kernels_sse2());
#endif
#if defined(QUIVRA_TEST_SIMD_NEON)
  paths.push_back(NnueSimdPaths::kernels_neon());
#endif
#if defined(QUIVRA_TEST_SIMD_WASM128)
  paths.push_back(NnueSimdPaths::kernels_wasm128());
#endif
  std::vector<Kernels> runnable;
  for (const Kernels& k : paths)
    if (cpu_has(k.name))
      runnable.push_back(k);
  return runnable;
}

struct alignas(64) Row { int16_t v[512]; };

TEST(NetworkSimd, EveryPathIsBuiltAndTheEngineUsesOneOfThem) {
  const Kernels scalar = NnueSimdPaths::kernels_scalar();
  EXPECT_STREQ(scalar.name, "scalar");
  std::vector<std::string> names;
  for (const Kernels& k : vector_paths())
    names.push_back(k.name);
  auto compared = [&](const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  // Every x86 path that this build's target can run must have been compared.
  std::vector<std::string> expected;
#if defined(__AVX2__)
  expected = { "AVX2", "SSE4.1", "SSSE3", "SSE2" };
#endif
#if defined(__AVX512VNNI__) && defined(__AVX512BW__) && defined(__AVX512VL__)
  expected.push_back("AVX-512");
#endif
#if defined(__wasm_simd128__)
  expected.push_back("WebAssembly SIMD128");
#endif
  for (const std::string& name : expected)
    EXPECT_TRUE(compared(name)) << name;
  EXPECT_TRUE(std::string(SIMD::PathName) == "scalar" || compared(SIMD::PathName)) << SIMD::PathName;
}

// The engine's own path: never the plain one on a 64-bit x86 or Arm target,
// whose processors all have 128-bit vectors, and the one the compiler report
// names.
TEST(NetworkSimd, SixtyFourBitBuildsTakeAVectorPathAndTheReportNamesIt) {
#if (defined(__x86_64__) || defined(__aarch64__)) && !defined(QUIVRA_SIMD_FORCE_SCALAR)
  EXPECT_STRNE(simd_path(), "scalar");
#endif
  EXPECT_NE(Zelkor::compiler_info().find(std::string("\nNetwork evaluation vector path: ") + simd_path() + "\n"),
            std::string::npos) << Zelkor::compiler_info();
}

TEST(NetworkSimd, AccumulatorRowUpdatesWrapAlike) {
  TestNet::Rng rng(11);
  std::vector<Row> rows(8);
  for (Row& r : rows)
    for (int16_t& x : r.v)
      x = int16_t(rng.range(0, 3) == 0 ? rng.range(-32768, 32767) : rng.range(-300, 300));
  // The PSQT sums of the same update, near both ends of 32 bits.
  int32_t psqt[8][8];
  for (auto& r : psqt)
    for (int32_t& x : r)
      x = rng.range(0, 1) ? int32_t(rng.range(-32768, 32767)) * 65536 : int32_t(rng.range(-300, 300));
  psqt[0][0] = INT32_MAX, psqt[4][0] = 1, psqt[0][1] = INT32_MIN, psqt[1][1] = 1;

  const Kernels scalar = NnueSimdPaths::kernels_scalar();
  for (const Kernels& k : vector_paths())
    for (int subs = 0; subs <= 3; ++subs)
      for (int adds = 0; adds <= 4; ++adds) {
        const int16_t* sub[3] = { rows[1].v, rows[2].v, rows[3].v };
        const int16_t* add[4] = { rows[4].v, rows[5].v, rows[6].v, rows[7].v };
        Row expected, got;
        scalar.update_row(expected.v, rows[0].v, sub, subs, add, adds);
        k.update_row(got.v, rows[0].v, sub, subs, add, adds);
        EXPECT_EQ(std::memcmp(expected.v, got.v, sizeof(got.v)), 0) << k.name << " " << subs << " " << adds;

        const int32_t* psqtSub[3] = { psqt[1], psqt[2], psqt[3] };
        const int32_t* psqtAdd[4] = { psqt[4], psqt[5], psqt[6], psqt[7] };
        int32_t psqtExpected[8], psqtGot[8];
        scalar.update_psqt(psqtExpected, psqt[0], psqtSub, subs, psqtAdd, adds);
        k.update_psqt(psqtGot, psqt[0], psqtSub, subs, psqtAdd, adds);
        EXPECT_EQ(std::memcmp(psqtExpected, psqtGot, sizeof(psqtGot)), 0) << k.name << " " << subs << " " << adds;
      }
  // The wrap itself, worked out by hand: INT32_MAX + 1 and INT32_MIN - 1.
  const int32_t* one[1] = { psqt[4] };
  const int32_t* fromMin[1] = { psqt[1] };
  int32_t wrapped[8];
  scalar.update_psqt(wrapped, psqt[0], nullptr, 0, one, 1);
  EXPECT_EQ(wrapped[0], INT32_MIN);
  scalar.update_psqt(wrapped, psqt[0], fromMin, 1, nullptr, 0);
  EXPECT_EQ(wrapped[1], INT32_MAX);
}

// Rows of bytes, as a network with small weights keeps them, give the sums
// of the same rows widened to 16 bits, on every path; the sums wrap.
TEST(NetworkSimd, ByteRowsGiveTheSumsOfTheSameRowsWidened) {
  struct alignas(64) ByteRow { int8_t v[512]; };
  TestNet::Rng rng(13);
  std::vector<ByteRow> bytes(8);
  std::vector<Row> widened(8);
  for (size_t r = 0; r < bytes.size(); ++r)
    for (int j = 0; j < 512; ++j) {
      bytes[r].v[j] = int8_t(j < 4 ? (j % 2 ? 127 : -128) : rng.range(-128, 127));
      widened[r].v[j] = bytes[r].v[j];
    }
  Row start;
  for (int16_t& x : start.v)
    x = int16_t(rng.range(0, 1) ? rng.range(-32768, 32767) : rng.range(-300, 300));

  const Kernels scalar = NnueSimdPaths::kernels_scalar();
  std::vector<Kernels> paths = vector_paths();
  paths.push_back(scalar);
  const int8_t* sub8[3] = { bytes[1].v, bytes[2].v, bytes[3].v };
  const int8_t* add8[4] = { bytes[4].v, bytes[5].v, bytes[6].v, bytes[7].v };
  const int16_t* sub16[3] = { widened[1].v, widened[2].v, widened[3].v };
  const int16_t* add16[4] = { widened[4].v, widened[5].v, widened[6].v, widened[7].v };
  for (const Kernels& k : paths)
    for (int subs = 0; subs <= 3; ++subs)
      for (int adds = 0; adds <= 4; ++adds) {
        Row expected, got;
        scalar.update_row(expected.v, start.v, sub16, subs, add16, adds);
        k.update_row_bytes(got.v, start.v, sub8, subs, add8, adds);
        EXPECT_EQ(std::memcmp(expected.v, got.v, sizeof(got.v)), 0) << k.name << " " << subs << " " << adds;
      }
}

TEST(NetworkSimd, ClampingToBytesIsIdentical) {
  TestNet::Rng rng(12);
  Row in;
  for (int16_t& x : in.v)
    x = int16_t(rng.range(0, 1) ? rng.range(-32768, 32767) : rng.range(-10, 140));
  in.v[0] = -32768, in.v[1] = 32767, in.v[2] = 0, in.v[3] = 127, in.v[4] = 128, in.v[5] = -1;

  alignas(64) uint8_t expected[512], got[512];
  NnueSimdPaths::kernels_scalar().clamp_pack(in.v, expected, 512);
  EXPECT_EQ(expected[0], 0);
  EXPECT_EQ(expected[1], 127);
  EXPECT_EQ(expected[4], 127);
  for (const Kernels& k : vector_paths()) {
    k.clamp_pack(in.v, got, 512);
    EXPECT_EQ(std::memcmp(expected, got, sizeof(got)), 0) << k.name;
  }
}

void fill_stack(Layers::LayerStack& s, const TestNet::Stack& t) {
  std::memcpy(s.fc0.biases, t.b1, sizeof(t.b1));
  std::memcpy(s.fc0.weights, t.w1, sizeof(t.w1));
  std::memcpy(s.fc1.biases, t.b2, sizeof(t.b2));
  std::memcpy(s.fc1.weights, t.w2, sizeof(t.w2));
  s.fc2.biases[0] = t.b3;
  std::memcpy(s.fc2.weights, t.w3, sizeof(t.w3));
  Layers::derive_from_weights(s);
}

TEST(NetworkSimd, LayerStacksGiveTheSameOutput) {
  TestNet::Params p = TestNet::random_params(13);
  // Extreme weights in one stack: the byte products at their limits.
  for (auto& row : p.stacks[1].w1)
    for (int i = 0; i < 1024; ++i)
      row[i] = int8_t(i % 2 ? -128 : 127);
  // Small first-layer weights let the x86 paths add several steps at 16
  // bits: all at the largest size the step count allows, of one sign, so
  // that inputs of 127 take the 16-bit sums to their limit.
  const int8_t limitWeights[] = { 14, -14, 64, -64 };
  for (int k = 0; k < 4; ++k)
    for (auto& row : p.stacks[2 + k].w1)
      for (int8_t& w : row)
        w = limitWeights[k];
  // And ordinary small weights of either sign.
  TestNet::Rng small(15);
  for (auto& row : p.stacks[6].w1)
    for (int8_t& w : row)
      w = int8_t(small.range(-12, 12));

  auto stack = std::make_unique<Layers::LayerStack>();
  TestNet::Rng rng(14);
  const Kernels scalar = NnueSimdPaths::kernels_scalar();
  std::vector<Kernels> paths = vector_paths();

  for (int s = 0; s < TestNet::Stacks; ++s) {
    fill_stack(*stack, p.stacks[s]);
    if (s >= 2 && s <= 6) {
      EXPECT_GT(stack->fc0GroupSteps, 1) << "stack " << s;
    }
    for (int trial = 0; trial < 50; ++trial) {
      alignas(64) uint8_t input[1024];
      for (uint8_t& x : input)
        x = uint8_t(trial == 0 ? 127 : trial == 1 ? 0 : rng.range(0, 2) == 0 ? 0 : rng.range(0, 127));
      int32_t expected = scalar.propagate(*stack, input);
      for (const Kernels& k : paths)
        EXPECT_EQ(k.propagate(*stack, input), expected) << k.name << " stack " << s << " trial " << trial;
    }
  }
}

} // namespace

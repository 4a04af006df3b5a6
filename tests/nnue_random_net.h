// A seeded generator of random networks in the engine's file format, with
// magnitudes like a trained network's: the clamps of every layer are hit by
// some values and not by others. Written independently of the engine's own
// reader and writer, so each checks the other.
#ifndef QUIVRA_TESTS_NNUE_RANDOM_NET_H
#define QUIVRA_TESTS_NNUE_RANDOM_NET_H

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

namespace TestNet {

constexpr int Features = 45056, Width = 512, Buckets = 8, Stacks = 8;

struct Stack {
  int32_t b1[16];
  int8_t w1[16][1024];
  int32_t b2[32];
  int8_t w2[32][32]; // columns 16..31 are stored but never used
  int32_t b3;
  int8_t w3[32];
};

struct Params {
  std::string description;
  std::vector<int16_t> ftBias = std::vector<int16_t>(Width);
  std::vector<int16_t> ftWeights = std::vector<int16_t>(size_t(Features) * Width);
  std::vector<int32_t> psqtWeights = std::vector<int32_t>(size_t(Features) * Buckets);
  std::vector<Stack> stacks = std::vector<Stack>(Stacks);
};

class Rng {
  uint64_t s;
public:
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ULL + 1) {}
  uint64_t next() { s ^= s >> 12; s ^= s << 25; s ^= s >> 27; return s * 2685821657736338717ULL; }
  // Uniform in lo..hi inclusive.
  int range(int lo, int hi) { return lo + int(next() % uint64_t(hi - lo + 1)); }
};

inline Params random_params(uint64_t seed, const std::string& description = "random test network") {
  Rng rng(seed);
  Params p;
  p.description = description;
  for (auto& b : p.ftBias) b = int16_t(rng.range(0, 64));
  for (auto& w : p.ftWeights) w = int16_t(rng.range(-24, 24));
  for (auto& w : p.psqtWeights) w = rng.range(-800, 800);
  for (auto& st : p.stacks) {
    for (auto& b : st.b1) b = rng.range(-2000, 2000);
    for (auto& row : st.w1) for (auto& w : row) w = int8_t(rng.range(-4, 4));
    for (auto& b : st.b2) b = rng.range(-1000, 1000);
    for (auto& row : st.w2) for (auto& w : row) w = int8_t(rng.range(-24, 24));
    st.b3 = rng.range(-1000, 1000);
    for (auto& w : st.w3) w = int8_t(rng.range(-40, 40));
  }
  return p;
}

template<typename T>
inline void put(std::string& out, const T* v, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint64_t x = uint64_t(std::make_unsigned_t<T>(v[i]));
    for (size_t b = 0; b < sizeof(T); ++b)
      out.push_back(char((x >> (8 * b)) & 0xFF));
  }
}

inline void put32(std::string& out, uint32_t v) { put(out, &v, 1); }

// The file's bytes: header, transformer, then the eight stacks.
inline std::string serialize(const Params& p) {
  std::string out;
  out.reserve(48u << 20);
  put32(out, 0x7AF32F20);
  put32(out, 0x3C103E72);
  put32(out, uint32_t(p.description.size()));
  out += p.description;
  put32(out, 0x5F2348B8);
  put(out, p.ftBias.data(), p.ftBias.size());
  put(out, p.ftWeights.data(), p.ftWeights.size());
  put(out, p.psqtWeights.data(), p.psqtWeights.size());
  for (const Stack& st : p.stacks) {
    put32(out, 0x633376CA);
    put(out, st.b1, 16);
    put(out, &st.w1[0][0], 16 * 1024);
    put(out, st.b2, 32);
    put(out, &st.w2[0][0], 32 * 32);
    put(out, &st.b3, 1);
    put(out, st.w3, 32);
  }
  return out;
}

// Byte offsets of the hash words, for the tests that damage them.
constexpr size_t header_hash_offset() { return 4; }
inline size_t transformer_hash_offset(const Params& p) { return 12 + p.description.size(); }
inline size_t stack_hash_offset(const Params& p, int stack) {
  return transformer_hash_offset(p) + 4 + 2 * Width + 2 * size_t(Features) * Width + 4 * size_t(Features) * Buckets
       + size_t(stack) * (4 + sizeof(int32_t) * 16 + 16 * 1024 + sizeof(int32_t) * 32 + 32 * 32 + 4 + 32);
}

inline bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(f);
}

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

} // namespace TestNet

#endif

// The network's vector instructions, in one place. Every path gives exactly
// the same integers as the plain one: int16 sums wrap modulo 2^16, products of
// the small layers are summed exactly in 32 bits (inputs never exceed 127, so
// the 16-bit pair sums of the byte multiplies cannot saturate).
//
// The path follows the compiler's target (AVX-512 with VNNI, AVX2, SSE4.1,
// SSSE3, SSE2, NEON, WebAssembly SIMD128, else plain);
// QUIVRA_SIMD_FORCE_{AVX512,AVX2,SSE41,SSSE3,SSE2,NEON,WASM128,SCALAR} picks
// one explicitly. SSE4.1, SSSE3 and SSE2 share one 128-bit path: the older sets
// spell a few of its instructions with several simpler ones, so every
// 64-bit x86 processor gets vector code. The AVX-512 path needs the BW, VL and VNNI extensions: its
// byte dot products (vpdpbusd) add four products straight into 32 bits, so
// they are exact whatever the weights. The kernels live in an inline
// namespace named after the path, so objects built for different paths can
// be linked into one program and compared.
#ifndef QUIVRA_NETWORK_SIMD_H
#define QUIVRA_NETWORK_SIMD_H

#include <cstddef>
#include <cstdint>

#if defined(QUIVRA_SIMD_FORCE_SCALAR)
#  define QUIVRA_SIMD_SCALAR 1
#elif defined(QUIVRA_SIMD_FORCE_AVX512)
#  if !(defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VL__) && defined(__AVX512VNNI__))
#    error "the AVX-512 network path needs a target with AVX-512 BW, VL and VNNI"
#  endif
#  define QUIVRA_SIMD_AVX512 1
#elif defined(QUIVRA_SIMD_FORCE_SSE41)
#  if !defined(__SSE4_1__)
#    error "the SSE4.1 network path needs a target with SSE4.1"
#  endif
#  define QUIVRA_SIMD_SSE41 1
#elif defined(QUIVRA_SIMD_FORCE_SSSE3)
#  if !defined(__SSSE3__)
#    error "the SSSE3 network path needs a target with SSSE3"
#  endif
#  define QUIVRA_SIMD_SSSE3 1
#elif defined(QUIVRA_SIMD_FORCE_SSE2)
#  if !defined(__SSE2__)
#    error "the SSE2 network path needs a target with SSE2"
#  endif
#  define QUIVRA_SIMD_SSE2 1
#elif defined(QUIVRA_SIMD_FORCE_AVX2)
#  if !defined(__AVX2__)
#    error "the AVX2 network path needs a target with AVX2"
#  endif
#  define QUIVRA_SIMD_AVX2 1
#elif defined(QUIVRA_SIMD_FORCE_NEON)
#  if !defined(__ARM_NEON)
#    error "the NEON network path needs a target with NEON"
#  endif
#  define QUIVRA_SIMD_NEON 1
#elif defined(QUIVRA_SIMD_FORCE_WASM128)
#  if !defined(__wasm_simd128__)
#    error "the SIMD128 network path needs WebAssembly with SIMD128 (-msimd128)"
#  endif
#  define QUIVRA_SIMD_WASM128 1
#elif defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VL__) && defined(__AVX512VNNI__)
#  define QUIVRA_SIMD_AVX512 1
#elif defined(__AVX2__)
#  define QUIVRA_SIMD_AVX2 1
#elif defined(__SSE4_1__)
#  define QUIVRA_SIMD_SSE41 1
#elif defined(__SSSE3__)
#  define QUIVRA_SIMD_SSSE3 1
#elif defined(__SSE2__)
#  define QUIVRA_SIMD_SSE2 1
#elif defined(__ARM_NEON)
#  define QUIVRA_SIMD_NEON 1
#elif defined(__wasm_simd128__)
#  define QUIVRA_SIMD_WASM128 1
#else
#  define QUIVRA_SIMD_SCALAR 1
#endif

#if defined(QUIVRA_SIMD_SSE41) || defined(QUIVRA_SIMD_SSSE3) || defined(QUIVRA_SIMD_SSE2)
#  define QUIVRA_SIMD_X86_128 1
#endif

#if defined(QUIVRA_SIMD_AVX512)
// GCC 12's AVX-512 header starts some results from an undefined register and
// then warns about it wherever they are inlined.
#  if defined(__GNUC__) && !defined(__clang__)
#    pragma GCC diagnostic push
#    pragma GCC diagnostic ignored "-Wuninitialized"
#    pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#  endif
#  include <immintrin.h>
#  if defined(__GNUC__) && !defined(__clang__)
#    pragma GCC diagnostic pop
#  endif
#  define QUIVRA_SIMD_NS avx512
#elif defined(QUIVRA_SIMD_AVX2)
#  include <immintrin.h>
#  define QUIVRA_SIMD_NS avx2
#elif defined(QUIVRA_SIMD_SSE41)
#  include <smmintrin.h>
#  define QUIVRA_SIMD_NS sse41
#elif defined(QUIVRA_SIMD_SSSE3)
#  include <tmmintrin.h>
#  define QUIVRA_SIMD_NS ssse3
#elif defined(QUIVRA_SIMD_SSE2)
#  include <emmintrin.h>
#  define QUIVRA_SIMD_NS sse2
#elif defined(QUIVRA_SIMD_NEON)
#  include <arm_neon.h>
#  define QUIVRA_SIMD_NS neon
#elif defined(QUIVRA_SIMD_WASM128)
#  include <wasm_simd128.h>
#  define QUIVRA_SIMD_NS wasm128
#else
#  define QUIVRA_SIMD_NS scalar
#endif

namespace Zelkor::Eval::NNUE::SIMD {
inline namespace QUIVRA_SIMD_NS {

// Additions of wider sums wrap instead of overflowing, like the vector lanes.
inline int32_t wrap_add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
inline int32_t wrap_sub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }

#if defined(QUIVRA_SIMD_AVX512)

constexpr const char* PathName = "AVX-512";
using vec16 = __m512i;
constexpr int Lanes16 = 32;
inline vec16 load16(const int16_t* p) { return _mm512_load_si512(p); }
inline vec16 load16(const int8_t* p) { return _mm512_cvtepi8_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(p))); }
inline void store16(int16_t* p, vec16 v) { _mm512_store_si512(p, v); }
inline vec16 add16(vec16 a, vec16 b) { return _mm512_add_epi16(a, b); }
inline vec16 sub16(vec16 a, vec16 b) { return _mm512_sub_epi16(a, b); }

#elif defined(QUIVRA_SIMD_AVX2)

constexpr const char* PathName = "AVX2";
using vec16 = __m256i;
constexpr int Lanes16 = 16;
inline vec16 load16(const int16_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
inline vec16 load16(const int8_t* p) { return _mm256_cvtepi8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(p))); }
inline void store16(int16_t* p, vec16 v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
inline vec16 add16(vec16 a, vec16 b) { return _mm256_add_epi16(a, b); }
inline vec16 sub16(vec16 a, vec16 b) { return _mm256_sub_epi16(a, b); }

#elif defined(QUIVRA_SIMD_X86_128)

#  if defined(QUIVRA_SIMD_SSE41)
constexpr const char* PathName = "SSE4.1";
#  elif defined(QUIVRA_SIMD_SSSE3)
constexpr const char* PathName = "SSSE3";
#  else
constexpr const char* PathName = "SSE2";
#  endif
using vec16 = __m128i;
constexpr int Lanes16 = 8;
inline vec16 load16(const int16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
inline vec16 load16(const int8_t* p) {
  __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
#  if defined(QUIVRA_SIMD_SSE41)
  return _mm_cvtepi8_epi16(b);
#  else
  return _mm_srai_epi16(_mm_unpacklo_epi8(b, b), 8); // each byte doubled, then its sign shifted in
#  endif
}
inline void store16(int16_t* p, vec16 v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
inline vec16 add16(vec16 a, vec16 b) { return _mm_add_epi16(a, b); }
inline vec16 sub16(vec16 a, vec16 b) { return _mm_sub_epi16(a, b); }

#elif defined(QUIVRA_SIMD_NEON)

constexpr const char* PathName = "NEON";
using vec16 = int16x8_t;
constexpr int Lanes16 = 8;
inline vec16 load16(const int16_t* p) { return vld1q_s16(p); }
inline vec16 load16(const int8_t* p) { return vmovl_s8(vld1_s8(p)); }
inline void store16(int16_t* p, vec16 v) { vst1q_s16(p, v); }
inline vec16 add16(vec16 a, vec16 b) { return vaddq_s16(a, b); }
inline vec16 sub16(vec16 a, vec16 b) { return vsubq_s16(a, b); }

#elif defined(QUIVRA_SIMD_WASM128)

// WebAssembly SIMD128: 128-bit vectors, no alignment needed by the loads.
constexpr const char* PathName = "WebAssembly SIMD128";
using vec16 = v128_t;
constexpr int Lanes16 = 8;
inline vec16 load16(const int16_t* p) { return wasm_v128_load(p); }
inline vec16 load16(const int8_t* p) { return wasm_i16x8_load8x8(p); }
inline void store16(int16_t* p, vec16 v) { wasm_v128_store(p, v); }
inline vec16 add16(vec16 a, vec16 b) { return wasm_i16x8_add(a, b); }
inline vec16 sub16(vec16 a, vec16 b) { return wasm_i16x8_sub(a, b); }

// acc + the 16 products of the inputs at x (0..127, so their bytes read the
// same signed) with the weights at row. Two products of at most 127 x 128
// each fit a 16-bit lane exactly; the pairwise widening then adds them in 32.
inline v128_t dot16_wasm(v128_t acc, v128_t x, const int8_t* row) {
  v128_t y = wasm_v128_load(row);
  v128_t p = wasm_i16x8_add(wasm_i16x8_extmul_low_i8x16(x, y), wasm_i16x8_extmul_high_i8x16(x, y));
  return wasm_i32x4_add(acc, wasm_i32x4_extadd_pairwise_i16x8(p));
}

// The sum of the four lanes, wrapping.
inline int32_t sum_lanes_wasm(v128_t a) {
  a = wasm_i32x4_add(a, wasm_i32x4_shuffle(a, a, 2, 3, 0, 1));
  a = wasm_i32x4_add(a, wasm_i32x4_shuffle(a, a, 1, 0, 3, 2));
  return wasm_i32x4_extract_lane(a, 0);
}

#else

constexpr const char* PathName = "scalar";
using vec16 = int16_t;
constexpr int Lanes16 = 1;
inline vec16 load16(const int16_t* p) { return *p; }
inline vec16 load16(const int8_t* p) { return int16_t(*p); }
inline void store16(int16_t* p, vec16 v) { *p = v; }
inline vec16 add16(vec16 a, vec16 b) { return int16_t(uint16_t(a) + uint16_t(b)); }
inline vec16 sub16(vec16 a, vec16 b) { return int16_t(uint16_t(a) - uint16_t(b)); }

#endif

#if defined(QUIVRA_SIMD_AVX512) || defined(QUIVRA_SIMD_AVX2)

// 32 values clamped to 0..127 into bytes: packs saturates to -128..127 per
// 128-bit lane, the permute restores the order.
inline void clamp_pack32(const int16_t* in, uint8_t* out) {
  __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(in));
  __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(in + 16));
  __m256i p = _mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xD8);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_max_epi8(p, _mm256_setzero_si256()));
}

// out[k] = bias[k] + the sum of the eight lanes of ak, for k < 4: per
// 128-bit half the four partial sums of each output, then both halves.
inline void store_sums4(__m256i a0, __m256i a1, __m256i a2, __m256i a3, const int32_t* bias, int32_t* out) {
  __m256i s = _mm256_hadd_epi32(_mm256_hadd_epi32(a0, a1), _mm256_hadd_epi32(a2, a3));
  __m128i t = _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
  t = _mm_add_epi32(t, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bias)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), t);
}

// The sum of the eight lanes, wrapping.
inline int32_t sum_lanes(__m256i a) {
  __m128i t = _mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
  t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0x4E));
  t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0xB1));
  return _mm_cvtsi128_si32(t);
}

#endif

// dst = src - the rows in sub + the rows in add, over the 512 values of an
// accumulator row, 64-byte aligned. A block of values stays in registers
// while all rows are applied to it: 128 values, or the whole row in the 32
// registers of AVX-512. Weight rows are 16-bit, or 8-bit for a network whose
// weights all fit in a byte; a byte widens to the same 16-bit value, so both
// give the same sums.
template<typename Weight>
inline void update_row(int16_t* dst, const int16_t* src,
                       const Weight* const* sub, int subCount,
                       const Weight* const* add, int addCount) {
  constexpr int Width = 512, Block = Lanes16 >= 32 ? 512 : 128, Regs = Block / Lanes16;

  for (int b = 0; b < Width; b += Block) {
    vec16 acc[Regs];
    for (int r = 0; r < Regs; ++r)
      acc[r] = load16(src + b + r * Lanes16);
    for (int i = 0; i < subCount; ++i)
      for (int r = 0; r < Regs; ++r)
        acc[r] = sub16(acc[r], load16(sub[i] + b + r * Lanes16));
    for (int i = 0; i < addCount; ++i)
      for (int r = 0; r < Regs; ++r)
        acc[r] = add16(acc[r], load16(add[i] + b + r * Lanes16));
    for (int r = 0; r < Regs; ++r)
      store16(dst + b + r * Lanes16, acc[r]);
  }
}

// The same for the eight PSQT sums of an accumulator, in 32 bits.
inline void update_psqt(int32_t* dst, const int32_t* src,
                        const int32_t* const* sub, int subCount,
                        const int32_t* const* add, int addCount) {
#if defined(QUIVRA_SIMD_AVX512) || defined(QUIVRA_SIMD_AVX2)
  auto load = [](const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); };
  __m256i acc = load(src);
  for (int i = 0; i < subCount; ++i)
    acc = _mm256_sub_epi32(acc, load(sub[i]));
  for (int i = 0; i < addCount; ++i)
    acc = _mm256_add_epi32(acc, load(add[i]));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), acc);
#elif defined(QUIVRA_SIMD_X86_128)
  auto load = [](const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  __m128i lo = load(src), hi = load(src + 4);
  for (int i = 0; i < subCount; ++i)
    lo = _mm_sub_epi32(lo, load(sub[i])), hi = _mm_sub_epi32(hi, load(sub[i] + 4));
  for (int i = 0; i < addCount; ++i)
    lo = _mm_add_epi32(lo, load(add[i])), hi = _mm_add_epi32(hi, load(add[i] + 4));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), lo);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4), hi);
#elif defined(QUIVRA_SIMD_NEON)
  int32x4_t lo = vld1q_s32(src), hi = vld1q_s32(src + 4);
  for (int i = 0; i < subCount; ++i)
    lo = vsubq_s32(lo, vld1q_s32(sub[i])), hi = vsubq_s32(hi, vld1q_s32(sub[i] + 4));
  for (int i = 0; i < addCount; ++i)
    lo = vaddq_s32(lo, vld1q_s32(add[i])), hi = vaddq_s32(hi, vld1q_s32(add[i] + 4));
  vst1q_s32(dst, lo);
  vst1q_s32(dst + 4, hi);
#elif defined(QUIVRA_SIMD_WASM128)
  v128_t lo = wasm_v128_load(src), hi = wasm_v128_load(src + 4);
  for (int i = 0; i < subCount; ++i)
    lo = wasm_i32x4_sub(lo, wasm_v128_load(sub[i])), hi = wasm_i32x4_sub(hi, wasm_v128_load(sub[i] + 4));
  for (int i = 0; i < addCount; ++i)
    lo = wasm_i32x4_add(lo, wasm_v128_load(add[i])), hi = wasm_i32x4_add(hi, wasm_v128_load(add[i] + 4));
  wasm_v128_store(dst, lo);
  wasm_v128_store(dst + 4, hi);
#else
  int32_t sums[8];
  for (int b = 0; b < 8; ++b)
    sums[b] = src[b];
  for (int i = 0; i < subCount; ++i)
    for (int b = 0; b < 8; ++b)
      sums[b] = wrap_sub(sums[b], sub[i][b]);
  for (int i = 0; i < addCount; ++i)
    for (int b = 0; b < 8; ++b)
      sums[b] = wrap_add(sums[b], add[i][b]);
  for (int b = 0; b < 8; ++b)
    dst[b] = sums[b];
#endif
}

// out[i] = in[i] clamped to 0..127, for n a multiple of 32.
inline void clamp_pack(const int16_t* in, uint8_t* out, int n) {
#if defined(QUIVRA_SIMD_AVX512)
  const __m512i zero = _mm512_setzero_si512();
  const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
  int i = 0;
  for (; i + 64 <= n; i += 64) {
    __m512i a = _mm512_load_si512(in + i);
    __m512i b = _mm512_load_si512(in + i + 32);
    // packs works per 128-bit lane, leaving the halves of a and b interleaved
    __m512i p = _mm512_permutexvar_epi64(order, _mm512_packs_epi16(a, b));
    _mm512_storeu_si512(out + i, _mm512_max_epi8(p, zero));
  }
  for (; i < n; i += 32)
    clamp_pack32(in + i, out + i);
#elif defined(QUIVRA_SIMD_AVX2)
  for (int i = 0; i < n; i += 32)
    clamp_pack32(in + i, out + i);
#elif defined(QUIVRA_SIMD_X86_128)
  // Negative values go to zero before the saturating pack: the same bytes
  // as packing first and taking the byte maximum, with SSE2 alone.
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < n; i += 16) {
    __m128i a = _mm_max_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(in + i)), zero);
    __m128i b = _mm_max_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(in + i + 8)), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi16(a, b));
  }
#elif defined(QUIVRA_SIMD_NEON)
  const int8x16_t zero = vdupq_n_s8(0);
  for (int i = 0; i < n; i += 16) {
    int8x16_t p = vcombine_s8(vqmovn_s16(vld1q_s16(in + i)), vqmovn_s16(vld1q_s16(in + i + 8)));
    vst1q_u8(out + i, vreinterpretq_u8_s8(vmaxq_s8(p, zero)));
  }
#elif defined(QUIVRA_SIMD_WASM128)
  const v128_t zero = wasm_i8x16_splat(0);
  for (int i = 0; i < n; i += 16) {
    v128_t p = wasm_i8x16_narrow_i16x8(wasm_v128_load(in + i), wasm_v128_load(in + i + 8));
    wasm_v128_store(out + i, wasm_i8x16_max(p, zero));
  }
#else
  for (int i = 0; i < n; ++i)
    out[i] = uint8_t(in[i] < 0 ? 0 : in[i] > 127 ? 127 : in[i]);
#endif
}

// out[o] = bias[o] + sum over i < inCount of in[i] * w[o * stride + i], for
// inCount a multiple of 32 and inputs of at most 127. Outputs go in groups
// of four, which share each load of the input.
//
// The AVX2 and SSE4.1 paths multiply bytes into 16-bit sums of two products
// (AVX-512 adds its dot products straight into 32 bits). With small
// weights, the 16-bit sums of several 32-input steps still cannot overflow;
// groupSteps is how many steps may be added at 16 bits before widening (see
// Layers::safe_group_steps), which saves most of the widening work.
inline void affine(const uint8_t* in, int inCount, const int8_t* w, int stride,
                   const int32_t* bias, int32_t* out, int outCount, int groupSteps = 1) {
  int o = 0;
  (void)groupSteps;
#if defined(QUIVRA_SIMD_AVX512)
  // Four outputs a pass, 64 inputs a step (32 for a layer of 32 inputs).
  auto halves = [](__m512i a) {
    return _mm256_add_epi32(_mm512_castsi512_si256(a), _mm512_extracti64x4_epi64(a, 1));
  };
  const bool wide = inCount % 64 == 0;
  for (; o + 4 <= outCount; o += 4) {
    const int8_t* r = w + size_t(o) * size_t(stride);
    if (wide) {
      __m512i a0 = _mm512_setzero_si512(), a1 = a0, a2 = a0, a3 = a0;
      for (int i = 0; i < inCount; i += 64) {
        __m512i x = _mm512_loadu_si512(in + i);
        a0 = _mm512_dpbusd_epi32(a0, x, _mm512_loadu_si512(r + i));
        a1 = _mm512_dpbusd_epi32(a1, x, _mm512_loadu_si512(r + stride + i));
        a2 = _mm512_dpbusd_epi32(a2, x, _mm512_loadu_si512(r + 2 * stride + i));
        a3 = _mm512_dpbusd_epi32(a3, x, _mm512_loadu_si512(r + 3 * stride + i));
      }
      store_sums4(halves(a0), halves(a1), halves(a2), halves(a3), bias + o, out + o);
    }
    else {
      __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
      for (int i = 0; i < inCount; i += 32) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        auto row = [&](int k) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + k * stride + i)); };
        a0 = _mm256_dpbusd_epi32(a0, x, row(0));
        a1 = _mm256_dpbusd_epi32(a1, x, row(1));
        a2 = _mm256_dpbusd_epi32(a2, x, row(2));
        a3 = _mm256_dpbusd_epi32(a3, x, row(3));
      }
      store_sums4(a0, a1, a2, a3, bias + o, out + o);
    }
  }
  for (; o < outCount; ++o) {
    const int8_t* row = w + size_t(o) * size_t(stride);
    __m256i a = _mm256_setzero_si256();
    for (int i = 0; i < inCount; i += 32)
      a = _mm256_dpbusd_epi32(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i)),
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i)));
    out[o] = wrap_add(bias[o], sum_lanes(a));
  }
#elif defined(QUIVRA_SIMD_AVX2)
  const __m256i ones = _mm256_set1_epi16(1);
  auto dot = [&](__m256i x, const int8_t* row) {
    __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row));
    return _mm256_madd_epi16(_mm256_maddubs_epi16(x, y), ones);
  };
  auto pairs = [&](__m256i x, const int8_t* row) {
    return _mm256_maddubs_epi16(x, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row)));
  };
  const int groupBytes = 32 * (groupSteps > 1 ? groupSteps : 1);
  for (; o + 4 <= outCount; o += 4) {
    const int8_t* r = w + size_t(o) * size_t(stride);
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
    for (int g = 0; g < inCount; g += groupBytes) {
      const int end = g + groupBytes < inCount ? g + groupBytes : inCount;
      __m256i p0 = _mm256_setzero_si256(), p1 = p0, p2 = p0, p3 = p0;
      for (int i = g; i < end; i += 32) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        p0 = _mm256_add_epi16(p0, pairs(x, r + i));
        p1 = _mm256_add_epi16(p1, pairs(x, r + stride + i));
        p2 = _mm256_add_epi16(p2, pairs(x, r + 2 * stride + i));
        p3 = _mm256_add_epi16(p3, pairs(x, r + 3 * stride + i));
      }
      a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(p0, ones));
      a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(p1, ones));
      a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(p2, ones));
      a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(p3, ones));
    }
    store_sums4(a0, a1, a2, a3, bias + o, out + o);
  }
  for (; o < outCount; ++o) {
    const int8_t* row = w + size_t(o) * size_t(stride);
    __m256i a = _mm256_setzero_si256();
    for (int i = 0; i < inCount; i += 32)
      a = _mm256_add_epi32(a, dot(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i)), row + i));
    out[o] = wrap_add(bias[o], sum_lanes(a));
  }
#elif defined(QUIVRA_SIMD_X86_128)
  const __m128i ones = _mm_set1_epi16(1);
  // Per 16-bit lane, the sum of the products of its two input bytes with
  // their weights; never saturated, as inputs are at most 127.
  auto pairs = [&](__m128i x, const int8_t* row) {
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
#  if defined(QUIVRA_SIMD_SSE2)
    // Without the byte multiply: even and odd bytes widened to 16 bits in
    // place, whose products fit in 16 bits.
    const __m128i low = _mm_set1_epi16(0x00FF);
    __m128i even = _mm_mullo_epi16(_mm_and_si128(x, low), _mm_srai_epi16(_mm_slli_epi16(y, 8), 8));
    __m128i odd = _mm_mullo_epi16(_mm_srli_epi16(x, 8), _mm_srai_epi16(y, 8));
    return _mm_add_epi16(even, odd);
#  else
    return _mm_maddubs_epi16(x, y);
#  endif
  };
  auto dot = [&](__m128i x, const int8_t* row) { return _mm_madd_epi16(pairs(x, row), ones); };
  // The four sums of the lanes of a0..a3, in that order.
  auto sums4 = [](__m128i a0, __m128i a1, __m128i a2, __m128i a3) {
    __m128i s01 = _mm_add_epi32(_mm_unpacklo_epi32(a0, a1), _mm_unpackhi_epi32(a0, a1));
    __m128i s23 = _mm_add_epi32(_mm_unpacklo_epi32(a2, a3), _mm_unpackhi_epi32(a2, a3));
    return _mm_add_epi32(_mm_unpacklo_epi64(s01, s23), _mm_unpackhi_epi64(s01, s23));
  };
  // A step is 32 inputs here too: two 16-byte halves, each in its own sums.
  const int groupBytes = 32 * (groupSteps > 1 ? groupSteps : 1);
  for (; o + 4 <= outCount; o += 4) {
    const int8_t* r = w + size_t(o) * size_t(stride);
    __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0, a3 = a0;
    for (int g = 0; g < inCount; g += groupBytes) {
      const int end = g + groupBytes < inCount ? g + groupBytes : inCount;
      __m128i p0 = _mm_setzero_si128(), p1 = p0, p2 = p0, p3 = p0;
      __m128i q0 = p0, q1 = p0, q2 = p0, q3 = p0;
      for (int i = g; i < end; i += 32) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 16));
        p0 = _mm_add_epi16(p0, pairs(x, r + i));
        p1 = _mm_add_epi16(p1, pairs(x, r + stride + i));
        p2 = _mm_add_epi16(p2, pairs(x, r + 2 * stride + i));
        p3 = _mm_add_epi16(p3, pairs(x, r + 3 * stride + i));
        q0 = _mm_add_epi16(q0, pairs(y, r + i + 16));
        q1 = _mm_add_epi16(q1, pairs(y, r + stride + i + 16));
        q2 = _mm_add_epi16(q2, pairs(y, r + 2 * stride + i + 16));
        q3 = _mm_add_epi16(q3, pairs(y, r + 3 * stride + i + 16));
      }
      a0 = _mm_add_epi32(a0, _mm_add_epi32(_mm_madd_epi16(p0, ones), _mm_madd_epi16(q0, ones)));
      a1 = _mm_add_epi32(a1, _mm_add_epi32(_mm_madd_epi16(p1, ones), _mm_madd_epi16(q1, ones)));
      a2 = _mm_add_epi32(a2, _mm_add_epi32(_mm_madd_epi16(p2, ones), _mm_madd_epi16(q2, ones)));
      a3 = _mm_add_epi32(a3, _mm_add_epi32(_mm_madd_epi16(p3, ones), _mm_madd_epi16(q3, ones)));
    }
    __m128i t = _mm_add_epi32(sums4(a0, a1, a2, a3), _mm_loadu_si128(reinterpret_cast<const __m128i*>(bias + o)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), t);
  }
  for (; o < outCount; ++o) {
    const int8_t* row = w + size_t(o) * size_t(stride);
    __m128i a = _mm_setzero_si128();
    for (int i = 0; i < inCount; i += 16)
      a = _mm_add_epi32(a, dot(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), row + i));
    a = _mm_add_epi32(a, _mm_shuffle_epi32(a, 0x4E));
    a = _mm_add_epi32(a, _mm_shuffle_epi32(a, 0xB1));
    out[o] = wrap_add(bias[o], _mm_cvtsi128_si32(a));
  }
#elif defined(QUIVRA_SIMD_NEON)
  auto dot = [](int32x4_t acc, int8x16_t x, const int8_t* row) {
    int8x16_t y = vld1q_s8(row);
    int16x8_t p = vmull_s8(vget_low_s8(x), vget_low_s8(y));
    p = vmlal_s8(p, vget_high_s8(x), vget_high_s8(y));
    return vpadalq_s16(acc, p);
  };
  for (; o + 4 <= outCount; o += 4) {
    const int8_t* r = w + size_t(o) * size_t(stride);
    int32x4_t a0 = vdupq_n_s32(0), a1 = a0, a2 = a0, a3 = a0;
    for (int i = 0; i < inCount; i += 16) {
      int8x16_t x = vreinterpretq_s8_u8(vld1q_u8(in + i));
      a0 = dot(a0, x, r + i);
      a1 = dot(a1, x, r + stride + i);
      a2 = dot(a2, x, r + 2 * stride + i);
      a3 = dot(a3, x, r + 3 * stride + i);
    }
    int32x4_t t = vpaddq_s32(vpaddq_s32(a0, a1), vpaddq_s32(a2, a3));
    vst1q_s32(out + o, vaddq_s32(t, vld1q_s32(bias + o)));
  }
  for (; o < outCount; ++o) {
    const int8_t* row = w + size_t(o) * size_t(stride);
    int32x4_t a = vdupq_n_s32(0);
    for (int i = 0; i < inCount; i += 16)
      a = dot(a, vreinterpretq_s8_u8(vld1q_u8(in + i)), row + i);
    out[o] = wrap_add(bias[o], vaddvq_s32(a));
  }
#elif defined(QUIVRA_SIMD_WASM128)
  for (; o + 4 <= outCount; o += 4) {
    const int8_t* r = w + size_t(o) * size_t(stride);
    v128_t a0 = wasm_i32x4_splat(0), a1 = a0, a2 = a0, a3 = a0;
    for (int i = 0; i < inCount; i += 16) {
      v128_t x = wasm_v128_load(in + i);
      a0 = dot16_wasm(a0, x, r + i);
      a1 = dot16_wasm(a1, x, r + stride + i);
      a2 = dot16_wasm(a2, x, r + 2 * stride + i);
      a3 = dot16_wasm(a3, x, r + 3 * stride + i);
    }
    // Lane k of the two-step transpose sum is the total of ak.
    v128_t s01 = wasm_i32x4_add(wasm_i32x4_shuffle(a0, a1, 0, 1, 4, 5), wasm_i32x4_shuffle(a0, a1, 2, 3, 6, 7));
    v128_t s23 = wasm_i32x4_add(wasm_i32x4_shuffle(a2, a3, 0, 1, 4, 5), wasm_i32x4_shuffle(a2, a3, 2, 3, 6, 7));
    v128_t t = wasm_i32x4_add(wasm_i32x4_shuffle(s01, s23, 0, 2, 4, 6), wasm_i32x4_shuffle(s01, s23, 1, 3, 5, 7));
    wasm_v128_store(out + o, wasm_i32x4_add(t, wasm_v128_load(bias + o)));
  }
  for (; o < outCount; ++o) {
    const int8_t* row = w + size_t(o) * size_t(stride);
    v128_t a = wasm_i32x4_splat(0);
    for (int i = 0; i < inCount; i += 16)
      a = dot16_wasm(a, wasm_v128_load(in + i), row + i);
    out[o] = wrap_add(bias[o], sum_lanes_wasm(a));
  }
#else
  for (; o < outCount; ++o) {
    const int8_t* row = w + size_t(o) * size_t(stride);
    int32_t sum = 0;
    for (int i = 0; i < inCount; ++i)
      sum += int32_t(in[i]) * int32_t(row[i]);
    out[o] = wrap_add(bias[o], sum);
  }
#endif
}

} // namespace QUIVRA_SIMD_NS
} // namespace Zelkor::Eval::NNUE::SIMD

#endif // QUIVRA_NETWORK_SIMD_H

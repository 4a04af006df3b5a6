// Built once per vector path with QUIVRA_TEST_PATH_<PATH> defined; whatever
// path the rest of the build forces is overridden here.
#undef QUIVRA_SIMD_FORCE_AVX512
#undef QUIVRA_SIMD_FORCE_AVX2
#undef QUIVRA_SIMD_FORCE_SSE41
#undef QUIVRA_SIMD_FORCE_SSSE3
#undef QUIVRA_SIMD_FORCE_SSE2
#undef QUIVRA_SIMD_FORCE_NEON
#undef QUIVRA_SIMD_FORCE_SCALAR
#undef QUIVRA_SIMD_FORCE_WASM128

#if defined(QUIVRA_TEST_PATH_AVX512)
#  define QUIVRA_SIMD_FORCE_AVX512
// The force macro has to be set before the includes below, since the headers they bring in are
// compiled under it.
#  define QUIVRA_TEST_KERNELS kernels_avx512
#elif defined(QUIVRA_TEST_PATH_AVX2)
#  define QUIVRA_SIMD_FORCE_AVX2
#  define QUIVRA_TEST_KERNELS kernels_avx2
#elif defined(QUIVRA_TEST_PATH_SSE41)
#  define QUIVRA_SIMD_FORCE_SSE41
#  define QUIVRA_TEST_KERNELS kernels_sse41
#elif defined(QUIVRA_TEST_PATH_SSSE3)
#  define QUIVRA_SIMD_FORCE_SSSE3
#  define QUIVRA_TEST_KERNELS kernels_ssse3
#elif defined(QUIVRA_TEST_PATH_SSE2)
#  define QUIVRA_SIMD_FORCE_SSE2
#  define QUIVRA_TEST_KERNELS kernels_sse2
#elif defined(QUIVRA_TEST_PATH_NEON)
#  define QUIVRA_SIMD_FORCE_NEON
#  define QUIVRA_TEST_KERNELS kernels_neon
#elif defined(QUIVRA_TEST_PATH_WASM128)
#  define QUIVRA_SIMD_FORCE_WASM128
#  define QUIVRA_TEST_KERNELS kernels_wasm128
#else
#  define QUIVRA_SIMD_FORCE_SCALAR
// Also reached when no known QUIVRA_TEST_PATH_ macro is defined, so an unlisted path name builds
// the scalar kernels.
#  define QUIVRA_TEST_KERNELS kernels_scalar
#endif

#include "nnue_simd_paths.h"
#include "network/simd.h"

namespace NnueSimdPaths {

// The macro expands to a different function name in each build, for example kernels_avx2, so the
// objects can be linked together without duplicate definitions.
Kernels QUIVRA_TEST_KERNELS() {
  using namespace Zelkor::Eval::NNUE;
  // Filled by position, so the order must follow the fields of Kernels; the two update_row
  // instances differ in their row element type, int16_t then int8_t.
  return { SIMD::PathName, &SIMD::update_row<int16_t>, &SIMD::update_row<int8_t>, &SIMD::update_psqt,
           &SIMD::clamp_pack,
           &Layers::propagate };
}

} // namespace NnueSimdPaths

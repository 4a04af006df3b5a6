// The network kernels built once per vector path (tests/nnue_simd_path.cpp),
// so that one test binary can compare every path with the plain one.
#ifndef QUIVRA_TESTS_NNUE_SIMD_PATHS_H
#define QUIVRA_TESTS_NNUE_SIMD_PATHS_H

#include <cstdint>

#include "network/layers.h"

namespace NnueSimdPaths {

struct Kernels {
  const char* name;
  void (*update_row)(int16_t*, const int16_t*, const int16_t* const*, int, const int16_t* const*, int);
  void (*update_row_bytes)(int16_t*, const int16_t*, const int8_t* const*, int, const int8_t* const*, int);
  void (*update_psqt)(int32_t*, const int32_t*, const int32_t* const*, int, const int32_t* const*, int);
  void (*clamp_pack)(const int16_t*, uint8_t*, int);
  int32_t (*propagate)(const Zelkor::Eval::NNUE::Layers::LayerStack&, const uint8_t*);
};

Kernels kernels_scalar();
Kernels kernels_sse41();
Kernels kernels_ssse3();
Kernels kernels_sse2();
Kernels kernels_avx2();
Kernels kernels_avx512();
Kernels kernels_neon();
Kernels kernels_wasm128();

} // namespace NnueSimdPaths

#endif

// The layer stacks after the feature transformer: 1024 -> 16 -> 32 -> 1
// with clipped ReLUs in between, one stack per piece-count bucket.
#ifndef QUIVRA_NETWORK_LAYERS_H
#define QUIVRA_NETWORK_LAYERS_H

#include <cstdint>
#include <iosfwd>

#include "nnue_architecture.h"
#include "simd.h"

namespace Zelkor::Eval::NNUE::Layers {

// Rows are output-major; PaddedIn bytes are stored per row, of which the
// first InDims take part.
template<int InDims, int OutDims, int PaddedIn = InDims>
struct AffineTransform {
  static constexpr int Inputs = InDims;
  static constexpr int Outputs = OutDims;
  static constexpr int RowWidth = PaddedIn;

  alignas(64) int32_t biases[OutDims];
  alignas(64) int8_t weights[OutDims][PaddedIn];
};

// The input slice of a stack is the whole transformed input: both
// perspectives, the side to move first.
struct LayerStack {
  AffineTransform<Layer1Inputs, Layer1Outputs> fc0;
  AffineTransform<Layer1Outputs, Layer2Outputs, Layer2Inputs> fc1;
  AffineTransform<OutputInputs, 1> fc2;

  // How many 32-input steps of fc0 the kernels may sum at 16 bits; derived
  // from the weights when they are read (0 counts as 1).
  int fc0GroupSteps;
};

// The number of 32-input steps whose 16-bit sums of byte-pair products stay
// exact for an inputs-by-weights layer with weights of at most maxAbsWeight
// in size and inputs of at most 127: each 16-bit lane adds two products per
// step.
constexpr int safe_group_steps(int maxAbsWeight, int inputs) {
  const int perStep = 2 * 127 * (maxAbsWeight > 0 ? maxAbsWeight : 1);
  const int steps = 32767 / perStep;
  return steps < 1 ? 1 : steps > inputs / 32 ? inputs / 32 : steps;
}

// Sets what is derived from the weights; needed whenever they change.
void derive_from_weights(LayerStack& stack);

namespace Detail {
bool read_parameters(std::istream& stream, LayerStack& stack);
bool write_parameters(std::ostream& stream, const LayerStack& stack);
}

inline namespace QUIVRA_SIMD_NS {

// Sum shifted down by 6 and clamped to 0..127.
inline void clipped_relu(const int32_t* in, uint8_t* out, int n) {
  for (int i = 0; i < n; ++i) {
    int32_t v = in[i] >> 6;
    out[i] = uint8_t(v < 0 ? 0 : v > 127 ? 127 : v);
  }
}

// The positional output of a stack for the 1024 transformed inputs.
inline int32_t propagate(const LayerStack& s, const uint8_t* input) {
  alignas(64) int32_t sums1[Layer1Outputs];
  alignas(64) int32_t sums2[Layer2Outputs];
  // The unused upper half stays zero, so the padding columns of the second
  // layer's rows add nothing whatever they hold.
  alignas(64) uint8_t hidden1[Layer2Inputs] = {};
  alignas(64) uint8_t hidden2[OutputInputs];
  int32_t output;

  SIMD::affine(input, Layer1Inputs, &s.fc0.weights[0][0], Layer1Inputs, s.fc0.biases, sums1, Layer1Outputs,
               s.fc0GroupSteps);
  clipped_relu(sums1, hidden1, Layer1Outputs);
  SIMD::affine(hidden1, Layer2Inputs, &s.fc1.weights[0][0], Layer2Inputs, s.fc1.biases, sums2, Layer2Outputs);
  clipped_relu(sums2, hidden2, Layer2Outputs);
  SIMD::affine(hidden2, OutputInputs, &s.fc2.weights[0][0], OutputInputs, s.fc2.biases, &output, 1);
  return output;
}

} // namespace QUIVRA_SIMD_NS

} // namespace Zelkor::Eval::NNUE::Layers

#endif // QUIVRA_NETWORK_LAYERS_H

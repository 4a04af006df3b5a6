/*
 * Reads and writes one layer stack as fc0, fc1, fc2, each layer's biases before its weights, and
 * derives the 16-bit summing limit of fc0 once all three are read.
 */
#include "layers.h"

#include <algorithm>
#include <cstdlib>

#include "nnue_common.h"

namespace Zelkor::Eval::NNUE::Layers {

void derive_from_weights(LayerStack& stack) {
  int maxAbs = 0;
  for (const auto& row : stack.fc0.weights)
    for (int8_t w : row)
      maxAbs = std::max(maxAbs, std::abs(int(w)));
  // A largest weight of 64 adds up to 2 * 127 * 64 = 16256 per lane and step, so two steps fit in
  // 32767.
  stack.fc0GroupSteps = safe_group_steps(maxAbs, Layer1Inputs);
}

namespace Detail {

namespace {

template<typename Layer>
bool read_layer(std::istream& stream, Layer& l) {
  // RowWidth counts the padding too: fc1 stores 32 bytes per row though only 16 take part.
  return   read_little_endian(stream, l.biases, Layer::Outputs)
        && read_little_endian(stream, &l.weights[0][0], size_t(Layer::Outputs) * Layer::RowWidth);
}

template<typename Layer>
bool write_layer(std::ostream& stream, const Layer& l) {
  return   write_little_endian(stream, l.biases, Layer::Outputs)
        && write_little_endian(stream, &l.weights[0][0], size_t(Layer::Outputs) * Layer::RowWidth);
}

} // namespace

bool read_parameters(std::istream& stream, LayerStack& stack) {
  if (!read_layer(stream, stack.fc0) || !read_layer(stream, stack.fc1) || !read_layer(stream, stack.fc2))
    return false;
  derive_from_weights(stack);
  return true;
}

bool write_parameters(std::ostream& stream, const LayerStack& stack) {
  return write_layer(stream, stack.fc0) && write_layer(stream, stack.fc1) && write_layer(stream, stack.fc2);
}

} // namespace Detail

} // namespace Zelkor::Eval::NNUE::Layers

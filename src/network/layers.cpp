#include "layers.h"

#include "nnue_common.h"

namespace Zelkor::Eval::NNUE::Layers::Detail {

namespace {

template<typename Layer>
bool read_layer(std::istream& stream, Layer& l) {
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
  return read_layer(stream, stack.fc0) && read_layer(stream, stack.fc1) && read_layer(stream, stack.fc2);
}

bool write_parameters(std::ostream& stream, const LayerStack& stack) {
  return write_layer(stream, stack.fc0) && write_layer(stream, stack.fc1) && write_layer(stream, stack.fc2);
}

} // namespace Zelkor::Eval::NNUE::Layers::Detail

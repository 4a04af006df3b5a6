// Trainer checkpoints: the float network, the Adam moments of every
// parameter and the loss history, so that training resumes where it stopped.
#ifndef QUIVRA_CHECKPOINT_H
#define QUIVRA_CHECKPOINT_H

#include <cstdint>
#include <string>
#include <vector>

#include "nnue_model.h"

namespace Zelkor::Trainer {

// Adam moments of one group of parameters.
struct Moments {
  std::vector<float> m, v;
  explicit Moments(size_t n = 0) : m(n), v(n) {}
};

struct Model {
  Network net;
  Moments ftW{size_t(INPUTS) * HALF}, ftF{size_t(PLANES) * HALF}, ftB{HALF};
  Moments psqW{size_t(INPUTS) * BUCKETS}, psqF{size_t(PLANES) * BUCKETS};
  Moments stack{size_t(BUCKETS) * StackLayout::SIZE};
  uint64_t step = 0;
  int epoch = 0; // epochs completed
  std::vector<double> trainLoss, valLoss;
};

// Written to a temporary name and renamed.
bool save_checkpoint(Model& m, const std::string& path);
bool load_checkpoint(Model& m, const std::string& path, std::string& error);

} // namespace Zelkor::Trainer

#endif // QUIVRA_CHECKPOINT_H

// The training step of one position: loss, forward and backward pass.
#ifndef QUIVRA_NNUE_TRAIN_H
#define QUIVRA_NNUE_TRAIN_H

#include <algorithm>
#include <cmath>
#include <vector>

#include "nnue_model.h"

namespace Zelkor::Trainer {

inline float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// Gradients of the dense parameters (layer stacks and transformer biases),
// one set per training thread.
struct DenseGrad {
  std::vector<float> stack = std::vector<float>(size_t(BUCKETS) * StackLayout::SIZE);
  std::vector<float> bias = std::vector<float>(HALF);
  double loss = 0;
  void clear() {
    std::fill(stack.begin(), stack.end(), 0.0f);
    std::fill(bias.begin(), bias.end(), 0.0f);
    loss = 0;
  }
};

// The training target: lambda parts the search score and 1 - lambda parts
// the game result, both as win probabilities.
float target(const TrainingData::Record& r, float lambda, float scale);

// Forward and backward pass of one position for the loss
// (sigmoid(v / scale) - target)^2 * invBatch. Writes the gradient of the two
// accumulators (side to move first) to accGrad and that of the side to
// move's PSQT sum to psqtGrad (the other side's is its negative); adds the
// dense gradients and the loss to g.
void train_position(const Network& net, const Features& f, float tgt, float scale, float invBatch,
                    float* accGrad, float& psqtGrad, DenseGrad& g);

} // namespace Zelkor::Trainer

#endif // QUIVRA_NNUE_TRAIN_H

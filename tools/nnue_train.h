// The float network's passes: the forward pass that both evaluation and
// training use, the backward pass of one position, and the Adam step.
#ifndef QUIVRA_NNUE_TRAIN_H
#define QUIVRA_NNUE_TRAIN_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "nnue_model.h"

namespace Zelkor::Trainer {

inline float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// Everything the forward pass computes that the backward pass reads again.
struct Activations {
  alignas(64) float acc[L1_IN];  // the two accumulators, side to move first, before clipping
  alignas(64) float x[L1_IN];    // the same clipped to 0..1: the first layer's input
  uint16_t active[L1_IN];        // the inputs of x that are not zero, in increasing order
  int activeCount;
  float psqtSum[2];
  float z1[L1], h1[L1], z2[L2], h2[L2];
  float out;                     // the last layer's output
  float raw;                     // the network's value in internal units before the engine's scaling
  float value;                   // raw times the engine's material scale and fifty-move damping
  alignas(64) float dz1[L1];     // backward pass: the gradient of the first layer's sums
};

void forward(const Network& net, const Features& f, Activations& a);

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
// dense gradients and the loss to g. Reads net.w1Transposed.
void train_position(const Network& net, const Features& f, float tgt, float scale, float invBatch,
                    float* accGrad, float& psqtGrad, DenseGrad& g);

constexpr float BETA1 = 0.9f, BETA2 = 0.999f, EPSILON = 1e-8f;
constexpr float MOMENT_FLOOR = 1e-30f; // see AdamStep::apply

// One Adam step of a learning rate with the bias corrections of the step.
struct AdamStep {
  float lr, c1, c2;
  // Updates n parameters from their gradients; limit > 0 keeps them within
  // plus or minus limit.
  void apply(float* w, float* m, float* v, const float* g, size_t n, float limit = 0) const;
};

} // namespace Zelkor::Trainer

#endif // QUIVRA_NNUE_TRAIN_H

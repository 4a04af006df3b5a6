/*
 * Turns one position's features into a loss and its gradients, by a hand-written forward pass
 * followed by the matching backward pass. The forward pass sums feature rows into two
 * accumulators, then runs them through the layer stack of the position's bucket; its activations
 * stay in local arrays for the backward pass. Accumulator and PSQT gradients are overwritten for
 * each position, while dense gradients and loss add up in g, so g must be cleared before a batch
 * and not shared between threads.
 */
#include "nnue_train.h"

#include <cmath>
#include <cstring>

namespace Zelkor::Trainer {

float target(const TrainingData::Record& r, float lambda, float scale) {
  float result = (float(r.result) + 1) / 2;
  // A result of -1, 0 or 1 becomes 0, 0.5 or 1. With lambda 0.75, score 0 and result 1 the target
  // is 0.75 * 0.5 + 0.25 * 1 = 0.625.
  return lambda * sigmoid(float(r.score) / scale) + (1 - lambda) * result;
}

void train_position(const Network& net, const Features& f, float tgt, float scale, float invBatch,
                    float* __restrict accGrad, float& psqtGrad, DenseGrad& g) {
  const bool round = net.roundAsFile;
  alignas(64) float acc[L1_IN];
  float psqtSum[2] = {};
  for (int side = 0; side < 2; ++side) {
    float* __restrict a = acc + side * HALF;
    const float* __restrict bias = net.ftBias.data();
    for (int j = 0; j < HALF; ++j)
      a[j] = round ? std::nearbyint(bias[j] * FT_SCALE) : bias[j];
    for (int k = 0; k < f.count[side]; ++k) {
      int i = f.index[side][k], plane = i % PLANES;
      const float* __restrict w = &net.ftWeights[size_t(i) * HALF];
      const float* __restrict wf = &net.ftFactor[size_t(plane) * HALF];
      if (round)
        for (int j = 0; j < HALF; ++j)
          a[j] += ft_weight_steps(w[j] + wf[j]);
      else
        for (int j = 0; j < HALF; ++j)
          a[j] += w[j] + wf[j];
      float p = net.psqt[size_t(i) * BUCKETS + f.bucket] + net.psqtFactor[size_t(plane) * BUCKETS + f.bucket];
      psqtSum[side] += round ? std::nearbyint(p * PSQT_SCALE) / PSQT_SCALE : p;
    }
    // The rounded sums are whole numbers of steps until here; dividing only after the last row
    // keeps them exact.
    if (round)
      for (int j = 0; j < HALF; ++j)
        a[j] *= 1.0f / FT_SCALE;
  }

  alignas(64) float x[L1_IN];
  for (int i = 0; i < L1_IN; ++i)
    x[i] = std::clamp(acc[i], 0.0f, 1.0f);

  // When rounding, 0.5 gives floor(63.5) = 63 steps, so 63/127.
  auto activate = [round](float z) {
    return round ? std::clamp(std::floor(z * FT_SCALE), 0.0f, FT_SCALE) * (1.0f / FT_SCALE) : std::clamp(z, 0.0f, 1.0f);
  };
  const float* s = net.forward_stack(f.bucket);
  const float* __restrict w1 = s + StackLayout::W1;
  const float* __restrict w2 = s + StackLayout::W2;
  const float* __restrict w3 = s + StackLayout::W3;
  float z1[L1], h1[L1], z2[L2], h2[L2];
  std::copy(s + StackLayout::B1, s + StackLayout::B1 + L1, z1);
  for (int i = 0; i < L1_IN; ++i)
    if (x[i] != 0.0f)
      for (int o = 0; o < L1; ++o)
        z1[o] += x[i] * w1[i * L1 + o];
  for (int o = 0; o < L1; ++o)
    h1[o] = activate(z1[o]);
  std::copy(s + StackLayout::B2, s + StackLayout::B2 + L2, z2);
  for (int i = 0; i < L1; ++i)
    for (int o = 0; o < L2; ++o)
      z2[o] += h1[i] * w2[i * L2 + o];
  float out = s[StackLayout::B3];
  for (int o = 0; o < L2; ++o) {
    h2[o] = activate(z2[o]);
    out += h2[o] * w3[o];
  }

  // An adjust of 7 weights the PSQT part by 121/128 and the layer output by 135/128.
  const float psqtW = float(128 - f.adjust) / 128, posW = float(128 + f.adjust) / 128;
  float v = f.outScale * (psqtW * (psqtSum[0] - psqtSum[1]) / 2 + posW * OUTPUT_SCALE * out);
  float p = sigmoid(v / scale);
  float diff = p - tgt;
  // The loss is summed without invBatch, so the caller divides by the number of positions.
  g.loss += double(diff) * diff;

  // dLoss/dv for the batch mean.
  float dv = 2 * diff * p * (1 - p) / scale * invBatch;
  psqtGrad = dv * f.outScale * psqtW / 2;

  float dout = dv * f.outScale * posW * OUTPUT_SCALE;
  float* gs = &g.stack[size_t(f.bucket) * StackLayout::SIZE];
  gs[StackLayout::B3] += dout;
  float dz2[L2];
  for (int o = 0; o < L2; ++o) {
    gs[StackLayout::W3 + o] += dout * h2[o];
    // The test reads the unrounded z2: 0.004 floors to 0 when rounding, yet still passes its
    // gradient.
    dz2[o] = z2[o] > 0.0f && z2[o] < 1.0f ? dout * w3[o] : 0.0f;
    gs[StackLayout::B2 + o] += dz2[o];
  }
  float dz1[L1];
  for (int i = 0; i < L1; ++i) {
    float d = 0;
    for (int o = 0; o < L2; ++o) {
      gs[StackLayout::W2 + i * L2 + o] += h1[i] * dz2[o];
      d += w2[i * L2 + o] * dz2[o];
    }
    dz1[i] = z1[i] > 0.0f && z1[i] < 1.0f ? d : 0.0f;
    gs[StackLayout::B1 + i] += dz1[i];
  }

  float* __restrict gw1 = gs + StackLayout::W1;
  for (int i = 0; i < L1_IN; ++i) {
    float d = 0;
    // An input of 0 adds nothing to the weight gradients, and d stays 0, so values clamped at 0
    // pass nothing back either.
    if (x[i] != 0.0f)
      for (int o = 0; o < L1; ++o) {
        gw1[i * L1 + o] += x[i] * dz1[o];
        d += w1[i * L1 + o] * dz1[o];
      }
    // Inputs clamped at 1 pass no gradient back to the accumulator.
    accGrad[i] = acc[i] < 1.0f ? d : 0.0f;
  }

  // Both perspectives start from the same biases, so their gradients add.
  for (int j = 0; j < HALF; ++j)
    g.bias[j] += accGrad[j] + accGrad[HALF + j];
}

} // namespace Zelkor::Trainer

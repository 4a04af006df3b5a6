#include "nnue_train.h"

#include <cmath>
#include <cstring>

#include "bitboard.h"

namespace Zelkor::Trainer {

namespace {

// The engine's hidden outputs are sums shifted down to steps of 1/127.
inline float activate(float z, bool round) {
  return round ? std::clamp(std::floor(z * FT_SCALE), 0.0f, FT_SCALE) * (1.0f / FT_SCALE) : std::clamp(z, 0.0f, 1.0f);
}

// Adds one or two rows of steps (b may be null) to 16-bit sums; kept out of
// line so that the loop stays a vector loop.
[[gnu::noinline]] void add_steps(int16_t* __restrict sum, const int8_t* __restrict a, const int8_t* __restrict b) {
  if (b)
    for (int j = 0; j < HALF; ++j)
      sum[j] = int16_t(sum[j] + a[j] + b[j]);
  else
    for (int j = 0; j < HALF; ++j)
      sum[j] = int16_t(sum[j] + a[j]);
}

} // namespace

void forward(const Network& net, const Features& f, Activations& a) {
  const bool round = net.roundAsFile;
  for (int side = 0; side < 2; ++side) {
    float* __restrict acc = a.acc + side * HALF;
    a.psqtSum[side] = 0;
    if (round) {
      // Whole steps, summed in 16 bits as the engine sums them: the sums are
      // the engine's, and the float values below are exact.
      alignas(64) int16_t sums[HALF];
      int16_t* __restrict sum = sums;
      for (int j = 0; j < HALF; ++j)
        sum[j] = int16_t(std::clamp(std::nearbyint(net.ftBias[j] * FT_SCALE), -32768.0f, 32767.0f));
      const int8_t* rows = net.ftSteps.data();
      int k = 0;
      for (; k + 2 <= f.count[side]; k += 2)
        add_steps(sum, &rows[size_t(f.index[side][k]) * HALF], &rows[size_t(f.index[side][k + 1]) * HALF]);
      if (k < f.count[side])
        add_steps(sum, &rows[size_t(f.index[side][k]) * HALF], nullptr);
      for (int j = 0; j < HALF; ++j)
        acc[j] = float(sum[j]) * (1.0f / FT_SCALE);
    }
    else {
      for (int j = 0; j < HALF; ++j)
        acc[j] = net.ftBias[j];
      for (int k = 0; k < f.count[side]; ++k) {
        const int i = f.index[side][k], plane = i % PLANES;
        const float* __restrict w = &net.ftWeights[size_t(i) * HALF];
        const float* __restrict wf = &net.ftFactor[size_t(plane) * HALF];
        for (int j = 0; j < HALF; ++j)
          acc[j] += w[j] + wf[j];
      }
    }
    for (int k = 0; k < f.count[side]; ++k) {
      const int i = f.index[side][k], plane = i % PLANES;
      float p = net.psqt[size_t(i) * BUCKETS + f.bucket] + net.psqtFactor[size_t(plane) * BUCKETS + f.bucket];
      a.psqtSum[side] += round ? std::nearbyint(p * PSQT_SCALE) / PSQT_SCALE : p;
    }
  }
  // Most inputs are clipped to zero and add nothing to the first layer: it
  // runs over the list of the others, read from a bit mask per 64 inputs.
  for (int i = 0; i < L1_IN; ++i)
    a.x[i] = std::clamp(a.acc[i], 0.0f, 1.0f);
  int active = 0;
  for (int i0 = 0; i0 < L1_IN; i0 += 64) {
    uint64_t nonZero = 0;
    for (int b = 0; b < 64; ++b)
      nonZero |= uint64_t(a.x[i0 + b] != 0.0f) << b;
    while (nonZero)
      a.active[active++] = uint16_t(i0 + pop_lsb(&nonZero));
  }
  a.activeCount = active;

  const float* s = net.forward_stack(f.bucket);
  const float* __restrict w1 = s + StackLayout::W1;
  const float* __restrict w2 = s + StackLayout::W2;
  const float* __restrict w3 = s + StackLayout::W3;
  // Four independent sums keep the multiply-adds from waiting on each other.
  alignas(64) float part[4][L1] = {};
  int k = 0;
  for (; k + 4 <= active; k += 4)
    for (int u = 0; u < 4; ++u) {
      const int i = a.active[k + u];
      const float xi = a.x[i];
#pragma omp simd
      for (int o = 0; o < L1; ++o)
        part[u][o] += xi * w1[i * L1 + o];
    }
  for (; k < active; ++k) {
    const int i = a.active[k];
    const float xi = a.x[i];
#pragma omp simd
    for (int o = 0; o < L1; ++o)
      part[0][o] += xi * w1[i * L1 + o];
  }
  float z1[L1];
  for (int o = 0; o < L1; ++o)
    z1[o] = s[StackLayout::B1 + o] + ((part[0][o] + part[1][o]) + (part[2][o] + part[3][o]));
  for (int o = 0; o < L1; ++o)
    a.z1[o] = z1[o], a.h1[o] = activate(z1[o], round);
  float z2[L2];
  std::copy(s + StackLayout::B2, s + StackLayout::B2 + L2, z2);
  for (int i = 0; i < L1; ++i)
    for (int o = 0; o < L2; ++o)
      z2[o] += a.h1[i] * w2[i * L2 + o];
  float out = s[StackLayout::B3];
  for (int o = 0; o < L2; ++o) {
    a.z2[o] = z2[o];
    a.h2[o] = activate(z2[o], round);
    out += a.h2[o] * w3[o];
  }
  a.out = out;

  const float psqtW = float(128 - f.adjust) / 128, posW = float(128 + f.adjust) / 128;
  a.raw = psqtW * (a.psqtSum[0] - a.psqtSum[1]) / 2 + posW * OUTPUT_SCALE * out;
  a.value = a.raw * f.outScale;
}

float evaluate(const Network& net, const Features& f, float* raw) {
  Activations a;
  forward(net, f, a);
  if (raw)
    *raw = a.raw;
  return a.value;
}

float target(const TrainingData::Record& r, float lambda, float scale) {
  float result = (float(r.result) + 1) / 2;
  // A result of -1, 0 or 1 becomes 0, 0.5 or 1. With lambda 0.75, score 0 and result 1 the target
  // is 0.75 * 0.5 + 0.25 * 1 = 0.625.
  return lambda * sigmoid(float(r.score) / scale) + (1 - lambda) * result;
}

void train_position(const Network& net, const Features& f, float tgt, float scale, float invBatch,
                    float* __restrict accGrad, float& psqtGrad, DenseGrad& g) {
  Activations a;
  forward(net, f, a);

  float p = sigmoid(a.value / scale);
  float diff = p - tgt;
  g.loss += double(diff) * diff;

  // dLoss/dv for the batch mean.
  const float psqtW = float(128 - f.adjust) / 128, posW = float(128 + f.adjust) / 128;
  float dv = 2 * diff * p * (1 - p) / scale * invBatch;
  psqtGrad = dv * f.outScale * psqtW / 2;

  const float* s = net.forward_stack(f.bucket);
  const float* __restrict w2 = s + StackLayout::W2;
  const float* __restrict w3 = s + StackLayout::W3;
  float dout = dv * f.outScale * posW * OUTPUT_SCALE;
  float* __restrict gs = &g.stack[size_t(f.bucket) * StackLayout::SIZE];
  gs[StackLayout::B3] += dout;
  float dz2[L2];
  for (int o = 0; o < L2; ++o) {
    gs[StackLayout::W3 + o] += dout * a.h2[o];
    dz2[o] = a.z2[o] > 0.0f && a.z2[o] < 1.0f ? dout * w3[o] : 0.0f;
    gs[StackLayout::B2 + o] += dz2[o];
  }
  // Kept in memory (not split into 16 registers) so that the loops over
  // the first layer below run on vectors.
  float* __restrict dz1 = a.dz1;
  for (int i = 0; i < L1; ++i) {
    float d = 0;
    for (int o = 0; o < L2; ++o) {
      gs[StackLayout::W2 + i * L2 + o] += a.h1[i] * dz2[o];
      d += w2[i * L2 + o] * dz2[o];
    }
    dz1[i] = a.z1[i] > 0.0f && a.z1[i] < 1.0f ? d : 0.0f;
    gs[StackLayout::B1 + i] += dz1[i];
  }

  // The first layer's weights see only the inputs that are not clipped to
  // zero; its input gradient runs along the transposed rows, skipping the
  // outputs that pass no gradient.
  float* __restrict gw1 = gs + StackLayout::W1;
  for (int k = 0; k < a.activeCount; ++k) {
    const int i = a.active[k];
    const float xi = a.x[i];
    float* __restrict row = gw1 + i * L1;
#pragma omp simd
    for (int o = 0; o < L1; ++o)
      row[o] += xi * dz1[o];
  }
  // The rows of the outputs that pass a gradient, two at a time into the
  // accumulator gradient, which the first pair writes instead of adding to.
  int live[L1], liveCount = 0;
  for (int o = 0; o < L1; ++o) {
    live[liveCount] = o;
    liveCount += dz1[o] != 0.0f;
  }
  const float* __restrict w1t = &net.w1Transposed[size_t(f.bucket) * L1 * L1_IN];
  if (liveCount == 0)
    std::fill(accGrad, accGrad + L1_IN, 0.0f);
  for (int k = 0; k < liveCount; k += 2) {
    const int o = live[k], q = k + 1 < liveCount ? live[k + 1] : o;
    const float d = dz1[o], e = k + 1 < liveCount ? dz1[q] : 0.0f;
    const float* __restrict ro = w1t + o * L1_IN;
    const float* __restrict rp = w1t + q * L1_IN;
    if (k == 0)
      for (int i = 0; i < L1_IN; ++i)
        accGrad[i] = d * ro[i] + e * rp[i];
    else
      for (int i = 0; i < L1_IN; ++i)
        accGrad[i] += d * ro[i] + e * rp[i];
  }
  // Inputs clipped at 0 or 1 pass no gradient back to the accumulator.
  for (int i = 0; i < L1_IN; ++i)
    accGrad[i] = a.acc[i] > 0.0f && a.acc[i] < 1.0f ? accGrad[i] : 0.0f;

  for (int j = 0; j < HALF; ++j)
    g.bias[j] += accGrad[j] + accGrad[HALF + j];
}

void AdamStep::apply(float* __restrict w, float* __restrict m, float* __restrict v, const float* __restrict g,
                     size_t n, float limit) const {
  for (size_t i = 0; i < n; ++i) {
    m[i] = BETA1 * m[i] + (1 - BETA1) * g[i];
    v[i] = BETA2 * v[i] + (1 - BETA2) * g[i] * g[i];
    // The floor keeps the root's argument a normal number: this file is
    // built with fast maths, whose vector square root is x * rsqrt(x), and
    // rsqrt reads a denormal as zero, so a second moment decayed below
    // 1.2e-38 (a row unused for a long while) would meet an infinite
    // reciprocal and give a NaN weight. Above 1e-20 the floor changes no bit of the sum.
    w[i] -= lr * (m[i] * c1) / (std::sqrt(v[i] * c2 + MOMENT_FLOOR) + EPSILON);
  }
  if (limit > 0)
    for (size_t i = 0; i < n; ++i)
      w[i] = std::clamp(w[i], -limit, limit);
}

} // namespace Zelkor::Trainer

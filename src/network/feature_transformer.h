// The first layer: per perspective, biases plus one weight row per active
// feature, kept incrementally in the accumulators of the ply records.
#ifndef QUIVRA_NETWORK_FEATURE_TRANSFORMER_H
#define QUIVRA_NETWORK_FEATURE_TRANSFORMER_H

#include <cstdint>
#include <iosfwd>

#include "../position.h"
#include "nnue_architecture.h"

namespace Zelkor::Eval::NNUE {

// One input feature's parameters: its weights and, beside them, its PSQT
// weights, so that a feature's update reads one place in memory.
struct alignas(64) FeatureRow {
  int16_t weights[TransformedFeatureDimensions];
  int32_t psqt[PSQTBuckets];
};

// The same row for a network whose weights all lie within -128..127: half
// the memory, so that more of the rows in use stay in the caches.
struct alignas(64) CompactRow {
  int8_t weights[TransformedFeatureDimensions];
  int32_t psqt[PSQTBuckets];
};

// The rows in one of the two forms; `compact` in the transformer says which.
union FeatureRows {
  FeatureRow wide[InputDimensions];
  CompactRow compact[InputDimensions];
};

struct FeatureTransformer {
  alignas(64) int16_t biases[TransformedFeatureDimensions];
  bool compact;
  FeatureRows rows;

  // Brings the current ply's accumulator up to date for one perspective,
  // from an earlier ply when that is cheaper than a full refresh.
  void update_accumulator(const Position& pos, Color perspective) const;

  // Recomputes one perspective's sums from the board alone.
  void refresh_accumulator(const Position& pos, Color perspective, Accumulator& acc) const;

  // The 1024 clamped inputs of the layer stacks (side to move first) and the
  // PSQT part of the evaluation for the bucket.
  int32_t transform(const Position& pos, uint8_t* output, int bucket) const;
};

// Changes whenever another network comes into use, which invalidates what
// the threads remember of the old one.
extern uint64_t transformerGeneration;

static_assert(sizeof(FeatureRow) == 1088 && sizeof(CompactRow) == 576,
              "a feature's row fills whole cache lines");
static_assert(sizeof(FeatureTransformer) == 1088 + size_t(InputDimensions) * 1088,
              "transformer parameters are one contiguous block");

namespace Detail {
bool read_parameters(std::istream& stream, FeatureTransformer& ft);
bool write_parameters(std::ostream& stream, const FeatureTransformer& ft);
}

} // namespace Zelkor::Eval::NNUE

#endif // QUIVRA_NETWORK_FEATURE_TRANSFORMER_H

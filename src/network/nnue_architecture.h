// Shape of the network and the per-ply accumulator that caches its first layer.
#ifndef QUIVRA_NETWORK_NNUE_ARCHITECTURE_H
#define QUIVRA_NETWORK_NNUE_ARCHITECTURE_H

#include <cstdint>

namespace Zelkor::Eval::NNUE {

// 64 king squares x 11 piece-square planes of 64 (both kings share one plane).
constexpr int InputDimensions = 64 * 704;
// Outputs of the feature transformer per perspective.
constexpr int TransformedFeatureDimensions = 512;
constexpr int PSQTBuckets = 8;
constexpr int LayerStacks = 8;

// The two perspectives side by side feed the first layer of a stack.
constexpr int Layer1Inputs = 2 * TransformedFeatureDimensions;
constexpr int Layer1Outputs = 16;
constexpr int Layer2Inputs = 32; // 16 used, rows stored 32 wide
constexpr int Layer2Outputs = 32;
constexpr int OutputInputs = 32;

constexpr uint32_t Version = 0x7AF32F20;
constexpr uint32_t TransformerHash = 0x5F2348B8;
constexpr uint32_t LayerStackHash = 0x633376CA;
constexpr uint32_t FileHash = TransformerHash ^ LayerStackHash; // 0x3C103E72

// How the evaluation reads the network; the training tools call these too, so
// that the network they train is the one the engine evaluates.
// The layer stack (and PSQT bucket) of a position with this many pieces.
constexpr int layer_stack_of(int pieceCount) { return (pieceCount - 1) / 4; }
// The blend of the PSQT and positional sums leans this many 128ths towards
// the positional one while the non-pawn material is about level.
constexpr int blend_adjustment(int npmWhite, int npmBlack) {
  return npmWhite - npmBlack < 35 && npmBlack - npmWhite < 35 ? 7 : 0;
}
// The network's value in internal units from its two sums.
constexpr int64_t blend(int32_t psqt, int32_t positional, int adjustment) {
  return (int64_t(128 - adjustment) * psqt + int64_t(128 + adjustment) * positional) / 2048;
}
// The evaluation entry scales the network's value by this many 1024ths.
constexpr int material_scale(int pawns, int nonPawnMaterial) { return 903 + 28 * pawns + 28 * nonPawnMaterial / 1024; }

// First-layer sums of one ply. state per perspective: 0 = not computed (may
// be derived from an earlier ply), 1 = computed, 2 = rebuild from the board.
struct alignas(64) Accumulator {
  int16_t featureSums[2][TransformedFeatureDimensions];
  int32_t bucketSums[2][PSQTBuckets];
  int32_t state[2];
};

} // namespace Zelkor::Eval::NNUE

#endif // QUIVRA_NETWORK_NNUE_ARCHITECTURE_H

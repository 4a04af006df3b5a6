// The network as the trainer sees it: floating-point parameters of the
// engine's network shape, the float evaluation of a training position, and
// the writer of the engine's integer network file.
#ifndef QUIVRA_NNUE_MODEL_H
#define QUIVRA_NNUE_MODEL_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "network/nnue_architecture.h"
#include "training_data.h"

namespace Zelkor::Trainer {

// The engine's network shape, under the trainer's short names.
namespace Arch = Eval::NNUE;
constexpr int KING_SQUARES = 64;
constexpr int INPUTS = Arch::InputDimensions;             // 45056 features per perspective
constexpr int PLANES = INPUTS / KING_SQUARES;             // piece-square planes per king square
constexpr int HALF = Arch::TransformedFeatureDimensions;  // transformer outputs per perspective
constexpr int BUCKETS = Arch::LayerStacks;                // layer stacks, chosen by piece count
constexpr int L1 = Arch::Layer1Outputs, L2 = Arch::Layer2Outputs;
constexpr int L1_IN = Arch::Layer1Inputs;
constexpr int L2_PADDED = Arch::Layer2Inputs;             // the file stores the 16-wide rows padded to 32
static_assert(Arch::PSQTBuckets == BUCKETS, "one PSQT bucket per layer stack");
static_assert(Arch::Layer2Inputs >= L1 && Arch::OutputInputs == L2, "the layers chain");

// Quantisation: transformer values carry 127 per unit, layer weights 64 per
// unit, layer outputs 127 per unit after the shift by 6, so the last layer's
// integer sum is 127 * 64 per unit of its float output. The engine divides
// that sum by 16, so one unit of output is this many internal units.
constexpr float FT_SCALE = 127.0f;
constexpr float WEIGHT_SCALE = 64.0f;
constexpr float OUTPUT_SCALE = FT_SCALE * WEIGHT_SCALE / 16.0f;
// PSQT sums are divided by 2 and then by 16: one internal unit is 16 in the file.
constexpr float PSQT_SCALE = 16.0f;
constexpr float MAX_LAYER_WEIGHT = 127.0f / WEIGHT_SCALE;

// A transformer weight in the file's steps. It is kept within a byte's
// range, which lets the engine hold the rows in bytes (half the memory).
inline float ft_weight_steps(float w) { return std::clamp(std::nearbyint(w * FT_SCALE), -127.0f, 127.0f); }

// The dense parameters of one layer stack, first-layer weights input-major
// (so that the trainer's inner loops run over the 16 outputs).
namespace StackLayout {
constexpr int W1 = 0;                        // [L1_IN][L1]
constexpr int B1 = W1 + L1_IN * L1;          // [L1]
constexpr int W2 = B1 + L1;                  // [L1][L2], input-major
constexpr int B2 = W2 + L1 * L2;             // [L2]
constexpr int W3 = B2 + L2;                  // [L2]
constexpr int B3 = W3 + L2;                  // [1]
constexpr int SIZE = B3 + 1;
}

struct Network {
  std::vector<float> ftWeights;   // [INPUTS][HALF], king-specific
  std::vector<float> ftFactor;    // [PLANES][HALF], shared by all king squares
  std::vector<float> ftBias;      // [HALF]
  std::vector<float> psqt;        // [INPUTS][BUCKETS]
  std::vector<float> psqtFactor;  // [PLANES][BUCKETS]
  std::vector<float> stacks;      // [BUCKETS][StackLayout::SIZE]

  // With roundAsFile the forward pass computes what the engine computes from
  // the written file: transformer and PSQT rows rounded to the file's steps,
  // the layer stacks taken from stacksRounded (the stacks on the file's grid,
  // kept by update_rounded), and the hidden layers' outputs rounded down to
  // the engine's steps. Training then sees the loss of the integer network;
  // the gradients pass through the rounding as if it were not there. The
  // rounded pass reads stacksRounded and ftSteps: after changing parameters,
  // update_rounded() brings them up to date.
  bool roundAsFile = false;
  std::vector<float> stacksRounded;
  // The first layer of every stack that the forward pass uses, output-major
  // ([BUCKETS][L1][L1_IN]): the backward pass runs along its rows.
  std::vector<float> w1Transposed;

  Network();
  void randomise(uint64_t seed);
  // The transformer rows in the file's steps, king row plus shared factor
  // rounded and clipped as the writer writes them ([INPUTS][HALF]): the
  // rounded forward pass adds these bytes instead of rounding two float
  // rows at every use.
  std::vector<int8_t> ftSteps;

  // Brings stacksRounded, w1Transposed and ftSteps up to date with the
  // parameters.
  void update_rounded();
  // The same in parts, for a trainer that changes them in parts: the layer
  // stacks, and the steps of the planes lo..hi-1 for every king square.
  void update_stacks();
  void update_steps(int lo, int hi);
  float* stack(int b) { return &stacks[size_t(b) * StackLayout::SIZE]; }
  const float* stack(int b) const { return &stacks[size_t(b) * StackLayout::SIZE]; }
  const float* forward_stack(int b) const {
    return roundAsFile ? &stacksRounded[size_t(b) * StackLayout::SIZE] : stack(b);
  }
};

// What the network needs of a position: the active features of both
// perspectives (side to move first), the layer stack and the factors the
// engine applies to the network's output.
struct Features {
  int count[2];
  uint16_t index[2][32];
  int bucket;
  int adjust;       // e: 7 when the non-pawn material is about level, else 0
  float outScale;   // material scale and fifty-move damping of the engine
};

int feature_index(Color perspective, Piece pc, Square s, Square ksq);
// mirror: read the board with files a and h swapped, the same position for
// chess when no side may castle (the caller checks that).
void extract(const TrainingData::Record& r, Features& f, bool mirror = false);

// Float evaluation in internal units, side to move's view, scaled as the
// engine scales the network for the search. raw, when given, receives the
// network's own output before that scaling (the integer network's result).
float evaluate(const Network& net, const Features& f, float* raw = nullptr);

// The integer network file. The shared factor is added into every king
// square's rows before quantising.
std::vector<uint8_t> quantise(const Network& net, const std::string& description);
bool write_network(const Network& net, const std::string& path, const std::string& description);

// The float network whose written file is exactly these bytes: every file
// value divided by its step, the shared factors zero (the file holds them
// folded into the king squares' rows). It lets training go on from a network
// file alone when no checkpoint is left. Returns false and says why, leaving
// net as it was, when the bytes are not a network of this layout or hold a
// value the trainer cannot write back (a transformer weight beyond a byte,
// a layer weight of -128, non-zero padding): then writing the network out
// again would not give the same file.
bool load_network(const std::vector<uint8_t>& file, Network& net, std::string& description, std::string& error);

// Whether the engine loads the network file at path (it then becomes the
// engine's network); if not, says why on standard error as "program: ...".
bool engine_accepts(const std::string& program, const std::string& path);

// Whether every parameter is a finite number.
bool finite_parameters(const Network& net);

// net = net * keep + part * weight, parameter by parameter, for networks read
// from files (load_network): their shared factors are zero, so the rows
// carry everything. Means of several networks are built from it.
void blend_into(Network& net, float keep, const Network& part, float weight);

// Multiplies the output of the network in a file's bytes by gain. The PSQT
// weights and the last layer of every stack carry the output linearly, so
// scaling them scales the evaluation, up to the rounding of the last layer's
// byte weights. Returns false and says why, leaving the bytes as they were,
// when the bytes are not a network of this layout, the gain is not positive
// or a scaled value would leave its integer range.
bool apply_output_gain(std::vector<uint8_t>& file, double gain, std::string& error);

// The integer evaluation of the file's bytes, computed from the layout alone:
// a check of the writer independent of the engine.
int integer_evaluate(const std::vector<uint8_t>& file, const Features& f);

} // namespace Zelkor::Trainer

#endif // QUIVRA_NNUE_MODEL_H

/*
 * Carries the network between the trainer's float parameters and the engine's integer file, in
 * both directions, and turns training records into feature lists. quantise writes the bytes in the
 * order FileLayout describes, and load_network, apply_output_gain and integer_evaluate read them
 * through the same offsets, so a change of format has to reach all of them. quantise works from
 * the float parameters alone. The arrays stacksRounded, w1Transposed and ftSteps are derived from
 * those floats and must be rebuilt with update_rounded, or its two parts, before a training pass
 * relies on them.
 */
#include "nnue_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include "bitboard.h"
#include "misc.h"
#include "network/evaluate_nnue.h"
#include "network/half_ka_v2.h"

namespace Zelkor::Trainer {

namespace {

// The file opens with VERSION and FILE_HASH; FT_HASH stands before the transformer and STACK_HASH
// is repeated before each layer stack.
constexpr uint32_t VERSION = Arch::Version;
constexpr uint32_t FT_HASH = Arch::TransformerHash;
constexpr uint32_t STACK_HASH = Arch::LayerStackHash;
constexpr uint32_t FILE_HASH = Arch::FileHash;

// Scales the top 53 bits of a draw to a fraction of 2^53. The conversion to float rounds, so hi
// itself can come out.
float uniform(PRNG& rng, float lo, float hi) {
  return lo + (hi - lo) * float(rng.rand<uint64_t>() >> 11) / float(1ULL << 53);
}

struct Writer {
  // A reference to the caller's vector, so bytes that quantise inserts directly, such as the
  // description, land in sequence with the writer's values.
  std::vector<uint8_t>& out;
  // Lowest byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01. get32 and
  // get16 are the inverse.
  void u32(uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i))); }
  void i32(int32_t v) { u32(uint32_t(v)); }
  void i16(int16_t v) { out.push_back(uint8_t(uint16_t(v))); out.push_back(uint8_t(uint16_t(v) >> 8)); }
  void i8(int8_t v) { out.push_back(uint8_t(v)); }
};

// Rounds to the nearest step, halves away from zero, and saturates instead of wrapping: as int8_t
// at scale 64, 1.5 gives 96 and 2.5 gives 127 rather than 160. A NaN passes through std::clamp and
// has no defined integer value, so the parameters must be finite; finite_parameters tests that.
template<typename T>
T quant(double v, double scale) {
  double q = std::round(v * scale);
  double lo = double(std::numeric_limits<T>::min()), hi = double(std::numeric_limits<T>::max());
  if (std::is_same<T, int8_t>::value)
    lo = -127; // symmetric: the trainer clips weights to plus or minus 127
  return T(std::clamp(q, lo, hi));
}

// Offsets of the parts of the file after a description of n bytes.
struct FileLayout {
  size_t ftBias, ftWeights, psqt, stacks;
  // In file order: hash, first-layer biases and weights, second-layer biases and padded weights,
  // output bias, output weights. This sum must match what quantise writes for one stack, since
  // stack b is found by multiplying with it.
  static constexpr size_t STACK_BYTES = 4 + 4 * L1 + L1 * L1_IN + 4 * L2 + L2 * L2_PADDED + 4 + L2;
  explicit FileLayout(size_t n) {
    // Three 32-bit header words, the description, then the transformer's hash: with n = 10 the
    // biases start at byte 26.
    ftBias = 12 + n + 4;
    ftWeights = ftBias + 2 * HALF;
    // The size_t factor comes first so that the whole product is computed in size_t and not in
    // int.
    psqt = ftWeights + size_t(2) * INPUTS * HALF;
    stacks = psqt + size_t(4) * INPUTS * BUCKETS;
  }
};

// Built from single bytes, so p needs no alignment and the host's byte order does not matter.
int32_t get32(const uint8_t* p) { return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24); }
int16_t get16(const uint8_t* p) { return int16_t(uint16_t(p[0] | p[1] << 8)); }

// The length of the description when the bytes are a network file of this
// layout; otherwise false, and why.
bool check_layout(const std::vector<uint8_t>& file, size_t& descriptionSize, std::string& error) {
  // The size is tested first, which keeps the two header reads inside the vector.
  if (file.size() < 12 || get32(file.data()) != int32_t(VERSION) || get32(file.data() + 4) != int32_t(FILE_HASH)) {
    error = "not a network file of this layout";
    return false;
  }
  // Through uint32_t, so a length with its top bit set stays a large positive number and fails the
  // size test below instead of being sign-extended.
  descriptionSize = size_t(uint32_t(get32(file.data() + 8)));
  // The size must match exactly. load_network and apply_output_gain index the bytes without
  // further bounds checks on the strength of this.
  if (file.size() != FileLayout(descriptionSize).stacks + BUCKETS * FileLayout::STACK_BYTES) {
    error = "the file's size does not match its layout";
    return false;
  }
  return true;
}

} // namespace

Network::Network()
  : ftWeights(size_t(INPUTS) * HALF), ftFactor(size_t(PLANES) * HALF), ftBias(HALF),
    psqt(size_t(INPUTS) * BUCKETS), psqtFactor(size_t(PLANES) * BUCKETS),
    stacks(size_t(BUCKETS) * StackLayout::SIZE), stacksRounded(stacks.size()),
    w1Transposed(size_t(BUCKETS) * L1 * L1_IN), ftSteps(size_t(INPUTS) * HALF) {}

void Network::update_rounded() {
  update_stacks();
  update_steps(0, PLANES);
}

// A shared factor row enters the rows of all 64 king squares, so one changed plane means 64 rows
// to redo. Plane 5 under king square 2 is row 2 * 704 + 5 = 1413, and 1413 % 704 gives back plane
// 5, the relation quantise uses to find the factor. Calls with separate plane ranges write
// separate rows.
void Network::update_steps(int lo, int hi) {
  for (int king = 0; king < KING_SQUARES; ++king)
    for (int plane = lo; plane < hi; ++plane) {
      const size_t row = size_t(king * PLANES + plane) * HALF;
      const float* w = &ftWeights[row];
      const float* f = &ftFactor[size_t(plane) * HALF];
      int8_t* out = &ftSteps[row];
      // The clip applies to the sum, not to each part: 0.8 + 0.3 is 139.7 steps and is stored as
      // 127.
      for (int j = 0; j < HALF; ++j)
        out[j] = int8_t(ft_weight_steps(w[j] + f[j]));
    }
}

void Network::update_stacks() {
  // 127 * 64 = 8128 steps per unit, so a hidden bias of 0.25 becomes 2032, then 2064 with the half
  // step.
  const float biasScale = FT_SCALE * WEIGHT_SCALE;
  auto weight = [](float w) { return std::clamp(std::nearbyint(w * WEIGHT_SCALE), -127.0f, 127.0f) / WEIGHT_SCALE; };
  for (int b = 0; b < BUCKETS; ++b) {
    const float* s = stack(b);
    float* r = &stacksRounded[size_t(b) * StackLayout::SIZE];
    using namespace StackLayout;
    for (int i = 0; i < L1_IN * L1; ++i) r[W1 + i] = weight(s[W1 + i]);
    for (int i = 0; i < L1 * L2; ++i)    r[W2 + i] = weight(s[W2 + i]);
    for (int i = 0; i < L2; ++i)         r[W3 + i] = weight(s[W3 + i]);
    // The writer's half step for the hidden layers' shift.
    for (int i = 0; i < L1; ++i) r[B1 + i] = (std::nearbyint(s[B1 + i] * biasScale) + 32) / biasScale;
    for (int i = 0; i < L2; ++i) r[B2 + i] = (std::nearbyint(s[B2 + i] * biasScale) + 32) / biasScale;
    r[B3] = std::nearbyint(s[B3] * biasScale) / biasScale;

    // Taken from the stack the forward pass uses, so that the gradients run through the same
    // weights. It depends on roundAsFile: after switching that flag, update_stacks has to run
    // again.
    const float* w1 = forward_stack(b) + W1;
    float* t = &w1Transposed[size_t(b) * L1 * L1_IN];
    for (int i = 0; i < L1_IN; ++i)
      for (int o = 0; o < L1; ++o)
        t[o * L1_IN + i] = w1[i * L1 + o];
  }
}

void Network::randomise(uint64_t seed) {
  // Setting the lowest bit keeps the generator's seed from being zero; seeds 2 and 3 therefore
  // give the same network.
  PRNG rng(seed | 1);
  for (float& w : ftWeights)
    w = uniform(rng, -0.05f, 0.05f);
  std::fill(ftFactor.begin(), ftFactor.end(), 0.0f);
  // The middle of the 0..1 clipping range, where the small random weights leave most room before
  // an input is clipped and stops passing gradient.
  std::fill(ftBias.begin(), ftBias.end(), 0.5f);
  std::fill(psqt.begin(), psqt.end(), 0.0f);

  // The PSQT factor starts as plain material: own pieces count for the
  // perspective, the opponent's against it.
  const float material[] = { 0, 162, 666, 713, 1076, 2091, 0 };
  for (int plane = 0; plane < PLANES; ++plane) {
    int kind = plane / 64;                       // 0..10: own pawn, their pawn, own knight, ...
    // The two perspectives see the same piece with opposite signs, and the evaluation halves their
    // difference: an own pawn gives (162 - (-162)) / 2 = 162. Both kings share kind 10 and count
    // nothing.
    float v = kind == 10 ? 0.0f : material[1 + kind / 2] * (kind % 2 ? -1.0f : 1.0f);
    for (int b = 0; b < BUCKETS; ++b)
      psqtFactor[size_t(plane) * BUCKETS + b] = v;
  }

  for (int b = 0; b < BUCKETS; ++b) {
    float* s = stack(b);
    // The range shrinks with the root of the number of inputs, so the spread of a sum does not
    // grow with the layer's width.
    const float r1 = 1.0f / std::sqrt(float(L1_IN)), r2 = 1.0f / std::sqrt(float(L1)), r3 = 1.0f / std::sqrt(float(L2));
    for (int i = 0; i < L1_IN * L1; ++i) s[StackLayout::W1 + i] = uniform(rng, -r1, r1);
    for (int i = 0; i < L1; ++i)         s[StackLayout::B1 + i] = uniform(rng, 0.0f, 0.5f);
    for (int i = 0; i < L1 * L2; ++i)    s[StackLayout::W2 + i] = uniform(rng, -r2, r2);
    for (int i = 0; i < L2; ++i)         s[StackLayout::B2 + i] = uniform(rng, 0.0f, 0.5f);
    for (int i = 0; i < L2; ++i)         s[StackLayout::W3 + i] = uniform(rng, -r3, r3);
    s[StackLayout::B3] = 0.0f;
  }
  update_rounded();
}

// The engine's own indexing is used so that the numbering cannot drift from it. Note that
// make_index takes the square before the piece.
int feature_index(Color p, Piece pc, Square s, Square ksq) {
  return Eval::NNUE::Features::HalfKAv2::make_index(p, s, pc, ksq);
}

void extract(const TrainingData::Record& r, Features& f, bool mirror) {
  Piece board[SQUARE_NB];
  TrainingData::board(r, board);
  Bitboard occupied = r.occupied;
  if (mirror) {
    // Square s goes to s ^ 7, which turns the file and keeps the rank: 4 becomes 3. The occupancy
    // has to turn with the board, because the loops below look up pieces only on occupied squares.
    Piece flipped[SQUARE_NB];
    occupied = 0;
    for (int s = 0; s < SQUARE_NB; ++s) {
      flipped[s ^ 7] = board[s];
      if (r.occupied & square_bb(Square(s)))
        occupied |= square_bb(Square(s ^ 7));
    }
    std::copy(flipped, flipped + SQUARE_NB, board);
  }
  // A pass of its own: each feature index depends on the perspective's king square, so both kings
  // must be found before the first index is made.
  Square ksq[COLOR_NB] = { SQ_NONE, SQ_NONE };
  int pawns = 0, npm[COLOR_NB] = {};
  Bitboard b = occupied;
  while (b) {
    Square s = pop_lsb(&b);
    Piece pc = board[s];
    if (type_of(pc) == KING)
      ksq[color_of(pc)] = s;
    else if (type_of(pc) == PAWN)
      ++pawns;
    else
      npm[color_of(pc)] += PieceValue[MG][pc];
  }

  Color us = Color(r.sideToMove);
  // Side 0 is the side to move, whatever its colour; the evaluation subtracts side 1 from side 0.
  // Each list holds one entry per piece, kings included, and has room for 32.
  for (int side = 0; side < 2; ++side) {
    Color p = side == 0 ? us : ~us;
    int n = 0;
    b = occupied;
    while (b) {
      Square s = pop_lsb(&b);
      f.index[side][n++] = uint16_t(feature_index(p, board[s], s, ksq[p]));
    }
    f.count[side] = n;
  }

  f.bucket = Arch::layer_stack_of(popcount(occupied));
  f.adjust = Arch::blend_adjustment(npm[WHITE], npm[BLACK]);
  int scale = Arch::material_scale(pawns, npm[WHITE] + npm[BLACK]);
  // The fifty-move part falls linearly: a clock of 20 leaves 0.8 of the value, 100 or more leaves
  // 0.
  f.outScale = float(scale) / 1024.0f * float(100 - std::min<int>(r.halfmoveClock, 100)) / 100.0f;
}

std::vector<uint8_t> quantise(const Network& net, const std::string& description) {
  std::vector<uint8_t> bytes;
  bytes.reserve(FileLayout(description.size()).stacks + BUCKETS * FileLayout::STACK_BYTES);
  Writer w{bytes};
  w.u32(VERSION);
  w.u32(FILE_HASH);
  w.u32(uint32_t(description.size()));
  bytes.insert(bytes.end(), description.begin(), description.end());

  w.u32(FT_HASH);
  for (int j = 0; j < HALF; ++j)
    w.i16(quant<int16_t>(net.ftBias[j], FT_SCALE));
  for (int i = 0; i < INPUTS; ++i) {
    const float* row = &net.ftWeights[size_t(i) * HALF];
    // i % PLANES drops the king square, leaving the plane whose factor all king squares share.
    const float* factor = &net.ftFactor[size_t(i % PLANES) * HALF];
    for (int j = 0; j < HALF; ++j)
      w.i16(int16_t(ft_weight_steps(row[j] + factor[j])));
  }
  for (int i = 0; i < INPUTS; ++i)
    for (int b = 0; b < BUCKETS; ++b)
      w.i32(quant<int32_t>(double(net.psqt[size_t(i) * BUCKETS + b]) + double(net.psqtFactor[size_t(i % PLANES) * BUCKETS + b]),
                           PSQT_SCALE));

  const double biasScale = double(FT_SCALE) * WEIGHT_SCALE;
  // The hidden layers shift their sums right by 6, which rounds down; half a
  // step added to their biases makes it round to nearest, as the float
  // network does not round at all.
  const int32_t half = 32;
  for (int b = 0; b < BUCKETS; ++b) {
    const float* s = net.stack(b);
    w.u32(STACK_HASH);
    // The file stores weights output by output, while StackLayout keeps them input by input, hence
    // the outer loop over outputs and the index i * L1 + o.
    for (int o = 0; o < L1; ++o)
      w.i32(quant<int32_t>(s[StackLayout::B1 + o], biasScale) + half);
    for (int o = 0; o < L1; ++o)
      for (int i = 0; i < L1_IN; ++i)
        w.i8(quant<int8_t>(s[StackLayout::W1 + i * L1 + o], WEIGHT_SCALE));
    for (int o = 0; o < L2; ++o)
      w.i32(quant<int32_t>(s[StackLayout::B2 + o], biasScale) + half);
    // Columns from L1 up to L2_PADDED are padding and must be zero; load_network skips them and
    // relies on its final comparison to notice anything else.
    for (int o = 0; o < L2; ++o)
      for (int i = 0; i < L2_PADDED; ++i)
        w.i8(i < L1 ? quant<int8_t>(s[StackLayout::W2 + i * L2 + o], WEIGHT_SCALE) : int8_t(0));
    // No half step here: the last layer's sum is not shifted by 6.
    w.i32(quant<int32_t>(s[StackLayout::B3], biasScale));
    for (int o = 0; o < L2; ++o)
      w.i8(quant<int8_t>(s[StackLayout::W3 + o], WEIGHT_SCALE));
  }
  return bytes;
}

bool write_network(const Network& net, const std::string& path, const std::string& description) {
  std::vector<uint8_t> bytes = quantise(net, description);
  return TrainingData::write_whole_file(path, bytes);
}

bool load_network(const std::vector<uint8_t>& file, Network& net, std::string& description, std::string& error) {
  size_t descriptionSize;
  if (!check_layout(file, descriptionSize, error))
    return false;
  const FileLayout at(descriptionSize);

  // Everything is read into a separate network, so a failure further down leaves the caller's net
  // untouched.
  auto read = std::make_unique<Network>();
  Network& n = *read;
  for (int j = 0; j < HALF; ++j)
    n.ftBias[j] = float(get16(&file[at.ftBias + 2 * j])) / FT_SCALE;
  for (size_t k = 0; k < size_t(INPUTS) * HALF; ++k)
    n.ftWeights[k] = float(get16(&file[at.ftWeights + 2 * k])) / FT_SCALE;
  for (size_t k = 0; k < size_t(INPUTS) * BUCKETS; ++k)
    n.psqt[k] = float(double(get32(&file[at.psqt + 4 * k])) / PSQT_SCALE);
  std::fill(n.ftFactor.begin(), n.ftFactor.end(), 0.0f);
  std::fill(n.psqtFactor.begin(), n.psqtFactor.end(), 0.0f);

  const double biasScale = double(FT_SCALE) * WEIGHT_SCALE;
  auto weight = [](uint8_t byte) { return float(int8_t(byte)) / WEIGHT_SCALE; };
  for (int b = 0; b < BUCKETS; ++b) {
    const uint8_t* p = &file[at.stacks + size_t(b) * FileLayout::STACK_BYTES + 4];
    float* s = n.stack(b);
    using namespace StackLayout;
    // Takes off the half step that quantise adds to hidden biases; without this each load and save
    // would raise them by 32.
    for (int o = 0; o < L1; ++o, p += 4)
      s[B1 + o] = float(double(get32(p) - 32) / biasScale);
    for (int o = 0; o < L1; ++o)
      for (int i = 0; i < L1_IN; ++i)
        s[W1 + i * L1 + o] = weight(*p++);
    for (int o = 0; o < L2; ++o, p += 4)
      s[B2 + o] = float(double(get32(p) - 32) / biasScale);
    for (int o = 0; o < L2; ++o)
      for (int i = 0; i < L2_PADDED; ++i, ++p)
        if (i < L1)
          s[W2 + i * L2 + o] = weight(*p);
    s[B3] = float(double(get32(p)) / biasScale);
    p += 4;
    for (int o = 0; o < L2; ++o)
      s[W3 + o] = weight(*p++);
  }

  // Whatever the trainer could not write back shows as a difference here.
  std::string name(file.begin() + 12, file.begin() + 12 + std::ptrdiff_t(descriptionSize));
  // Writing the network out again and comparing all bytes also covers the section hashes, which
  // check_layout does not look at.
  if (quantise(n, name) != file) {
    error = "the network holds values the trainer cannot write back (transformer weights beyond -127..127, "
            "layer weights of -128 or padding that is not zero)";
    return false;
  }
  // The flag is the caller's choice and not part of the file. It is set before update_rounded
  // because that picks the stacks to transpose by it.
  n.roundAsFile = net.roundAsFile;
  n.update_rounded();
  net = std::move(n);
  description = std::move(name);
  return true;
}

bool engine_accepts(const std::string& program, const std::string& path) {
  Eval::NNUE::LoadResult r = Eval::NNUE::load_file(path);
  if (r != Eval::NNUE::LOAD_OK)
    std::cerr << program << ": the engine refuses " << path << ": " << Eval::NNUE::describe(r) << "\n";
  return r == Eval::NNUE::LOAD_OK;
}

// The derived arrays are left out, as they are recomputed from these parameters.
bool finite_parameters(const Network& net) {
  for (const std::vector<float>* v : { &net.ftWeights, &net.ftFactor, &net.ftBias, &net.psqt, &net.psqtFactor,
                                       &net.stacks })
    for (float x : *v)
      if (!std::isfinite(x))
        return false;
  return true;
}

// A running mean of three networks takes keep 1/2 and weight 1/2 for the second, then 2/3 and 1/3
// for the third. The derived arrays are not touched, so update_rounded is due after the last
// blend.
void blend_into(Network& net, float keep, const Network& part, float weight) {
  auto blend = [keep, weight](std::vector<float>& into, const std::vector<float>& from) {
    for (size_t i = 0; i < into.size(); ++i)
      into[i] = into[i] * keep + from[i] * weight;
  };
  blend(net.ftWeights, part.ftWeights);
  blend(net.ftBias, part.ftBias);
  blend(net.psqt, part.psqt);
  blend(net.stacks, part.stacks);
}

bool apply_output_gain(std::vector<uint8_t>& file, double gain, std::string& error) {
  // Written as a negated condition so that a NaN gain is refused too. The upper bound also keeps a
  // scaled 32-bit value well inside int64_t.
  if (!(gain > 0 && gain < 64)) {
    error = "the gain must be above 0 and below 64";
    return false;
  }
  size_t descriptionSize;
  if (!check_layout(file, descriptionSize, error))
    return false;
  const FileLayout at(descriptionSize);

  auto put32 = [](uint8_t* p, int64_t v) {
    for (int k = 0; k < 4; ++k)
      p[k] = uint8_t(uint64_t(v) >> (8 * k));
  };
  auto scaled = [gain](int64_t v) { return int64_t(std::llround(double(v) * gain)); };

  // Visits the 32-bit values (PSQT weights, output biases) and the byte
  // weights of the last layers that carry the output linearly.
  auto each_value = [&](auto&& word, auto&& byte) {
    for (size_t i = 0; i < size_t(INPUTS) * BUCKETS; ++i)
      word(at.psqt + 4 * i);
    for (int b = 0; b < BUCKETS; ++b) {
      // Counted back from the end of stack b, which closes with the 4-byte output bias and L2
      // weight bytes.
      const size_t lastBias = at.stacks + (b + 1) * FileLayout::STACK_BYTES - L2 - 4;
      word(lastBias);
      for (int o = 0; o < L2; ++o)
        byte(lastBias + 4 + o);
    }
  };

  // Checked in full before anything is written.
  bool fits = true;
  each_value([&](size_t w) { const int64_t v = scaled(get32(&file[w])); fits = fits && v >= INT32_MIN && v <= INT32_MAX; },
             [&](size_t p) { fits = fits && std::abs(scaled(int8_t(file[p]))) <= 127; });
  if (!fits) {
    error = "a scaled value leaves its range (last-layer weights -127..127, PSQT weights and output biases 32 bits)";
    return false;
  }

  each_value([&](size_t w) { put32(&file[w], scaled(get32(&file[w]))); },
             [&](size_t p) { file[p] = uint8_t(int8_t(scaled(int8_t(file[p])))); });
  return true;
}

// Checks nothing itself: the bytes must already have this layout, as those from quantise do.
int integer_evaluate(const std::vector<uint8_t>& file, const Features& f) {
  FileLayout at(size_t(get32(file.data() + 8)));
  int32_t acc[2][HALF];
  int32_t psqt[2] = {};
  for (int side = 0; side < 2; ++side) {
    for (int j = 0; j < HALF; ++j)
      acc[side][j] = get16(&file[at.ftBias + 2 * j]);
    for (int k = 0; k < f.count[side]; ++k) {
      size_t i = f.index[side][k];
      // Each sum is cut to 16 bits, the width in which the engine accumulates.
      for (int j = 0; j < HALF; ++j)
        acc[side][j] = int16_t(acc[side][j] + get16(&file[at.ftWeights + 2 * (i * HALF + j)]));
      psqt[side] += get32(&file[at.psqt + 4 * (i * BUCKETS + f.bucket)]);
    }
  }
  uint8_t x[L1_IN];
  for (int side = 0; side < 2; ++side)
    for (int j = 0; j < HALF; ++j)
      x[side * HALF + j] = uint8_t(std::clamp(acc[side][j], 0, 127));

  // The 4 skips the stack's hash; the pointers below follow the order in which quantise writes the
  // parts.
  const uint8_t* s = &file[at.stacks + f.bucket * FileLayout::STACK_BYTES + 4];
  const uint8_t* w1 = s + 4 * L1;
  const uint8_t* b2 = w1 + L1 * L1_IN;
  const uint8_t* w2 = b2 + 4 * L2;
  const uint8_t* b3 = w2 + L2 * L2_PADDED;
  const uint8_t* w3 = b3 + 4;
  int32_t h1[L1], h2[L2];
  for (int o = 0; o < L1; ++o) {
    int32_t sum = get32(s + 4 * o);
    for (int i = 0; i < L1_IN; ++i)
      sum += int32_t(x[i]) * int8_t(w1[o * L1_IN + i]);
    // The shift turns steps of 1/8128 into steps of 1/127, rounding down. With the half step in
    // the bias, a true sum of 100 arrives as 132 and gives 2, the nearest to 100 / 64 = 1.56.
    // Negative sums clamp to 0.
    h1[o] = std::clamp(sum >> 6, 0, 127);
  }
  for (int o = 0; o < L2; ++o) {
    int32_t sum = get32(b2 + 4 * o);
    for (int i = 0; i < L1; ++i)
      sum += h1[i] * int8_t(w2[o * L2_PADDED + i]);
    h2[o] = std::clamp(sum >> 6, 0, 127);
  }
  int32_t positional = get32(b3);
  for (int i = 0; i < L2; ++i)
    positional += h2[i] * int8_t(w3[i]);
  return int(Arch::blend((psqt[0] - psqt[1]) / 2, positional, f.adjust));
}

} // namespace Zelkor::Trainer

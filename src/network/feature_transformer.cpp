#include "feature_transformer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <type_traits>
#include <vector>

#include "../misc.h"
#include "half_ka_v2.h"
#include "nnue_common.h"
#include "simd.h"

namespace Zelkor::Eval::NNUE {

using Features::HalfKAv2;

uint64_t transformerGeneration = 0;

namespace {

// Per thread, perspective and king square: the sums of the board last
// refreshed with that king square, and that board. A king returning to a
// square it stood on recently costs a few rows instead of every piece.
struct RefreshEntry {
  alignas(64) int16_t featureSums[TransformedFeatureDimensions];
  int32_t bucketSums[PSQTBuckets];
  Bitboard pieces[PIECE_NB];
  uint64_t generation;
};

thread_local RefreshEntry refreshCache[COLOR_NB][SQUARE_NB];

// The row table in the form the network was stored in.
template<typename Row> const Row* row_table(const FeatureTransformer& ft);
template<> const FeatureRow* row_table<FeatureRow>(const FeatureTransformer& ft) { return ft.rows.wide; }
template<> const CompactRow* row_table<CompactRow>(const FeatureTransformer& ft) { return ft.rows.compact; }

template<typename Row>
using WeightOf = std::remove_extent_t<decltype(Row::weights)>;

// One step of an update, for the sums of one perspective:
// dst = src - the rows of removed + the rows of added. A null srcBuckets
// starts the PSQT sums from zero.
struct Step {
  int16_t* dstSums;
  int32_t* dstBuckets;
  const int16_t* srcSums;
  const int32_t* srcBuckets;
  HalfKAv2::ChangedList removed, added;
};

// What bringing one perspective up to date takes: up to two steps, each
// reading what the one before wrote, and a copy of the last result into
// the ply's accumulator when the steps worked elsewhere (the refresh cache).
struct Work {
  int stepCount = 0;
  Step steps[2];
  const RefreshEntry* copyFrom = nullptr;
  Accumulator* copyTo = nullptr;
  Color perspective = WHITE;
};

constexpr int32_t ZeroBuckets[PSQTBuckets] = {};

template<typename Row>
void apply(const Row* table, const Step& s) {
  const WeightOf<Row>* subRows[HalfKAv2::ChangedList::Capacity];
  const WeightOf<Row>* addRows[HalfKAv2::ChangedList::Capacity];
  const int32_t* subPsqt[HalfKAv2::ChangedList::Capacity];
  const int32_t* addPsqt[HalfKAv2::ChangedList::Capacity];
  for (int i = 0; i < s.removed.size; ++i) {
    subRows[i] = table[s.removed.values[i]].weights;
    subPsqt[i] = table[s.removed.values[i]].psqt;
  }
  for (int i = 0; i < s.added.size; ++i) {
    addRows[i] = table[s.added.values[i]].weights;
    addPsqt[i] = table[s.added.values[i]].psqt;
  }
  SIMD::update_row(s.dstSums, s.srcSums, subRows, s.removed.size, addRows, s.added.size);
  SIMD::update_psqt(s.dstBuckets, s.srcBuckets ? s.srcBuckets : ZeroBuckets,
                    subPsqt, s.removed.size, addPsqt, s.added.size);
}

template<typename Row>
void refresh(const FeatureTransformer& ft, const Position& pos, Color p, Accumulator& acc) {
  Step s{ acc.featureSums[p], acc.bucketSums[p], ft.biases, nullptr, {}, {} };
  HalfKAv2::append_active_indices(pos, p, s.added);
  apply(row_table<Row>(ft), s);
  acc.state[p] = 1;
}

// A refresh through the thread's cache: the entry for the king square is
// brought to the current board, then copied into the ply.
template<typename Row>
void plan_cached_refresh(const FeatureTransformer& ft, const Position& pos, Color p, Work& w) {
  const Square ksq = pos.king_square(p);
  RefreshEntry& e = refreshCache[p][ksq];

  if (e.generation != transformerGeneration + 1) {
    std::memcpy(e.featureSums, ft.biases, sizeof(e.featureSums));
    std::memset(e.bucketSums, 0, sizeof(e.bucketSums));
    std::memset(e.pieces, 0, sizeof(e.pieces));
    e.generation = transformerGeneration + 1; // zero-filled entries never match
  }

  Step& s = w.steps[w.stepCount++];
  s.dstSums = e.featureSums;
  s.srcSums = e.featureSums;
  s.dstBuckets = e.bucketSums;
  s.srcBuckets = e.bucketSums;
  s.removed.size = s.added.size = 0;
  for (Piece pc : Pieces) {
    const Bitboard now = pos.pieces(color_of(pc), type_of(pc));
    for (Bitboard gone = e.pieces[pc] & ~now; gone; )
      s.removed.push_back(HalfKAv2::make_index(p, pop_lsb(&gone), pc, ksq));
    for (Bitboard come = now & ~e.pieces[pc]; come; )
      s.added.push_back(HalfKAv2::make_index(p, pop_lsb(&come), pc, ksq));
    e.pieces[pc] = now;
  }
  w.copyFrom = &e;
  w.copyTo = &pos.state_info()->accumulator;
}

// Decides how perspective p of the current ply is brought up to date and
// marks the plies the work computes; execute then does the sums.
template<typename Row>
void plan(const FeatureTransformer& ft, const Position& pos, Color p, Work& w) {
  StateInfo* current = pos.state_info();
  Accumulator& acc = current->accumulator;
  w.stepCount = 0;
  w.copyFrom = nullptr;
  w.perspective = p;

  if (acc.state[p] == 1)
    return;

  if (acc.state[p] == 0) {
    const Piece ownKing = make_piece(p, KING);
    int gain = popcount(pos.pieces());
    StateInfo* st = current;

    // Walk back to the nearest computed ply while the changes on the way
    // cost less than a refresh and the own king stayed put.
    while (st->changedPieces.piece[0] != ownKing) {
      gain -= st->changedPieces.changeCount + 1;
      StateInfo* prev = st->previous;
      if (gain < 0 || !prev)
        break;

      if (prev->accumulator.state[p] == 0) {
        st = prev;
        continue;
      }
      if (prev->accumulator.state[p] != 1)
        break;

      // prev is computed: derive st from it, then the current ply from st.
      const Square ksq = pos.king_square(p);
      Step& s0 = w.steps[w.stepCount++];
      s0.dstSums = st->accumulator.featureSums[p];
      s0.dstBuckets = st->accumulator.bucketSums[p];
      s0.srcSums = prev->accumulator.featureSums[p];
      s0.srcBuckets = prev->accumulator.bucketSums[p];
      s0.removed.size = s0.added.size = 0;
      HalfKAv2::append_changed_indices(ksq, st, p, s0.removed, s0.added);
      st->accumulator.state[p] = 1;

      if (st != current) {
        Step& s1 = w.steps[w.stepCount++];
        s1.dstSums = acc.featureSums[p];
        s1.dstBuckets = acc.bucketSums[p];
        s1.srcSums = s0.dstSums;
        s1.srcBuckets = s0.dstBuckets;
        s1.removed.size = s1.added.size = 0;
        for (const StateInfo* s = current; s != st; s = s->previous)
          HalfKAv2::append_changed_indices(ksq, s, p, s1.removed, s1.added);
        acc.state[p] = 1;
      }
      return;
    }
  }

  plan_cached_refresh<Row>(ft, pos, p, w);
  acc.state[p] = 1;
}

template<typename Row>
void execute(const FeatureTransformer& ft, const Work& w) {
  for (int i = 0; i < w.stepCount; ++i)
    apply(row_table<Row>(ft), w.steps[i]);
  if (w.copyFrom) {
    std::memcpy(w.copyTo->featureSums[w.perspective], w.copyFrom->featureSums, sizeof(w.copyFrom->featureSums));
    std::memcpy(w.copyTo->bucketSums[w.perspective], w.copyFrom->bucketSums, sizeof(w.copyFrom->bucketSums));
  }
}

template<typename Row>
void update(const FeatureTransformer& ft, const Position& pos, Color p) {
  Work w;
  plan<Row>(ft, pos, p, w);
  execute<Row>(ft, w);
}

} // namespace

void FeatureTransformer::refresh_accumulator(const Position& pos, Color p, Accumulator& acc) const {
  compact ? refresh<CompactRow>(*this, pos, p, acc) : refresh<FeatureRow>(*this, pos, p, acc);
}

void FeatureTransformer::update_accumulator(const Position& pos, Color p) const {
  compact ? update<CompactRow>(*this, pos, p) : update<FeatureRow>(*this, pos, p);
}

int32_t FeatureTransformer::transform(const Position& pos, uint8_t* output, int bucket) const {
  for (Color p : { WHITE, BLACK })
    update_accumulator(pos, p);

  const Accumulator& acc = pos.state_info()->accumulator;
  const Color us = pos.side_to_move(), them = ~us;

  SIMD::clamp_pack(acc.featureSums[us], output, TransformedFeatureDimensions);
  SIMD::clamp_pack(acc.featureSums[them], output + TransformedFeatureDimensions, TransformedFeatureDimensions);

  return int32_t((int64_t(acc.bucketSums[us][bucket]) - acc.bucketSums[them][bucket]) / 2);
}

namespace Detail {

namespace {

constexpr size_t RowBytes = TransformedFeatureDimensions * sizeof(int16_t);

// Whether a row of weights as stored in the file (little-endian int16)
// fits in bytes: a loop the compiler turns into vector minima and maxima.
bool fits_in_bytes(const char* row) {
  int16_t lo = 0, hi = 0;
  for (int j = 0; j < TransformedFeatureDimensions; ++j) {
    const int16_t w = load_little_endian<int16_t>(row + 2 * j);
    lo = std::min(lo, w);
    hi = std::max(hi, w);
  }
  return lo >= -128 && hi <= 127;
}

void narrow(const char* row, int8_t* out) {
  for (int j = 0; j < TransformedFeatureDimensions; ++j)
    out[j] = int8_t(load_little_endian<int16_t>(row + 2 * j));
}

// Turns the weights of the first count rows, stored compact, into the wide
// form. Wide row i begins after compact rows 0..i-1 end, so going backwards
// no row still to be widened is overwritten; row i itself goes by a copy.
void widen(FeatureRows& rows, int count) {
  for (int i = count - 1; i >= 0; --i) {
    int8_t bytes[TransformedFeatureDimensions];
    std::memcpy(bytes, rows.compact[i].weights, sizeof(bytes));
    for (int j = 0; j < TransformedFeatureDimensions; ++j)
      rows.wide[i].weights[j] = bytes[j];
  }
}

// Rows are read from a file this many at a time, through one small buffer.
constexpr int ReadBatch = 64;
static_assert(InputDimensions % ReadBatch == 0, "the rows come in whole batches");

constexpr size_t PsqtBytes = PSQTBuckets * sizeof(int32_t);

// Rows begin..end, weights and PSQT weights, from the file's two blocks in
// the program's own bytes, whose pages of weights are given back a
// megabyte at a time as they are read. In compact form it stops at the
// first row that does not fit in bytes and returns false.
bool convert_rows(const char* weights, const char* psqt, FeatureRows& rows, bool compact, int begin, int end) {
  constexpr int ReleaseRows = 1024;
  for (int i = begin; i < end; ++i) {
    const char* row = weights + size_t(i) * RowBytes;
    const char* rowPsqt = psqt + size_t(i) * PsqtBytes;
    if (!compact) {
      load_little_endian(row, rows.wide[i].weights, TransformedFeatureDimensions);
      load_little_endian(rowPsqt, rows.wide[i].psqt, PSQTBuckets);
    }
    else if (fits_in_bytes(row)) {
      narrow(row, rows.compact[i].weights);
      load_little_endian(rowPsqt, rows.compact[i].psqt, PSQTBuckets);
    }
    else
      return false;
    if ((i + 1 - begin) % ReleaseRows == 0 || i + 1 == end)
      release_pages(weights + size_t(std::max(begin, i + 1 - ReleaseRows)) * RowBytes, row + RowBytes);
  }
  return true;
}

// Converting the rows from memory is bound by memory traffic: the 47 MB
// read and, above all, the fresh pages of the storage, which the system
// clears as they are first written. Up to this many threads share it.
constexpr unsigned ConversionThreads = 4;

// Every row from the blocks in place, on several threads: compact if every
// row fits in bytes, else all of them wide.
void convert_in_parallel(const char* weights, const char* psqt, FeatureTransformer& ft) {
  const size_t shares = std::clamp(std::thread::hardware_concurrency(), 1u, ConversionThreads);
  std::atomic<bool> fits{true};
  for (bool compact : { true, false }) {
    ft.compact = compact;
    run_in_parallel(shares, [&](size_t i) {
      const int begin = int(InputDimensions * i / shares), end = int(InputDimensions * (i + 1) / shares);
      if (!convert_rows(weights, psqt, ft.rows, compact, begin, end))
        fits = false;
    });
    if (fits)
      return;
  }
}

} // namespace

// The file holds the biases, then every feature's weights, then every
// feature's PSQT weights; in memory each feature's two parts sit together.
// The weights go straight into their final form: bytes for as long as
// every row so far fits in them, so a compact network never touches the
// wide half of the storage, which therefore needs no clearing.
bool read_parameters(std::istream& stream, FeatureTransformer& ft) {
  std::vector<char> scratch;
  const char* bytes = read_bytes(stream, sizeof(ft.biases), scratch);
  if (!bytes)
    return false;
  load_little_endian(bytes, ft.biases, TransformedFeatureDimensions);

  constexpr size_t WeightBytes = size_t(InputDimensions) * RowBytes;
  if (memory_buffer(stream)) {
    const char* blocks = read_bytes(stream, WeightBytes + size_t(InputDimensions) * PsqtBytes, scratch);
    if (!blocks)
      return false;
    convert_in_parallel(blocks, blocks + WeightBytes, ft);
    return true;
  }

  ft.compact = true;
  for (int first = 0; first < InputDimensions; first += ReadBatch) {
    const char* batch = read_bytes(stream, ReadBatch * RowBytes, scratch);
    if (!batch)
      return false;
    for (int r = 0; r < ReadBatch; ++r) {
      const char* row = batch + r * RowBytes;
      const int i = first + r;
      if (ft.compact && !fits_in_bytes(row)) {
        widen(ft.rows, i);
        ft.compact = false;
      }
      if (ft.compact)
        narrow(row, ft.rows.compact[i].weights);
      else
        load_little_endian(row, ft.rows.wide[i].weights, TransformedFeatureDimensions);
    }
  }

  for (int first = 0; first < InputDimensions; first += ReadBatch) {
    const char* batch = read_bytes(stream, ReadBatch * PsqtBytes, scratch);
    if (!batch)
      return false;
    for (int r = 0; r < ReadBatch; ++r)
      load_little_endian(batch + r * PsqtBytes,
                         ft.compact ? ft.rows.compact[first + r].psqt : ft.rows.wide[first + r].psqt, PSQTBuckets);
  }
  return true;
}

bool write_parameters(std::ostream& stream, const FeatureTransformer& ft) {
  if (!write_little_endian(stream, ft.biases, TransformedFeatureDimensions))
    return false;
  for (int i = 0; i < InputDimensions; ++i) {
    const int16_t* weights = ft.rows.wide[i].weights;
    int16_t widened[TransformedFeatureDimensions];
    if (ft.compact) {
      for (int j = 0; j < TransformedFeatureDimensions; ++j)
        widened[j] = ft.rows.compact[i].weights[j];
      weights = widened;
    }
    if (!write_little_endian(stream, weights, TransformedFeatureDimensions))
      return false;
  }
  for (int i = 0; i < InputDimensions; ++i)
    if (!write_little_endian(stream, ft.compact ? ft.rows.compact[i].psqt : ft.rows.wide[i].psqt, PSQTBuckets))
      return false;
  return true;
}

} // namespace Detail

} // namespace Zelkor::Eval::NNUE

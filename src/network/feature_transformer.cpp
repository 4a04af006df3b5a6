#include "feature_transformer.h"

#include <cstring>
#include <type_traits>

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

template<typename Row, int N>
void gather_rows(const Row* table, const Features::IndexList<N>& list, const WeightOf<Row>** rows) {
  for (int i = 0; i < list.size; ++i)
    rows[i] = table[list.values[i]].weights;
}

// PSQT sums wrap like the feature sums, so no file can make them overflow.
template<typename Row, int N>
void update_psqt(const Row* table, int32_t* dst, const int32_t* src,
                 const Features::IndexList<N>& removed, const Features::IndexList<N>& added) {
  int32_t sums[PSQTBuckets];
  for (int b = 0; b < PSQTBuckets; ++b)
    sums[b] = src ? src[b] : 0;
  for (int i = 0; i < removed.size; ++i) {
    const int32_t* row = table[removed.values[i]].psqt;
    for (int b = 0; b < PSQTBuckets; ++b)
      sums[b] = SIMD::wrap_sub(sums[b], row[b]);
  }
  for (int i = 0; i < added.size; ++i) {
    const int32_t* row = table[added.values[i]].psqt;
    for (int b = 0; b < PSQTBuckets; ++b)
      sums[b] = SIMD::wrap_add(sums[b], row[b]);
  }
  for (int b = 0; b < PSQTBuckets; ++b)
    dst[b] = sums[b];
}

// dst = src - removed + added, for the sums of one perspective.
template<typename Row, int N>
void apply_changes(const Row* table, int16_t* dstSums, int32_t* dstBuckets,
                   const int16_t* srcSums, const int32_t* srcBuckets,
                   const Features::IndexList<N>& removed, const Features::IndexList<N>& added) {
  const WeightOf<Row>* subRows[N];
  const WeightOf<Row>* addRows[N];
  gather_rows(table, removed, subRows);
  gather_rows(table, added, addRows);
  SIMD::update_row(dstSums, srcSums, subRows, removed.size, addRows, added.size);
  update_psqt(table, dstBuckets, srcBuckets, removed, added);
}

template<typename Row>
void refresh(const FeatureTransformer& ft, const Position& pos, Color p, Accumulator& acc) {
  HalfKAv2::ActiveList active, none;
  HalfKAv2::append_active_indices(pos, p, active);
  apply_changes(row_table<Row>(ft), acc.featureSums[p], acc.bucketSums[p], ft.biases, nullptr, none, active);
  acc.state[p] = 1;
}

template<typename Row>
void refresh_cached(const FeatureTransformer& ft, const Position& pos, Color p, Accumulator& acc) {
  const Square ksq = pos.king_square(p);
  RefreshEntry& e = refreshCache[p][ksq];

  if (e.generation != transformerGeneration + 1) {
    std::memcpy(e.featureSums, ft.biases, sizeof(e.featureSums));
    std::memset(e.bucketSums, 0, sizeof(e.bucketSums));
    std::memset(e.pieces, 0, sizeof(e.pieces));
    e.generation = transformerGeneration + 1; // zero-filled entries never match
  }

  HalfKAv2::ChangedList removed, added;
  for (Piece pc : Pieces) {
    const Bitboard now = pos.pieces(color_of(pc), type_of(pc));
    for (Bitboard gone = e.pieces[pc] & ~now; gone; )
      removed.push_back(HalfKAv2::make_index(p, pop_lsb(&gone), pc, ksq));
    for (Bitboard come = now & ~e.pieces[pc]; come; )
      added.push_back(HalfKAv2::make_index(p, pop_lsb(&come), pc, ksq));
    e.pieces[pc] = now;
  }

  apply_changes(row_table<Row>(ft), e.featureSums, e.bucketSums, e.featureSums, e.bucketSums, removed, added);

  std::memcpy(acc.featureSums[p], e.featureSums, sizeof(e.featureSums));
  std::memcpy(acc.bucketSums[p], e.bucketSums, sizeof(e.bucketSums));
  acc.state[p] = 1;
}

template<typename Row>
void update(const FeatureTransformer& ft, const Position& pos, Color p) {
  StateInfo* current = pos.state_info();
  Accumulator& acc = current->accumulator;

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
      const Row* table = row_table<Row>(ft);
      Square ksq = pos.king_square(p);
      HalfKAv2::ChangedList removed, added;
      HalfKAv2::append_changed_indices(ksq, st, p, removed, added);
      apply_changes(table, st->accumulator.featureSums[p], st->accumulator.bucketSums[p],
                    prev->accumulator.featureSums[p], prev->accumulator.bucketSums[p], removed, added);
      st->accumulator.state[p] = 1;

      if (st != current) {
        HalfKAv2::ChangedList removed1, added1;
        for (const StateInfo* s = current; s != st; s = s->previous)
          HalfKAv2::append_changed_indices(ksq, s, p, removed1, added1);
        apply_changes(table, acc.featureSums[p], acc.bucketSums[p],
                      st->accumulator.featureSums[p], st->accumulator.bucketSums[p], removed1, added1);
        acc.state[p] = 1;
      }
      return;
    }
  }

  refresh_cached<Row>(ft, pos, p, acc);
}

} // namespace

void FeatureTransformer::refresh_accumulator(const Position& pos, Color p, Accumulator& acc) const {
  compact ? refresh<CompactRow>(*this, pos, p, acc) : refresh<FeatureRow>(*this, pos, p, acc);
}

void FeatureTransformer::refresh_from_cache(const Position& pos, Color p, Accumulator& acc) const {
  compact ? refresh_cached<CompactRow>(*this, pos, p, acc) : refresh_cached<FeatureRow>(*this, pos, p, acc);
}

void FeatureTransformer::update_accumulator(const Position& pos, Color p) const {
  compact ? update<CompactRow>(*this, pos, p) : update<FeatureRow>(*this, pos, p);
}

int32_t FeatureTransformer::transform(const Position& pos, uint8_t* output, int bucket) const {
  update_accumulator(pos, WHITE);
  update_accumulator(pos, BLACK);

  const Accumulator& acc = pos.state_info()->accumulator;
  const Color us = pos.side_to_move(), them = ~us;

  SIMD::clamp_pack(acc.featureSums[us], output, TransformedFeatureDimensions);
  SIMD::clamp_pack(acc.featureSums[them], output + TransformedFeatureDimensions, TransformedFeatureDimensions);

  return int32_t((int64_t(acc.bucketSums[us][bucket]) - acc.bucketSums[them][bucket]) / 2);
}

namespace Detail {

namespace {

bool fits_in_bytes(const FeatureRow& row) {
  for (int16_t w : row.weights)
    if (w < -128 || w > 127)
      return false;
  return true;
}

// Rewrites the rows in place in the compact form. Compact row i ends before
// wide row i + 1 begins, so going forward through a copy of each wide row
// never overwrites one still to be read.
void make_compact(FeatureRows& rows) {
  for (int i = 0; i < InputDimensions; ++i) {
    const FeatureRow wide = rows.wide[i];
    CompactRow compact;
    for (int j = 0; j < TransformedFeatureDimensions; ++j)
      compact.weights[j] = int8_t(wide.weights[j]);
    std::memcpy(compact.psqt, wide.psqt, sizeof(compact.psqt));
    std::memcpy(&rows.compact[i], &compact, sizeof(compact));
  }
}

} // namespace

// The file holds the biases, then every feature's weights, then every
// feature's PSQT weights; in memory each feature's two parts sit together.
bool read_parameters(std::istream& stream, FeatureTransformer& ft) {
  if (!read_little_endian(stream, ft.biases, TransformedFeatureDimensions))
    return false;
  for (FeatureRow& row : ft.rows.wide)
    if (!read_little_endian(stream, row.weights, TransformedFeatureDimensions))
      return false;
  for (FeatureRow& row : ft.rows.wide)
    if (!read_little_endian(stream, row.psqt, PSQTBuckets))
      return false;

  ft.compact = true;
  for (const FeatureRow& row : ft.rows.wide)
    ft.compact = ft.compact && fits_in_bytes(row);
  if (ft.compact)
    make_compact(ft.rows);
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

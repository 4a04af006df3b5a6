#include "feature_transformer.h"

#include <cstring>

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

template<int N>
void gather_rows(const FeatureTransformer& ft, const Features::IndexList<N>& list, const int16_t** rows) {
  for (int i = 0; i < list.size; ++i)
    rows[i] = ft.rows[list.values[i]].weights;
}

// PSQT sums wrap like the feature sums, so no file can make them overflow.
template<int N>
void update_psqt(const FeatureTransformer& ft, int32_t* dst, const int32_t* src,
                 const Features::IndexList<N>& removed, const Features::IndexList<N>& added) {
  int32_t sums[PSQTBuckets];
  for (int b = 0; b < PSQTBuckets; ++b)
    sums[b] = src ? src[b] : 0;
  for (int i = 0; i < removed.size; ++i) {
    const int32_t* row = ft.rows[removed.values[i]].psqt;
    for (int b = 0; b < PSQTBuckets; ++b)
      sums[b] = SIMD::wrap_sub(sums[b], row[b]);
  }
  for (int i = 0; i < added.size; ++i) {
    const int32_t* row = ft.rows[added.values[i]].psqt;
    for (int b = 0; b < PSQTBuckets; ++b)
      sums[b] = SIMD::wrap_add(sums[b], row[b]);
  }
  for (int b = 0; b < PSQTBuckets; ++b)
    dst[b] = sums[b];
}

template<int N>
void apply_changes(const FeatureTransformer& ft, Accumulator& dst, const Accumulator& src, Color p,
                   const Features::IndexList<N>& removed, const Features::IndexList<N>& added) {
  const int16_t* subRows[N];
  const int16_t* addRows[N];
  gather_rows(ft, removed, subRows);
  gather_rows(ft, added, addRows);
  SIMD::update_row(dst.featureSums[p], src.featureSums[p], subRows, removed.size, addRows, added.size);
  update_psqt(ft, dst.bucketSums[p], src.bucketSums[p], removed, added);
}

} // namespace

void FeatureTransformer::refresh_accumulator(const Position& pos, Color p, Accumulator& acc) const {
  HalfKAv2::ActiveList active, none;
  HalfKAv2::append_active_indices(pos, p, active);

  const int16_t* activeRows[32];
  gather_rows(*this, active, activeRows);
  SIMD::update_row(acc.featureSums[p], biases, nullptr, 0, activeRows, active.size);
  update_psqt(*this, acc.bucketSums[p], nullptr, none, active);
  acc.state[p] = 1;
}

void FeatureTransformer::refresh_from_cache(const Position& pos, Color p, Accumulator& acc) const {
  const Square ksq = pos.king_square(p);
  RefreshEntry& e = refreshCache[p][ksq];

  if (e.generation != transformerGeneration + 1) {
    std::memcpy(e.featureSums, biases, sizeof(e.featureSums));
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

  const int16_t* subRows[HalfKAv2::ChangedList::Capacity];
  const int16_t* addRows[HalfKAv2::ChangedList::Capacity];
  gather_rows(*this, removed, subRows);
  gather_rows(*this, added, addRows);
  SIMD::update_row(e.featureSums, e.featureSums, subRows, removed.size, addRows, added.size);
  update_psqt(*this, e.bucketSums, e.bucketSums, removed, added);

  std::memcpy(acc.featureSums[p], e.featureSums, sizeof(e.featureSums));
  std::memcpy(acc.bucketSums[p], e.bucketSums, sizeof(e.bucketSums));
  acc.state[p] = 1;
}

void FeatureTransformer::update_accumulator(const Position& pos, Color p) const {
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
      Square ksq = pos.king_square(p);
      HalfKAv2::ChangedList removed, added;
      HalfKAv2::append_changed_indices(ksq, st, p, removed, added);
      apply_changes(*this, st->accumulator, prev->accumulator, p, removed, added);
      st->accumulator.state[p] = 1;

      if (st != current) {
        HalfKAv2::ChangedList removed1, added1;
        for (const StateInfo* s = current; s != st; s = s->previous)
          HalfKAv2::append_changed_indices(ksq, s, p, removed1, added1);
        apply_changes(*this, acc, st->accumulator, p, removed1, added1);
        acc.state[p] = 1;
      }
      return;
    }
  }

  refresh_from_cache(pos, p, acc);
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

// The file holds the biases, then every feature's weights, then every
// feature's PSQT weights; in memory each feature's two parts sit together.
bool read_parameters(std::istream& stream, FeatureTransformer& ft) {
  if (!read_little_endian(stream, ft.biases, TransformedFeatureDimensions))
    return false;
  for (FeatureRow& row : ft.rows)
    if (!read_little_endian(stream, row.weights, TransformedFeatureDimensions))
      return false;
  for (FeatureRow& row : ft.rows)
    if (!read_little_endian(stream, row.psqt, PSQTBuckets))
      return false;
  return true;
}

bool write_parameters(std::ostream& stream, const FeatureTransformer& ft) {
  if (!write_little_endian(stream, ft.biases, TransformedFeatureDimensions))
    return false;
  for (const FeatureRow& row : ft.rows)
    if (!write_little_endian(stream, row.weights, TransformedFeatureDimensions))
      return false;
  for (const FeatureRow& row : ft.rows)
    if (!write_little_endian(stream, row.psqt, PSQTBuckets))
      return false;
  return true;
}

} // namespace Detail

} // namespace Zelkor::Eval::NNUE

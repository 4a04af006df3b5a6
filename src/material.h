// The material table: everything that depends only on the material on the
// board, cached per material key.
#ifndef QUIVRA_MATERIAL_H
#define QUIVRA_MATERIAL_H

#include <vector>

#include "endgame.h"
#include "position.h"
#include "types.h"

namespace Zelkor {

// A per-thread cache of Size entries (a power of two) indexed by the low
// bits of a key; an entry is valid only for the key stored in it.
template<class Entry, int Size>
struct HashTable {
  Entry* operator[](Key key) { return &table[uint32_t(key) & (Size - 1)]; }

private:
  std::vector<Entry> table = std::vector<Entry>(Size); // zero-filled
};

namespace Material {

struct Entry {
  Score imbalance() const { return score; }
  Phase game_phase() const { return Phase(gamePhase); }
  bool specialized_eval_exists() const { return evaluationFunction != nullptr; }
  Value evaluate(const Position& pos) const { return (*evaluationFunction)(pos); }

  // A scaling function that makes no decision falls back to the default
  // factor of the colour.
  ScaleFactor scale_factor(const Position& pos, Color c) const {
    ScaleFactor sf = scalingFunction[c] ? (*scalingFunction[c])(pos) : SCALE_FACTOR_NONE;
    return sf != SCALE_FACTOR_NONE ? sf : ScaleFactor(factor[c]);
  }

  Key key;
  const EndgameBase<Value>* evaluationFunction;
  const EndgameBase<ScaleFactor>* scalingFunction[COLOR_NB];
  Score score;        // imbalance, already divided by 16
  int16_t gamePhase;  // 0 (endgame) to 128 (middlegame)
  uint8_t factor[COLOR_NB];
};

static_assert(sizeof(Entry) == 40, "material entry layout");

using Table = HashTable<Entry, 8192>;

Entry* probe(const Position& pos);

} // namespace Material

} // namespace Zelkor

#endif // QUIVRA_MATERIAL_H

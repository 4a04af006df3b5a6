// The material table: everything that depends only on the material on the
// board, cached per material key.
#ifndef QUIVRA_MATERIAL_H
#define QUIVRA_MATERIAL_H


#include "endgame.h"
#include "misc.h"
#include "position.h"
#include "types.h"

namespace Zelkor {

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

// Three pointers: 40 bytes on 64-bit targets, 32 on WebAssembly.
static_assert(sizeof(Entry) == (sizeof(void*) == 8 ? 40 : 32), "material entry layout");

using Table = HashTable<Entry, 8192>;

Entry* probe(const Position& pos);

} // namespace Material

} // namespace Zelkor

#endif // QUIVRA_MATERIAL_H

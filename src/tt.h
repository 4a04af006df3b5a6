// The transposition table: one hash table of search results shared by all
// search threads, read and written without locks.
#ifndef QUIVRA_TT_H
#define QUIVRA_TT_H

#include <cstddef>
#include <cstdint>

#include "misc.h"
#include "types.h"

namespace Zelkor {

// One stored search result, 10 bytes. A torn entry written by two threads at
// once looks like a hash collision; users validate the move before playing it.
struct TTEntry {
  Move  move()  const { return Move(storedMove); }
  Value value() const { return Value(storedValue); }
  Value eval()  const { return Value(storedEval); }
  Depth depth() const { return Depth(depthByte + DEPTH_OFFSET); }
  bool  is_pv() const { return bool(ageBound & 0x4); }
  Bound bound() const { return Bound(ageBound & 0x3); }

  void save(Key k, Value v, bool pv, Bound b, Depth d, Move m, Value ev);

private:
  friend class TranspositionTable;

  uint16_t keyTag;
  uint8_t  depthByte; // depth - DEPTH_OFFSET; 0 marks an empty slot
  uint8_t  ageBound;  // generation in bits 3-7, PV flag in bit 2, bound in bits 0-1
  uint16_t storedMove;
  int16_t  storedValue;
  int16_t  storedEval;
};

static_assert(sizeof(TTEntry) == 10, "TTEntry should be 10 bytes");

class TranspositionTable {

  static constexpr int ClusterSize = 3;

  // Three entries and filler: two clusters share each 64-byte cache line.
  struct Cluster {
    TTEntry entry[ClusterSize];
    char padding[2];
  };

  static_assert(sizeof(Cluster) == 32, "Cluster should be 32 bytes");

  // The generation lives above the PV flag and the bound in ageBound.
  static constexpr unsigned GENERATION_BITS  = 3;
  static constexpr int      GENERATION_DELTA = 1 << GENERATION_BITS;
  static constexpr int      GENERATION_CYCLE = 255 + GENERATION_DELTA;
  static constexpr int      GENERATION_MASK  = (0xFF << GENERATION_BITS) & 0xFF;

public:
  TranspositionTable() = default;
  TranspositionTable(const TranspositionTable&) = delete;
  TranspositionTable& operator=(const TranspositionTable&) = delete;
  ~TranspositionTable();

  void new_search() { currentAge += GENERATION_DELTA; } // wraps modulo 256
  TTEntry* probe(Key key, bool& found) const;
  int hashfull() const;
  void resize(size_t mbSize);
  void clear();

  TTEntry* first_entry(Key key) const {
    return &table[mul_hi64(key, clusterCount)].entry[0];
  }

  uint64_t cluster_count() const { return clusterCount; }
  uint8_t generation() const { return currentAge; }

private:
  friend struct TTEntry;

  uint64_t clusterCount = 0;
  Cluster* table = nullptr;
  uint8_t currentAge = 0;
  // The table is an anonymous mapping of the system's: it can be cleared by
  // handing its pages back (see clear).
  bool mapped = false;
};

extern TranspositionTable TT;

// Mate and tablebase scores count plies from the root while searching but are
// stored counting from the node, so that a transposition reached at another
// ply reads the right distance.
constexpr Value value_to_table(Value v, int ply) {
  return v >= VALUE_TB_WIN_IN_MAX_PLY  ? Value(v + ply)
       : v <= VALUE_TB_LOSS_IN_MAX_PLY ? Value(v - ply) : v;
}

// The inverse of value_to_table. A stored mate that the fifty-move rule could
// spoil before it is delivered is not reported as a mate.
constexpr Value value_from_table(Value v, int ply, int halfmoveClock) {
  if (v == VALUE_NONE)
    return VALUE_NONE;

  if (v >= VALUE_TB_WIN_IN_MAX_PLY) {
    if (v >= VALUE_MATE_IN_MAX_PLY && VALUE_MATE - v > 99 - halfmoveClock)
      return Value(VALUE_MATE_IN_MAX_PLY - 1);
    return Value(v - ply);
  }

  if (v <= VALUE_TB_LOSS_IN_MAX_PLY) {
    if (v <= VALUE_MATED_IN_MAX_PLY && VALUE_MATE + v > 99 - halfmoveClock)
      return Value(VALUE_MATED_IN_MAX_PLY + 1);
    return Value(v + ply);
  }

  return v;
}

} // namespace Zelkor

#endif // QUIVRA_TT_H

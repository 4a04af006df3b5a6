// Opening books in the Polyglot format: up to four, each read whole into memory.
#ifndef QUIVRA_POLYBOOK_H
#define QUIVRA_POLYBOOK_H

#include <cstdint>
#include <memory>
#include <string>

#include "misc.h"
#include "types.h"

namespace Zelkor { class Position; }

// One book entry in native byte order; on disk it is 16 big-endian bytes.
struct BookEntry {
  uint64_t key;
  uint16_t move;
  uint16_t weight;
  uint32_t learn;
};

class PolyBook {
public:
  PolyBook();

  PolyBook(const PolyBook&) = delete;
  PolyBook& operator=(const PolyBook&) = delete;

  // Loads a book file; "<empty>" switches the book off, an empty name keeps
  // whatever the book has.
  void init(const std::string& bookfile);

  void set_best_book_move(bool best) { bestMove = best; }
  void set_book_depth(int depth) { maxBookMoves = depth; }

  // A book move for the position, or MOVE_NONE. The position is left as it was.
  Zelkor::Move probe(Zelkor::Position& pos);

  static Zelkor::Key polyglot_key(const Zelkor::Position& pos);

  bool is_enabled() const { return enabled; }
  int entry_count() const { return entryCount; }

  // Restarts the weighted draws from a known seed, so that a sequence of
  // draws can be reproduced.
  void seed(uint64_t s);

private:
  int find_first_key(uint64_t key);
  void get_key_data();
  Zelkor::Move pg_move_to_zk_move(const Zelkor::Position& pos, uint16_t pgMove) const;
  bool check_draw(Zelkor::Move m, Zelkor::Position& pos) const;
  bool check_do_search(const Zelkor::Position& pos);

  int entryCount = 0;
  std::unique_ptr<BookEntry[]> entries;
  bool bestMove = false;
  int maxBookMoves = 255;
  int bookMovesPlayed = 0;
  int firstIndex = -1;
  int keyCount = 0;
  int bestIndex = -1;
  int randomIndex = -1;
  int64_t weightSum = 0; // wide enough for any run of 16-bit weights
  Zelkor::PRNG rng;
  Zelkor::Bitboard lastOccupancy = 0;
  Zelkor::Bitboard occupancy = 0;
  int lastPieceCount = 0;
  int currentPieceCount = 0;
  int missCount = 0;
  bool enabled = false;
  bool inBook = true;
};

extern PolyBook polybook1;
extern PolyBook polybook2;
extern PolyBook polybook3;
extern PolyBook polybook4;

#endif // QUIVRA_POLYBOOK_H

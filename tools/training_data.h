// Training positions as the data generator writes them and the trainer reads
// them: a 32-byte header followed by 32-byte records, all little-endian.
#ifndef QUIVRA_TRAINING_DATA_H
#define QUIVRA_TRAINING_DATA_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "types.h"

namespace Zelkor {

class Position;

namespace TrainingData {

constexpr char MAGIC[8] = { 'Q', 'V', 'P', 'O', 'S', 'D', 'A', 'T' };
// Version 2 has the layout of version 1; its chunks also hold the generated
// dead draws (dead_draws.h). Both are read.
constexpr uint32_t VERSION = 2;
constexpr uint32_t OLDEST_VERSION = 1;
constexpr size_t HEADER_SIZE = 32;
constexpr size_t RECORD_SIZE = 32;

// What the file says about how its positions were made.
struct Header {
  uint32_t version = VERSION;
  uint32_t count = 0;     // records that follow the header
  uint64_t seed = 0;      // the generator's global seed
  uint32_t nodes = 0;     // node budget per move
  uint32_t chunk = 0;     // index of the chunk of games in the run
};

// One position: the board, the search score and the game's result, both from
// the side to move's point of view.
struct Record {
  Bitboard occupied;      // squares with a piece
  uint8_t pieces[16];     // piece codes, 4 bits each, in square order of occupied
  int16_t score;          // search score in internal units
  int8_t result;          // -1 loss, 0 draw, 1 win for the side to move
  uint8_t sideToMove;     // WHITE or BLACK
  uint16_t gamePly;       // plies since the start of the game
  uint8_t halfmoveClock;
  uint8_t castling;       // CastlingRights bits; the en-passant square is not kept
};

Record pack(const Position& pos, Value score, int result);

// The piece on every square, from the record (NO_PIECE on empty squares).
void board(const Record& r, Piece out[SQUARE_NB]);
std::string fen(const Record& r);

void encode(const Record& r, uint8_t out[RECORD_SIZE]);
void decode(const uint8_t in[RECORD_SIZE], Record& r);
void encode(const Header& h, uint8_t out[HEADER_SIZE]);

// Why a record cannot be a chess position, or empty if it can.
std::string check(const Record& r);

// Writes the whole file under a temporary name and renames it, so that a
// file with the final name is always complete.
bool write_file(const std::string& path, Header h, const std::vector<Record>& records);

// Writes the bytes under a temporary name, flushed to disk, then renames it to
// the path: a reader never sees a half-written file, and an interrupted write
// leaves the old file in place.
bool write_whole_file(const std::string& path, const std::vector<uint8_t>& bytes);
// Reads every byte of the file; false when it cannot be opened or read.
bool read_whole_file(const std::string& path, std::vector<uint8_t>& bytes);

// Reads a whole file. On failure returns false and says why in error: not a
// file of positions, another version, truncated or with trailing bytes, or
// holding a record that is not a position.
bool read_file(const std::string& path, Header& h, std::vector<Record>& records, std::string& error);

// A search score of the side to move includes the search's own advantage of
// having the move, about half a pawn at small node budgets, which a static
// evaluation must not learn. This replaces the score of every position whose
// successor in the same game follows in the list (next ply) by the mean of
// its score and the negated score of the successor, or failing that of its
// predecessor; a position with neither keeps its score less the average
// advantage measured on the pairs of the list.
void remove_tempo(std::vector<Record>& records);

// The files of positions a path names: the path itself if it is not a
// directory, else the directory's ".bin" files in name order.
std::vector<std::string> data_files(const std::string& path);

// Reads and checks only the header and the file size.
bool read_header(const std::string& path, Header& h, std::string& error);

// What identifies a position among the data: the board, the side to move and
// the castling rights (not the score, result or clocks).
uint64_t position_key(const Record& r);

// Where each position was first read (a file's number and the record's place
// in it), by position key: a flat table that grows with the data.
class FirstReads {
public:
  // The place recorded for the key, recording `where` if the key is new.
  uint64_t find_or_add(uint64_t key, uint64_t where);
  size_t size() const { return count; }

private:
  void grow();
  std::vector<uint64_t> keys, places; // key 0 marks a free slot
  size_t count = 0;
};

// The positions of the data sets a training run names, in the order named.
// Every valEvery-th chunk of a set is held out for validation while fewer
// than valMax positions are; a set named twice is read twice and so weighs
// double, but a held-out file is never also trained on. A position is taken
// only where it was first read: copies of it in other records, in the same
// file or another, are left out (counted in duplicates), so no position
// weighs more than its set and no held-out position is also trained on.
struct DataSets {
  std::vector<Record> train, val;
  std::set<std::pair<size_t, std::string>> read; // (place among the sets, file)
  std::set<std::string> heldOut;
  std::map<std::string, uint32_t> fileNumbers;
  FirstReads firstReads;
  uint64_t duplicates = 0;
};

// Reads the files of the sets that are not read yet (all of them the first
// time; those that appeared since with a generator still running). Returns
// the number of files read, or -1 with the file and the reason in error, in
// which case nothing of that file was taken.
long read_new_files(DataSets& d, const std::vector<std::string>& sets, bool removeTempo,
                    uint32_t valEvery, uint64_t valMax, std::string& error);

} // namespace TrainingData

} // namespace Zelkor

#endif // QUIVRA_TRAINING_DATA_H

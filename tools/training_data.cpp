/*
 * Converts chess positions to and from fixed-size binary records, stores them in files and gathers
 * those files into training and validation sets. A position goes through pack, encode and
 * write_file on the way out. On the way in, read_file checks header and size, then decodes and
 * checks each record. read_new_files builds on that: it can take the tempo out of the scores,
 * drops positions already seen and sends each file whole to one of the two sets. The DataSets
 * object it is given carries what was read from call to call, so repeated calls add only what is
 * new.
 */
#include "training_data.h"

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "bitboard.h"
#include "position.h"

namespace Zelkor::TrainingData {

namespace {

// Bytes are placed by shifting, so the file is little-endian whatever the host's byte order: put16
// of 0x1234 writes 0x34, then 0x12.
void put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void put32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
void put64(uint8_t* p, uint64_t v) { for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i)); }
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) { uint32_t v = 0; for (int i = 3; i >= 0; --i) v = v << 8 | p[i]; return v; }
uint64_t get64(const uint8_t* p) { uint64_t v = 0; for (int i = 7; i >= 0; --i) v = v << 8 | p[i]; return v; }

// Codes 0, 7, 8 and 15 fit in four bits but name no piece, so a damaged nibble can land on one of
// them.
bool valid_piece(int pc) { return (pc >= W_PAWN && pc <= W_KING) || (pc >= B_PAWN && pc <= B_KING); }

bool decode_header(const uint8_t* b, Header& h, std::string& error) {
  if (std::memcmp(b, MAGIC, sizeof MAGIC)) {
    error = "not a file of training positions";
    return false;
  }
  uint32_t version = get32(b + 8);
  if (version < OLDEST_VERSION || version > VERSION) {
    error = "training data version " + std::to_string(version) + ", expected " + std::to_string(OLDEST_VERSION)
          + " to " + std::to_string(VERSION);
    return false;
  }
  // The version found in the file is kept, so a version 1 file still says 1 after reading.
  h.version = version;
  h.count = get32(b + 12);
  h.seed = get64(b + 16);
  h.nodes = get32(b + 24);
  h.chunk = get32(b + 28);
  return true;
}

bool check_size(const std::string& path, const Header& h, std::string& error) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  uint64_t size = uint64_t(f.tellg());
  // Widened to 64 bits before multiplying, since a 32-bit count times 32 can overflow. Three
  // records give 32 + 96 = 128 bytes.
  uint64_t expected = HEADER_SIZE + uint64_t(h.count) * RECORD_SIZE;
  if (size != expected) {
    error = size < expected ? "truncated: " : "trailing bytes: ";
    error += std::to_string(size) + " bytes, the header announces " + std::to_string(h.count)
           + " positions (" + std::to_string(expected) + " bytes)";
    return false;
  }
  return true;
}

} // namespace

// Only occupied squares take a nibble. Piece i in square order goes to byte i / 2, in the low half
// for even i and the high half for odd i. In the starting position the rook on a1 (4) and the
// knight on b1 (2) make the first byte 0x24. The array must start at zero because the codes are
// ORed in.
Record pack(const Position& pos, Value score, int result) {
  Record r{};
  r.occupied = pos.pieces();
  Bitboard b = r.occupied;
  for (int i = 0; b; ++i) {
    Piece pc = pos.piece_on(pop_lsb(&b));
    r.pieces[i / 2] |= uint8_t(pc << (4 * (i & 1)));
  }
  r.score = int16_t(score);
  r.result = int8_t(result);
  r.sideToMove = uint8_t(pos.side_to_move());
  r.gamePly = uint16_t(pos.game_ply());
  // Capped before narrowing: a clock of 300 is stored as 255, where a plain cast would wrap it to
  // 44.
  r.halfmoveClock = uint8_t(std::min(pos.halfmove_clock(), 255));
  r.castling = uint8_t(pos.castling_rights(WHITE) | pos.castling_rights(BLACK));
  return r;
}

// Undoes pack by walking the occupied squares in the same order. The record may have at most 32 of
// them, or the index runs past the 16 bytes of pieces; check tests this before calling here.
void board(const Record& r, Piece out[SQUARE_NB]) {
  for (Square s = SQ_A1; s <= SQ_H8; ++s)
    out[s] = NO_PIECE;
  Bitboard b = r.occupied;
  for (int i = 0; b; ++i)
    out[pop_lsb(&b)] = Piece((r.pieces[i / 2] >> (4 * (i & 1))) & 15);
}

std::string fen(const Record& r) {
  // Indexed by piece code: white pieces are 1 to 6, black 9 to 14, and the blanks fill the unused
  // codes.
  static const char PieceChars[] = " PNBRQK  pnbrqk";
  Piece sq[SQUARE_NB];
  board(r, sq);
  std::ostringstream ss;
  for (Rank rk = RANK_8; rk >= RANK_1; --rk) {
    int empty = 0;
    for (File f = FILE_A; f <= FILE_H; ++f) {
      Piece pc = sq[make_square(f, rk)];
      if (pc == NO_PIECE) { ++empty; continue; }
      if (empty) ss << empty, empty = 0;
      ss << PieceChars[pc];
    }
    if (empty) ss << empty;
    if (rk > RANK_1) ss << '/';
  }
  ss << (r.sideToMove == WHITE ? " w " : " b ");
  std::string castle;
  if (r.castling & WHITE_OO)  castle += 'K';
  if (r.castling & WHITE_OOO) castle += 'Q';
  if (r.castling & BLACK_OO)  castle += 'k';
  if (r.castling & BLACK_OOO) castle += 'q';
  // The en-passant field is a dash because the record does not hold that square. The move number
  // comes from the ply: plies 0 and 1 are move 1, ply 2 is move 2.
  ss << (castle.empty() ? "-" : castle) << " - " << int(r.halfmoveClock) << ' ' << 1 + r.gamePly / 2;
  return ss.str();
}

void encode(const Record& r, uint8_t out[RECORD_SIZE]) {
  put64(out, r.occupied);
  std::memcpy(out + 8, r.pieces, 16);
  put16(out + 24, uint16_t(r.score));
  out[26] = uint8_t(r.result);
  out[27] = r.sideToMove;
  put16(out + 28, r.gamePly);
  out[30] = r.halfmoveClock;
  out[31] = r.castling;
}

// Accepts any 32 bytes without judging them; read_file runs check on the result before it counts
// as a position.
void decode(const uint8_t in[RECORD_SIZE], Record& r) {
  r.occupied = get64(in);
  std::memcpy(r.pieces, in + 8, 16);
  r.score = int16_t(get16(in + 24));
  r.result = int8_t(in[26]);
  r.sideToMove = in[27];
  r.gamePly = get16(in + 28);
  r.halfmoveClock = in[30];
  r.castling = in[31];
}

void encode(const Header& h, uint8_t out[HEADER_SIZE]) {
  std::memcpy(out, MAGIC, sizeof MAGIC);
  put32(out + 8, h.version);
  put32(out + 12, h.count);
  put64(out + 16, h.seed);
  put32(out + 24, h.nodes);
  put32(out + 28, h.chunk);
}

std::string check(const Record& r) {
  int n = popcount(r.occupied);
  if (n > 32)
    return "more than 32 pieces";
  Piece sq[SQUARE_NB];
  board(r, sq);
  int kings[COLOR_NB] = {};
  for (Square s = SQ_A1; s <= SQ_H8; ++s) {
    if (!(r.occupied & square_bb(s)))
      continue;
    // Must come before type_of and color_of are used, as the colour indexes kings below. An
    // occupied square whose nibble is zero fails here too.
    if (!valid_piece(sq[s]))
      return "bad piece code";
    if (type_of(sq[s]) == KING)
      ++kings[color_of(sq[s])];
    if (type_of(sq[s]) == PAWN && (rank_of(s) == RANK_1 || rank_of(s) == RANK_8))
      return "pawn on the first or last rank";
  }
  // Nibbles past the last piece stay zero.
  for (int i = n; i < 32; ++i)
    if ((r.pieces[i / 2] >> (4 * (i & 1))) & 15)
      return "piece code beyond the last piece";
  if (kings[WHITE] != 1 || kings[BLACK] != 1)
    return "not one king per side";
  if (r.result < -1 || r.result > 1)
    return "bad result";
  if (r.sideToMove > BLACK)
    return "bad side to move";
  if (r.castling & ~ANY_CASTLING)
    return "bad castling rights";
  return "";
}

bool write_file(const std::string& path, Header h, const std::vector<Record>& records) {
  // The count always comes from the vector, whatever the caller put in h; h is a copy, so the
  // caller's header is unchanged.
  h.count = uint32_t(records.size());
  std::vector<uint8_t> bytes(HEADER_SIZE + records.size() * RECORD_SIZE);
  encode(h, bytes.data());
  for (size_t i = 0; i < records.size(); ++i)
    encode(records[i], bytes.data() + HEADER_SIZE + i * RECORD_SIZE);

  return write_whole_file(path, bytes);
}

bool write_whole_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The temporary file sits in the same directory, so the rename stays within one file system and
  // can replace the target in one step. The process id keeps two processes writing the same path
  // apart.
  std::string tmp = path + ".tmp." + std::to_string(getpid());
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f)
    return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The call stands left of && so that it runs even after an earlier failure; the file must be
  // closed in every case. fflush comes before fsync because fsync knows nothing of bytes still in
  // the stdio buffer.
  ok = std::fflush(f) == 0 && ok;
  ok = fsync(fileno(f)) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

bool read_whole_file(const std::string& path, std::vector<uint8_t>& bytes) {
  std::ifstream f(path, std::ios::binary);
  if (!f)
    return false;
  bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return !f.bad();
}

bool read_header(const std::string& path, Header& h, std::string& error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    error = "cannot open";
    return false;
  }
  uint8_t b[HEADER_SIZE];
  if (!f.read(reinterpret_cast<char*>(b), HEADER_SIZE)) {
    error = "truncated: shorter than the 32-byte header";
    return false;
  }
  return decode_header(b, h, error) && check_size(path, h, error);
}

bool read_file(const std::string& path, Header& h, std::vector<Record>& records, std::string& error) {
  // Checking the size first means the count matches the real file before it decides how much
  // memory to allocate below.
  if (!read_header(path, h, error))
    return false;
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> bytes(HEADER_SIZE + size_t(h.count) * RECORD_SIZE);
  if (!f.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()))) {
    error = "read error";
    return false;
  }
  // From here on a failure leaves records partly filled, so the caller may use them only when the
  // result is true.
  records.resize(h.count);
  for (size_t i = 0; i < h.count; ++i) {
    decode(bytes.data() + HEADER_SIZE + i * RECORD_SIZE, records[i]);
    std::string why = check(records[i]);
    if (!why.empty()) {
      error = "position " + std::to_string(i) + ": " + why;
      return false;
    }
  }
  return true;
}

void remove_tempo(std::vector<Record>& records) {
  const size_t n = records.size();
  auto follows = [&](size_t a, size_t b) { return records[b].gamePly == records[a].gamePly + 1; };
  double sum = 0;
  size_t pairs = 0;
  // Written as i + 1 < n because n - 1 would wrap around for an empty list.
  for (size_t i = 0; i + 1 < n; ++i)
    if (follows(i, i + 1))
      sum += records[i].score + records[i + 1].score, ++pairs;
  // Each pair's sum holds the advantage twice, once per side. Scores 60 and -20 on successive
  // plies sum to 40, an advantage of 20; the loop below then gives them 40 and -40, and a lone
  // score of 50 becomes 30.
  const int advantage = pairs ? int(std::lround(sum / double(2 * pairs))) : 0;

  // Results go to a separate vector because each record's neighbours must still have their
  // original scores when it is computed.
  std::vector<int16_t> plain(n);
  for (size_t i = 0; i < n; ++i) {
    int v = i + 1 < n && follows(i, i + 1) ? (records[i].score - records[i + 1].score) / 2
          : i > 0 && follows(i - 1, i)     ? (records[i].score - records[i - 1].score) / 2
                                           : records[i].score - advantage;
    plain[i] = int16_t(std::clamp(v, -32767, 32767));
  }
  for (size_t i = 0; i < n; ++i)
    records[i].score = plain[i];
}

std::vector<std::string> data_files(const std::string& path) {
  struct stat st;
  // A path that cannot be examined is returned as it is, so the failure shows up when the file is
  // opened.
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return { path };
  std::vector<std::string> files;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      // Temporary files of write_whole_file end in the process id, not in .bin, so a directory
      // being written to yields only finished files.
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0)
        files.push_back(path + "/" + name);
    }
    closedir(d);
  }
  // readdir gives no fixed order, and the order decides which copy of a position counts as the
  // first read.
  std::sort(files.begin(), files.end());
  return files;
}

uint64_t position_key(const Record& r) {
  auto mix = [](uint64_t h, uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    h ^= h >> 31;
    return h * 0xBF58476D1CE4E5B9ULL;
  };
  uint64_t lo, hi;
  std::memcpy(&lo, r.pieces, 8);
  std::memcpy(&hi, r.pieces + 8, 8);
  uint64_t h = mix(mix(mix(0x51ED27A1ULL, r.occupied), lo), hi);
  // The castling bits are shifted clear of the side to move so the two cannot overlap.
  h = mix(h, uint64_t(r.sideToMove) | uint64_t(r.castling) << 8);
  // Zero marks a free slot in FirstReads, so it must never be a key.
  return h ? h : 1;
}

void FirstReads::grow() {
  std::vector<uint64_t> oldKeys = std::move(keys), oldPlaces = std::move(places);
  // The size starts at 1024 and doubles, so it stays a power of two, which the mask in find_or_add
  // relies on. Old keys fill at most half of the new table, so adding them back does not cause
  // another grow.
  const size_t size = std::max<size_t>(1024, oldKeys.size() * 2);
  keys.assign(size, 0);
  places.assign(size, 0);
  count = 0;
  for (size_t i = 0; i < oldKeys.size(); ++i)
    if (oldKeys[i])
      find_or_add(oldKeys[i], oldPlaces[i]);
}

// Linear probing from the key's low bits. Growing before the table is more than half full
// guarantees a free slot, which is what ends the loop for a new key.
uint64_t FirstReads::find_or_add(uint64_t key, uint64_t where) {
  if (2 * (count + 1) > keys.size())
    grow();
  const size_t mask = keys.size() - 1;
  for (size_t i = size_t(key) & mask;; i = (i + 1) & mask) {
    if (keys[i] == key)
      return places[i];
    if (!keys[i]) {
      keys[i] = key;
      places[i] = where;
      ++count;
      return where;
    }
  }
}

// On failure, files already taken in this call stay in d. The failing file is not entered in
// d.read, so a later call tries it again.
long read_new_files(DataSets& d, const std::vector<std::string>& sets, bool removeTempo,
                    uint32_t valEvery, uint64_t valMax, std::string& error) {
  long files = 0;
  for (size_t place = 0; place < sets.size(); ++place)
    for (const std::string& path : data_files(sets[place])) {
      if (d.read.count({ place, path }))
        continue;
      if (d.heldOut.count(path)) { // held out when named before: read and checked then
        d.read.insert({ place, path });
        continue;
      }
      Header h;
      std::vector<Record> records;
      std::string why;
      if (!read_file(path, h, records, why)) {
        error = path + ": " + why;
        return -1;
      }
      d.read.insert({ place, path });
      ++files;
      // Has to run before duplicates are dropped, since it finds a position's successor by
      // adjacency in the list.
      if (removeTempo)
        remove_tempo(records);
      // A file named again finds its own records as the first reads of its
      // positions and keeps them all again.
      const uint64_t number = d.fileNumbers.emplace(path, uint32_t(d.fileNumbers.size())).first->second;
      size_t kept = 0;
      for (size_t i = 0; i < records.size(); ++i) {
        // File number in the upper 32 bits, record index in the lower: record 5 of file 2 is
        // 8589934597.
        const uint64_t where = number << 32 | i;
        // The table returns this very place only if the record was the first with its key. Kept
        // records move down within the same vector; kept never passes i, so no unread record is
        // overwritten.
        if (d.firstReads.find_or_add(position_key(records[i]), where) == where)
          records[kept++] = records[i];
      }
      d.duplicates += records.size() - kept;
      records.resize(kept);
      // With valEvery 10, chunks 9, 19, 29 and so on are held out. valEvery must not be zero. The
      // limit is tested before the file is added and files are not split, so val can end up above
      // valMax by part of one file.
      const bool holdOut = h.chunk % valEvery == valEvery - 1 && d.val.size() < valMax;
      if (holdOut)
        d.heldOut.insert(path);
      auto& dest = holdOut ? d.val : d.train;
      dest.insert(dest.end(), records.begin(), records.end());
    }
  return files;
}

} // namespace Zelkor::TrainingData

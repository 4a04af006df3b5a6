#include "tablebases/tbprobe.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bitboard.h"
#include "misc.h"
#include "movegen.h"
#include "position.h"
#include "tablebases/tbregistry.h"
#include "ucioption.h"

namespace Zelkor {

namespace Tablebases {

int MaxCardinality;
int Cardinality;
int ProbeDepth;
bool UseRule50;
bool RootInTB;

} // namespace Tablebases

using namespace Tablebases;

namespace {

constexpr int TBPIECES = 7; // Largest piece count of any table, kings included

const std::string PieceLetters = " PNBRQK";

enum TBType { WDL, DTZ };

// Flags of a decoding record
enum TBFlag {
  FLAG_STM          = 1,   // DTZ: the side to move the table holds
  FLAG_MAPPED       = 2,   // DTZ: values pass through a value map
  FLAG_WIN_PLIES    = 4,   // DTZ: wins counted in plies, not moves
  FLAG_LOSS_PLIES   = 8,   // DTZ: losses counted in plies
  FLAG_WIDE         = 16,  // DTZ: the value maps hold 16-bit entries
  FLAG_SINGLE_VALUE = 128  // every position has the same value
};

const uint8_t WdlMagic[] = { 0x71, 0xE8, 0x23, 0x5D };
const uint8_t DtzMagic[] = { 0xD7, 0x66, 0x0C, 0xA5 };

// Indexing tables, built by init()
int MapB1H1H7[SQUARE_NB];
int MapA1D1D4[SQUARE_NB];
int MapKK[10][SQUARE_NB];
uint64_t Binomial[6][SQUARE_NB];
int MapPawns[SQUARE_NB];
int LeadPawnIdx[6][SQUARE_NB];
int LeadPawnsSize[6][4];

constexpr int WDL_to_rank[] = { -1000, -899, 0, 899, 1000 };
constexpr Value WDL_to_value[] = {
  Value(-VALUE_MATE_IN_MAX_PLY + 1), Value(VALUE_DRAW - 2), VALUE_DRAW,
  Value(VALUE_DRAW + 2), Value(VALUE_MATE_IN_MAX_PLY - 1)
};

// Distance of a square from the a1-h8 diagonal: negative below it, positive above.
int off_A1H8(Square sq) { return int(rank_of(sq)) - file_of(sq); }

template<typename T> int sign_of(T v) { return (T(0) < v) - (v < T(0)); }

enum Endian { BigEndian, LittleEndian };

// Reads an unaligned number of the given width and byte order on any host.
template<typename T, Endian E>
T number(const uint8_t* p) {
  T v = 0;
  if (E == LittleEndian)
    for (int i = int(sizeof(T)) - 1; i >= 0; --i)
      v = T((v << 8) | p[i]);
  else
    for (size_t i = 0; i < sizeof(T); ++i)
      v = T((v << 8) | p[i]);
  return v;
}

// One block-coded value stream of a table: a Huffman code over a
// recursive-pairing alphabet, in blocks of fixed size with a sparse index of
// where each span of positions starts.
struct PairsData {
  uint8_t flags;
  uint8_t maxSymLen;
  uint8_t minSymLen;         // for a single-value table, the value
  uint32_t blockCount;
  uint64_t blockSize;
  uint64_t span;
  const uint8_t* lowestSym;  // per code length, 16-bit little-endian
  const uint8_t* pairTree;   // per symbol, 3 bytes: the two symbols it expands to
  const uint8_t* blockLength; // per block, 16-bit: values in it minus one
  uint32_t blockLengthCount;
  const uint8_t* sparseIndex; // per span, 6 bytes: block, offset in it
  uint64_t sparseIndexCount;
  const uint8_t* blocks;
  std::vector<uint64_t> base64; // per code length, its lowest code left-aligned
  std::vector<uint8_t> symLen;  // per symbol, values it stands for minus one
  uint32_t symCount;
  Piece pieces[TBPIECES];
  uint64_t groupFactor[TBPIECES + 1];
  int groupLen[TBPIECES + 1];
  // The four DTZ value maps, numbered as map_score picks them: the byte
  // offset of each map's count from the table's dtzMap, and the count.
  uint32_t mapIndex[4];
  uint16_t mapLength[4];
};

// A table of one kind for one material combination. key is the material key
// with the side written first in the file name as White, key2 the same with
// colours swapped.
template<TBType Type>
struct TBTable {
  static constexpr int Sides = Type == WDL ? 2 : 1;

  std::atomic<bool> ready{false};
  void* baseAddress = nullptr;
  const uint8_t* dtzMap = nullptr;
  uint64_t mappedSize = 0;
  Key key = 0;
  Key key2 = 0;
  int pieceTotal = 0;
  bool hasPawns = false;
  bool hasUniquePieces = false;
  uint8_t pawnCount[2] = {}; // leading colour first
  PairsData items[Sides][4] = {}; // [side][leading pawn's file, or 0]

  explicit TBTable(const std::string& code);
  explicit TBTable(const TBTable<WDL>& wdl);
  ~TBTable();

  PairsData* get(int stm, int file) { return &items[stm % Sides][hasPawns ? file : 0]; }
};

template<>
TBTable<WDL>::TBTable(const std::string& code) {
  StateInfo st;
  Position pos;

  key = pos.set(code, WHITE, &st).material_key();
  pieceTotal = popcount(pos.pieces());
  hasPawns = pos.pieces(PAWN);

  for (Color c : { WHITE, BLACK })
    for (PieceType pt = PAWN; pt < KING; ++pt)
      if (pos.count(c, pt) == 1)
        hasUniquePieces = true;

  // The side with fewer pawns, if it has any, leads: that compresses better.
  bool whiteLeads =   !pos.count<PAWN>(BLACK)
                   || (pos.count<PAWN>(WHITE) && pos.count<PAWN>(BLACK) >= pos.count<PAWN>(WHITE));
  pawnCount[0] = uint8_t(pos.count<PAWN>(whiteLeads ? WHITE : BLACK));
  pawnCount[1] = uint8_t(pos.count<PAWN>(whiteLeads ? BLACK : WHITE));

  key2 = pos.set(code, BLACK, &st).material_key();
}

template<>
TBTable<DTZ>::TBTable(const TBTable<WDL>& wdl) {
  key = wdl.key;
  key2 = wdl.key2;
  pieceTotal = wdl.pieceTotal;
  hasPawns = wdl.hasPawns;
  hasUniquePieces = wdl.hasUniquePieces;
  pawnCount[0] = wdl.pawnCount[0];
  pawnCount[1] = wdl.pawnCount[1];
}

template<TBType Type>
TBTable<Type>::~TBTable() {
  if (baseAddress)
    munmap(baseAddress, mappedSize);
}

// A damaged table is reported on the error stream and once to the user
// interface; its probes then fail as for a missing file.
void report(const std::string& message) {
  std::cerr << message << std::endl;
  sync_cout << "info string " << message << sync_endl;
}

enum MapFailure { MAP_OK, MAP_NOT_OPENED, MAP_WRONG_SIZE, MAP_NO_MMAP, MAP_WRONG_MAGIC };

// Maps a whole table file read-only: the address just past its magic
// number, or null with the reason in failure.
const uint8_t* map_file(const std::string& path, TBType type, void** baseAddress,
                        uint64_t* mappedSize, MapFailure* failure) {
  *baseAddress = nullptr;
  *failure = MAP_NOT_OPENED;

  // Not blocking: the name may have been replaced by a pipe since it was
  // found.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd == -1)
    return nullptr;

  struct stat statbuf;
  if (fstat(fd, &statbuf) == -1 || !S_ISREG(statbuf.st_mode)) {
    ::close(fd);
    return nullptr;
  }

  // Every valid table file is 16 bytes longer than a multiple of 64.
  if (statbuf.st_size % 64 != 16) {
    ::close(fd);
    *failure = MAP_WRONG_SIZE;
    return nullptr;
  }

  *mappedSize = uint64_t(statbuf.st_size);
  void* base = mmap(nullptr, *mappedSize, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);

  if (base == MAP_FAILED) {
    *failure = MAP_NO_MMAP;
    return nullptr;
  }

  madvise(base, *mappedSize, MADV_RANDOM);

  const uint8_t* data = static_cast<const uint8_t*>(base);
  if (std::memcmp(data, type == WDL ? WdlMagic : DtzMagic, 4)) {
    munmap(base, *mappedSize);
    *failure = MAP_WRONG_MAGIC;
    return nullptr;
  }

  *baseAddress = base;
  *failure = MAP_OK;
  return data + 4;
}

bool regular_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd == -1)
    return false;
  struct stat statbuf;
  bool regular = fstat(fd, &statbuf) == 0 && S_ISREG(statbuf.st_mode);
  ::close(fd);
  return regular;
}

// What the folders of Paths hold, read with one listing per folder while
// the registry is rebuilt: looking for each of the 1500-odd possible tables
// on its own costs two system calls per table and folder, which made the
// default path (no such folders) the slowest part of the start-up. A folder
// that is missing holds nothing; one that exists but cannot be listed is
// searched name by name as before. Names are kept in lower case: where the
// file system ignores case, "kqvk.rtbw" opens as KQvK.rtbw, and a listing
// must not hide it; where it does not, the open that follows still fails.
struct FolderListing {
  enum State { MISSING, LISTED, UNLISTED } state;
  std::unordered_set<std::string> names;

  bool may_hold(std::string name) const {
    return state == UNLISTED || names.count(lower_case(std::move(name)));
  }

  static std::string lower_case(std::string s) {
    for (char& c : s)
      c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
};

FolderListing list_folder(const std::string& folder) {
  namespace fs = std::filesystem;
  FolderListing listing{ FolderListing::LISTED, {} };
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    const bool missing = ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
    listing.state = missing ? FolderListing::MISSING : FolderListing::UNLISTED;
    return listing;
  }
  while (it != fs::directory_iterator()) {
    listing.names.insert(FolderListing::lower_case(it->path().filename().string()));
    if (it.increment(ec); ec) {
      listing.state = FolderListing::UNLISTED;
      break;
    }
  }
  return listing;
}

// The listings of the folders of Paths, in their order; empty outside a
// rebuild of the registry, when every look-up asks the file system.
std::vector<FolderListing> Listings;

// Finds a table file along the folders of Paths, separated by ':'.
class TBFile {
  std::string fname;

public:
  static std::string Paths;

  explicit TBFile(const std::string& name) {
    std::stringstream ss(Paths);
    std::string folder;

    for (size_t n = 0; std::getline(ss, folder, ':'); ++n) {
      if (folder.empty())
        continue;

      if (n < Listings.size() && !Listings[n].may_hold(name))
        continue;

      // The first regular file that opens for reading is used; anything
      // else of that name (a pipe, a folder) is passed over with a word.
      std::string candidate = folder + "/" + name;
      std::string problem = Files::blocking_kind(candidate);
      if (!problem.empty())
        report("Table file " + candidate + " skipped: " + problem);
      else if (regular_file(candidate)) {
        fname = candidate;
        return;
      }
    }
  }

  bool found() const { return !fname.empty(); }

  // Maps the whole file read-only. Returns the address just past the magic
  // number, or null when the file is absent or unusable.
  const uint8_t* map(void** baseAddress, uint64_t* mappedSize, TBType type) {
    *baseAddress = nullptr;

    if (!found())
      return nullptr;

    MapFailure failure;
    const uint8_t* data = map_file(fname, type, baseAddress, mappedSize, &failure);
    if (failure == MAP_WRONG_SIZE)
      report("Corrupt tablebase file " + fname);
    else if (failure == MAP_NO_MMAP)
      report("Could not mmap() " + fname);
    else if (failure == MAP_WRONG_MAGIC)
      report("Corrupted table in file " + fname);
    return data;
  }

  const std::string& name() const { return fname; }
};

std::string TBFile::Paths;

// The registry: every material combination with a WDL file, under both of
// its keys. The lists own the tables; their elements never move.
class TBTables {
  MaterialHash<TBTable<WDL>, TBTable<DTZ>, 4096> hashTable;
  std::deque<TBTable<WDL>> wdlTable;
  std::deque<TBTable<DTZ>> dtzTable;
  bool full = false;

public:
  void clear() {
    hashTable.clear();
    wdlTable.clear();
    dtzTable.clear();
    full = false;
  }

  size_t size() const { return wdlTable.size(); }

  template<TBType Type>
  TBTable<Type>* get(Key key) {
    if constexpr (Type == WDL)
      return hashTable.wdl(key);
    else
      return hashTable.dtz(key);
  }

  void add(const std::vector<PieceType>& pieces);
};

TBTables TBTables;

void build_indices(); // the indexing tables, built once by the first call

// Registers one material combination, given as the kinds of the side written
// first (starting with its king) followed by the kinds of the other side.
void TBTables::add(const std::vector<PieceType>& pieces) {
  if (full)
    return;

  std::string code;
  for (PieceType pt : pieces)
    code += PieceLetters[pt];
  code.insert(code.find('K', 1), "v");

  if (!TBFile(code + ".rtbw").found())
    return;

  // Only a registered table is ever probed: a path without tables (the
  // default one) never needs the indexing tables.
  build_indices();

  wdlTable.emplace_back(code);
  dtzTable.emplace_back(wdlTable.back());
  TBTable<WDL>* wdl = &wdlTable.back();
  TBTable<DTZ>* dtz = &dtzTable.back();

  // With no room left the combination is dropped and the ones already
  // registered keep working.
  if (!hashTable.insert(wdl->key, wdl, dtz) || !hashTable.insert(wdl->key2, wdl, dtz)) {
    full = true;
    report("TB hash table size too low! Tables from " + code + " on are not used");
    // The first key may have gone in: rebuild without this combination, in
    // the same order, which reproduces the table as it was before.
    hashTable.clear();
    wdlTable.pop_back();
    dtzTable.pop_back();
    for (size_t i = 0; i < wdlTable.size(); ++i) {
      hashTable.insert(wdlTable[i].key, &wdlTable[i], &dtzTable[i]);
      hashTable.insert(wdlTable[i].key2, &wdlTable[i], &dtzTable[i]);
    }
    return;
  }

  MaxCardinality = std::max(int(pieces.size()), MaxCardinality);
}


// Reading a table header. Every length taken from the file is checked
// against the mapping before it is used, and the decoding records are checked
// for consistency, so that a damaged file is refused when it is first mapped
// instead of being read out of bounds by a later probe.

// A bounded read position in a mapped file.
struct Cursor {
  const uint8_t* base;
  const uint8_t* end;
  const uint8_t* p;
  bool ok = true;

  const uint8_t* take(uint64_t n) {
    if (!ok || n > uint64_t(end - p)) {
      ok = false;
      return nullptr;
    }
    const uint8_t* r = p;
    p += n;
    return r;
  }

  uint8_t byte() {
    const uint8_t* r = take(1);
    return r ? *r : 0;
  }

  // Alignment is counted from the start of the file.
  void align(uint64_t a) {
    uint64_t rest = uint64_t(p - base) % a;
    if (rest)
      take(a - rest);
  }
};

bool valid_piece(Piece pc) { return type_of(pc) >= PAWN && type_of(pc) <= KING; }

// The pieces of a record must be exactly the table's material (seen with the
// side written first as White), and in pawn tables every record must lead
// with the same pawn, as the probe takes the leading pawns from the first one.
template<TBType Type>
bool pieces_fit(const TBTable<Type>& e, const PairsData& d, const Position& pos) {
  int expected[PIECE_NB] = {};
  bool swapped = pos.material_key() != e.key;

  for (Color c : { WHITE, BLACK })
    for (PieceType pt = PAWN; pt <= KING; ++pt)
      expected[make_piece(swapped ? ~c : c, pt)] = pos.count(c, pt);

  for (int k = 0; k < e.pieceTotal; ++k)
    if (!valid_piece(d.pieces[k]) || --expected[d.pieces[k]] < 0)
      return false;

  return    !e.hasPawns
         || (type_of(d.pieces[0]) == PAWN && d.pieces[0] == e.items[0][0].pieces[0]);
}

// Splits the pieces into groups (the leading group, then runs of identical
// pieces) and gives each group its multiplier in the index; the entry after
// the last group is the table size.
template<TBType Type>
bool set_groups(const TBTable<Type>& e, PairsData* d, const int order[2], File f) {
  int n = 0, firstLen = e.hasPawns ? 0 : e.hasUniquePieces ? 3 : 2;
  d->groupLen[n] = 1;

  // Without pawns the first group is the two kings and, with unique pieces,
  // one more piece; identical pieces share a group.
  for (int i = 1; i < e.pieceTotal; ++i)
    if (--firstLen > 0 || d->pieces[i] == d->pieces[i - 1])
      d->groupLen[n]++;
    else
      d->groupLen[++n] = 1;

  d->groupLen[++n] = 0; // n is now the number of groups

  bool pp = e.hasPawns && e.pawnCount[1]; // both colours have pawns

  // Group sizes the index arithmetic relies on
  if (e.hasPawns ? d->groupLen[0] != e.pawnCount[0] : d->groupLen[0] != (e.hasUniquePieces ? 3 : 2))
    return false;
  for (int g = 1; g < n; ++g)
    if (d->groupLen[g] > 5)
      return false;
  if (pp) {
    Piece other = d->pieces[d->groupLen[0]];
    if (   n < 2
        || type_of(other) != PAWN
        || color_of(other) == color_of(d->pieces[0])
        || d->groupLen[1] != e.pawnCount[1])
      return false;
  }
  if (order[0] >= n || (pp && (order[1] >= n || order[1] == order[0])))
    return false;

  int next = pp ? 2 : 1;
  int freeSquares = 64 - d->groupLen[0] - (pp ? d->groupLen[1] : 0);
  uint64_t idx = 1;

  for (int k = 0; next < n || k == order[0] || k == order[1]; ++k)
    if (k == order[0]) {
      d->groupFactor[0] = idx;
      idx *=  e.hasPawns        ? uint64_t(LeadPawnsSize[d->groupLen[0]][f])
            : e.hasUniquePieces ? 31332 : 462;
    }
    else if (k == order[1]) {
      d->groupFactor[1] = idx;
      idx *= Binomial[d->groupLen[1]][48 - d->groupLen[0]];
    }
    else {
      d->groupFactor[next] = idx;
      idx *= Binomial[d->groupLen[next]][freeSquares];
      freeSquares -= d->groupLen[next++];
    }

  d->groupFactor[n] = idx;
  return true;
}

uint32_t left_child(const PairsData* d, uint32_t s) {
  const uint8_t* e = d->pairTree + 3 * s;
  return uint32_t(e[0]) | (uint32_t(e[1] & 0xF) << 8);
}

uint32_t right_child(const PairsData* d, uint32_t s) {
  const uint8_t* e = d->pairTree + 3 * s;
  return (uint32_t(e[1]) >> 4) | (uint32_t(e[2]) << 4);
}

// The number of values symbol s stands for, minus one: a leaf (right child
// 0xFFF) stands for one value, a pair for the values of both children.
// visit: 0 not seen, 1 being computed (seeing it again means a cycle), 2 done.
bool set_symlen(PairsData* d, uint32_t s, std::vector<uint8_t>& visit) {
  visit[s] = 1;

  uint32_t left = left_child(d, s), right = right_child(d, s);

  if (right == 0xFFF) {
    d->symLen[s] = 0;
    visit[s] = 2;
    return true;
  }

  if (left >= d->symCount || right >= d->symCount)
    return false;

  for (uint32_t child : { left, right }) {
    if (visit[child] == 1)
      return false;
    if (!visit[child] && !set_symlen(d, child, visit))
      return false;
  }

  int len = d->symLen[left] + d->symLen[right] + 1;
  if (len > 255)
    return false;

  d->symLen[s] = uint8_t(len);
  visit[s] = 2;
  return true;
}

uint16_t lowest_sym(const PairsData* d, size_t len) {
  return number<uint16_t, LittleEndian>(d->lowestSym + 2 * len);
}

// The number of positions a record codes: the factor after its last group.
uint64_t table_size(const PairsData& d) {
  int groups = 0;
  while (d.groupLen[groups])
    ++groups;
  return d.groupFactor[groups];
}

// Reads one block-coding header and builds the code tables.
bool set_sizes(PairsData* d, Cursor& c, bool isWdl) {
  d->flags = c.byte();

  if (d->flags & FLAG_SINGLE_VALUE) {
    d->blockCount = d->blockLengthCount = 0;
    d->span = d->sparseIndexCount = 0;
    d->minSymLen = c.byte(); // The value itself
    return c.ok && (!isWdl || d->minSymLen <= 4);
  }

  uint64_t tbSize = table_size(*d);

  const uint8_t* h = c.take(9);
  if (!h || h[0] > 31 || h[1] > 31)
    return false;

  d->blockSize = uint64_t(1) << h[0];
  d->span = uint64_t(1) << h[1];
  d->sparseIndexCount = (tbSize + d->span - 1) / d->span;
  d->blockCount = number<uint32_t, LittleEndian>(h + 3);
  uint64_t blockLengthCount = uint64_t(d->blockCount) + h[2];
  d->maxSymLen = h[7];
  d->minSymLen = h[8];

  // Codes are at most 32 bits long: the decoder keeps more than 32 bits in
  // its buffer before every symbol.
  if (   !d->blockCount
      || !tbSize
      || blockLengthCount > UINT32_MAX
      || d->minSymLen < 1
      || d->minSymLen > d->maxSymLen
      || d->maxSymLen > 32)
    return false;

  d->blockLengthCount = uint32_t(blockLengthCount);

  size_t lengths = size_t(d->maxSymLen - d->minSymLen + 1);
  d->lowestSym = c.take(2 * lengths);
  const uint8_t* count = c.take(2);
  if (!count)
    return false;

  d->symCount = number<uint16_t, LittleEndian>(count);
  d->pairTree = c.take(3 * uint64_t(d->symCount));
  if (d->symCount & 1)
    c.take(1);
  if (!c.ok || !d->symCount)
    return false;

  // The lowest code of each length, left-aligned in 64 bits: the code is
  // canonical, longer codes counting up from below the shorter ones.
  // The symbols of each length follow those of the next longer one, the
  // longest codes standing for the symbols from 0 up; and a Huffman code is
  // complete, so the codes of each length fill whole codes of the next
  // shorter one: an odd sum would leave a code that stands for nothing.
  if (lowest_sym(d, lengths - 1) != 0)
    return false;

  d->base64.assign(lengths, 0);
  for (int i = int(lengths) - 2; i >= 0; --i) {
    if (lowest_sym(d, i) < lowest_sym(d, i + 1))
      return false;
    uint64_t next = d->base64[i + 1] + lowest_sym(d, i) - lowest_sym(d, i + 1);
    if (next & 1)
      return false;
    d->base64[i] = next / 2;
  }

  for (size_t i = 0; i < lengths; ++i)
    d->base64[i] <<= 64 - i - d->minSymLen;

  // No code the decoder can form may stand for a symbol past the last one.
  // A buffer decodes to length index l when it is at least base64[l] and
  // below base64[j] for every j < l.
  uint64_t limit = UINT64_MAX;
  for (size_t l = 0; l < lengths; ++l) {
    if (l > 0) {
      if (!d->base64[l - 1])
        break; // No buffer is below 0: longer lengths cannot occur
      limit = std::min(limit, d->base64[l - 1] - 1);
    }
    if (limit >= d->base64[l]) {
      uint64_t maxSym = lowest_sym(d, l) + ((limit - d->base64[l]) >> (64 - l - d->minSymLen));
      if (maxSym >= d->symCount)
        return false;
    }
  }

  d->symLen.assign(d->symCount, 0);
  std::vector<uint8_t> visit(d->symCount, 0);

  for (uint32_t s = 0; s < d->symCount; ++s)
    if (!visit[s] && !set_symlen(d, s, visit))
      return false;

  // Every pair the compressor made stands in the stream or inside a larger
  // pair; only values (leaves) may go unused. A damaged lowestSym entry
  // moves the codes of a length onto other symbols, which leaves some pair
  // with neither a code nor a parent while every code still decodes.
  std::vector<uint8_t> used(d->symCount, 0);
  for (size_t l = 0; l < lengths; ++l) {
    // Codes of length l run from base64[l] up to base64[l - 1], or to the
    // top of the code space for the shortest length.
    uint64_t span = l ? d->base64[l - 1] - d->base64[l] : 0 - d->base64[0];
    uint64_t codes = span >> (64 - l - d->minSymLen);
    if (!l && !d->base64[0])
      codes = uint64_t(1) << d->minSymLen; // a code of one length only
    for (uint64_t k = 0; k < codes && lowest_sym(d, l) + k < d->symCount; ++k)
      used[lowest_sym(d, l) + k] = 1;
  }
  for (uint32_t s = 0; s < d->symCount; ++s)
    if (right_child(d, s) != 0xFFF)
      used[left_child(d, s)] = used[right_child(d, s)] = 1;
  for (uint32_t s = 0; s < d->symCount; ++s)
    if (!used[s] && right_child(d, s) != 0xFFF)
      return false;

  // A WDL value is 0 to 4.
  if (isWdl)
    for (uint32_t s = 0; s < d->symCount; ++s)
      if (right_child(d, s) == 0xFFF && left_child(d, s) > 4)
        return false;

  return true;
}

// The blocks must hold every position of the table, and each sparse index
// entry must name the block and offset where the middle of its span really
// is: both follow from the block lengths alone. This reads the whole index,
// so it is left out for large files when they are mapped during a search.
bool index_fits(const PairsData& d) {
  if (d.flags & FLAG_SINGLE_VALUE)
    return true;

  const uint64_t tbSize = table_size(d);
  uint64_t block = 0, first = 0; // first: the index of block's first value

  for (uint64_t k = 0; k < d.sparseIndexCount; ++k) {
    uint64_t middle = k * d.span + d.span / 2;
    if (middle >= tbSize)
      break; // past the last position the entry may point anywhere

    while (block < d.blockCount) {
      uint64_t values = number<uint16_t, LittleEndian>(d.blockLength + 2 * block) + 1;
      if (middle < first + values)
        break;
      first += values;
      ++block;
    }

    const uint8_t* entry = d.sparseIndex + 6 * k;
    if (   block >= d.blockCount
        || number<uint32_t, LittleEndian>(entry) != block
        || number<uint16_t, LittleEndian>(entry + 4) != middle - first)
      return false;
  }

  uint64_t total = first;
  for (uint64_t b = block; b < d.blockCount; ++b)
    total += number<uint16_t, LittleEndian>(d.blockLength + 2 * b) + 1;

  return total >= tbSize;
}

// The DTZ value maps: four per file slot whose record is mapped, in the order
// map_score uses.
bool set_dtz_map(TBTable<DTZ>& e, Cursor& c, File maxFile) {
  e.dtzMap = c.p;

  for (File f = FILE_A; f <= maxFile; ++f) {
    PairsData* d = e.get(0, f);
    if (!(d->flags & FLAG_MAPPED))
      continue;

    bool wide = d->flags & FLAG_WIDE;
    if (wide)
      c.align(2);

    for (int i = 0; i < 4; ++i) {
      d->mapIndex[i] = uint32_t(c.p - e.dtzMap);
      const uint8_t* count = c.take(wide ? 2 : 1);
      if (!count)
        return false;
      d->mapLength[i] = wide ? number<uint16_t, LittleEndian>(count) : *count;
      c.take(uint64_t(d->mapLength[i]) * (wide ? 2 : 1));
    }
  }

  c.align(2);
  return c.ok;
}

// Parses the header of a freshly mapped file into the table's decoding
// records. data points past the magic; pos has the table's material.
template<TBType Type>
bool set(TBTable<Type>& e, const uint8_t* data, const Position& pos, bool deep) {
  const uint8_t* base = data - 4;
  Cursor c{ base, base + e.mappedSize, data + 1 }; // Past the table flags byte

  const int sides = Type == WDL && e.key != e.key2 ? 2 : 1;
  const File maxFile = e.hasPawns ? FILE_D : FILE_A;
  const bool pp = e.hasPawns && e.pawnCount[1]; // both colours have pawns

  for (File f = FILE_A; f <= maxFile; ++f) {
    for (int i = 0; i < sides; ++i)
      e.items[i][f] = PairsData();

    // Where the leading group and the other side's pawns come in the
    // encoding order, per side to move; 15 is none.
    const uint8_t* ord = c.take(1 + pp);
    const uint8_t* pcs = c.take(uint64_t(e.pieceTotal));
    if (!c.ok)
      return false;

    int order[2][2] = { { ord[0] & 0xF, pp ? ord[1] & 0xF : 0xF },
                        { ord[0] >> 4,  pp ? ord[1] >> 4  : 0xF } };

    for (int k = 0; k < e.pieceTotal; ++k)
      for (int i = 0; i < sides; ++i)
        e.items[i][f].pieces[k] = Piece(i ? pcs[k] >> 4 : pcs[k] & 0xF);

    for (int i = 0; i < sides; ++i)
      if (   !pieces_fit(e, e.items[i][f], pos)
          || !set_groups(e, &e.items[i][f], order[i], f))
        return false;
  }

  c.align(2);

  for (File f = FILE_A; f <= maxFile; ++f)
    for (int i = 0; i < sides; ++i)
      if (!set_sizes(&e.items[i][f], c, Type == WDL))
        return false;

  if constexpr (Type == DTZ)
    if (!set_dtz_map(e, c, maxFile))
      return false;

  for (File f = FILE_A; f <= maxFile; ++f)
    for (int i = 0; i < sides; ++i)
      e.items[i][f].sparseIndex = c.take(6 * e.items[i][f].sparseIndexCount);

  for (File f = FILE_A; f <= maxFile; ++f)
    for (int i = 0; i < sides; ++i)
      e.items[i][f].blockLength = c.take(2 * uint64_t(e.items[i][f].blockLengthCount));

  for (File f = FILE_A; f <= maxFile; ++f)
    for (int i = 0; i < sides; ++i) {
      c.align(64);
      e.items[i][f].blocks = c.take(uint64_t(e.items[i][f].blockCount) * e.items[i][f].blockSize);
    }

  // After the last blocks, padded to a multiple of 64, comes the file's
  // 16-byte checksum and nothing else.
  c.align(64);
  if (!c.ok || c.end - c.p != 16)
    return false;

  if (deep)
    for (File f = FILE_A; f <= maxFile; ++f)
      for (int i = 0; i < sides; ++i)
        if (!index_fits(e.items[i][f]))
          return false;

  return true;
}

// The table's mapping, mapped and parsed by the first probe that needs it.
// Threads that come later either see a finished table or wait on the lock.
template<TBType Type>
void* mapped(TBTable<Type>& e, const Position& pos) {
  static std::mutex mutex; // One per kind of table

  if (e.ready.load(std::memory_order_acquire))
    return e.baseAddress;

  std::scoped_lock<std::mutex> lock(mutex);

  if (e.ready.load(std::memory_order_relaxed))
    return e.baseAddress;

  // The file name puts the side of the table's key first.
  std::string w, b;
  for (PieceType pt = KING; pt >= PAWN; --pt) {
    w += std::string(size_t(pos.count(WHITE, pt)), PieceLetters[pt]);
    b += std::string(size_t(pos.count(BLACK, pt)), PieceLetters[pt]);
  }

  std::string fname = (e.key == pos.material_key() ? w + 'v' + b : b + 'v' + w)
                    + (Type == WDL ? ".rtbw" : ".rtbz");

  TBFile file(fname);
  const uint8_t* data = file.map(&e.baseAddress, &e.mappedSize, Type);

  // Files up to this size have their whole index checked when mapped: the
  // check then reads at most a few hundred kilobytes.
  constexpr uint64_t DeepCheckLimit = 16 << 20;

  if (data && !set(e, data, pos, e.mappedSize <= DeepCheckLimit)) {
    report("Corrupted table in file " + file.name());
    munmap(e.baseAddress, e.mappedSize);
    e.baseAddress = nullptr;
  }

  e.ready.store(true, std::memory_order_release);
  return e.baseAddress;
}


// Decoding a value.

// The value stored at a position index, or -1 when the table's contents do
// not decode (a damaged block): the header checks cannot cover the blocks.
int decompress_pairs(const PairsData* d, uint64_t idx) {

  if (d->flags & FLAG_SINGLE_VALUE)
    return d->minSymLen;

  // The sparse index gives the block and offset of the middle of the span
  // the position is in; from there walk to the position's own block.
  uint64_t k = idx / d->span;
  if (k >= d->sparseIndexCount)
    return -1;

  const uint8_t* entry = d->sparseIndex + 6 * k;
  uint64_t block = number<uint32_t, LittleEndian>(entry);
  int64_t offset = number<uint16_t, LittleEndian>(entry + 4)
                 + int64_t(idx % d->span) - int64_t(d->span / 2);

  auto values_in = [d](uint64_t b) { return int64_t(number<uint16_t, LittleEndian>(d->blockLength + 2 * b)) + 1; };

  // The block lengths are padded so that a sparse entry near the end may
  // point past the last block; the walk must end inside the blocks.
  if (block >= d->blockLengthCount)
    return -1;

  while (offset < 0) {
    if (!block)
      return -1;
    offset += values_in(--block);
  }

  while (offset >= values_in(block)) {
    offset -= values_in(block);
    if (++block >= d->blockLengthCount)
      return -1;
  }

  if (block >= d->blockCount)
    return -1;

  // Bits come big-endian, 32 at a time; a damaged block that runs past its
  // end reads zeros instead.
  const uint8_t* start = d->blocks + block * d->blockSize;
  uint64_t next = 0;
  auto word = [&]() -> uint64_t {
    uint64_t w = next + 4 <= d->blockSize ? number<uint32_t, BigEndian>(start + next) : 0;
    next += 4;
    return w;
  };

  uint64_t buf64 = word() << 32;
  buf64 |= word();
  int buf64Size = 64;
  uint32_t sym;

  // Skip whole symbols until the one that holds the offset.
  while (true) {
    size_t len = 0;
    while (buf64 < d->base64[len])
      ++len;

    sym = lowest_sym(d, len) + uint32_t((buf64 - d->base64[len]) >> (64 - len - d->minSymLen));

    if (offset < d->symLen[sym] + 1)
      break;

    offset -= d->symLen[sym] + 1;
    len += d->minSymLen;
    buf64 <<= len;
    buf64Size -= int(len);

    if (buf64Size <= 32) {
      buf64Size += 32;
      buf64 |= word() << (64 - buf64Size);
    }
  }

  // Expand the symbol down to the value at the offset.
  while (d->symLen[sym]) {
    uint32_t left = left_child(d, sym);

    if (offset < d->symLen[left] + 1)
      sym = left;
    else {
      offset -= d->symLen[left] + 1;
      sym = right_child(d, sym);
    }
  }

  return int(left_child(d, sym)); // A leaf keeps its value there
}

// A stored DTZ value in plies, plus one; -1 when the value has no entry in
// its map.
int map_score(TBTable<DTZ>* e, File f, int value, WDLScore wdl) {

  constexpr int WDLMap[] = { 1, 3, 0, 2, 0 }; // by wdl + 2: the map for each result

  const PairsData* d = e->get(0, f);

  if (d->flags & FLAG_MAPPED) {
    int m = WDLMap[wdl + 2];
    if (value >= d->mapLength[m])
      return -1;

    const uint8_t* map = e->dtzMap + d->mapIndex[m];
    value = d->flags & FLAG_WIDE ? number<uint16_t, LittleEndian>(map + 2 + 2 * value)
                                 : map[1 + value];
  }

  // Tables store moves where the distance allows; cursed wins and blessed
  // losses always count moves.
  if (   (wdl == WDL_WIN  && !(d->flags & FLAG_WIN_PLIES))
      || (wdl == WDL_LOSS && !(d->flags & FLAG_LOSS_PLIES))
      ||  wdl == WDL_CURSED_WIN
      ||  wdl == WDL_BLESSED_LOSS)
    value *= 2;

  return value + 1;
}

bool pawns_before(Square a, Square b) { return MapPawns[a] < MapPawns[b]; }

// Stable insertion sort: at most seven squares, and no allocation.
template<typename Less>
void sort_squares(Square* first, Square* last, Less less) {
  for (Square* i = first + 1; i < last; ++i)
    for (Square* j = i; j > first && less(*j, *(j - 1)); --j)
      std::swap(*j, *(j - 1));
}

// The index of the position in its table, then the value stored there: a
// WDL score, or a DTZ distance given the position's WDL score.
template<TBType Type>
int do_probe_table(const Position& pos, TBTable<Type>* entry, WDLScore wdl, ProbeState* result) {

  Square squares[TBPIECES];
  Piece pieces[TBPIECES];
  uint64_t idx;
  int next = 0, size = 0, leadPawnsCnt = 0;
  Bitboard b, leadPawns = 0;
  File tbFile = FILE_A;

  // Tables are stored with the side of their key as White and, when both
  // sides have the same material, White to move. Otherwise swap colours and
  // mirror the board top to bottom.
  bool symmetricBlackToMove = entry->key == entry->key2 && pos.side_to_move() == BLACK;
  bool blackStronger = pos.material_key() != entry->key;
  bool flip = symmetricBlackToMove || blackStronger;

  int flipColor = flip * 8;
  int flipSquares = flip * 56;
  int stm = flip ^ pos.side_to_move();

  // The leading pawns come first, the one furthest in pawn order at the
  // front: its file picks the table slot.
  if (entry->hasPawns) {
    Piece pc = Piece(entry->get(0, 0)->pieces[0] ^ flipColor);

    b = leadPawns = pos.pieces(color_of(pc), PAWN);
    do
      squares[size++] = Square(int(pop_lsb(&b)) ^ flipSquares);
    while (b);

    leadPawnsCnt = size;
    std::swap(squares[0], *std::max_element(squares, squares + leadPawnsCnt, pawns_before));

    File f = file_of(squares[0]);
    tbFile = f > FILE_D ? File(FILE_H - f) : f;
  }

  b = pos.pieces() ^ leadPawns;
  do {
    Square s = pop_lsb(&b);
    squares[size] = Square(int(s) ^ flipSquares);
    pieces[size++] = Piece(pos.piece_on(s) ^ flipColor);
  } while (b);

  PairsData* d = entry->get(stm, tbFile);

  // A DTZ table holds one side to move only, unless both sides are alike.
  if constexpr (Type == DTZ)
    if (!(entry->key == entry->key2 && !entry->hasPawns) && (d->flags & FLAG_STM) != stm) {
      *result = PROBE_CHANGE_STM;
      return 0;
    }

  // Put the pieces in the encoding order of the table.
  for (int i = leadPawnsCnt; i < size - 1; ++i)
    for (int j = i + 1; j < size; ++j)
      if (d->pieces[i] == pieces[j]) {
        std::swap(pieces[i], pieces[j]);
        std::swap(squares[i], squares[j]);
        break;
      }

  // The first piece goes to files a to d.
  if (file_of(squares[0]) > FILE_D)
    for (int i = 0; i < size; ++i)
      squares[i] = flip_file(squares[i]);

  if (entry->hasPawns) {
    idx = LeadPawnIdx[leadPawnsCnt][squares[0]];

    sort_squares(squares + 1, squares + leadPawnsCnt, pawns_before);

    for (int i = 1; i < leadPawnsCnt; ++i)
      idx += Binomial[i][MapPawns[squares[i]]];
  }
  else {
    // Without pawns the board has the full symmetry: the first piece goes to
    // ranks 1 to 4, then the first piece of the leading group off the a1-h8
    // diagonal goes below it.
    if (rank_of(squares[0]) > RANK_4)
      for (int i = 0; i < size; ++i)
        squares[i] = flip_rank(squares[i]);

    for (int i = 0; i < d->groupLen[0]; ++i) {
      if (!off_A1H8(squares[i]))
        continue;

      if (off_A1H8(squares[i]) > 0)
        for (int j = i; j < size; ++j)
          squares[j] = Square(((squares[j] >> 3) | (squares[j] << 3)) & 63);
      break;
    }

    if (entry->hasUniquePieces) {
      // Three distinct pieces lead: 31332 placements in four ranges, by how
      // many of them are on the diagonal.
      int adjust1 = squares[1] > squares[0];
      int adjust2 = (squares[2] > squares[0]) + (squares[2] > squares[1]);

      if (off_A1H8(squares[0]))
        idx = (MapA1D1D4[squares[0]] * 63 + (squares[1] - adjust1)) * 62 + squares[2] - adjust2;

      else if (off_A1H8(squares[1]))
        idx = (6 * 63 + rank_of(squares[0]) * 28 + MapB1H1H7[squares[1]]) * 62 + squares[2] - adjust2;

      else if (off_A1H8(squares[2]))
        idx =  6 * 63 * 62 + 4 * 28 * 62 + rank_of(squares[0]) * 7 * 28
             + (rank_of(squares[1]) - adjust1) * 28 + MapB1H1H7[squares[2]];

      else
        idx =  6 * 63 * 62 + 4 * 28 * 62 + 4 * 7 * 28 + rank_of(squares[0]) * 7 * 6
             + (rank_of(squares[1]) - adjust1) * 6 + (rank_of(squares[2]) - adjust2);
    }
    else
      idx = MapKK[MapA1D1D4[squares[0]]][squares[1]];
  }

  // Each further group adds the rank of its squares among the squares the
  // earlier groups left free.
  idx *= d->groupFactor[0];
  Square* groupSq = squares + d->groupLen[0];
  bool remainingPawns = entry->hasPawns && entry->pawnCount[1];

  while (d->groupLen[++next]) {
    sort_squares(groupSq, groupSq + d->groupLen[next], [](Square a, Square c) { return a < c; });
    uint64_t n = 0;

    for (int i = 0; i < d->groupLen[next]; ++i) {
      int adjust = int(std::count_if(squares, groupSq, [&](Square s) { return groupSq[i] > s; }));
      n += Binomial[i + 1][groupSq[i] - adjust - 8 * remainingPawns];
    }

    remainingPawns = false;
    idx += n * d->groupFactor[next];
    groupSq += d->groupLen[next];
  }

  int value = decompress_pairs(d, idx);

  if constexpr (Type == DTZ)
    if (value >= 0)
      value = map_score(entry, tbFile, value, wdl);

  if (value < 0) {
    *result = PROBE_FAIL;
    return 0;
  }

  return Type == WDL ? value - 2 : value;
}

// The stored value for the position, or 0 with PROBE_FAIL when its table is
// missing or unusable. Two bare kings are a draw without a table.
template<TBType Type>
int probe_table(const Position& pos, ProbeState* result, WDLScore wdl = WDL_DRAW) {

  if (popcount(pos.pieces()) == 2)
    return 0;

  TBTable<Type>* entry = TBTables.get<Type>(pos.material_key());

  if (!entry || !mapped(*entry, pos)) {
    *result = PROBE_FAIL;
    return 0;
  }

  return do_probe_table(pos, entry, wdl, result);
}

// The DTZ of a position whose best move zeroes the fifty-move counter.
int zeroing_move_dtz(WDLScore wdl) {
  return  wdl == WDL_WIN          ?  1
        : wdl == WDL_CURSED_WIN   ?  101
        : wdl == WDL_BLESSED_LOSS ? -101
        : wdl == WDL_LOSS         ? -1 : 0;
}

// A small search over captures (with CheckZeroingMoves also over pawn moves)
// that reads the table only when the moves tried have not decided the
// position. Tables are built assuming the best capture is played, so their
// values for positions with a winning capture need not be exact.
template<bool CheckZeroingMoves>
WDLScore search(Position& pos, ProbeState* result) {

  WDLScore value, bestValue = WDL_LOSS;
  StateInfo st;

  MoveList<LEGAL> moveList(pos);
  size_t totalCount = moveList.size(), moveCount = 0;

  for (const Move move : moveList) {
    if (   !pos.capture(move)
        && (!CheckZeroingMoves || type_of(pos.moved_piece(move)) != PAWN))
      continue;

    moveCount++;

    pos.do_move(move, st);
    value = WDLScore(-search<false>(pos, result));
    pos.undo_move(move);

    if (*result == PROBE_FAIL)
      return WDL_DRAW;

    if (value > bestValue) {
      bestValue = value;

      if (value >= WDL_WIN) {
        *result = PROBE_ZEROING_BEST_MOVE;
        return value;
      }
    }
  }

  // Every legal move was tried: no need to read the table.
  if (moveCount && moveCount == totalCount) {
    *result = PROBE_ZEROING_BEST_MOVE;
    return bestValue;
  }

  value = WDLScore(probe_table<WDL>(pos, result));

  if (*result == PROBE_FAIL)
    return WDL_DRAW;

  if (bestValue >= value) {
    *result = bestValue > WDL_DRAW ? PROBE_ZEROING_BEST_MOVE : PROBE_OK;
    return bestValue;
  }

  *result = PROBE_OK;
  return value;
}

// Built once per init: the numbering of squares, king pairs and pawn
// placements the index uses.
void init_indices() {

  int code = 0;
  for (Square s = SQ_A1; s <= SQ_H8; ++s)
    MapB1H1H7[s] = off_A1H8(s) < 0 ? code++ : 0;

  // The triangle a1-d1-d4: the squares below the diagonal, then the four on it.
  std::vector<Square> diagonal;
  code = 0;
  for (Square s = SQ_A1; s <= SQ_H8; ++s) {
    MapA1D1D4[s] = 0;
    if (file_of(s) > FILE_D || rank_of(s) > RANK_4 || off_A1H8(s) > 0)
      continue;
    if (off_A1H8(s) < 0)
      MapA1D1D4[s] = code++;
    else
      diagonal.push_back(s);
  }
  for (Square s : diagonal)
    MapA1D1D4[s] = code++;

  // 462 codes for two kings apart, the first in the triangle (on the
  // diagonal only with the second not above it); pairs with both kings on
  // the diagonal come last.
  std::vector<std::pair<int, Square>> bothOnDiagonal;
  std::memset(MapKK, 0, sizeof(MapKK));
  code = 0;
  for (int idx = 0; idx < 10; ++idx)
    for (Square s1 = SQ_A1; s1 <= SQ_D4; ++s1)
      if (MapA1D1D4[s1] == idx && (idx || s1 == SQ_B1)) {
        for (Square s2 = SQ_A1; s2 <= SQ_H8; ++s2) {
          if ((PseudoAttacks[KING][s1] | square_bb(s1)) & square_bb(s2))
            continue;

          if (!off_A1H8(s1) && off_A1H8(s2) > 0)
            continue;

          if (!off_A1H8(s1) && !off_A1H8(s2))
            bothOnDiagonal.emplace_back(idx, s2);
          else
            MapKK[idx][s2] = code++;
        }
      }

  for (auto& [idx, s2] : bothOnDiagonal)
    MapKK[idx][s2] = code++;

  std::memset(Binomial, 0, sizeof(Binomial));
  Binomial[0][0] = 1;
  for (int n = 1; n < 64; ++n)
    for (int k = 0; k < 6 && k <= n; ++k)
      Binomial[k][n] = (k > 0 ? Binomial[k - 1][n - 1] : 0) + (k < n ? Binomial[k][n - 1] : 0);

  // Pawn squares a2-h7 numbered 47 down to 0, file by file from the edge,
  // each square then its left-right mirror; then the index of the leading
  // pawns per count and file.
  int availableSquares = 47;
  for (int leadPawnsCnt = 1; leadPawnsCnt <= 5; ++leadPawnsCnt)
    for (File f = FILE_A; f <= FILE_D; ++f) {
      int idx = 0;
      for (Rank r = RANK_2; r <= RANK_7; ++r) {
        Square sq = make_square(f, r);
        if (leadPawnsCnt == 1) {
          MapPawns[sq] = availableSquares--;
          MapPawns[flip_file(sq)] = availableSquares--;
        }
        LeadPawnIdx[leadPawnsCnt][sq] = idx;
        idx += int(Binomial[leadPawnsCnt - 1][MapPawns[sq]]);
      }
      LeadPawnsSize[leadPawnsCnt][f] = idx;
    }
}

// The tbRank and tbScore of a root move whose DTZ after the move is dtz.
// cnt50 is the root's fifty-move count; rep says a position has repeated
// since the last zeroing move; bound is the rank from which a win scores as
// a win (900 when the fifty-move rule counts, else 1).
void set_rank(Search::RootMove& m, int dtz, int cnt50, bool rep, int bound) {

  // Wins inside the fifty-move limit rank equally; beyond it, and after a
  // repetition, the sooner the next zeroing move the better. Losses rank
  // equally unless a fifty-move draw is in sight; then the longer the better.
  int r =  dtz > 0 ? (dtz + cnt50 <= 99 && !rep ? 1000 : 1000 - (dtz + cnt50))
         : dtz < 0 ? (-dtz * 2 + cnt50 < 100 ? -1000 : -1000 + (-dtz + cnt50))
         : 0;

  m.tbRank = r;

  m.tbScore =  r >= bound ? Value(VALUE_MATE_IN_MAX_PLY - 1)
             : r >  0     ? Value(std::max( 3, r - 800) * int(PawnValueEg) / 200)
             : r == 0     ? VALUE_DRAW
             : r > -bound ? Value(std::min(-3, r + 800) * int(PawnValueEg) / 200)
             :              Value(-VALUE_MATE_IN_MAX_PLY + 1);
}

// The indexing tables never change: built once, by whoever needs them first.
void build_indices() {
  static std::once_flag built;
  std::call_once(built, init_indices);
}

// A table file name: each side a king and then its other pieces, strongest
// first, seven pieces at most in all.
bool valid_code(const std::string& code) {
  size_t v = code.find('v');
  if (v == std::string::npos || code.size() - 1 > size_t(TBPIECES))
    return false;

  for (const std::string& side : { code.substr(0, v), code.substr(v + 1) }) {
    if (side.empty() || side[0] != 'K')
      return false;
    for (size_t i = 1; i < side.size(); ++i) {
      size_t kind = PieceLetters.find(side[i]);
      if (kind == std::string::npos || kind < PAWN || kind > QUEEN
          || (i > 1 && kind > PieceLetters.find(side[i - 1])))
        return false;
    }
  }
  return true;
}

// Decodes every block of a record: the symbols that give the number of
// values its block length says must lie within the block's own bytes (the
// last one may stand for more values than the block still needs). This
// reads the whole file, so only a check on request does it.
bool blocks_decode(const PairsData& d) {
  if (d.flags & FLAG_SINGLE_VALUE)
    return true;

  for (uint64_t b = 0; b < d.blockCount; ++b) {
    const uint8_t* start = d.blocks + b * d.blockSize;
    const uint64_t bits = d.blockSize * 8;
    uint64_t next = 0, used = 0;
    auto word = [&]() -> uint64_t {
      uint64_t w = next + 4 <= d.blockSize ? number<uint32_t, BigEndian>(start + next) : 0;
      next += 4;
      return w;
    };

    uint64_t buf64 = word() << 32;
    buf64 |= word();
    int buf64Size = 64;
    int64_t left = int64_t(number<uint16_t, LittleEndian>(d.blockLength + 2 * b)) + 1;

    while (left > 0) {
      size_t len = 0;
      while (buf64 < d.base64[len])
        ++len;
      uint64_t sym = lowest_sym(&d, len) + ((buf64 - d.base64[len]) >> (64 - len - d.minSymLen));
      if (sym >= d.symCount)
        return false;

      left -= d.symLen[sym] + 1;
      len += d.minSymLen;
      used += len;
      if (used > bits)
        return false;

      buf64 <<= len;
      buf64Size -= int(len);
      if (buf64Size <= 32) {
        buf64Size += 32;
        buf64 |= word() << (64 - buf64Size);
      }
    }
  }
  return true;
}

template<TBType Type>
std::string check_mapped(TBTable<Type>& e, const std::string& path, const Position& pos) {
  MapFailure failure;
  const uint8_t* data = map_file(path, Type, &e.baseAddress, &e.mappedSize, &failure);

  switch (failure) {
  case MAP_NOT_OPENED:  return "cannot be read";
  case MAP_WRONG_SIZE:  return "wrong file size";
  case MAP_NO_MMAP:     return "cannot be mapped";
  case MAP_WRONG_MAGIC: return "not a table of this kind";
  case MAP_OK:          break;
  }

  if (!set(e, data, pos, true))
    return "inconsistent header or index";

  const int sides = Type == WDL && e.key != e.key2 ? 2 : 1;
  for (File f = FILE_A; f <= (e.hasPawns ? FILE_D : FILE_A); ++f)
    for (int i = 0; i < sides; ++i)
      if (!blocks_decode(e.items[i][f]))
        return "a block does not decode";
  return "";
}

} // namespace


namespace Tablebases {

std::string check_file(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  size_t dot = name.rfind('.');
  std::string code = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot);

  if ((ext != ".rtbw" && ext != ".rtbz") || !valid_code(code))
    return "not a table file name";

  std::string problem = Files::blocking_kind(path);
  std::error_code ec;
  if (!problem.empty())
    return problem;
  if (std::filesystem::is_directory(path, ec))
    return "is a folder";
  if (!std::filesystem::exists(path, ec))
    return "not found";

  build_indices();

  StateInfo st;
  Position pos;
  pos.set(code, WHITE, &st);

  // Tables made here and dropped at the end of the check: the registry and
  // the probes never see them.
  TBTable<WDL> wdl(code);
  if (ext == ".rtbw")
    return check_mapped(wdl, path, pos);

  TBTable<DTZ> dtz(wdl);
  return check_mapped(dtz, path, pos);
}

void init(const std::string& paths) {

  TBTables.clear();
  MaxCardinality = 0;
  TBFile::Paths = paths;

  if (paths.empty() || paths == "<empty>")
    return;

  Listings.clear();
  std::stringstream folders(paths);
  for (std::string folder; std::getline(folders, folder, ':'); )
    Listings.push_back(folder.empty() ? FolderListing{ FolderListing::MISSING, {} } : list_folder(folder));

  // No folder there (as with the default path): nothing to look for.
  const bool noFolder = std::all_of(Listings.begin(), Listings.end(),
                                    [](const FolderListing& l) { return l.state == FolderListing::MISSING; });
  if (noFolder)
    Listings.clear();

  // Every material combination of up to seven pieces, the stronger side
  // first: (K, p1, ..., K, q1, ...) with kinds from pawn to queen.
  for (PieceType p1 = PAWN; p1 < KING && !noFolder; ++p1) {
    TBTables.add({ KING, p1, KING });

    for (PieceType p2 = PAWN; p2 <= p1; ++p2) {
      TBTables.add({ KING, p1, p2, KING });
      TBTables.add({ KING, p1, KING, p2 });

      for (PieceType p3 = PAWN; p3 < KING; ++p3)
        TBTables.add({ KING, p1, p2, KING, p3 });

      for (PieceType p3 = PAWN; p3 <= p2; ++p3) {
        TBTables.add({ KING, p1, p2, p3, KING });

        for (PieceType p4 = PAWN; p4 <= p3; ++p4) {
          TBTables.add({ KING, p1, p2, p3, p4, KING });

          for (PieceType p5 = PAWN; p5 <= p4; ++p5)
            TBTables.add({ KING, p1, p2, p3, p4, p5, KING });

          for (PieceType p5 = PAWN; p5 < KING; ++p5)
            TBTables.add({ KING, p1, p2, p3, p4, KING, p5 });
        }

        for (PieceType p4 = PAWN; p4 < KING; ++p4) {
          TBTables.add({ KING, p1, p2, p3, KING, p4 });

          for (PieceType p5 = PAWN; p5 <= p4; ++p5)
            TBTables.add({ KING, p1, p2, p3, KING, p4, p5 });
        }
      }

      for (PieceType p3 = PAWN; p3 <= p1; ++p3)
        for (PieceType p4 = PAWN; p4 <= (p1 == p3 ? p2 : p3); ++p4)
          TBTables.add({ KING, p1, p2, KING, p3, p4 });
    }
  }

  // The first probe of a table looks for its DTZ file afresh.
  Listings.clear();

  sync_cout << "info string Found " << TBTables.size() << " tablebases" << sync_endl;
}

WDLScore wdl_probe(Position& pos, ProbeState* result) {
  *result = PROBE_OK;
  return search<false>(pos, result);
}

// The DTZ for the side to move, in plies: positive when it wins, negative
// when it loses, 0 for a draw; 100 more in size for a cursed win or a
// blessed loss.
int probe_dtz(Position& pos, ProbeState* result) {

  *result = PROBE_OK;
  WDLScore wdl = search<true>(pos, result);

  if (*result == PROBE_FAIL || wdl == WDL_DRAW)
    return 0;

  if (*result == PROBE_ZEROING_BEST_MOVE)
    return zeroing_move_dtz(wdl);

  int dtz = probe_table<DTZ>(pos, result, wdl);

  if (*result == PROBE_FAIL)
    return 0;

  if (*result != PROBE_CHANGE_STM)
    return (dtz + 100 * (wdl == WDL_BLESSED_LOSS || wdl == WDL_CURSED_WIN)) * sign_of(wdl);

  // The table holds the other side to move: one ply of search over the
  // positions after each move. The winner takes its shortest distance, the
  // loser its longest.
  int minDTZ = 0xFFFF;
  StateInfo st;

  for (const Move move : MoveList<LEGAL>(pos)) {
    bool zeroing = pos.capture(move) || type_of(pos.moved_piece(move)) == PAWN;

    pos.do_move(move, st);

    // A zeroing move's value already counts the move itself.
    dtz = zeroing ? -zeroing_move_dtz(search<false>(pos, result))
                  : -probe_dtz(pos, result);

    if (dtz == 1 && pos.checkers() && MoveList<LEGAL>(pos).size() == 0)
      minDTZ = 1; // The move mates

    if (!zeroing)
      dtz += sign_of(dtz);

    if (dtz < minDTZ && sign_of(dtz) == sign_of(wdl))
      minDTZ = dtz;

    pos.undo_move(move);

    if (*result == PROBE_FAIL)
      return 0;
  }

  // No legal move: the side to move is mated.
  return minDTZ == 0xFFFF ? -1 : minDTZ;
}

bool root_probe(Position& pos, Search::RootMoves& rootMoves) {

  ProbeState result = PROBE_OK;
  StateInfo st;

  int cnt50 = pos.halfmove_clock();

  // Has a position repeated since the last zeroing move?
  bool rep = false;
  const StateInfo* si = pos.state_info();
  int end = std::min(si->halfmoveClock, si->pliesSinceNull);
  for (int i = 0; i + 3 < end && si && !rep; ++i, si = si->previous)
    rep = si->repetition;

  int bound = bool(Options["Syzygy50MoveRule"]) ? 900 : 1;

  for (Search::RootMove& m : rootMoves) {
    pos.do_move(m.pv[0], st);

    int dtz;
    if (pos.halfmove_clock() == 0) {
      result = PROBE_OK;
      dtz = zeroing_move_dtz(WDLScore(-search<false>(pos, &result)));
    }
    else {
      // The root move itself counts one ply.
      dtz = -probe_dtz(pos, &result);
      dtz += sign_of(dtz);
    }

    // A mating move counts 1, not 2.
    if (dtz == 2 && pos.checkers() && MoveList<LEGAL>(pos).size() == 0)
      dtz = 1;

    pos.undo_move(m.pv[0]);

    if (result == PROBE_FAIL)
      return false;

    set_rank(m, dtz, cnt50, rep, bound);
  }

  return true;
}

bool root_probe_wdl(Position& pos, Search::RootMoves& rootMoves) {

  ProbeState result;
  StateInfo st;

  bool rule50 = bool(Options["Syzygy50MoveRule"]);

  for (Search::RootMove& m : rootMoves) {
    pos.do_move(m.pv[0], st);
    WDLScore wdl = WDLScore(-wdl_probe(pos, &result));
    pos.undo_move(m.pv[0]);

    if (result == PROBE_FAIL)
      return false;

    m.tbRank = WDL_to_rank[wdl + 2];

    if (!rule50)
      wdl =  wdl > WDL_DRAW ? WDL_WIN
           : wdl < WDL_DRAW ? WDL_LOSS : WDL_DRAW;

    m.tbScore = WDL_to_value[wdl + 2];
  }

  return true;
}

void rank_root_moves(Position& pos, Search::RootMoves& rootMoves) {

  RootInTB = false;
  UseRule50 = bool(Options["Syzygy50MoveRule"]);
  ProbeDepth = int(Options["SyzygyProbeDepth"]);
  Cardinality = int(Options["SyzygyProbeLimit"]);
  bool dtzAvailable = true;

  // Every table present is then probed at any depth.
  if (Cardinality > MaxCardinality) {
    Cardinality = MaxCardinality;
    ProbeDepth = 0;
  }

  if (Cardinality >= popcount(pos.pieces()) && !pos.can_castle(ANY_CASTLING)) {
    RootInTB = root_probe(pos, rootMoves);

    if (!RootInTB) {
      // A DTZ table is missing: rank by WDL.
      dtzAvailable = false;
      RootInTB = root_probe_wdl(pos, rootMoves);
    }
  }

  if (RootInTB) {
    std::stable_sort(rootMoves.begin(), rootMoves.end(),
                     [](const Search::RootMove& a, const Search::RootMove& b) { return a.tbRank > b.tbRank; });

    // After a DTZ ranking the search never probes; after a WDL ranking it
    // keeps probing only to find the win.
    if (dtzAvailable || rootMoves[0].tbScore <= VALUE_DRAW)
      Cardinality = 0;
  }
  else
    // A failed probe may have written some ranks.
    for (Search::RootMove& m : rootMoves)
      m.tbRank = 0;
}

std::ostream& operator<<(std::ostream& os, WDLScore wdl) {
  switch (wdl) {
  case WDL_LOSS:         return os << "Loss";
  case WDL_BLESSED_LOSS: return os << "Blessed loss";
  case WDL_DRAW:         return os << "Draw";
  case WDL_CURSED_WIN:   return os << "Cursed win";
  case WDL_WIN:          return os << "Win";
  }
  return os << "None";
}

std::ostream& operator<<(std::ostream& os, ProbeState state) {
  switch (state) {
  case PROBE_CHANGE_STM:        return os << "Probed opponent side";
  case PROBE_FAIL:              return os << "Failed";
  case PROBE_OK:                return os << "Success";
  case PROBE_ZEROING_BEST_MOVE: return os << "Best move zeroes DTZ";
  }
  return os << "None";
}

} // namespace Tablebases

} // namespace Zelkor

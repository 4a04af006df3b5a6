#include "bitbase.h"

#include <bitset>
#include <mutex>
#include <vector>

#include "bitboard.h"

namespace Zelkor {

namespace {

// 2 sides to move x 24 pawn squares (files a-d, ranks 2-7) x 64 x 64 king squares
constexpr unsigned MAX_INDEX = 2 * 24 * 64 * 64;

std::bitset<MAX_INDEX> KPKBitbase;

// The table takes a few milliseconds to build and most runs never meet the
// ending, so it is built by the first probe (or an explicit init).
std::once_flag built;
void build();

// Bits 0-5 white king, 6-11 black king, 12 side to move, 13-14 pawn file,
// 15-17 RANK_7 minus the pawn's rank.
unsigned index(Color stm, Square bksq, Square wksq, Square psq) {
  return unsigned(wksq) | (bksq << 6) | (stm << 12) | (file_of(psq) << 13) | ((RANK_7 - rank_of(psq)) << 15);
}

// Flags, so that the results of all successors can be OR-ed together.
enum Result : uint8_t {
  INVALID = 0,
  UNKNOWN = 1,
  DRAW    = 2,
  WIN     = 4
};

inline Result& operator|=(Result& r, Result v) { return r = Result(r | v); }

struct KpkEntry {
  KpkEntry() = default;
  explicit KpkEntry(unsigned idx);
  operator Result() const { return result; }
  Result classify(const std::vector<KpkEntry>& db);

  Color stm;
  Square ksq[COLOR_NB], psq;
  Result result;
};

KpkEntry::KpkEntry(unsigned idx) {
  ksq[WHITE] = Square(idx & 0x3F);
  ksq[BLACK] = Square((idx >> 6) & 0x3F);
  stm        = Color((idx >> 12) & 0x01);
  psq        = make_square(File((idx >> 13) & 0x3), Rank(RANK_7 - ((idx >> 15) & 0x7)));

  if (   distance(ksq[WHITE], ksq[BLACK]) <= 1
      || ksq[WHITE] == psq
      || ksq[BLACK] == psq
      || (stm == WHITE && (pawn_attacks_bb(WHITE, psq) & ksq[BLACK])))
    result = INVALID;

  // The pawn promotes and the new queen cannot be taken at once
  else if (   stm == WHITE
           && rank_of(psq) == RANK_7
           && ksq[WHITE] != psq + NORTH
           && (   distance(ksq[BLACK], psq + NORTH) > 1
               || distance(ksq[WHITE], psq + NORTH) == 1))
    result = WIN;

  // Stalemate, or the black king takes an undefended pawn
  else if (   stm == BLACK
           && (   !(attacks_bb<KING>(ksq[BLACK]) & ~(attacks_bb<KING>(ksq[WHITE]) | pawn_attacks_bb(WHITE, psq)))
               || (attacks_bb<KING>(ksq[BLACK]) & ~attacks_bb<KING>(ksq[WHITE]) & psq)))
    result = DRAW;

  else
    result = UNKNOWN;
}

// White to move wins if one successor wins; Black to move draws if one
// successor draws. Otherwise the entry stays unknown while any successor is
// unknown, and takes the opponent's good result once none is.
Result KpkEntry::classify(const std::vector<KpkEntry>& db) {
  const Result Good = stm == WHITE ? WIN : DRAW;
  const Result Bad  = stm == WHITE ? DRAW : WIN;

  Result r = INVALID;
  Bitboard b = attacks_bb<KING>(ksq[stm]);

  while (b)
    r |= stm == WHITE ? db[index(BLACK, ksq[BLACK], pop_lsb(&b), psq)]
                      : db[index(WHITE, pop_lsb(&b), ksq[WHITE], psq)];

  if (stm == WHITE) {
    if (rank_of(psq) < RANK_7)
      r |= db[index(BLACK, ksq[BLACK], ksq[WHITE], psq + NORTH)];

    if (   rank_of(psq) == RANK_2
        && psq + NORTH != ksq[WHITE]
        && psq + NORTH != ksq[BLACK])
      r |= db[index(BLACK, ksq[BLACK], ksq[WHITE], psq + NORTH + NORTH)];
  }

  return result = (r & Good) ? Good : (r & UNKNOWN) ? UNKNOWN : Bad;
}

} // namespace

bool Bitbases::probe(Square wksq, Square wpsq, Square bksq, Color stm) {
  assert(file_of(wpsq) <= FILE_D && rank_of(wpsq) >= RANK_2 && rank_of(wpsq) <= RANK_7);
  init();
  return KPKBitbase[index(stm, bksq, wksq, wpsq)];
}

void Bitbases::init() { std::call_once(built, build); }

namespace {

void build() {
  std::vector<KpkEntry> db(MAX_INDEX);

  for (unsigned idx = 0; idx < MAX_INDEX; ++idx)
    db[idx] = KpkEntry(idx);

  // Sweep until nothing changes; a sweep sees its own earlier updates at once
  bool repeat = true;
  while (repeat) {
    repeat = false;
    for (unsigned idx = 0; idx < MAX_INDEX; ++idx)
      repeat |= (db[idx] == UNKNOWN && db[idx].classify(db) != UNKNOWN);
  }

  KPKBitbase.reset();
  for (unsigned idx = 0; idx < MAX_INDEX; ++idx)
    if (db[idx] == WIN)
      KPKBitbase.set(idx);
}

} // namespace

} // namespace Zelkor

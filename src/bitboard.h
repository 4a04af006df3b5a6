// Bitboards: square sets, precomputed attack tables and magic slider look-up.
#ifndef QUIVRA_BITBOARD_H
#define QUIVRA_BITBOARD_H

#include "types.h"

#if defined(__BMI2__)
#include <immintrin.h>
#endif

namespace Zelkor {

namespace Bitboards {
// Must run before any look-up below. Until then the tables hold zeros, so square_bb gives empty
// sets, and a slider look-up would follow a null attacks pointer.
void init();
// A slider's attacks walked square by square; the tables are built from it.
Bitboard sliding_attack(PieceType pt, Square s, Bitboard occupied);
// A rook on a1 gets 12 squares, a2-a7 and b1-g1, because a blocker on a8 or h1 hides nothing
// behind it. Twelve squares mean 4096 occupancies to store.
Bitboard relevant_occupancy(PieceType pt, Square s);
}

constexpr Bitboard AllSquares = ~Bitboard(0);
// Bit 0 is a1, so the lowest byte, 0x55, marks a1, c1, e1 and g1, and the next, 0xAA, marks b2,
// d2, f2 and h2.
constexpr Bitboard DarkSquares = 0xAA55AA55AA55AA55ULL;

// Each byte is one rank and each bit within it a file, so a file repeats one bit in all eight
// bytes, while a rank below is one full byte.
constexpr Bitboard FileABB = 0x0101010101010101ULL;
constexpr Bitboard FileBBB = FileABB << 1;
constexpr Bitboard FileCBB = FileABB << 2;
constexpr Bitboard FileDBB = FileABB << 3;
constexpr Bitboard FileEBB = FileABB << 4;
constexpr Bitboard FileFBB = FileABB << 5;
constexpr Bitboard FileGBB = FileABB << 6;
constexpr Bitboard FileHBB = FileABB << 7;

constexpr Bitboard Rank1BB = 0xFF;
constexpr Bitboard Rank2BB = Rank1BB << (8 * 1);
constexpr Bitboard Rank3BB = Rank1BB << (8 * 2);
constexpr Bitboard Rank4BB = Rank1BB << (8 * 3);
constexpr Bitboard Rank5BB = Rank1BB << (8 * 4);
constexpr Bitboard Rank6BB = Rank1BB << (8 * 5);
constexpr Bitboard Rank7BB = Rank1BB << (8 * 6);
constexpr Bitboard Rank8BB = Rank1BB << (8 * 7);

constexpr Bitboard QueenSide = FileABB | FileBBB | FileCBB | FileDBB;
constexpr Bitboard CenterFiles = FileCBB | FileDBB | FileEBB | FileFBB;
constexpr Bitboard KingSide = FileEBB | FileFBB | FileGBB | FileHBB;
constexpr Bitboard Center = (FileDBB | FileEBB) & (Rank4BB | Rank5BB);

// The files around a king on each file, used by king-safety evaluation.
constexpr Bitboard KingFlank[FILE_NB] = {
  QueenSide ^ FileDBB, QueenSide, QueenSide,
  CenterFiles, CenterFiles,
  KingSide, KingSide, KingSide ^ FileEBB
};

// Read only by the fallback branch of popcount.
extern uint8_t PopCnt16[1 << 16];
extern uint8_t SquareDistance[SQUARE_NB][SQUARE_NB];

extern Bitboard SquareBB[SQUARE_NB];
// Holds the squares strictly between the two plus s2 itself, never s1: a1 to a4 gives a2, a3 and
// a4. When the squares share no line it holds s2 alone, so an entry is not empty and is not
// symmetric.
extern Bitboard BetweenBB[SQUARE_NB][SQUARE_NB];
// The whole line through both squares from edge to edge, ends included, or empty when they share
// no rank, file or diagonal.
extern Bitboard LineBB[SQUARE_NB][SQUARE_NB];
// Attacks on an empty board. The pawn row stays empty, since pawn attacks depend on colour and
// have their own table.
extern Bitboard PseudoAttacks[PIECE_TYPE_NB][SQUARE_NB];
extern Bitboard PawnAttacks[COLOR_NB][SQUARE_NB];

// Where the processor extracts bits quickly (BMI2, except the first two Zen
// generations, which run PEXT as slow microcode), the slot of an occupancy
// is its mask bits packed together: the same table size as the magics, with
// no multiplier to load. Elsewhere the portable magic slot is used.
#if defined(__BMI2__) && !defined(__znver1) && !defined(__znver2) && !defined(QUIVRA_NO_PEXT)
#define QUIVRA_USE_PEXT 1
#else
#define QUIVRA_USE_PEXT 0
#endif

// Magic record of one square: the slot of an occupancy is
// ((occ & mask) * magic) >> shift, truncated to 32 bits.
struct Magic {
  Bitboard mask;
  Bitboard magic;
  // Points at this square's slice of the shared rook or bishop table and owns nothing. The slices
  // lie one after another, each with two to the power of the mask's square count slots.
  Bitboard* attacks;
  // 64 minus the number of squares in the mask, so the slot keeps just that many top bits of the
  // product; the 12 squares of a rook on a1 give 52.
  unsigned shift;

  // The tables are filled through this same function, so filling and look-up agree on the slot
  // whichever branch is compiled.
  unsigned index(Bitboard occupied) const {
#if QUIVRA_USE_PEXT
    return unsigned(_pext_u64(occupied, mask));
#else
    return unsigned(((occupied & mask) * magic) >> shift);
#endif
  }
};

extern Magic RookMagics[SQUARE_NB];
extern Magic BishopMagics[SQUARE_NB];
extern Bitboard RookTable[0x19000];   // 102400 slots
extern Bitboard BishopTable[0x1480];  // 5248 slots

inline Bitboard square_bb(Square s) {
  assert(is_ok(s));
  return SquareBB[s];
}

inline Bitboard operator&(Bitboard b, Square s) { return b & square_bb(s); }
inline Bitboard operator|(Bitboard b, Square s) { return b | square_bb(s); }
inline Bitboard operator^(Bitboard b, Square s) { return b ^ square_bb(s); }
inline Bitboard& operator|=(Bitboard& b, Square s) { return b |= square_bb(s); }
inline Bitboard& operator^=(Bitboard& b, Square s) { return b ^= square_bb(s); }

inline Bitboard operator&(Square s, Bitboard b) { return b & s; }
inline Bitboard operator|(Square s, Bitboard b) { return b | s; }
inline Bitboard operator^(Square s, Bitboard b) { return b ^ s; }

inline Bitboard operator|(Square s1, Square s2) { return square_bb(s1) | s2; }

// b & (b - 1) clears the lowest set bit, so something remains only if there were two or more: 1010
// leaves 1000, while 1000 and the empty set leave 0.
constexpr bool more_than_one(Bitboard b) { return b & (b - 1); }

constexpr bool opposite_colors(Square s1, Square s2) {
  // The square number alone has the same parity for a1 (0) and a2 (8); adding the rank makes them
  // 0 and 9, an odd sum, so they differ in colour.
  return (s1 + rank_of(s1) + s2 + rank_of(s2)) & 1;
}

constexpr Bitboard rank_bb(Rank r) { return Rank1BB << (8 * r); }
constexpr Bitboard rank_bb(Square s) { return rank_bb(rank_of(s)); }
constexpr Bitboard file_bb(File f) { return FileABB << f; }
constexpr Bitboard file_bb(Square s) { return file_bb(file_of(s)); }

// Every square moved one step; squares that would wrap round the a/h edge drop out.
template<Direction D>
constexpr Bitboard shift(Bitboard b) {
  // The edge file is removed before the shift, since h4 moved east would otherwise land on a5.
  // Steps off the top or bottom simply leave the 64 bits.
  return  D == NORTH      ?  b             << 8 : D == SOUTH      ?  b             >> 8
        : D == NORTH+NORTH?  b             <<16 : D == SOUTH+SOUTH?  b             >>16
        : D == EAST       ? (b & ~FileHBB) << 1 : D == WEST       ? (b & ~FileABB) >> 1
        : D == NORTH_EAST ? (b & ~FileHBB) << 9 : D == NORTH_WEST ? (b & ~FileABB) << 7
        : D == SOUTH_EAST ? (b & ~FileHBB) >> 7 : D == SOUTH_WEST ? (b & ~FileABB) >> 9
        : 0;
}

template<Color C>
constexpr Bitboard pawn_attacks_bb(Bitboard b) {
  return C == WHITE ? shift<NORTH_WEST>(b) | shift<NORTH_EAST>(b)
                    : shift<SOUTH_WEST>(b) | shift<SOUTH_EAST>(b);
}

inline Bitboard pawn_attacks_bb(Color c, Square s) {
  assert(is_ok(s));
  return PawnAttacks[c][s];
}

template<Color C>
constexpr Bitboard pawn_double_attacks_bb(Bitboard b) {
  // Keeps only squares attacked from both sides: white pawns on d4 and f4 give e5.
  return C == WHITE ? shift<NORTH_WEST>(b) & shift<NORTH_EAST>(b)
                    : shift<SOUTH_WEST>(b) & shift<SOUTH_EAST>(b);
}

constexpr Bitboard adjacent_files_bb(Square s) {
  // The square's own file is not included, and a square on the a or h file has just one neighbour.
  return shift<EAST>(file_bb(s)) | shift<WEST>(file_bb(s));
}

inline Bitboard line_bb(Square s1, Square s2) {
  assert(is_ok(s1) && is_ok(s2));
  return LineBB[s1][s2];
}

inline Bitboard between_bb(Square s1, Square s2) {
  assert(is_ok(s1) && is_ok(s2));
  return BetweenBB[s1][s2];
}

// Every rank strictly above (White) or below (Black) the square's rank.
constexpr Bitboard forward_ranks_bb(Color c, Square s) {
  // For White on e4 the relative rank is 3, so ranks 2-8 move up three and leave 5-8; for Black it
  // is 4, leaving ranks 1-3. Starting from seven ranks keeps the shift at 56 or less, and the last
  // rank gives an empty set.
  return c == WHITE ? ~Rank1BB << 8 * relative_rank(WHITE, s)
                    : ~Rank8BB >> 8 * relative_rank(BLACK, s);
}

constexpr Bitboard forward_file_bb(Color c, Square s) {
  return forward_ranks_bb(c, s) & file_bb(s);
}

constexpr Bitboard pawn_attack_span(Color c, Square s) {
  return forward_ranks_bb(c, s) & adjacent_files_bb(s);
}

// For a white pawn on e4 this is d5-d8, e5-e8 and f5-f8, the squares from which an enemy pawn
// could block or capture it on its way.
constexpr Bitboard passed_pawn_span(Color c, Square s) {
  return pawn_attack_span(c, s) | forward_file_bb(c, s);
}

// s3 may lie anywhere on the line, not just between the others. When s1 and s2 share no line the
// result is false.
inline bool aligned(Square s1, Square s2, Square s3) {
  return line_bb(s1, s2) & s3;
}

// Without a template argument this is the number of king steps, the larger of the file and rank
// distances: a1 to c5 is 4. The file and rank versions must not use the table, because it is built
// from them.
template<typename T1 = Square> inline int distance(Square x, Square y);
template<> inline int distance<File>(Square x, Square y) { return std::abs(file_of(x) - file_of(y)); }
template<> inline int distance<Rank>(Square x, Square y) { return std::abs(rank_of(x) - rank_of(y)); }
template<> inline int distance<Square>(Square x, Square y) { return SquareDistance[x][y]; }

// Runs from 0 on the edge to 3 in the middle, the same from both sides.
inline int edge_distance(File f) { return f < FILE_E ? f : FILE_H - f; }
inline int edge_distance(Rank r) { return r < RANK_5 ? r : RANK_8 - r; }

template<PieceType Pt>
inline Bitboard attacks_bb(Square s) {
  assert(Pt != PAWN && is_ok(s));
  return PseudoAttacks[Pt][s];
}

template<PieceType Pt>
inline Bitboard attacks_bb(Square s, Bitboard occupied) {
  assert(Pt != PAWN && is_ok(s));
  // The occupancy may be the whole board, as index drops what lies outside the mask. A slider's
  // set includes the first blocker in each direction whatever its colour, so callers must remove
  // their own pieces. Kings and knights ignore the occupancy.
  switch (Pt) {
  case BISHOP: return BishopMagics[s].attacks[BishopMagics[s].index(occupied)];
  case ROOK  : return   RookMagics[s].attacks[  RookMagics[s].index(occupied)];
  case QUEEN : return attacks_bb<BISHOP>(s, occupied) | attacks_bb<ROOK>(s, occupied);
  default    : return PseudoAttacks[Pt][s];
  }
}

inline Bitboard attacks_bb(PieceType pt, Square s, Bitboard occupied) {
  assert(pt != PAWN && is_ok(s));
  switch (pt) {
  case BISHOP: return attacks_bb<BISHOP>(s, occupied);
  case ROOK  : return attacks_bb<  ROOK>(s, occupied);
  case QUEEN : return attacks_bb<BISHOP>(s, occupied) | attacks_bb<ROOK>(s, occupied);
  default    : return PseudoAttacks[pt][s];
  }
}

inline int popcount(Bitboard b) {
#if defined(__GNUC__)
  return __builtin_popcountll(b);
#elif defined(_MSC_VER)
  return int(__popcnt64(b));
#else
  union { Bitboard bb; uint16_t u[4]; } v = { b };
  return PopCnt16[v.u[0]] + PopCnt16[v.u[1]] + PopCnt16[v.u[2]] + PopCnt16[v.u[3]];
#endif
}

inline Square lsb(Bitboard b) {
  assert(b);
#if defined(__GNUC__)
  // The builtin is undefined for zero, so the set must not be empty; the same holds for msb.
  return Square(__builtin_ctzll(b));
#else
  unsigned long idx;
  _BitScanForward64(&idx, b);
  return Square(idx);
#endif
}

inline Square msb(Bitboard b) {
  assert(b);
#if defined(__GNUC__)
  // The builtin counts leading zeros, and 63 ^ n equals 63 - n for 0 to 63: with only bit 4 set it
  // counts 59, giving 4.
  return Square(63 ^ __builtin_clzll(b));
#else
  unsigned long idx;
  _BitScanReverse64(&idx, b);
  return Square(idx);
#endif
}

inline Square pop_lsb(Bitboard* b) {
  assert(*b);
  const Square s = lsb(*b);
  *b &= *b - 1;
  return s;
}

// The square of the piece nearest to colour c's side of the board.
inline Square frontmost_sq(Color c, Bitboard b) {
  assert(b);
  // Square numbers grow towards rank 8, so White gets its most advanced square and Black, moving
  // down, the lowest. On a shared rank White gets the one nearest the h file, Black the one
  // nearest the a file.
  return c == WHITE ? msb(b) : lsb(b);
}

} // namespace Zelkor

#endif // QUIVRA_BITBOARD_H

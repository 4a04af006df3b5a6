// Core value types shared by every module of the engine.
#ifndef QUIVRA_TYPES_H
#define QUIVRA_TYPES_H

#include <cassert>
#include <cstdint>
#include <cstdlib>

#if defined(_MSC_VER)
#include <intrin.h>
#endif

namespace Zelkor {

using Key = uint64_t;
using Bitboard = uint64_t;

constexpr int MAX_MOVES = 256;
constexpr int MAX_PLY = 246;

// A move: bits 0-5 destination, 6-11 origin, 12-13 promotion kind - KNIGHT,
// 14-15 move type. Stored in 32 bits so move tables stay 4 bytes per entry.
enum Move : int {
  MOVE_NONE,
  // As with MOVE_NONE, origin and destination are equal: 65 is (1 << 6) + 1, b1 to b1. No real
  // move has that shape, which is how is_ok(Move) rejects both.
  MOVE_NULL = 65
};

enum MoveType {
  NORMAL,
  PROMOTION = 1 << 14,
  EN_PASSANT = 2 << 14,
  CASTLING = 3 << 14
};

enum Color { WHITE, BLACK, COLOR_NB = 2 };

// One bit per right, so any combination is an OR of flags from 0 to 15 and can index a table of
// CASTLING_RIGHT_NB entries.
enum CastlingRights {
  NO_CASTLING,
  WHITE_OO,
  WHITE_OOO = WHITE_OO << 1,
  BLACK_OO = WHITE_OO << 2,
  BLACK_OOO = WHITE_OO << 3,

  KING_SIDE = WHITE_OO | BLACK_OO,
  QUEEN_SIDE = WHITE_OOO | BLACK_OOO,
  WHITE_CASTLING = WHITE_OO | WHITE_OOO,
  BLACK_CASTLING = BLACK_OO | BLACK_OOO,
  ANY_CASTLING = WHITE_CASTLING | BLACK_CASTLING,

  CASTLING_RIGHT_NB = 16
};

// Two separate scales share this enum: phase weights from 0 to 128, and the indices MG and EG.
// PHASE_ENDGAME and MG are both 0, so they must not be mixed.
enum Phase { PHASE_ENDGAME, PHASE_MIDGAME = 128, MG = 0, EG = 1, PHASE_NB = 2 };

enum ScaleFactor {
  SCALE_FACTOR_DRAW = 0,
  SCALE_FACTOR_NORMAL = 64,
  SCALE_FACTOR_MAX = 128,
  SCALE_FACTOR_NONE = 255
};

// The values are bit flags: BOUND_EXACT is 3, so testing for BOUND_LOWER or BOUND_UPPER with &
// also accepts an exact score.
enum Bound { BOUND_NONE, BOUND_UPPER, BOUND_LOWER, BOUND_EXACT = BOUND_UPPER | BOUND_LOWER };

enum Value : int {
  VALUE_ZERO = 0,
  VALUE_DRAW = 0,
  VALUE_KNOWN_WIN = 10000,
  VALUE_MATE = 32000,
  VALUE_INFINITE = 32001,
  VALUE_NONE = 32002,

  // These limits split the range into bands: mates start at 32000 - 246 = 31754 and tablebase wins
  // at 31508, with the losing side mirrored. Raising MAX_PLY widens both bands and leaves less
  // room for ordinary scores.
  VALUE_MATE_IN_MAX_PLY = VALUE_MATE - MAX_PLY,
  VALUE_MATED_IN_MAX_PLY = -VALUE_MATE_IN_MAX_PLY,
  VALUE_TB_WIN_IN_MAX_PLY = VALUE_MATE_IN_MAX_PLY - MAX_PLY,
  VALUE_TB_LOSS_IN_MAX_PLY = -VALUE_TB_WIN_IN_MAX_PLY,

  PawnValueMg = 98, PawnValueEg = 162,
  KnightValueMg = 609, KnightValueEg = 666,
  BishopValueMg = 643, BishopValueEg = 713,
  RookValueMg = 995, RookValueEg = 1076,
  QueenValueMg = 1979, QueenValueEg = 2091
};

enum PieceType {
  NO_PIECE_TYPE, PAWN, KNIGHT, BISHOP, ROOK, QUEEN, KING,
  ALL_PIECES = 0,
  PIECE_TYPE_NB = 8
};

// Bit 3 holds the colour and the low three bits the PieceType, hence the jump from 6 to 9. Codes
// 7, 8 and 15 name no piece, so loops should go through Pieces rather than count upwards.
enum Piece {
  NO_PIECE,
  W_PAWN = 1, W_KNIGHT, W_BISHOP, W_ROOK, W_QUEEN, W_KING,
  B_PAWN = 9, B_KNIGHT, B_BISHOP, B_ROOK, B_QUEEN, B_KING,
  PIECE_NB = 16
};

constexpr Piece Pieces[] = { W_PAWN, W_KNIGHT, W_BISHOP, W_ROOK, W_QUEEN, W_KING,
                             B_PAWN, B_KNIGHT, B_BISHOP, B_ROOK, B_QUEEN, B_KING };

extern Value PieceValue[PHASE_NB][PIECE_NB];

using Depth = int;

enum : int {
  DEPTH_QS_CHECKS = 0,
  DEPTH_QS_NO_CHECKS = -1,
  DEPTH_QS_RECAPTURES = -5,
  DEPTH_NONE = -6,
  DEPTH_OFFSET = -7
};

// Squares run rank by rank from a1 = 0, which leaves the file in the low three bits and the rank
// in the next three. SQ_NONE is 64, just past the board, and fails is_ok(Square).
enum Square : int {
  SQ_A1, SQ_B1, SQ_C1, SQ_D1, SQ_E1, SQ_F1, SQ_G1, SQ_H1,
  SQ_A2, SQ_B2, SQ_C2, SQ_D2, SQ_E2, SQ_F2, SQ_G2, SQ_H2,
  SQ_A3, SQ_B3, SQ_C3, SQ_D3, SQ_E3, SQ_F3, SQ_G3, SQ_H3,
  SQ_A4, SQ_B4, SQ_C4, SQ_D4, SQ_E4, SQ_F4, SQ_G4, SQ_H4,
  SQ_A5, SQ_B5, SQ_C5, SQ_D5, SQ_E5, SQ_F5, SQ_G5, SQ_H5,
  SQ_A6, SQ_B6, SQ_C6, SQ_D6, SQ_E6, SQ_F6, SQ_G6, SQ_H6,
  SQ_A7, SQ_B7, SQ_C7, SQ_D7, SQ_E7, SQ_F7, SQ_G7, SQ_H7,
  SQ_A8, SQ_B8, SQ_C8, SQ_D8, SQ_E8, SQ_F8, SQ_G8, SQ_H8,
  SQ_NONE,

  SQUARE_NB = 64
};

enum Direction : int {
  NORTH = 8,
  EAST = 1,
  SOUTH = -NORTH,
  WEST = -EAST,

  NORTH_EAST = NORTH + EAST,
  SOUTH_EAST = SOUTH + EAST,
  SOUTH_WEST = SOUTH + WEST,
  NORTH_WEST = NORTH + WEST
};

enum File : int { FILE_A, FILE_B, FILE_C, FILE_D, FILE_E, FILE_F, FILE_G, FILE_H, FILE_NB };

enum Rank : int { RANK_1, RANK_2, RANK_3, RANK_4, RANK_5, RANK_6, RANK_7, RANK_8, RANK_NB };

// A middlegame/endgame pair packed as eg * 65536 + mg in one 32-bit integer.
enum Score : int { SCORE_ZERO };

// The shift is done unsigned because eg may be negative. With mg = -5 and eg = 10 the sum is
// 655355, whose high half reads 9 until eg_value corrects it to 10.
constexpr Score make_score(int mg, int eg) {
  return Score((int)((unsigned int)eg << 16) + mg);
}

// The +0x8000 undoes the borrow a negative middlegame half leaves in the high half.
inline Value eg_value(Score s) {
  union { uint16_t u; int16_t s; } eg = { uint16_t(unsigned(s + 0x8000) >> 16) };
  return Value(eg.s);
}

// The low 16 bits are reread as signed, so 0xFFFB comes back as -5. Each half must therefore stay
// within -32768 to 32767.
inline Value mg_value(Score s) {
  union { uint16_t u; int16_t s; } mg = { uint16_t(unsigned(s)) };
  return Value(mg.s);
}

#define ENABLE_BASE_OPERATORS_ON(T)                                \
constexpr T operator+(T d1, int d2) { return T(int(d1) + d2); }    \
constexpr T operator-(T d1, int d2) { return T(int(d1) - d2); }    \
constexpr T operator-(T d) { return T(-int(d)); }                  \
inline T& operator+=(T& d1, int d2) { return d1 = d1 + d2; }       \
inline T& operator-=(T& d1, int d2) { return d1 = d1 - d2; }

#define ENABLE_INCR_OPERATORS_ON(T)                                \
inline T& operator++(T& d) { return d = T(int(d) + 1); }           \
inline T& operator--(T& d) { return d = T(int(d) - 1); }

#define ENABLE_FULL_OPERATORS_ON(T)                                \
ENABLE_BASE_OPERATORS_ON(T)                                        \
constexpr T operator*(int i, T d) { return T(i * int(d)); }        \
constexpr T operator*(T d, int i) { return T(int(d) * i); }        \
constexpr T operator/(T d, int i) { return T(int(d) / i); }        \
constexpr int operator/(T d1, T d2) { return int(d1) / int(d2); }  \
inline T& operator*=(T& d, int i) { return d = T(int(d) * i); }    \
inline T& operator/=(T& d, int i) { return d = T(int(d) / i); }

ENABLE_FULL_OPERATORS_ON(Value)
ENABLE_FULL_OPERATORS_ON(Direction)

ENABLE_INCR_OPERATORS_ON(Piece)
ENABLE_INCR_OPERATORS_ON(PieceType)
ENABLE_INCR_OPERATORS_ON(Square)
ENABLE_INCR_OPERATORS_ON(File)
ENABLE_INCR_OPERATORS_ON(Rank)

ENABLE_BASE_OPERATORS_ON(Score)

#undef ENABLE_FULL_OPERATORS_ON
#undef ENABLE_INCR_OPERATORS_ON
#undef ENABLE_BASE_OPERATORS_ON

constexpr Value operator+(Value v, Value w) { return Value(int(v) + int(w)); }
constexpr Value operator-(Value v, Value w) { return Value(int(v) - int(w)); }
inline Value& operator+=(Value& v, Value w) { return v = v + w; }
inline Value& operator-=(Value& v, Value w) { return v = v - w; }

// One integer addition sums both halves at once; a borrow or carry from the middlegame half is
// absorbed when eg_value rounds.
constexpr Score operator+(Score s1, Score s2) { return Score(int(s1) + int(s2)); }
constexpr Score operator-(Score s1, Score s2) { return Score(int(s1) - int(s2)); }
inline Score& operator+=(Score& s1, Score s2) { return s1 = s1 + s2; }
inline Score& operator-=(Score& s1, Score s2) { return s1 = s1 - s2; }

// Only declared, so that a Score is never divided by accident.
Score operator*(Score, Score);
// Plain division would leak the endgame remainder into the low half: make_score(0, 3) halved as an
// integer gives 98304, which unpacks to mg -32768 and eg 2.
Score operator/(Score, int);

// Multiplying the packed integer scales both halves, provided neither product leaves 16 bits. The
// asserts catch an overflow, such as 200 * 200 in one half, in debug builds only.
inline Score operator*(Score s, int i) {
  Score result = Score(int(s) * i);
  assert(eg_value(result) == (i * eg_value(s)));
  assert(mg_value(result) == (i * mg_value(s)));
  return result;
}

inline Score operator*(Score s, bool b) { return b ? s : SCORE_ZERO; }

// Nothing checks the board edge: SQ_H1 + EAST is 8, which is SQ_A2. Callers must rule out wrapping
// themselves.
constexpr Square operator+(Square s, Direction d) { return Square(int(s) + int(d)); }
constexpr Square operator-(Square s, Direction d) { return Square(int(s) - int(d)); }
inline Square& operator+=(Square& s, Direction d) { return s = s + d; }
inline Square& operator-=(Square& s, Direction d) { return s = s - d; }

constexpr Color operator~(Color c) { return Color(c ^ BLACK); }

// XOR with 56 inverts the rank bits and XOR with 7 the file bits: e2 (12) becomes e7 (52) or d2
// (11).
constexpr Square flip_rank(Square s) { return Square(s ^ SQ_A8); }
constexpr Square flip_file(Square s) { return Square(s ^ SQ_H1); }

constexpr Piece operator~(Piece pc) { return Piece(pc ^ 8); }

constexpr CastlingRights operator&(Color c, CastlingRights cr) {
  return CastlingRights((c == WHITE ? WHITE_CASTLING : BLACK_CASTLING) & cr);
}

// Counting plies from the root makes a quicker mate score higher, and a later defeat score better
// than an early one: mate_in(3) is 31997, mated_in(4) is -31996.
constexpr Value mate_in(int ply) { return VALUE_MATE - ply; }
constexpr Value mated_in(int ply) { return -VALUE_MATE + ply; }

constexpr Square make_square(File f, Rank r) { return Square((r << 3) + f); }
constexpr Piece make_piece(Color c, PieceType pt) { return Piece((c << 3) + pt); }
constexpr PieceType type_of(Piece pc) { return PieceType(pc & 7); }

inline Color color_of(Piece pc) {
  // NO_PIECE shifted right would pass for WHITE, so an empty square has to be excluded first.
  assert(pc != NO_PIECE);
  return Color(pc >> 3);
}

constexpr bool is_ok(Square s) { return s >= SQ_A1 && s <= SQ_H8; }
constexpr File file_of(Square s) { return File(s & 7); }
constexpr Rank rank_of(Square s) { return Rank(s >> 3); }
// For White the XOR operand is 0 and nothing changes; for Black it mirrors the ranks, so both
// sides can share tables and rules written from White's point of view.
constexpr Square relative_square(Color c, Square s) { return Square(s ^ (c * 56)); }
constexpr Rank relative_rank(Color c, Rank r) { return Rank(r ^ (c * 7)); }
constexpr Rank relative_rank(Color c, Square s) { return relative_rank(c, rank_of(s)); }
constexpr Direction pawn_push(Color c) { return c == WHITE ? NORTH : SOUTH; }

constexpr Square from_sq(Move m) { return Square((m >> 6) & 0x3F); }
constexpr Square to_sq(Move m) { return Square(m & 0x3F); }
constexpr int from_to(Move m) { return m & 0xFFF; }
constexpr MoveType type_of(Move m) { return MoveType(m & (3 << 14)); }
// Meaningful only when type_of(m) is PROMOTION: other moves built with the default pt have zero
// here and would read as KNIGHT.
constexpr PieceType promotion_type(Move m) { return PieceType(((m >> 12) & 3) + KNIGHT); }
constexpr Move make_move(Square from, Square to) { return Move((from << 6) + to); }
// The result is a NORMAL move; type and promotion bits are dropped.
constexpr Move reverse_move(Move m) { return make_move(to_sq(m), from_sq(m)); }

// The fields do not overlap, so adding them equals OR-ing them: a7 to a8 promoting to a queen is
// 16384 + 12288 + 3072 + 56 = 31800. pt must lie between KNIGHT and QUEEN, since a KING would
// spill into the type bits.
template<MoveType T>
constexpr Move make(Square from, Square to, PieceType pt = KNIGHT) {
  return Move(T + ((pt - KNIGHT) << 12) + (from << 6) + to);
}

constexpr bool is_ok(Move m) { return from_sq(m) != to_sq(m); }

// Hash of a small integer: the generator step of a 64-bit linear congruential generator.
constexpr Key make_key(uint64_t seed) {
  return seed * 6364136223846793005ULL + 1442695040888963407ULL;
}

} // namespace Zelkor

#endif // QUIVRA_TYPES_H

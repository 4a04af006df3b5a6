#include "bitboard.h"

#include <algorithm>

#include "misc.h"

namespace Zelkor {

uint8_t PopCnt16[1 << 16];
uint8_t SquareDistance[SQUARE_NB][SQUARE_NB];

Bitboard SquareBB[SQUARE_NB];
Bitboard LineBB[SQUARE_NB][SQUARE_NB];
Bitboard BetweenBB[SQUARE_NB][SQUARE_NB];
Bitboard PseudoAttacks[PIECE_TYPE_NB][SQUARE_NB];
Bitboard PawnAttacks[COLOR_NB][SQUARE_NB];

Magic RookMagics[SQUARE_NB];
Magic BishopMagics[SQUARE_NB];
Bitboard RookTable[0x19000];
Bitboard BishopTable[0x1480];

namespace {

// A step is safe when it stays on the board and does not wrap round the a/h edge.
Bitboard safe_destination(Square s, int step) {
  Square to = Square(s + step);
  return is_ok(to) && distance(s, to) <= 2 ? square_bb(to) : Bitboard(0);
}

} // namespace

Bitboard Bitboards::sliding_attack(PieceType pt, Square sq, Bitboard occupied) {
  Bitboard attacks = 0;
  const Direction RookDirections[4] = { NORTH, SOUTH, EAST, WEST };
  const Direction BishopDirections[4] = { NORTH_EAST, SOUTH_EAST, SOUTH_WEST, NORTH_WEST };

  for (Direction d : (pt == ROOK ? RookDirections : BishopDirections)) {
    Square s = sq;
    while (safe_destination(s, d) && !(occupied & s))
      attacks |= (s += d);
  }
  return attacks;
}

// The squares whose occupancy matters to a slider: its empty-board attacks
// without the board edges it cannot see past.
Bitboard Bitboards::relevant_occupancy(PieceType pt, Square s) {
  Bitboard edges = ((Rank1BB | Rank8BB) & ~rank_bb(s)) | ((FileABB | FileHBB) & ~file_bb(s));
  return sliding_attack(pt, s, 0) & ~edges;
}

namespace {

// The multipliers that a search seeded per rank (728, 10316, 55013, 32803,
// 12281, 15100, 16645, 255 for ranks 1 to 8) finds, drawing sparse random
// numbers until one maps every occupancy of the mask without a harmful
// collision. Kept as constants so that the start-up does not repeat the
// search; the tests re-run it and check these numbers against it.
constexpr Bitboard RookMultipliers[SQUARE_NB] = {
  0x0A80004000801220ULL, 0x8040004010002008ULL, 0x2080200010008008ULL, 0x1100100008210004ULL,
  0xC200209084020008ULL, 0x2100010004000208ULL, 0x0400081000822421ULL, 0x0200010422048844ULL,
  0x0800800080400024ULL, 0x0001402000401000ULL, 0x3000801000802001ULL, 0x4400800800100083ULL,
  0x0904802402480080ULL, 0x4040800400020080ULL, 0x0018808042000100ULL, 0x4040800080004100ULL,
  0x0040048001458024ULL, 0x00A0004000205000ULL, 0x3100808010002000ULL, 0x4825010010000820ULL,
  0x5004808008000401ULL, 0x2024818004000A00ULL, 0x0005808002000100ULL, 0x2100060004806104ULL,
  0x0080400880008421ULL, 0x4062220600410280ULL, 0x010A004A00108022ULL, 0x0000100080080080ULL,
  0x0021000500080010ULL, 0x0044000202001008ULL, 0x0000100400080102ULL, 0xC020128200040545ULL,
  0x0080002000400040ULL, 0x0000804000802004ULL, 0x0000120022004080ULL, 0x010A386103001001ULL,
  0x9010080080800400ULL, 0x8440020080800400ULL, 0x0004228824001001ULL, 0x000000490A000084ULL,
  0x0080002000504000ULL, 0x200020005000C000ULL, 0x0012088020420010ULL, 0x0010010080080800ULL,
  0x0085001008010004ULL, 0x0002000204008080ULL, 0x0040413002040008ULL, 0x0000304081020004ULL,
  0x0080204000800080ULL, 0x3008804000290100ULL, 0x1010100080200080ULL, 0x2008100208028080ULL,
  0x5000850800910100ULL, 0x8402019004680200ULL, 0x0120911028020400ULL, 0x0000008044010200ULL,
  0x0020850200244012ULL, 0x0020850200244012ULL, 0x0000102001040841ULL, 0x140900040A100021ULL,
  0x000200282410A102ULL, 0x000200282410A102ULL, 0x000200282410A102ULL, 0x4048240043802106ULL
};

constexpr Bitboard BishopMultipliers[SQUARE_NB] = {
  0x40106000A1160020ULL, 0x0020010250810120ULL, 0x2010010220280081ULL, 0x002806004050C040ULL,
  0x0002021018000000ULL, 0x2001112010000400ULL, 0x0881010120218080ULL, 0x1030820110010500ULL,
  0x0000120222042400ULL, 0x2000020404040044ULL, 0x8000480094208000ULL, 0x0003422A02000001ULL,
  0x000A220210100040ULL, 0x8004820202226000ULL, 0x0018234854100800ULL, 0x0100004042101040ULL,
  0x0004001004082820ULL, 0x0010000810010048ULL, 0x1014004208081300ULL, 0x2080818802044202ULL,
  0x0040880C00A00100ULL, 0x0080400200522010ULL, 0x0001000188180B04ULL, 0x0080249202020204ULL,
  0x1004400004100410ULL, 0x00013100A0022206ULL, 0x2148500001040080ULL, 0x4241080011004300ULL,
  0x4020848004002000ULL, 0x10101380D1004100ULL, 0x0008004422020284ULL, 0x01010A1041008080ULL,
  0x0808080400082121ULL, 0x0808080400082121ULL, 0x0091128200100C00ULL, 0x0202200802010104ULL,
  0x8C0A020200440085ULL, 0x01A0008080B10040ULL, 0x0889520080122800ULL, 0x100902022202010AULL,
  0x04081A0816002000ULL, 0x0000681208005000ULL, 0x8170840041008802ULL, 0x0A00004200810805ULL,
  0x0830404408210100ULL, 0x2602208106006102ULL, 0x1048300680802628ULL, 0x2602208106006102ULL,
  0x0602010120110040ULL, 0x0941010801043000ULL, 0x000040440A210428ULL, 0x0008240020880021ULL,
  0x0400002012048200ULL, 0x00AC102001210220ULL, 0x0220021002009900ULL, 0x84440C080A013080ULL,
  0x0001008044200440ULL, 0x0004C04410841000ULL, 0x2000500104011130ULL, 0x1A0C010011C20229ULL,
  0x0044800112202200ULL, 0x0434804908100424ULL, 0x0300404822C08200ULL, 0x48081010008A2A80ULL
};

// The squares a slider sees from each square along each of its four
// directions on an empty board. With them an attack set for the tables
// takes, per direction, the ray and at most one cut at its first blocker,
// instead of a walk square by square: the tables' 107648 slots are filled
// at start-up, where the walk was the larger part of the cost.
struct Rays {
  Direction directions[4];
  Bitboard ray[4][SQUARE_NB];

  explicit Rays(PieceType pt) : directions{} {
    const Direction RookDirections[4] = { NORTH, SOUTH, EAST, WEST };
    const Direction BishopDirections[4] = { NORTH_EAST, SOUTH_EAST, SOUTH_WEST, NORTH_WEST };
    for (int d = 0; d < 4; ++d) {
      directions[d] = (pt == ROOK ? RookDirections : BishopDirections)[d];
      for (Square s = SQ_A1; s <= SQ_H8; ++s) {
        ray[d][s] = 0;
        for (Square to = s; safe_destination(to, directions[d]); )
          ray[d][s] |= (to += directions[d]);
      }
    }
  }

  // The nearest blocker along a direction is its lowest square when the
  // direction points up the board, its highest otherwise.
  Bitboard attacks(Square s, Bitboard occupied) const {
    Bitboard result = 0;
    for (int d = 0; d < 4; ++d) {
      Bitboard seen = ray[d][s];
      if (Bitboard blockers = seen & occupied)
        seen ^= ray[d][directions[d] > 0 ? lsb(blockers) : msb(blockers)];
      result |= seen;
    }
    return result;
  }
};

void init_magics(PieceType pt, const Bitboard multipliers[], Bitboard table[], Magic magics[]) {
  const Rays rays(pt);
  for (Square s = SQ_A1; s <= SQ_H8; ++s) {
    Magic& m = magics[s];
    m.mask = Bitboards::relevant_occupancy(pt, s);
    m.shift = 64 - popcount(m.mask);
    m.magic = multipliers[s];
    m.attacks = s == SQ_A1 ? table : magics[s - 1].attacks + (size_t(1) << popcount(magics[s - 1].mask));

    // Carry-rippler enumeration of every subset of the mask. Subsets that
    // share a slot have the same attack set, so the last write is right.
    Bitboard b = 0;
    do {
      m.attacks[m.index(b)] = rays.attacks(s, b);
      b = (b - m.mask) & m.mask;
    } while (b);
  }
}

} // namespace

void Bitboards::init() {
  for (unsigned i = 0; i < (1 << 16); ++i)
    PopCnt16[i] = uint8_t(__builtin_popcount(i));

  for (Square s = SQ_A1; s <= SQ_H8; ++s)
    SquareBB[s] = (1ULL << s);

  for (Square s1 = SQ_A1; s1 <= SQ_H8; ++s1)
    for (Square s2 = SQ_A1; s2 <= SQ_H8; ++s2)
      SquareDistance[s1][s2] = uint8_t(std::max(distance<File>(s1, s2), distance<Rank>(s1, s2)));

  init_magics(ROOK, RookMultipliers, RookTable, RookMagics);
  init_magics(BISHOP, BishopMultipliers, BishopTable, BishopMagics);

  for (Square s1 = SQ_A1; s1 <= SQ_H8; ++s1) {
    PawnAttacks[WHITE][s1] = pawn_attacks_bb<WHITE>(square_bb(s1));
    PawnAttacks[BLACK][s1] = pawn_attacks_bb<BLACK>(square_bb(s1));

    for (int step : { -9, -8, -7, -1, 1, 7, 8, 9 })
      PseudoAttacks[KING][s1] |= safe_destination(s1, step);

    for (int step : { -17, -15, -10, -6, 6, 10, 15, 17 })
      PseudoAttacks[KNIGHT][s1] |= safe_destination(s1, step);

    PseudoAttacks[QUEEN][s1] = PseudoAttacks[BISHOP][s1] = attacks_bb<BISHOP>(s1, 0);
    PseudoAttacks[QUEEN][s1] |= PseudoAttacks[ROOK][s1] = attacks_bb<ROOK>(s1, 0);

    for (PieceType pt : { BISHOP, ROOK })
      for (Square s2 = SQ_A1; s2 <= SQ_H8; ++s2) {
        if (PseudoAttacks[pt][s1] & s2) {
          LineBB[s1][s2] = (attacks_bb(pt, s1, 0) & attacks_bb(pt, s2, 0)) | s1 | s2;
          BetweenBB[s1][s2] = attacks_bb(pt, s1, square_bb(s2)) & attacks_bb(pt, s2, square_bb(s1));
        }
        BetweenBB[s1][s2] |= s2;
      }
  }
}

} // namespace Zelkor

#include "evaluate.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "bitboard.h"
#include "material.h"
#include "network/evaluate_nnue.h"
#include "pawns.h"
#include "position.h"
#include "thread.h"

namespace Zelkor {

namespace Eval {

bool useNNUE = false;

} // namespace Eval

namespace Trace {

enum Tracing { NO_TRACE, TRACE };

// Terms 1-6 are the piece types; 0 and 7 are unused.
enum Term {
  MATERIAL = 8, IMBALANCE, MOBILITY, THREAT, PASSED, SPACE, WINNABLE, TOTAL, TERM_NB
};

Score scores[TERM_NB][COLOR_NB];

double to_pawns(Value v) { return double(v) / PawnValueEg; }

void add(int idx, Color c, Score s) {
  scores[idx][c] = s;
}

void add(int idx, Score w, Score b = SCORE_ZERO) {
  scores[idx][WHITE] = w;
  scores[idx][BLACK] = b;
}

std::ostream& operator<<(std::ostream& os, Score s) {
  os << std::setw(5) << to_pawns(mg_value(s)) << " "
     << std::setw(5) << to_pawns(eg_value(s));
  return os;
}

// The terms that are not split by colour print dashes in both colour columns.
std::ostream& operator<<(std::ostream& os, Term t) {
  if (t == MATERIAL || t == IMBALANCE || t == WINNABLE || t == TOTAL)
    os << " ----  ----" << " | " << " ----  ----";
  else
    os << scores[t][WHITE] << " | " << scores[t][BLACK];

  os << " | " << scores[t][WHITE] - scores[t][BLACK] << "\n";
  return os;
}

} // namespace Trace

using namespace Trace;

namespace {

constexpr Value LazyMarginFirst  = Value(1565);
constexpr Value LazyMarginSecond = Value(1102);
constexpr Value SpaceMaterialLimit = Value(11551);

// Weight of a piece attacking the zone around the enemy king
constexpr int KingAttackerWeight[PIECE_TYPE_NB] = { 0, 0, 81, 52, 44, 10 };

// King danger of a safe check by each piece type: [one square, more than one]
constexpr int SafeCheck[][2] = {
  {}, {}, { 803, 1292 }, { 639, 974 }, { 1087, 1878 }, { 759, 1132 }
};

#define S(mg, eg) make_score(mg, eg)

// By the number of squares a piece attacks in its mobility zone
constexpr Score MobilityBonus[][32] = {
  { S(-62,-79), S(-53,-57), S(-12,-31), S( -3,-17), S(  3,  7), S( 12, 13), // Knight
    S( 21, 16), S( 28, 21), S( 37, 26) },
  { S(-47,-59), S(-20,-25), S( 14, -8), S( 29, 12), S( 39, 21), S( 53, 40), // Bishop
    S( 53, 56), S( 60, 58), S( 62, 65), S( 69, 72), S( 78, 78), S( 83, 87),
    S( 91, 88), S( 96, 98) },
  { S(-60,-82), S(-24,-15), S(  0, 17) ,S(  3, 43), S(  4, 72), S( 14,100), // Rook
    S( 20,102), S( 30,122), S( 41,133), S(41 ,139), S( 41,153), S( 45,160),
    S( 57,165), S( 58,170), S( 67,175) },
  { S(-29,-49), S(-16,-29), S( -8, -8), S( -8, 17), S( 18, 39), S( 25, 54), // Queen
    S( 23, 59), S( 37, 73), S( 41, 76), S( 54, 95), S( 65, 95) ,S( 68,101),
    S( 69,124), S( 70,128), S( 70,132), S( 70,133) ,S( 71,136), S( 72,140),
    S( 74,147), S( 76,149), S( 90,153), S(104,169), S(105,171), S(106,171),
    S(112,178), S(114,185), S(114,187), S(119,221) }
};

// By the edge distance of the bishop's file, times the own pawns on its colour
constexpr Score BishopPawns[int(FILE_NB) / 2] = {
  S(3, 8), S(3, 9), S(2, 8), S(3, 8)
};

// [0: only enemy pawns on the file, 1: no pawns at all]
constexpr Score RookOnOpenFile[] = { S(19, 6), S(47, 26) };

// By the relative rank of a passed pawn
constexpr Score PassedRank[RANK_NB] = {
  S(0, 0), S(7, 27), S(16, 32), S(17, 40), S(64, 71), S(170, 174), S(278, 262), S(0, 0)
};

// By the type of the attacked piece
constexpr Score ThreatByMinor[PIECE_TYPE_NB] = {
  S(0, 0), S(5, 32), S(55, 41), S(77, 56), S(89, 119), S(79, 162), S(0, 0)
};

constexpr Score ThreatByRook[PIECE_TYPE_NB] = {
  S(0, 0), S(3, 44), S(37, 68), S(42, 60), S(0, 39), S(58, 43), S(0, 0)
};

constexpr Score KnightOnOutpost     = S( 57, 38);
constexpr Score BishopOnOutpost     = S( 31, 24);
constexpr Score OutpostInReach      = S( 31, 22);
constexpr Score FreeOutpost         = S(  1, 10);
constexpr Score MinorShieldedByPawn = S( 18,  3);
constexpr Score KnightKingDistance  = S(  8,  9);
constexpr Score BishopKingDistance  = S(  6,  9);
constexpr Score BishopNearKingZone  = S( 24,  0);
constexpr Score BishopSeesPawns     = S(  4,  5);
constexpr Score BishopLongDiagonal  = S( 45,  0);
constexpr Score RookNearKingZone    = S( 16,  0);
constexpr Score RookOnBlockedFile   = S( 10,  5);
constexpr Score RookTrappedByKing   = S( 55, 13);
constexpr Score WeakQueen           = S( 56, 15);
constexpr Score EmptyFlank          = S( 17, 95);
constexpr Score FlankAttackCount    = S(  8,  0);
constexpr Score PassedFilePenalty   = S( 11,  8);
constexpr Score Hanging             = S( 69, 36);
constexpr Score ThreatByKing        = S( 24, 89);
constexpr Score ThreatBySafePawn    = S(173, 94);
constexpr Score ThreatByPawnPush    = S( 48, 39);
constexpr Score SliderAttacksQueen  = S( 60, 18);
constexpr Score KnightAttacksQueen  = S( 16, 11);
constexpr Score RestrictedMobility  = S(  7,  7);
constexpr Score WeakQueenDefence    = S( 14,  0);

// Chess960 corner bishop shut in by its own pawn
constexpr Score TrappedCornerBishop        = S(150, 150);
constexpr Score TrappedCornerBishopBlocked = S(200, 200);

#undef S

// One evaluation of one position. The tracing instantiation records every
// term in Trace::scores; the other does no recording at all.
template<Tracing T>
class Evaluation {
public:
  Evaluation() = delete;
  explicit Evaluation(const Position& p) : pos(p) {}
  Evaluation& operator=(const Evaluation&) = delete;
  Value value();

private:
  template<Color Us> void initialize();
  template<Color Us, PieceType Pt> Score pieces();
  template<Color Us> Score king() const;
  template<Color Us> Score threats() const;
  template<Color Us> Score passed() const;
  template<Color Us> Score space() const;
  Value winnable(Score score) const;

  const Position& pos;
  Material::Entry* materialEntry;
  Pawns::Entry* pawnEntry;
  Bitboard mobilityZone[COLOR_NB];
  Score mobility[COLOR_NB] = { SCORE_ZERO, SCORE_ZERO };

  // Squares attacked by each colour and piece type; [ALL_PIECES] is their
  // union, including the king and the pawns.
  Bitboard attackedBy[COLOR_NB][PIECE_TYPE_NB];

  // Squares attacked by at least two pieces of the colour
  Bitboard attackedTwice[COLOR_NB];

  // The king square shifted off the edge with its neighbours, minus the
  // squares doubly defended by own pawns
  Bitboard kingZone[COLOR_NB];

  // Pieces of the colour attacking the enemy king zone (plus enemy zone
  // squares its pawns attack), with their summed weights, and the attacks
  // on squares next to the enemy king
  int kingAttackerTally[COLOR_NB];
  int kingAttackerWeightSum[COLOR_NB];
  int kingZoneHits[COLOR_NB];
};

// Attack maps of the king and the pawns, king zone and mobility zone
template<Tracing T> template<Color Us>
void Evaluation<T>::initialize() {
  constexpr Color     Them = ~Us;
  constexpr Direction Up   = pawn_push(Us);
  constexpr Direction Down = -Up;
  constexpr Bitboard LowRanks = (Us == WHITE ? Rank2BB | Rank3BB : Rank7BB | Rank6BB);

  const Square ksq = pos.square<KING>(Us);

  Bitboard pawnDouble = pawn_double_attacks_bb<Us>(pos.pieces(Us, PAWN));

  // Pawns that cannot move yet, or still block the own pieces
  Bitboard lowOrBlocked = pos.pieces(Us, PAWN) & (shift<Down>(pos.pieces()) | LowRanks);

  mobilityZone[Us] = ~(lowOrBlocked | pos.pieces(Us, KING, QUEEN) | pos.blockers_for_king(Us) | pawnEntry->pawn_attacks(Them));

  attackedBy[Us][KING] = attacks_bb<KING>(ksq);
  attackedBy[Us][PAWN] = pawnEntry->pawn_attacks(Us);
  attackedBy[Us][ALL_PIECES] = attackedBy[Us][KING] | attackedBy[Us][PAWN];
  attackedTwice[Us] = pawnDouble | (attackedBy[Us][KING] & attackedBy[Us][PAWN]);

  Square s = make_square(std::clamp(file_of(ksq), FILE_B, FILE_G),
                         std::clamp(rank_of(ksq), RANK_2, RANK_7));
  kingZone[Us] = attacks_bb<KING>(s) | s;

  kingAttackerTally[Them] = popcount(kingZone[Us] & pawnEntry->pawn_attacks(Them));
  kingZoneHits[Them] = kingAttackerWeightSum[Them] = 0;

  kingZone[Us] &= ~pawnDouble;
}

// Mobility and placement of the pieces of one type; also extends the attack maps
template<Tracing T> template<Color Us, PieceType Pt>
Score Evaluation<T>::pieces() {
  constexpr Color     Them = ~Us;
  constexpr Direction Down = -pawn_push(Us);
  constexpr Bitboard OutpostRanks = (Us == WHITE ? Rank4BB | Rank5BB | Rank6BB
                                                 : Rank5BB | Rank4BB | Rank3BB);
  const Square ksq = pos.square<KING>(Us);
  Bitboard b1 = pos.pieces(Us, Pt);
  Bitboard b, bb;
  Score score = SCORE_ZERO;

  attackedBy[Us][Pt] = 0;

  while (b1) {
    Square s = pop_lsb(&b1);

    // Sliders see through the pieces that move along with them: queens for
    // bishops, queens and own rooks for rooks
    b = Pt == BISHOP ? attacks_bb<BISHOP>(s, pos.pieces() ^ pos.pieces(QUEEN))
      : Pt ==   ROOK ? attacks_bb<  ROOK>(s, pos.pieces() ^ pos.pieces(QUEEN) ^ pos.pieces(Us, ROOK))
                     : attacks_bb<Pt>(s, pos.pieces());

    if (pos.blockers_for_king(Us) & s)
      b &= line_bb(ksq, s);

    attackedTwice[Us] |= attackedBy[Us][ALL_PIECES] & b;
    attackedBy[Us][Pt] |= b;
    attackedBy[Us][ALL_PIECES] |= b;

    if (b & kingZone[Them]) {
      kingAttackerTally[Us]++;
      kingAttackerWeightSum[Us] += KingAttackerWeight[Pt];
      kingZoneHits[Us] += popcount(b & attackedBy[Them][KING]);
    }
    else if (Pt == ROOK && (file_bb(s) & kingZone[Them]))
      score += RookNearKingZone;

    else if (Pt == BISHOP && (attacks_bb<BISHOP>(s, pos.pieces(PAWN)) & kingZone[Them]))
      score += BishopNearKingZone;

    int mob = popcount(b & mobilityZone[Us]);
    mobility[Us] += MobilityBonus[Pt - 2][mob];

    if (Pt == BISHOP || Pt == KNIGHT) {
      // Squares an enemy pawn can never attack, supported or shielded by a pawn
      bb =   OutpostRanks
          & (attackedBy[Us][PAWN] | shift<Down>(pos.pieces(PAWN)))
          & ~pawnEntry->pawn_attacks_span(Them);
      Bitboard targets = pos.pieces(Them) & ~pos.pieces(PAWN);
      Bitboard half = (s & QueenSide) ? QueenSide : KingSide;

      if (   Pt == KNIGHT
          && (bb & s & ~CenterFiles)
          && !(b & targets)
          && !more_than_one(targets & half))
        score += FreeOutpost * popcount(pos.pieces(PAWN) & half);

      else if (bb & s)
        score += (Pt == KNIGHT) ? KnightOnOutpost : BishopOnOutpost;

      else if (Pt == KNIGHT && (bb & b & ~pos.pieces(Us)))
        score += OutpostInReach;

      if (shift<Down>(pos.pieces(PAWN)) & s)
        score += MinorShieldedByPawn;

      score -= (Pt == KNIGHT ? KnightKingDistance : BishopKingDistance) * distance(ksq, s);

      if (Pt == BISHOP) {
        Bitboard blocked = pos.pieces(Us, PAWN) & shift<Down>(pos.pieces());
        Bitboard sameColour = (DarkSquares & s) ? DarkSquares : ~DarkSquares;

        score -=  BishopPawns[edge_distance(file_of(s))]
                * popcount(pos.pieces(Us, PAWN) & sameColour)
                * (!(attackedBy[Us][PAWN] & s) + popcount(blocked & CenterFiles));

        score -= BishopSeesPawns * popcount(attacks_bb<BISHOP>(s) & pos.pieces(Them, PAWN));

        if (more_than_one(attacks_bb<BISHOP>(s, pos.pieces(PAWN)) & Center))
          score += BishopLongDiagonal;

        if (   pos.is_chess960()
            && (s == relative_square(Us, SQ_A1) || s == relative_square(Us, SQ_H1))) {
          Direction d = pawn_push(Us) + (file_of(s) == FILE_A ? EAST : WEST);
          if (pos.piece_on(s + d) == make_piece(Us, PAWN))
            score -= !pos.empty(s + d + pawn_push(Us)) ? TrappedCornerBishopBlocked
                                                       : TrappedCornerBishop;
        }
      }
    }

    if (Pt == ROOK) {
      if (!(pos.pieces(Us, PAWN) & file_bb(s)))
        score += RookOnOpenFile[!(pos.pieces(Them, PAWN) & file_bb(s))];

      else {
        if (pos.pieces(Us, PAWN) & shift<Down>(pos.pieces()) & file_bb(s))
          score -= RookOnBlockedFile;

        // A rook shut in on the king's side of the board
        if (mob <= 3) {
          File kf = file_of(ksq);
          if ((kf < FILE_E) == (file_of(s) < kf))
            score -= RookTrappedByKing * (1 + !pos.castling_rights(Us));
        }
      }
    }

    if (Pt == QUEEN) {
      // A discovered attack on the queen is possible
      Bitboard queenPinners;
      if (pos.slider_blockers(pos.pieces(Them, ROOK, BISHOP), s, queenPinners))
        score -= WeakQueen;
    }
  }

  if constexpr (T == TRACE)
    Trace::add(Pt, Us, score);

  return score;
}

// King safety: shelter, checks, attacks on the king zone and the flank
template<Tracing T> template<Color Us>
Score Evaluation<T>::king() const {
  constexpr Color    Them = ~Us;
  constexpr Bitboard Camp = (Us == WHITE ? AllSquares ^ Rank6BB ^ Rank7BB ^ Rank8BB
                                         : AllSquares ^ Rank1BB ^ Rank2BB ^ Rank3BB);

  Bitboard weak, b1, b2, b3, safe, unsafeChecks = 0;
  Bitboard rookChecks, queenChecks, bishopChecks, knightChecks;
  int kingDanger = 0;
  const Square ksq = pos.square<KING>(Us);

  Score score = pawnEntry->king_safety<Us>(pos);

  // Attacked squares defended at most once, and only by our king or queen
  weak =  attackedBy[Them][ALL_PIECES]
        & ~attackedTwice[Us]
        & (~attackedBy[Us][ALL_PIECES] | attackedBy[Us][KING] | attackedBy[Us][QUEEN]);

  // Squares the enemy can check from without losing the piece
  safe  = ~pos.pieces(Them);
  safe &= ~attackedBy[Us][ALL_PIECES] | (weak & attackedTwice[Them]);

  b1 = attacks_bb<ROOK  >(ksq, pos.pieces() ^ pos.pieces(Us, QUEEN));
  b2 = attacks_bb<BISHOP>(ksq, pos.pieces() ^ pos.pieces(Us, QUEEN));

  rookChecks = b1 & attackedBy[Them][ROOK] & safe;
  if (rookChecks)
    kingDanger += SafeCheck[ROOK][more_than_one(rookChecks)];
  else
    unsafeChecks |= b1 & attackedBy[Them][ROOK];

  // Queen checks that a rook check already covers, or that our queen
  // guards, do not count
  queenChecks =  (b1 | b2) & attackedBy[Them][QUEEN] & safe
               & ~(attackedBy[Us][QUEEN] | rookChecks);
  if (queenChecks)
    kingDanger += SafeCheck[QUEEN][more_than_one(queenChecks)];

  bishopChecks =  b2 & attackedBy[Them][BISHOP] & safe
                & ~queenChecks;
  if (bishopChecks)
    kingDanger += SafeCheck[BISHOP][more_than_one(bishopChecks)];
  else
    unsafeChecks |= b2 & attackedBy[Them][BISHOP];

  knightChecks = attacks_bb<KNIGHT>(ksq) & attackedBy[Them][KNIGHT];
  if (knightChecks & safe)
    kingDanger += SafeCheck[KNIGHT][more_than_one(knightChecks & safe)];
  else
    unsafeChecks |= knightChecks;

  // Enemy attacks on the king's flank in our camp, twice-attacked squares
  // counting double
  b1 = attackedBy[Them][ALL_PIECES] & KingFlank[file_of(ksq)] & Camp;
  b2 = b1 & attackedTwice[Them];
  b3 = attackedBy[Us][ALL_PIECES] & KingFlank[file_of(ksq)] & Camp;

  int kingFlankAttack  = popcount(b1) + popcount(b2);
  int kingFlankDefense = popcount(b3);

  kingDanger +=        kingAttackerTally[Them] * kingAttackerWeightSum[Them]
               + 183 * popcount(kingZone[Us] & weak)
               + 148 * popcount(unsafeChecks)
               +  98 * popcount(pos.blockers_for_king(Us))
               +  69 * kingZoneHits[Them]
               +   3 * kingFlankAttack * kingFlankAttack / 8
               +       mg_value(mobility[Them] - mobility[Us])
               - 873 * !pos.count<QUEEN>(Them)
               - 100 * bool(attackedBy[Us][KNIGHT] & attackedBy[Us][KING])
               -   6 * mg_value(score) / 8
               -   4 * kingFlankDefense
               +  37;

  // Quadratic in the middlegame, linear in the endgame
  if (kingDanger > 100)
    score -= make_score(kingDanger * kingDanger / 4096, kingDanger / 16);

  if (!(pos.pieces(PAWN) & KingFlank[file_of(ksq)]))
    score -= EmptyFlank;

  score -= FlankAttackCount * kingFlankAttack;

  if constexpr (T == TRACE)
    Trace::add(KING, Us, score);

  return score;
}

// Attacks on enemy pieces
template<Tracing T> template<Color Us>
Score Evaluation<T>::threats() const {
  constexpr Color     Them     = ~Us;
  constexpr Direction Up       = pawn_push(Us);
  constexpr Bitboard  TRank3BB = (Us == WHITE ? Rank3BB : Rank6BB);

  Bitboard b, weak, defended, nonPawnEnemies, strong, safe;
  Score score = SCORE_ZERO;

  nonPawnEnemies = pos.pieces(Them) & ~pos.pieces(PAWN);

  // Defended by an enemy pawn, or by two enemy pieces and not by two of ours
  strong = attackedBy[Them][PAWN] | (attackedTwice[Them] & ~attackedTwice[Us]);

  defended = nonPawnEnemies & strong;

  weak = pos.pieces(Them) & ~strong & attackedBy[Us][ALL_PIECES];

  if (defended | weak) {
    b = (defended | weak) & (attackedBy[Us][KNIGHT] | attackedBy[Us][BISHOP]);
    while (b)
      score += ThreatByMinor[type_of(pos.piece_on(pop_lsb(&b)))];

    b = weak & attackedBy[Us][ROOK];
    while (b)
      score += ThreatByRook[type_of(pos.piece_on(pop_lsb(&b)))];

    if (weak & attackedBy[Us][KING])
      score += ThreatByKing;

    b =  ~attackedBy[Them][ALL_PIECES]
       | (nonPawnEnemies & attackedTwice[Us]);
    score += Hanging * popcount(weak & b);

    score += WeakQueenDefence * popcount(weak & attackedBy[Them][QUEEN]);
  }

  // Squares both sides attack where the enemy is not strong
  b =   attackedBy[Them][ALL_PIECES]
     & ~strong
     &  attackedBy[Us][ALL_PIECES];
  score += RestrictedMobility * popcount(b);

  safe = ~attackedBy[Them][ALL_PIECES] | attackedBy[Us][ALL_PIECES];
  b = pos.pieces(Us, PAWN) & safe;
  b = pawn_attacks_bb<Us>(b) & nonPawnEnemies;
  score += ThreatBySafePawn * popcount(b);

  // Pawn pushes, double pushes from the third rank included, that would
  // attack a piece from a safe square
  b  = shift<Up>(pos.pieces(Us, PAWN)) & ~pos.pieces();
  b |= shift<Up>(b & TRank3BB) & ~pos.pieces();
  b &= ~attackedBy[Them][PAWN] & safe;
  b = pawn_attacks_bb<Us>(b) & nonPawnEnemies;
  score += ThreatByPawnPush * popcount(b);

  // Safe squares from which a knight or slider could attack the lone enemy
  // queen next move; twice as good without a queen of our own
  if (pos.count<QUEEN>(Them) == 1) {
    int m = 1 + (pos.count<QUEEN>() == 1);
    Square s = pos.square<QUEEN>(Them);
    safe = mobilityZone[Us] & ~pos.pieces(Us, PAWN) & ~strong;

    b = attackedBy[Us][KNIGHT] & attacks_bb<KNIGHT>(s);
    score += KnightAttacksQueen * popcount(b & safe) * m;

    b =  (attackedBy[Us][BISHOP] & attacks_bb<BISHOP>(s, pos.pieces()))
       | (attackedBy[Us][ROOK  ] & attacks_bb<ROOK  >(s, pos.pieces()));
    score += SliderAttacksQueen * popcount(b & safe & attackedTwice[Us]) * m;
  }

  if constexpr (T == TRACE)
    Trace::add(THREAT, Us, score);

  return score;
}

// Passed pawns: rank, king proximity of the square in front, and how freely
// the pawn can advance
template<Tracing T> template<Color Us>
Score Evaluation<T>::passed() const {
  constexpr Color     Them = ~Us;
  constexpr Direction Up   = pawn_push(Us);
  constexpr Direction Down = -Up;

  auto king_proximity = [&](Color c, Square s) {
    return std::min(distance(pos.square<KING>(c), s), 5);
  };

  Bitboard b, bb, squaresToQueen, unsafeSquares, blockedPassers, helpers;
  Score score = SCORE_ZERO;

  b = pawnEntry->passed_pawns(Us);

  // A passer blocked by a pawn stays only if a neighbour can advance beside it
  blockedPassers = b & shift<Down>(pos.pieces(Them, PAWN));
  if (blockedPassers) {
    helpers =  shift<Up>(pos.pieces(Us, PAWN))
             & ~pos.pieces(Them)
             & (~attackedTwice[Them] | attackedBy[Us][ALL_PIECES]);

    b &= ~blockedPassers
        | shift<WEST>(helpers)
        | shift<EAST>(helpers);
  }

  while (b) {
    Square s = pop_lsb(&b);
    int r = relative_rank(Us, s);

    Score bonus = PassedRank[r];

    if (r > RANK_3) {
      int w = 5 * r - 13;
      Square blockSq = s + Up;

      bonus += make_score(0, (  king_proximity(Them, blockSq) * 19 / 4
                              - king_proximity(Us,   blockSq) *  2) * w);

      if (r != RANK_7)
        bonus -= make_score(0, king_proximity(Us, blockSq + Up) * w);

      if (pos.empty(blockSq)) {
        squaresToQueen = forward_file_bb(Us, s);
        unsafeSquares = passed_pawn_span(Us, s);

        bb = forward_file_bb(Them, s) & pos.pieces(ROOK, QUEEN);

        // A major piece behind the pawn defends or attacks its whole path
        if (!(pos.pieces(Them) & bb))
          unsafeSquares &= attackedBy[Them][ALL_PIECES] | pos.pieces(Them);

        int k = !unsafeSquares                            ? 36 :
                !(unsafeSquares & ~attackedBy[Us][PAWN])  ? 30 :
                !(unsafeSquares & squaresToQueen)         ? 17 :
                !(unsafeSquares & blockSq)                ?  7 :
                                                             0 ;

        if ((pos.pieces(Us) & bb) || (attackedBy[Us][ALL_PIECES] & blockSq))
          k += 5;

        bonus += make_score(k * w, k * w);
      }
    }

    score += bonus - PassedFilePenalty * edge_distance(file_of(s));
  }

  if constexpr (T == TRACE)
    Trace::add(PASSED, Us, score);

  return score;
}

// Safe squares behind the own pawns in the centre, worth more with more
// pieces on the board and a more closed position
template<Tracing T> template<Color Us>
Score Evaluation<T>::space() const {
  if (pos.non_pawn_material() < SpaceMaterialLimit)
    return SCORE_ZERO;

  constexpr Color Them     = ~Us;
  constexpr Direction Down = -pawn_push(Us);
  constexpr Bitboard SpaceMask =
    Us == WHITE ? CenterFiles & (Rank2BB | Rank3BB | Rank4BB)
                : CenterFiles & (Rank7BB | Rank6BB | Rank5BB);

  Bitboard safe =   SpaceMask
                 & ~pos.pieces(Us, PAWN)
                 & ~attackedBy[Them][PAWN];

  Bitboard behind = pos.pieces(Us, PAWN);
  behind |= shift<Down>(behind);
  behind |= shift<Down + Down>(behind);

  int bonus = popcount(safe) + popcount(behind & safe & ~attackedBy[Them][ALL_PIECES]);
  int weight = pos.count<ALL_PIECES>(Us) - 3 + std::min(pawnEntry->blocked_count(), 9);
  Score score = make_score(bonus * weight * weight / 16, 0);

  if constexpr (T == TRACE)
    Trace::add(SPACE, Us, score);

  return score;
}

// Winning chances: shrink each half towards a draw by the complexity of the
// position (never past zero), scale the endgame half, blend by game phase.
template<Tracing T>
Value Evaluation<T>::winnable(Score score) const {
  const Square wk = pos.square<KING>(WHITE), bk = pos.square<KING>(BLACK);

  int outflanking =  distance<File>(wk, bk)
                   + int(rank_of(wk) - rank_of(bk));

  bool pawnsOnBothFlanks =   (pos.pieces(PAWN) & QueenSide)
                          && (pos.pieces(PAWN) & KingSide);

  bool almostUnwinnable =   outflanking < 0
                         && !pawnsOnBothFlanks;

  bool infiltration =   rank_of(wk) > RANK_4
                     || rank_of(bk) < RANK_5;

  int complexity =   9 * pawnEntry->passed_count()
                  + 12 * pos.count<PAWN>()
                  +  9 * outflanking
                  + 21 * pawnsOnBothFlanks
                  + 24 * infiltration
                  + 51 * !pos.non_pawn_material()
                  - 43 * almostUnwinnable
                  - 110;

  int mg = mg_value(score);
  int eg = eg_value(score);

  int u = ((mg > 0) - (mg < 0)) * std::clamp(complexity + 50, -std::abs(mg), 0);
  int v = ((eg > 0) - (eg < 0)) * std::max(complexity, -std::abs(eg));

  mg += u;
  eg += v;

  Color strongSide = eg > VALUE_DRAW ? WHITE : BLACK;
  int sf = materialEntry->scale_factor(pos, strongSide);

  if (sf == SCALE_FACTOR_NORMAL) {
    if (pos.opposite_bishops()) {
      // Pure opposite-coloured bishops are very drawish; with other pieces
      // the attacker's material still counts
      if (   pos.non_pawn_material(WHITE) == BishopValueMg
          && pos.non_pawn_material(BLACK) == BishopValueMg)
        sf = 18 + 4 * popcount(pawnEntry->passed_pawns(strongSide));
      else
        sf = 22 + 3 * pos.count<ALL_PIECES>(strongSide);
    }
    else if (   pos.non_pawn_material(WHITE) == RookValueMg
             && pos.non_pawn_material(BLACK) == RookValueMg
             && pos.count<PAWN>(strongSide) - pos.count<PAWN>(~strongSide) <= 1
             && bool(KingSide & pos.pieces(strongSide, PAWN)) != bool(QueenSide & pos.pieces(strongSide, PAWN))
             && (attacks_bb<KING>(pos.square<KING>(~strongSide)) & pos.pieces(~strongSide, PAWN)))
      sf = 36;
    else if (pos.count<QUEEN>() == 1)
      sf = 37 + 3 * (pos.count<QUEEN>(WHITE) == 1 ? pos.count<BISHOP>(BLACK) + pos.count<KNIGHT>(BLACK)
                                                  : pos.count<BISHOP>(WHITE) + pos.count<KNIGHT>(WHITE));
    else
      sf = std::min(sf, 36 + 7 * pos.count<PAWN>(strongSide)) - 4 * !pawnsOnBothFlanks;

    sf -= 4 * !pawnsOnBothFlanks;
  }

  int gamePhase = materialEntry->game_phase();
  int value = (  mg * gamePhase
               + eg * sf * (PHASE_MIDGAME - gamePhase) / SCALE_FACTOR_NORMAL) / PHASE_MIDGAME;

  if constexpr (T == TRACE) {
    Trace::add(WINNABLE, make_score(u, eg * sf / SCALE_FACTOR_NORMAL - eg_value(score)));
    Trace::add(TOTAL, make_score(mg, eg * sf / SCALE_FACTOR_NORMAL));
  }

  return Value(value);
}

// The classical evaluation from the side to move's point of view
template<Tracing T>
Value Evaluation<T>::value() {
  materialEntry = Material::probe(pos);

  // A specialised endgame function answers alone and unrounded
  if (materialEntry->specialized_eval_exists())
    return materialEntry->evaluate(pos);

  Score score = pos.psq_score() + materialEntry->imbalance() + pos.this_thread()->contempt;

  pawnEntry = Pawns::probe(pos);
  score += pawnEntry->pawn_score(WHITE) - pawnEntry->pawn_score(BLACK);

  // Far from equality, the remaining terms cannot change the verdict much
  auto lazy_skip = [&](Value margin) {
    return std::abs(mg_value(score) + eg_value(score)) / 2 > margin + pos.non_pawn_material() / 64;
  };

  Value v;

  if (!lazy_skip(LazyMarginFirst)) {
    initialize<WHITE>();
    initialize<BLACK>();

    // The order matters: each call extends the attack maps the next one reads
    score += pieces<WHITE, KNIGHT>();
    score -= pieces<BLACK, KNIGHT>();
    score += pieces<WHITE, BISHOP>();
    score -= pieces<BLACK, BISHOP>();
    score += pieces<WHITE, ROOK  >();
    score -= pieces<BLACK, ROOK  >();
    score += pieces<WHITE, QUEEN >();
    score -= pieces<BLACK, QUEEN >();

    score += mobility[WHITE] - mobility[BLACK];

    score += king<WHITE>();
    score -= king<BLACK>();
    score += passed<WHITE>();
    score -= passed<BLACK>();

    if (!lazy_skip(LazyMarginSecond)) {
      score += threats<WHITE>();
      score -= threats<BLACK>();
      score += space<WHITE>();
      score -= space<BLACK>();
    }
  }

  v = winnable(score);

  if constexpr (T == TRACE) {
    Trace::add(MATERIAL, pos.psq_score());
    Trace::add(IMBALANCE, materialEntry->imbalance());
    Trace::add(PAWN, pawnEntry->pawn_score(WHITE), pawnEntry->pawn_score(BLACK));
    Trace::add(MOBILITY, mobility[WHITE], mobility[BLACK]);
  }

  // Coarse steps make the search's evaluation more stable
  v = (v / 16) * 16;

  return pos.side_to_move() == WHITE ? v : -v;
}

} // namespace

Value Eval::classical(const Position& pos, bool tracing) {
  return tracing ? Evaluation<TRACE>(pos).value() : Evaluation<NO_TRACE>(pos).value();
}

namespace {

// The network misjudges a Chess960 bishop in a corner shut in by its own
// pawn; the correction is from White's point of view.
int chess960_bishop_correction(const Position& pos) {
  constexpr Bitboard Corners = (1ULL << SQ_A1) | (1ULL << SQ_H1) | (1ULL << SQ_A8) | (1ULL << SQ_H8);
  if (!(pos.pieces(BISHOP) & Corners))
    return 0;

  struct Pattern { Piece bishop; Square corner; Piece pawn; Square pawnSq, front; int sign; };
  constexpr Pattern Patterns[] = {
    { W_BISHOP, SQ_A1, W_PAWN, SQ_B2, SQ_B3, -1 },
    { W_BISHOP, SQ_H1, W_PAWN, SQ_G2, SQ_G3, -1 },
    { B_BISHOP, SQ_A8, B_PAWN, SQ_B7, SQ_B6, +1 },
    { B_BISHOP, SQ_H8, B_PAWN, SQ_G7, SQ_G6, +1 },
  };

  int correction = 0;
  for (const Pattern& t : Patterns)
    if (pos.piece_on(t.corner) == t.bishop && pos.piece_on(t.pawnSq) == t.pawn)
      correction += t.sign * (pos.empty(t.front) ? 150 : 200);
  return correction;
}

} // namespace

// The network judges positions whose piece-square balance is not lopsided
// (the bound widens as the fifty-move counter grows); the classical
// evaluation the rest. The damping brings the value towards a draw as the
// fifty-move counter runs down, and the clamp keeps it out of the
// tablebase range.
bool Eval::insufficient_material(const Position& pos) {
  if (pos.pieces(PAWN, ROOK) | pos.pieces(QUEEN))
    return false;
  const Bitboard minors = pos.pieces(KNIGHT, BISHOP);
  if (!more_than_one(minors))
    return true;
  const Bitboard bishops = pos.pieces(BISHOP);
  return bishops == minors && (!(bishops & DarkSquares) || !(bishops & ~DarkSquares));
}

Value Eval::evaluate(const Position& pos) {
  // Neither evaluation knows a dead position for what it is: a lone minor
  // piece would otherwise score as a win it can never turn into one.
  if (insufficient_material(pos))
    return VALUE_DRAW;

  int64_t v;
  const int npm = pos.non_pawn_material();
  const bool useNetwork =
       Eval::useNNUE
    && 16 * std::abs(eg_value(pos.psq_score())) <= (pos.halfmove_clock() + 16) * (npm / 64 + 800);

  if (useNetwork) {
    int scale = NNUE::material_scale(pos.count<PAWN>(), npm);
    v = int64_t(scale) * int64_t(NNUE::evaluate(pos, true)) / 1024;

    if (pos.is_chess960()) {
      int correction = chess960_bishop_correction(pos);
      v += pos.side_to_move() == WHITE ? correction : -correction;
    }
  }
  else
    v = Evaluation<NO_TRACE>(pos).value();

  // A counter past 100 would flip the sign; it damps to a draw instead
  v = v * std::max(100 - pos.halfmove_clock(), 0) / 100;

  return Value(std::clamp<int64_t>(v, VALUE_TB_LOSS_IN_MAX_PLY + 1, VALUE_TB_WIN_IN_MAX_PLY - 1));
}

// The term table of the classical evaluation, White's point of view, for
// the eval command. Leaves the thread's contempt at zero.
std::string Eval::trace(const Position& pos) {
  if (pos.checkers())
    return "Final evaluation: none (in check)";

  std::stringstream ss;
  ss << std::showpoint << std::noshowpos << std::fixed << std::setprecision(2);

  std::memset(scores, 0, sizeof(scores));

  pos.this_thread()->contempt = SCORE_ZERO;

  Value v = Evaluation<TRACE>(pos).value();
  v = pos.side_to_move() == WHITE ? v : -v;

  ss << "     Term    |    White    |    Black    |    Total   \n"
     << "             |   MG    EG  |   MG    EG  |   MG    EG \n"
     << " ------------+-------------+-------------+------------\n"
     << "    Material | " << Term(MATERIAL)
     << "   Imbalance | " << Term(IMBALANCE)
     << "       Pawns | " << Term(PAWN)
     << "     Knights | " << Term(KNIGHT)
     << "     Bishops | " << Term(BISHOP)
     << "       Rooks | " << Term(ROOK)
     << "      Queens | " << Term(QUEEN)
     << "    Mobility | " << Term(MOBILITY)
     << " King safety | " << Term(KING)
     << "     Threats | " << Term(THREAT)
     << "      Passed | " << Term(PASSED)
     << "       Space | " << Term(SPACE)
     << "    Winnable | " << Term(WINNABLE)
     << " ------------+-------------+-------------+------------\n"
     << "       Total | " << Term(TOTAL);

  ss << "\nClassical evaluation: " << to_pawns(v) << " (white side)\n";

  if (Eval::useNNUE) {
    v = NNUE::evaluate(pos, false);
    v = pos.side_to_move() == WHITE ? v : -v;
    ss << "\nNNUE evaluation:      " << to_pawns(v) << " (white side)\n";
  }

  v = Eval::evaluate(pos);
  v = pos.side_to_move() == WHITE ? v : -v;
  ss << "\nFinal evaluation:     " << to_pawns(v) << " (white side)\n";

  return ss.str();
}

} // namespace Zelkor

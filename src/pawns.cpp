#include "pawns.h"

#include <algorithm>

#include "bitboard.h"
#include "thread.h"

namespace Zelkor {

namespace {

#define V Value
#define S(mg, eg) make_score(mg, eg)

constexpr Score BackwardPenalty      = S( 9, 22);
constexpr Score DoubledPenalty       = S(13, 51);
constexpr Score EarlyDoubledPenalty  = S(20,  7);
constexpr Score IsolatedPenalty      = S( 3, 15);
constexpr Score WeakLeverPenalty     = S( 4, 58);
constexpr Score WeakUnopposedPenalty = S(13, 24);
constexpr Score ShelterBase          = S( 5,  5);
constexpr Score KingPawnDistance     = S( 0, 16);
constexpr int   SupporterBonus       = 22;

// Blocked pawns on the fifth and sixth rank
constexpr Score BlockedPawn[2] = { S(-17, -6), S(-9, 2) };

constexpr Score BlockedStorm[RANK_NB] = {
  S(0, 0), S(0, 0), S(75, 78), S(-8, 16), S(-6, 10), S(-6, 6), S(0, 2), S(0, 0)
};

// Connected pawn bonus by relative rank
constexpr int Connected[RANK_NB] = { 0, 5, 7, 11, 23, 48, 87, 0 };

// Own pawns in front of the king, by edge distance of the file and the
// relative rank of the pawn nearest the king's side (0: no pawn)
constexpr Value ShelterStrength[int(FILE_NB) / 2][RANK_NB] = {
  { V( -5), V( 82), V( 92), V( 54), V( 36), V( 22), V(  28), V(0) },
  { V(-44), V( 63), V( 33), V(-50), V(-30), V(-12), V( -62), V(0) },
  { V(-11), V( 77), V( 22), V( -6), V( 31), V(  8), V( -45), V(0) },
  { V(-39), V(-12), V(-29), V(-50), V(-43), V(-68), V(-164), V(0) }
};

// Enemy pawns advancing on the king, unless blocked by an own pawn; same
// indexing as ShelterStrength
constexpr Value UnblockedStorm[int(FILE_NB) / 2][RANK_NB] = {
  { V( 87), V(-288), V(-168), V( 96), V(47), V( 44), V( 46), V(0) },
  { V( 42), V( -25), V( 120), V( 45), V(34), V( -9), V( 24), V(0) },
  { V( -8), V(  51), V( 167), V( 35), V(-4), V(-16), V(-12), V(0) },
  { V(-17), V( -13), V( 100), V(  4), V( 9), V(-16), V(-31), V(0) }
};

// [no own pawn on the king's file][no enemy pawn on the king's file]
constexpr Score KingOnFile[2][2] = {
  { S(-21, 10), S(-7, 1) },
  { S(  0, -3), S( 9, -4) }
};

#undef S
#undef V

template<Color Us>
Score evaluate(const Position& pos, Pawns::Entry* e) {
  constexpr Color     Them = ~Us;
  constexpr Direction Up   = pawn_push(Us);
  constexpr Direction Down = -Up;

  Bitboard neighbours, stoppers, support, phalanx, opposed;
  Bitboard lever, leverPush, blocked;
  bool backward, passed, doubled;
  Score score = SCORE_ZERO;

  const Bitboard ourPawns   = pos.pieces(Us, PAWN);
  const Bitboard theirPawns = pos.pieces(Them, PAWN);
  const Bitboard doubleAttackThem = pawn_double_attacks_bb<Them>(theirPawns);

  e->passedPawns[Us] = 0;
  e->kingSquares[Us] = SQ_NONE;
  e->pawnAttacks[Us] = e->pawnAttacksSpan[Us] = pawn_attacks_bb<Us>(ourPawns);
  e->blockedCount += popcount(shift<Up>(ourPawns) & (theirPawns | doubleAttackThem));

  // A doubled pawn is worse early on, before anything ahead has fixed the structure
  const bool fixedAhead = ourPawns & shift<Down>(theirPawns | pawn_attacks_bb<Them>(theirPawns));

  Bitboard b = ourPawns;
  while (b) {
    Square s = pop_lsb(&b);
    Rank r = relative_rank(Us, s);

    opposed    = theirPawns & forward_file_bb(Us, s);
    blocked    = theirPawns & (s + Up);
    stoppers   = theirPawns & passed_pawn_span(Us, s);
    lever      = theirPawns & pawn_attacks_bb(Us, s);
    leverPush  = theirPawns & pawn_attacks_bb(Us, s + Up);
    doubled    = ourPawns   & (s - Up);
    neighbours = ourPawns   & adjacent_files_bb(s);
    phalanx    = neighbours & rank_bb(s);
    support    = neighbours & rank_bb(s - Up);

    if (doubled && !fixedAhead)
      score -= EarlyDoubledPenalty;

    // No neighbour can come to its help and its advance is stopped
    backward =  !(neighbours & forward_ranks_bb(Them, s + Up))
              && (leverPush | blocked);

    if (!backward && !blocked)
      e->pawnAttacksSpan[Us] |= pawn_attack_span(Us, s);

    // A candidate when the stoppers can be traded off or outnumbered
    passed =   !(stoppers ^ lever)
            || (   !(stoppers ^ leverPush)
                && popcount(phalanx) >= popcount(leverPush))
            || (   stoppers == blocked && r >= RANK_5
                && (shift<Up>(support) & ~(theirPawns | doubleAttackThem)));

    passed &= !(forward_file_bb(Us, s) & ourPawns);

    if (passed)
      e->passedPawns[Us] |= s;

    if (support | phalanx) {
      int v =  Connected[r] * (2 + bool(phalanx) - bool(opposed))
             + SupporterBonus * popcount(support);

      score += make_score(v, v * (r - 2) / 4);
    }
    else if (!neighbours) {
      if (   opposed
          && (ourPawns & forward_file_bb(Them, s))
          && !(theirPawns & adjacent_files_bb(s)))
        score -= DoubledPenalty;
      else
        score -=  IsolatedPenalty
                + WeakUnopposedPenalty * !opposed;
    }
    else if (backward)
      score -=  BackwardPenalty
              + WeakUnopposedPenalty * (!opposed && bool(~(FileABB | FileHBB) & s));

    if (!support)
      score -=  DoubledPenalty * doubled
              + WeakLeverPenalty * more_than_one(lever);

    if (blocked && r >= RANK_5)
      score += BlockedPawn[r - RANK_5];
  }

  return score;
}

} // namespace

namespace Pawns {

Entry* probe(const Position& pos) {
  Key key = pos.pawn_key();
  Entry* e = pos.this_thread()->pawnsTable[key];

  if (e->key == key)
    return e;

  e->key = key;
  e->blockedCount = 0;
  e->scores[WHITE] = evaluate<WHITE>(pos, e);
  e->scores[BLACK] = evaluate<BLACK>(pos, e);

  return e;
}

// Shelter of the own pawns and storm of the enemy pawns on the king's file
// and the two files beside it (a king on the edge counts the b or g centre).
template<Color Us>
Score Entry::evaluate_shelter(const Position& pos, Square ksq) const {
  constexpr Color Them = ~Us;

  Bitboard b = pos.pieces(PAWN) & ~forward_ranks_bb(Them, ksq);
  Bitboard ourPawns = b & pos.pieces(Us) & ~pawnAttacks[Them];
  Bitboard theirPawns = b & pos.pieces(Them);

  Score bonus = ShelterBase;

  File center = std::clamp(file_of(ksq), FILE_B, FILE_G);
  for (File f = File(center - 1); f <= File(center + 1); ++f) {
    b = ourPawns & file_bb(f);
    int ourRank = b ? relative_rank(Us, frontmost_sq(Them, b)) : 0;

    b = theirPawns & file_bb(f);
    int theirRank = b ? relative_rank(Us, frontmost_sq(Them, b)) : 0;

    int d = edge_distance(f);
    bonus += make_score(ShelterStrength[d][ourRank], 0);

    if (ourRank && (ourRank == theirRank - 1))
      bonus -= BlockedStorm[theirRank];
    else
      bonus -= make_score(UnblockedStorm[d][theirRank], 0);
  }

  bonus -= KingOnFile[!(pos.pieces(Us, PAWN) & file_bb(ksq))][!(pos.pieces(Them, PAWN) & file_bb(ksq))];

  return bonus;
}

// With a castling right the king may still reach the better shelter of its
// castled square; only the right counts, not whether castling is possible now.
template<Color Us>
Score Entry::do_king_safety(const Position& pos) {
  Square ksq = pos.square<KING>(Us);
  kingSquares[Us] = ksq;
  castlingRights[Us] = pos.castling_rights(Us);

  auto compare = [](Score a, Score b) { return mg_value(a) < mg_value(b); };

  Score shelter = evaluate_shelter<Us>(pos, ksq);

  if (pos.can_castle(Us & KING_SIDE))
    shelter = std::max(shelter, evaluate_shelter<Us>(pos, relative_square(Us, SQ_G1)), compare);

  if (pos.can_castle(Us & QUEEN_SIDE))
    shelter = std::max(shelter, evaluate_shelter<Us>(pos, relative_square(Us, SQ_C1)), compare);

  Bitboard pawns = pos.pieces(Us, PAWN);
  int minPawnDist = 6;

  if (pawns & attacks_bb<KING>(ksq))
    minPawnDist = 1;
  else while (pawns)
    minPawnDist = std::min(minPawnDist, distance(ksq, pop_lsb(&pawns)));

  return shelter - KingPawnDistance * minPawnDist;
}

template Score Entry::do_king_safety<WHITE>(const Position& pos);
template Score Entry::do_king_safety<BLACK>(const Position& pos);

} // namespace Pawns

} // namespace Zelkor

#include "movegen.h"

#include <iostream>

#include "misc.h"
#include "position.h"
#include "uci.h"

namespace Zelkor {

namespace {

// Promotions to one destination. A checking knight promotion is searched with
// the captures, right after the queen; the other under-promotions are quiets.
template<GenType Type, Direction D>
ExtMove* make_promotions(ExtMove* moveList, Square to, Square ksq) {
  const bool knightChecks = attacks_bb<KNIGHT>(to) & ksq;

  if (Type == CAPTURES || Type == EVASIONS || Type == NON_EVASIONS) {
    *moveList++ = make<PROMOTION>(to - D, to, QUEEN);
    if (knightChecks)
      *moveList++ = make<PROMOTION>(to - D, to, KNIGHT);
  }

  if (Type == QUIETS || Type == EVASIONS || Type == NON_EVASIONS) {
    *moveList++ = make<PROMOTION>(to - D, to, ROOK);
    *moveList++ = make<PROMOTION>(to - D, to, BISHOP);
    if (!knightChecks)
      *moveList++ = make<PROMOTION>(to - D, to, KNIGHT);
  }

  return moveList;
}

template<Color Us, GenType Type>
ExtMove* generate_pawn_moves(const Position& pos, ExtMove* moveList, Bitboard target) {
  constexpr Color     Them     = ~Us;
  constexpr Bitboard  TRank7BB = (Us == WHITE ? Rank7BB    : Rank2BB);
  constexpr Bitboard  TRank3BB = (Us == WHITE ? Rank3BB    : Rank6BB);
  constexpr Direction Up       = pawn_push(Us);
  constexpr Direction UpRight  = (Us == WHITE ? NORTH_EAST : SOUTH_WEST);
  constexpr Direction UpLeft   = (Us == WHITE ? NORTH_WEST : SOUTH_EAST);

  const Square ksq = pos.king_square(Them);
  Bitboard emptySquares = 0;

  Bitboard pawnsOn7    = pos.pieces(Us, PAWN) &  TRank7BB;
  Bitboard pawnsNotOn7 = pos.pieces(Us, PAWN) & ~TRank7BB;

  Bitboard enemies = (Type == EVASIONS ? pos.checkers() :
                      Type == CAPTURES ? target : pos.pieces(Them));

  // Single and double pawn pushes, no promotions
  if (Type != CAPTURES) {
    emptySquares = (Type == QUIETS || Type == QUIET_CHECKS ? target : ~pos.pieces());

    Bitboard b1 = shift<Up>(pawnsNotOn7)   & emptySquares;
    Bitboard b2 = shift<Up>(b1 & TRank3BB) & emptySquares;

    if (Type == EVASIONS) {
      b1 &= target;
      b2 &= target;
    }

    if (Type == QUIET_CHECKS) {
      // A pawn push checks directly, or uncovers a check by leaving a blocker's
      // square on a line other than the enemy king's file.
      Bitboard dcCandidates = pos.blockers_for_king(Them) & ~file_bb(ksq);
      b1 &= pawn_attacks_bb(Them, ksq) | shift<Up>(dcCandidates);
      b2 &= pawn_attacks_bb(Them, ksq) | shift<Up + Up>(dcCandidates);
    }

    while (b1) {
      Square to = pop_lsb(&b1);
      *moveList++ = make_move(to - Up, to);
    }

    while (b2) {
      Square to = pop_lsb(&b2);
      *moveList++ = make_move(to - Up - Up, to);
    }
  }

  // Promotions and underpromotions
  if (pawnsOn7 && Type != QUIET_CHECKS) {
    Bitboard b1 = shift<UpRight>(pawnsOn7) & enemies;
    Bitboard b2 = shift<UpLeft >(pawnsOn7) & enemies;
    Bitboard b3 = shift<Up     >(pawnsOn7) & ~pos.pieces() & (Type == EVASIONS ? target : AllSquares);

    while (b1)
      moveList = make_promotions<Type, UpRight>(moveList, pop_lsb(&b1), ksq);

    while (b2)
      moveList = make_promotions<Type, UpLeft >(moveList, pop_lsb(&b2), ksq);

    while (b3)
      moveList = make_promotions<Type, Up     >(moveList, pop_lsb(&b3), ksq);
  }

  // Standard and en passant captures
  if (Type == CAPTURES || Type == EVASIONS || Type == NON_EVASIONS) {
    Bitboard b1 = shift<UpRight>(pawnsNotOn7) & enemies;
    Bitboard b2 = shift<UpLeft >(pawnsNotOn7) & enemies;

    while (b1) {
      Square to = pop_lsb(&b1);
      *moveList++ = make_move(to - UpRight, to);
    }

    while (b2) {
      Square to = pop_lsb(&b2);
      *moveList++ = make_move(to - UpLeft, to);
    }

    if (pos.ep_square() != SQ_NONE) {
      assert(rank_of(pos.ep_square()) == relative_rank(Us, RANK_6));

      // As an evasion, en passant must take the checking pawn or block the
      // check on the en-passant square; a check discovered through the
      // pawn's start square cannot be answered this way.
      if (Type == EVASIONS && !(target & (square_bb(pos.ep_square()) | (pos.ep_square() - Up))))
        return moveList;

      Bitboard b = pawnsNotOn7 & pawn_attacks_bb(Them, pos.ep_square());

      assert(b);

      while (b)
        *moveList++ = make<EN_PASSANT>(pop_lsb(&b), pos.ep_square());
    }
  }

  return moveList;
}

template<Color Us, PieceType Pt, bool Checks>
ExtMove* generate_moves(const Position& pos, ExtMove* moveList, Bitboard target) {
  static_assert(Pt != KING && Pt != PAWN, "Unsupported piece type in generate_moves()");

  Bitboard bb = pos.pieces(Us, Pt);

  while (bb) {
    Square from = pop_lsb(&bb);
    Bitboard b = attacks_bb<Pt>(from, pos.pieces()) & target;

    // A blocker of the enemy king uncovers a check wherever it goes, except a
    // queen, which would still stand on the line it uncovers.
    if (Checks && (Pt == QUEEN || !(pos.blockers_for_king(~Us) & from)))
      b &= pos.check_squares(Pt);

    while (b)
      *moveList++ = make_move(from, pop_lsb(&b));
  }

  return moveList;
}

template<Color Us, GenType Type>
ExtMove* generate_all(const Position& pos, ExtMove* moveList) {
  constexpr bool Checks = Type == QUIET_CHECKS;
  const Square ksq = pos.king_square(Us);
  Bitboard target;

  // Under double check only the king can move.
  if (Type != EVASIONS || !more_than_one(pos.checkers())) {
    target = Type == EVASIONS     ?  between_bb(ksq, lsb(pos.checkers()))
           : Type == NON_EVASIONS ? ~pos.pieces( Us)
           : Type == CAPTURES     ?  pos.pieces(~Us)
                                  : ~pos.pieces(   ); // QUIETS || QUIET_CHECKS

    moveList = generate_pawn_moves<Us, Type>(pos, moveList, target);
    moveList = generate_moves<Us, KNIGHT, Checks>(pos, moveList, target);
    moveList = generate_moves<Us, BISHOP, Checks>(pos, moveList, target);
    moveList = generate_moves<Us,   ROOK, Checks>(pos, moveList, target);
    moveList = generate_moves<Us,  QUEEN, Checks>(pos, moveList, target);
  }
  else
    target = 0;

  if (!Checks || pos.blockers_for_king(~Us) & ksq) {
    Bitboard b = attacks_bb<KING>(ksq) & (Type == EVASIONS ? ~pos.pieces(Us) : target);
    if (Checks)
      b &= ~attacks_bb<QUEEN>(pos.king_square(~Us));

    while (b)
      *moveList++ = make_move(ksq, pop_lsb(&b));

    if ((Type == QUIETS || Type == NON_EVASIONS) && pos.can_castle(Us & ANY_CASTLING))
      for (CastlingRights cr : { Us & KING_SIDE, Us & QUEEN_SIDE })
        if (!pos.castling_impeded(cr) && pos.can_castle(cr))
          *moveList++ = make<CASTLING>(ksq, pos.castling_rook_square(cr));
  }

  return moveList;
}

} // namespace

// Generates the pseudo-legal moves of one kind; CAPTURES, QUIETS, QUIET_CHECKS
// and NON_EVASIONS only when not in check, EVASIONS only in check.
template<GenType Type>
ExtMove* generate(const Position& pos, ExtMove* moveList) {
  static_assert(Type != LEGAL, "Unsupported type in generate()");
  assert((Type == EVASIONS) == bool(pos.checkers()));

  Color us = pos.side_to_move();

  return us == WHITE ? generate_all<WHITE, Type>(pos, moveList)
                     : generate_all<BLACK, Type>(pos, moveList);
}

template ExtMove* generate<CAPTURES>(const Position&, ExtMove*);
template ExtMove* generate<QUIETS>(const Position&, ExtMove*);
template ExtMove* generate<QUIET_CHECKS>(const Position&, ExtMove*);
template ExtMove* generate<EVASIONS>(const Position&, ExtMove*);
template ExtMove* generate<NON_EVASIONS>(const Position&, ExtMove*);

// All legal moves. Only moves of pinned pieces, king moves and en-passant
// captures can be illegal among the pseudo-legal ones; an illegal move is
// replaced by the last one of the list.
template<>
ExtMove* generate<LEGAL>(const Position& pos, ExtMove* moveList) {
  Color us = pos.side_to_move();
  Bitboard pinned = pos.blockers_for_king(us) & pos.pieces(us);
  Square ksq = pos.king_square(us);
  ExtMove* cur = moveList;

  moveList = pos.checkers() ? generate<EVASIONS    >(pos, moveList)
                            : generate<NON_EVASIONS>(pos, moveList);
  while (cur != moveList)
    if (   ((pinned & from_sq(*cur)) || from_sq(*cur) == ksq || type_of(*cur) == EN_PASSANT)
        && !pos.legal(*cur))
      *cur = (--moveList)->move;
    else
      ++cur;

  return moveList;
}

namespace {

// Pawn moves of a set of pawns that may go anywhere within `allowed`.
template<Color Us>
int count_pawn_moves(Bitboard pawns, Bitboard empty, Bitboard enemies, Bitboard allowed) {
  constexpr Bitboard  TRank3BB = (Us == WHITE ? Rank3BB : Rank6BB);
  constexpr Bitboard  TRank8BB = (Us == WHITE ? Rank8BB : Rank1BB);
  constexpr Direction Up       = pawn_push(Us);
  constexpr Direction UpRight  = (Us == WHITE ? NORTH_EAST : SOUTH_WEST);
  constexpr Direction UpLeft   = (Us == WHITE ? NORTH_WEST : SOUTH_EAST);

  Bitboard single = shift<Up>(pawns) & empty;
  Bitboard twice  = shift<Up>(single & TRank3BB) & empty & allowed;
  Bitboard to     = (single | (shift<UpRight>(pawns) & enemies)) & allowed;
  Bitboard left   = shift<UpLeft>(pawns) & enemies & allowed;

  // A promotion counts four times, once per piece.
  return popcount(to) + popcount(left) + popcount(twice)
       + 3 * (popcount(to & TRank8BB) + popcount(left & TRank8BB));
}

template<Color Us>
int count_legal(const Position& pos) {
  constexpr Color Them = ~Us;
  const Square ksq = pos.king_square(Us);
  const Bitboard occupied = pos.pieces();
  const Bitboard ours = pos.pieces(Us), theirs = pos.pieces(Them);
  const Bitboard checkers = pos.checkers();
  int n = 0;

  // The king may go to any square that no enemy attacks once it has left.
  // With few squares to try, each is tested; with more, as in endings, one
  // map of the enemy's attacks is cheaper.
  Bitboard kingTo = attacks_bb<KING>(ksq) & ~ours;
  if (popcount(kingTo) <= 2) {
    while (kingTo)
      n += !(pos.attackers_to(pop_lsb(&kingTo), occupied ^ ksq) & theirs);
  }
  else {
    const Bitboard occ = occupied ^ ksq;
    Bitboard attacked = pawn_attacks_bb<Them>(pos.pieces(Them, PAWN))
                      | attacks_bb<KING>(pos.king_square(Them));
    for (Bitboard b = pos.pieces(Them, KNIGHT); b; )
      attacked |= attacks_bb<KNIGHT>(pop_lsb(&b));
    for (Bitboard b = pos.pieces(Them, BISHOP, QUEEN); b; )
      attacked |= attacks_bb<BISHOP>(pop_lsb(&b), occ);
    for (Bitboard b = pos.pieces(Them, ROOK, QUEEN); b; )
      attacked |= attacks_bb<ROOK>(pop_lsb(&b), occ);
    n += popcount(kingTo & ~attacked);
  }

  if (more_than_one(checkers))
    return n;

  // In check, a move must take the checker or block its line. A pinned piece
  // stays on the line through the king; a knight cannot.
  const Bitboard target = ~ours & (checkers ? between_bb(ksq, lsb(checkers)) : AllSquares);
  const Bitboard pinned = pos.blockers_for_king(Us) & ours;

  Bitboard pawns = pos.pieces(Us, PAWN);
  n += count_pawn_moves<Us>(pawns & ~pinned, ~occupied, theirs, target);
  for (Bitboard b = pawns & pinned; b; ) {
    Square s = pop_lsb(&b);
    n += count_pawn_moves<Us>(square_bb(s), ~occupied, theirs, target & line_bb(ksq, s));
  }

  for (Bitboard b = pos.pieces(Us, KNIGHT) & ~pinned; b; )
    n += popcount(attacks_bb<KNIGHT>(pop_lsb(&b)) & target);

  for (Bitboard b = pos.pieces(Us, BISHOP, QUEEN); b; ) {
    Square s = pop_lsb(&b);
    n += popcount(attacks_bb<BISHOP>(s, occupied) & target & (pinned & s ? line_bb(ksq, s) : AllSquares));
  }

  for (Bitboard b = pos.pieces(Us, ROOK, QUEEN); b; ) {
    Square s = pop_lsb(&b);
    n += popcount(attacks_bb<ROOK>(s, occupied) & target & (pinned & s ? line_bb(ksq, s) : AllSquares));
  }

  // En passant can uncover the king along the capturing pawns' rank, and in
  // check it helps only by taking the checking pawn or blocking on its square.
  const Square ep = pos.ep_square();
  if (ep != SQ_NONE && (!checkers || (target & (square_bb(ep) | (ep - pawn_push(Us))))))
    for (Bitboard b = pos.pieces(Us, PAWN) & pawn_attacks_bb(Them, ep); b; )
      n += pos.legal(make<EN_PASSANT>(pop_lsb(&b), ep));

  if (!checkers && pos.can_castle(Us & ANY_CASTLING))
    for (CastlingRights cr : { Us & KING_SIDE, Us & QUEEN_SIDE })
      if (pos.can_castle(cr) && !pos.castling_impeded(cr))
        n += pos.legal(make<CASTLING>(ksq, pos.castling_rook_square(cr)));

  return n;
}

} // namespace

int legal_move_count(const Position& pos) {
  return pos.side_to_move() == WHITE ? count_legal<WHITE>(pos) : count_legal<BLACK>(pos);
}

namespace {

// Below the root the count of a depth-2 node is the number of legal replies
// of each child: the last ply is counted, never played. A raised stop flag
// ends the count early; the root then prints no line for the unfinished move.
template<bool Root>
uint64_t perft(Position& pos, int depth, const std::atomic<bool>* stop) {
  StateInfo st;
  uint64_t nodes = 0;

  for (const auto& m : MoveList<LEGAL>(pos)) {
    if (stop && stop->load(std::memory_order_relaxed))
      break;

    uint64_t cnt;
    if (Root && depth <= 1)
      cnt = 1;
    else {
      pos.do_move(m, st);
      cnt = depth == 2 ? legal_move_count(pos) : perft<false>(pos, depth - 1, stop);
      pos.undo_move(m);
    }
    if (Root && stop && stop->load(std::memory_order_relaxed))
      break;

    nodes += cnt;
    if (Root)
      sync_cout << UCI::move(m, pos.is_chess960()) << ": " << cnt << sync_endl;
  }
  return nodes;
}

} // namespace

uint64_t perft(Position& pos, int depth, const std::atomic<bool>* stop) {
  return perft<true>(pos, depth, stop);
}

uint64_t perft_count(Position& pos, int depth) {
  return depth <= 1 ? legal_move_count(pos) : perft<false>(pos, depth, nullptr);
}

} // namespace Zelkor

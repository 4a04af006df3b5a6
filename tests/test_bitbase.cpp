// The KPK bitbase against an independent retrograde analysis of every
// king-and-pawn-against-king position.
#include <gtest/gtest.h>

#include <vector>

#include "bitbase.h"
#include "bitboard.h"
#include "endgame.h"

using namespace Zelkor;

namespace {

void ensure_endgame_tables() {
  if (Endgames::map<Value>().empty()) {
    Bitbases::init();
    Endgames::init();
  }
}

// A KPK position with the pawn on files a-d, ranks 2-7.
struct Kpk {
  Square wk, bk, p;
  Color stm;
};

int kpk_index(const Kpk& k) {
  int pawnIdx = int(rank_of(k.p) - RANK_2) * 4 + file_of(k.p);
  return ((pawnIdx * 64 + k.wk) * 64 + k.bk) * 2 + k.stm;
}

bool kpk_legal(const Kpk& k) {
  return   distance(k.wk, k.bk) > 1
        && k.wk != k.p && k.bk != k.p
        && !(k.stm == WHITE && (pawn_attacks_bb(WHITE, k.p) & k.bk));
}

// After a promotion on q with Black to move: White wins with the new piece
// unless Black takes it at once or is stalemated. King and queen or rook
// against king wins in every other case.
bool promotion_wins(Square wk, Square bk, Square q, PieceType pt) {
  if (distance(bk, q) == 1 && distance(wk, q) > 1)
    return false;

  Bitboard occupied = square_bb(wk) | bk | q;
  Bitboard covered = attacks_bb<KING>(wk) | attacks_bb(pt, q, occupied ^ bk);
  bool inCheck = covered & bk;
  bool hasMove = attacks_bb<KING>(bk) & ~covered & ~square_bb(q);
  bool canTakePiece = distance(bk, q) == 1 && !(attacks_bb<KING>(wk) & q);

  if (!hasMove && !canTakePiece)
    return inCheck; // mate or stalemate

  return true;
}

// Least fixed point of "White can force a win", built from the rules of
// chess alone (king moves, pushes, promotion to queen or rook), without
// the bitbase's shortcuts.
std::vector<char> retrograde_wins() {
  std::vector<Kpk> all;
  for (Square p = SQ_A2; p <= SQ_H7; ++p) {
    if (file_of(p) > FILE_D)
      continue;
    for (Square wk = SQ_A1; wk <= SQ_H8; ++wk)
      for (Square bk = SQ_A1; bk <= SQ_H8; ++bk)
        for (Color c : { WHITE, BLACK })
          all.push_back({ wk, bk, p, c });
  }

  std::vector<char> win(2 * 24 * 64 * 64, 0);
  auto wins = [&](Square wk, Square bk, Square p, Color stm) {
    return win[kpk_index({ wk, bk, p, stm })] != 0;
  };

  bool changed = true;
  while (changed) {
    changed = false;
    for (const Kpk& k : all) {
      int idx = kpk_index(k);
      if (win[idx] || !kpk_legal(k))
        continue;

      bool w = false;
      if (k.stm == WHITE) {
        for (Bitboard b = attacks_bb<KING>(k.wk); b && !w; ) {
          Square to = pop_lsb(&b);
          if (to != k.p && distance(to, k.bk) > 1)
            w = wins(to, k.bk, k.p, BLACK);
        }
        Square push = k.p + NORTH;
        if (!w && push != k.wk && push != k.bk) {
          if (rank_of(push) == RANK_8)
            w = promotion_wins(k.wk, k.bk, push, QUEEN) || promotion_wins(k.wk, k.bk, push, ROOK);
          else {
            w = wins(k.wk, k.bk, push, BLACK);
            Square push2 = push + NORTH;
            if (!w && rank_of(k.p) == RANK_2 && push2 != k.wk && push2 != k.bk)
              w = wins(k.wk, k.bk, push2, BLACK);
          }
        }
      } else {
        Bitboard covered = attacks_bb<KING>(k.wk) | pawn_attacks_bb(WHITE, k.p);
        Bitboard moves = attacks_bb<KING>(k.bk) & ~covered;
        bool inCheck = covered & k.bk;
        if (!moves)
          w = inCheck; // mated; otherwise stalemate
        else if (moves & k.p)
          w = false;   // the pawn falls
        else {
          w = true;
          for (Bitboard b = moves; b && w; )
            w = wins(k.wk, pop_lsb(&b), k.p, WHITE);
        }
      }

      if (w) {
        win[idx] = 1;
        changed = true;
      }
    }
  }
  return win;
}

} // namespace

TEST(Bitbase, EveryKpkPositionMatchesRetrogradeAnalysis) {
  ensure_endgame_tables();
  std::vector<char> win = retrograde_wins();

  int checked = 0, wins = 0, mismatches = 0;
  for (Square p = SQ_A2; p <= SQ_H7; ++p) {
    if (file_of(p) > FILE_D)
      continue;
    for (Square wk = SQ_A1; wk <= SQ_H8; ++wk)
      for (Square bk = SQ_A1; bk <= SQ_H8; ++bk)
        for (Color c : { WHITE, BLACK }) {
          Kpk k{ wk, bk, p, c };
          bool probed = Bitbases::probe(wk, p, bk, c);
          if (!kpk_legal(k)) {
            EXPECT_FALSE(probed) << "impossible position marked won";
            continue;
          }
          ++checked;
          wins += probed;
          if (probed != bool(win[kpk_index(k)]) && ++mismatches <= 10)
            ADD_FAILURE() << "wk " << int(wk) << " bk " << int(bk) << " p " << int(p)
                          << " stm " << int(c) << ": bitbase " << probed
                          << ", retrograde " << bool(win[kpk_index(k)]);
        }
  }
  EXPECT_EQ(mismatches, 0);
  // Sanity of the analysis itself: both results occur in quantity
  EXPECT_GT(wins, checked / 3);
  EXPECT_LT(wins, checked);
}

TEST(Bitbase, KnownPositions) {
  ensure_endgame_tables();
  // The pawn side is always White with its pawn on files a-d: e7 is probed
  // as d7 with the kings mirrored left to right.
  struct Case { Square wk, p, bk; Color stm; bool win; } cases[] = {
    { SQ_H1, SQ_D7, SQ_H8, WHITE, true  }, // Ka1, e7 v Ka8: promotes safely
    { SQ_H1, SQ_D7, SQ_E7, BLACK, false }, // Ka1, e7 v Kd7: the pawn falls
    { SQ_C6, SQ_C5, SQ_C8, WHITE, true  }, // king ahead of its pawn
    { SQ_H1, SQ_A5, SQ_H5, WHITE, true  }, // defender outside the pawn's square
    { SQ_B6, SQ_A5, SQ_A8, WHITE, false }, // rook pawn, defender in the corner
  };
  for (const Case& c : cases)
    EXPECT_EQ(Bitbases::probe(c.wk, c.p, c.bk, c.stm), c.win)
      << int(c.wk) << " " << int(c.p) << " " << int(c.bk) << " " << int(c.stm);
}

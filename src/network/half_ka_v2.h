// Input features: every piece, kings included, on its square, seen from one
// side's king. Each side sees the board from its own first rank.
#ifndef QUIVRA_NETWORK_HALF_KA_V2_H
#define QUIVRA_NETWORK_HALF_KA_V2_H

#include "../position.h"
#include "nnue_architecture.h"

namespace Zelkor::Eval::NNUE::Features {

// A fixed-capacity index list: the feature update allocates nothing.
template<int N>
struct IndexList {
  static constexpr int Capacity = N;
  int values[Capacity];
  int size = 0;
  void push_back(int v) { assert(size < N); values[size++] = v; }
};

struct HalfKAv2 {
  // Own pieces on the even planes, the opponent's on the odd ones, both kings
  // on plane 640, per perspective and piece code.
  static constexpr int PieceSquareIndex[COLOR_NB][PIECE_NB] = {
    { 0, 0, 128, 256, 384, 512, 640, 0, 0, 64, 192, 320, 448, 576, 640, 0 },
    { 0, 64, 192, 320, 448, 576, 640, 0, 0, 0, 128, 256, 384, 512, 640, 0 }
  };

  static constexpr int orient(Color perspective, Square s) { return int(s) ^ (perspective == WHITE ? 0 : 56); }

  static int make_index(Color perspective, Square s, Piece pc, Square ksq) {
    return orient(perspective, s) + PieceSquareIndex[perspective][pc] + 704 * orient(perspective, ksq);
  }

  // At most 32 pieces are on the board.
  using ActiveList = IndexList<32>;
  // A walk back covers at most as many changes as there are pieces.
  using ChangedList = IndexList<64>;

  template<int N>
  static void append_active_indices(const Position& pos, Color perspective, IndexList<N>& active) {
    Square ksq = pos.king_square(perspective);
    Bitboard bb = pos.pieces();
    while (bb) {
      Square s = pop_lsb(&bb);
      active.push_back(make_index(perspective, s, pos.piece_on(s), ksq));
    }
  }

  template<int N>
  static void append_changed_indices(Square ksq, const StateInfo* st, Color perspective,
                                     IndexList<N>& removed, IndexList<N>& added) {
    const ChangedPieces& cp = st->changedPieces;
    for (int i = 0; i < cp.changeCount; ++i) {
      if (cp.from[i] != SQ_NONE)
        removed.push_back(make_index(perspective, cp.from[i], cp.piece[i], ksq));
      if (cp.to[i] != SQ_NONE)
        added.push_back(make_index(perspective, cp.to[i], cp.piece[i], ksq));
    }
  }
};

} // namespace Zelkor::Eval::NNUE::Features

#endif // QUIVRA_NETWORK_HALF_KA_V2_H

#include "dead_draws.h"

#include <deque>
#include <string>

#include "bitboard.h"
#include "misc.h"
#include "movegen.h"
#include "position.h"

namespace Zelkor::DeadDraws {

namespace {

// Material beside the two kings: the stronger side's pieces, then the
// other's. The weights are how often each kind is drawn.
struct Kind {
  const char* strong;
  const char* weak;
  bool sameColourBishops;
  int weight;
};

constexpr Kind Kinds[] = {
  { "",   "",  false, 1 },
  { "N",  "",  false, 3 },
  { "B",  "",  false, 3 },
  { "NN", "",  false, 2 },
  { "N",  "N", false, 1 },
  { "B",  "N", false, 1 },
  { "B",  "B", true,  2 },
  { "B",  "B", false, 1 },
  { "BB", "",  true,  1 },
};

uint64_t draw(PRNG& rng, uint64_t n) { return rng.rand<uint64_t>() % n; }

bool light(Square s) { return ((int(file_of(s)) + int(rank_of(s))) & 1) != 0; }

// Whether the side to move has a move that mates.
bool mate_in_one(Position& pos) {
  for (const ExtMove& m : MoveList<LEGAL>(pos)) {
    StateInfo st;
    pos.do_move(m.move, st);
    bool mate = pos.checkers() && MoveList<LEGAL>(pos).size() == 0;
    pos.undo_move(m.move);
    if (mate)
      return true;
  }
  return false;
}

std::string placement_fen(const Piece board[SQUARE_NB], Color stm) {
  static const char PieceChars[] = " PNBRQK  pnbrqk";
  std::string fen;
  for (Rank r = RANK_8; r >= RANK_1; --r) {
    int empty = 0;
    for (File f = FILE_A; f <= FILE_H; ++f) {
      Piece pc = board[make_square(f, r)];
      if (pc == NO_PIECE) { ++empty; continue; }
      if (empty) fen += char('0' + empty), empty = 0;
      fen += PieceChars[pc];
    }
    if (empty) fen += char('0' + empty);
    if (r > RANK_1) fen += '/';
  }
  return fen + (stm == WHITE ? " w - - 0 1" : " b - - 0 1");
}

} // namespace

void make_pair(PRNG& rng, TrainingData::Record out[2]) {
  int total = 0;
  for (const Kind& k : Kinds)
    total += k.weight;

  for (;;) {
    int pick = int(draw(rng, uint64_t(total)));
    const Kind* kind = Kinds;
    while (pick >= kind->weight)
      pick -= kind->weight, ++kind;

    Color strong = draw(rng, 2) ? WHITE : BLACK;
    Piece board[SQUARE_NB];
    for (Piece& p : board)
      p = NO_PIECE;
    Square wk = Square(draw(rng, 64)), bk = Square(draw(rng, 64));
    if (distance(wk, bk) < 2)
      continue;
    board[wk] = W_KING, board[bk] = B_KING;

    // Bishops of one colour share the square colour of the first one placed.
    int bishopColour = -1;
    bool placed = true;
    for (int side = 0; side < 2 && placed; ++side) {
      Color c = side == 0 ? strong : ~strong;
      for (const char* p = side == 0 ? kind->strong : kind->weak; *p && placed; ++p) {
        PieceType pt = *p == 'N' ? KNIGHT : BISHOP;
        Square s = Square(draw(rng, 64));
        if (board[s] != NO_PIECE) { placed = false; break; }
        if (pt == BISHOP) {
          if (bishopColour < 0)
            bishopColour = light(s);
          else if (kind->sameColourBishops != (light(s) == bool(bishopColour))) { placed = false; break; }
        }
        board[s] = make_piece(c, pt);
      }
    }
    if (!placed)
      continue;

    Color stm = draw(rng, 2) ? WHITE : BLACK;
    std::deque<StateInfo> states(2);
    Position pos;
    pos.set(placement_fen(board, stm), false, &states[0], nullptr);
    // The side not to move must not be in check; the side to move needs a
    // move, and neither side may mate at once.
    if (pos.attackers_to(pos.king_square(~stm)) & pos.pieces(stm))
      continue;
    MoveList<LEGAL> moves(pos);
    if (moves.size() == 0 || mate_in_one(pos))
      continue;
    out[0] = TrainingData::pack(pos, VALUE_ZERO, 0);

    Move m = moves.begin()[draw(rng, moves.size())].move;
    pos.do_move(m, states[1]);
    if (MoveList<LEGAL>(pos).size() == 0 || mate_in_one(pos))
      continue;
    out[1] = TrainingData::pack(pos, VALUE_ZERO, 0);
    out[0].gamePly = GAME_PLY, out[1].gamePly = GAME_PLY + 1;
    out[0].halfmoveClock = 0, out[1].halfmoveClock = 1;
    return;
  }
}

bool is_dead_material(const TrainingData::Record& r) {
  Piece board[SQUARE_NB];
  TrainingData::board(r, board);
  int minors[COLOR_NB] = {}, knights[COLOR_NB] = {}, bishopsOn[2] = {};
  for (Square s = SQ_A1; s <= SQ_H8; ++s) {
    if (!(r.occupied & square_bb(s)))
      continue;
    PieceType pt = type_of(board[s]);
    Color c = color_of(board[s]);
    if (pt == KING)
      continue;
    if (pt != KNIGHT && pt != BISHOP)
      return false;
    ++minors[c];
    knights[c] += pt == KNIGHT;
    if (pt == BISHOP)
      ++bishopsOn[light(s)];
  }
  const int all = minors[WHITE] + minors[BLACK], allKnights = knights[WHITE] + knights[BLACK];
  if (all <= 1)
    return true;
  // Bishops of one square colour only, however many on either side.
  if (allKnights == 0 && (bishopsOn[0] == 0 || bishopsOn[1] == 0))
    return true;
  if (all == 2)
    return minors[WHITE] == 1 || allKnights == 2; // a minor each, or two knights alone
  return false;
}

} // namespace Zelkor::DeadDraws

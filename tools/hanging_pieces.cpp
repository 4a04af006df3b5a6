#include "hanging_pieces.h"

#include <algorithm>
#include <deque>
#include <sstream>

#include "movegen.h"
#include "uci.h"

namespace Zelkor::Hanging {

namespace {

// The static exchange value of a capture: the largest threshold it meets.
Value see_value(const Position& pos, Move c) {
  int lo = -2 * QueenValueMg, hi = 2 * QueenValueMg;
  while (lo < hi) {
    int mid = lo + (hi - lo + 1) / 2;
    if (pos.see_ge(c, Value(mid)))
      lo = mid;
    else
      hi = mid - 1;
  }
  return Value(lo);
}

Value taken_by(const Position& pos, Move m) {
  int v = 0;
  if (type_of(m) == EN_PASSANT)
    v = PawnValueMg;
  else if (type_of(m) != CASTLING && pos.piece_on(to_sq(m)) != NO_PIECE)
    v = PieceValue[MG][pos.piece_on(to_sq(m))];
  if (type_of(m) == PROMOTION)
    v += PieceValue[MG][promotion_type(m)] - PawnValueMg;
  return Value(v);
}

// What the side to move wins at best with one capture by static exchange,
// captures on the square `except` aside (0 when nothing wins).
Value best_capture(const Position& pos, Square except) {
  Value best = VALUE_ZERO;
  for (Move c : MoveList<LEGAL>(pos))
    if (pos.capture(c) && to_sq(c) != except)
      best = std::max(best, see_value(pos, c));
  return best;
}

} // namespace

Value one_move_loss(Position& pos, Move m) {
  const Value taken = taken_by(pos, m);
  StateInfo st, st2;
  pos.do_move(m, st);

  // A capture that walks into a bigger capture elsewhere (a counter-threat
  // the move made) wins only the difference.
  MoveList<LEGAL> replies(pos);
  Value best = VALUE_ZERO;
  for (Move c : replies)
    if (pos.capture(c)) {
      Value gain = see_value(pos, c);
      if (gain <= best)
        continue;
      pos.do_move(c, st2);
      gain -= best_capture(pos, to_sq(c));
      pos.undo_move(c);
      best = std::max(best, gain);
    }
  const bool noReply = replies.size() == 0;

  pos.undo_move(m);
  return noReply ? VALUE_ZERO : best - taken;
}

bool hangs_piece(Position& pos, Move m) {
  if (one_move_loss(pos, m) < PIECE_LOSS)
    return false;
  for (Move other : MoveList<LEGAL>(pos))
    if (other != m && one_move_loss(pos, other) < PIECE_LOSS)
      return true;
  return false;
}

bool judge_game(const std::string& fen, const std::string& moves, const std::string& side,
                GameCount& count, std::string& error) {
  std::deque<StateInfo> states(1);
  Position pos;
  pos.set(fen, false, &states.back(), nullptr);

  // Material of the side to move less the other's before each ply, and the
  // judged moves that the static test finds leaving a piece en prise.
  auto material = [&]() {
    int v = pos.non_pawn_material(WHITE) - pos.non_pawn_material(BLACK)
          + PawnValueMg * (pos.count<PAWN>(WHITE) - pos.count<PAWN>(BLACK));
    return pos.side_to_move() == WHITE ? v : -v;
  };
  std::vector<int> balance;
  std::vector<std::string> suspects; // position and move, or empty
  std::istringstream is(moves);
  std::string text;
  bool ok = true;
  while (is >> text) {
    Move m = UCI::to_move(pos, text);
    if (m == MOVE_NONE) {
      error = "illegal move " + text;
      ok = false;
      break;
    }
    balance.push_back(material());
    const bool mine = side.find(pos.side_to_move() == WHITE ? 'w' : 'b') != std::string::npos;
    count.judged += mine;
    suspects.push_back(mine && hangs_piece(pos, m) ? pos.fen() + " " + text : "");
    states.emplace_back();
    pos.do_move(m, states.back());
  }
  balance.push_back(material());

  for (size_t i = 0; i < suspects.size(); ++i) {
    if (suspects[i].empty())
      continue;
    const size_t j = std::min(i + 4, balance.size() - 1);
    const int after = (j - i) % 2 ? -balance[j] : balance[j]; // from the mover's side
    if (balance[i] - after >= PIECE_LOSS) {
      ++count.hanging;
      count.listed.push_back(suspects[i]);
    }
  }
  return ok;
}

} // namespace Zelkor::Hanging

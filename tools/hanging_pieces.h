// Judges whether a move leaves a piece to be taken by a single capture: the
// measure of the cheap blunders that a weakened engine should not make.
#ifndef QUIVRA_TOOLS_HANGING_PIECES_H
#define QUIVRA_TOOLS_HANGING_PIECES_H

#include <string>
#include <vector>

#include "position.h"
#include "types.h"

namespace Zelkor::Hanging {

// A move loses a piece when the opponent's best capture after it wins, by
// static exchange, at least a minor piece less a pawn more than the move took.
constexpr Value PIECE_LOSS = Value(KnightValueMg - PawnValueMg);

// Material the opponent's best single capture after m wins by static
// exchange, less what m itself captured (midgame values); 0 for a move
// that leaves the opponent no legal move. pos is unchanged on return.
Value one_move_loss(Position& pos, Move m);

// Whether m loses a piece to a one-move capture while another legal move
// would not: a piece that cannot be saved is not counted against the move.
bool hangs_piece(Position& pos, Move m);

struct GameCount {
  long judged = 0;                 // moves of the judged side
  long hanging = 0;                // of them, those that lost a piece
  std::vector<std::string> listed; // each such move after its position's FEN
};

// Judges the moves of one side ("w", "b" or "wb") of the game that starts at
// fen and plays the moves (UCI notation, separated by spaces). A move counts
// when it hangs a piece and the game shows the piece lost: within the next
// four plies the mover's material falls by PIECE_LOSS or more. Tactics the
// static exchange cannot see (a fork after the capture, a piece offered for
// an attack that pays) thereby do not count. Returns false with a message
// for an illegal move; the moves before it stay counted.
bool judge_game(const std::string& fen, const std::string& moves, const std::string& side,
                GameCount& count, std::string& error);

} // namespace Zelkor::Hanging

#endif // QUIVRA_TOOLS_HANGING_PIECES_H

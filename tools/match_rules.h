// The parts of the match runner that do not talk to engines: opening files,
// the end of a game, and the statistics of a match. The moves are judged by
// the engine library's own move generator.
#ifndef QUIVRA_TOOLS_MATCH_RULES_H
#define QUIVRA_TOOLS_MATCH_RULES_H

#include <string>
#include <vector>

#include "position.h"

namespace Match {

using namespace Zelkor;

// A starting point: a position and the moves (coordinate notation) to play
// from it before the engines take over.
struct Opening {
  std::string fen;
  std::vector<std::string> moves;
};

// Reads an EPD file (one position a line: board, side, castling, en passant
// and optional operations) or, for a name ending in ".pgn", the games of a
// PGN file (an optional FEN tag and the moves in standard algebraic
// notation). Returns false with a message naming the file or the line that
// could not be read.
bool read_openings(const std::string& path, std::vector<Opening>& openings, std::string& error);

// The legal move that a move in standard algebraic notation names ("Nbd2",
// "exd6", "e8=Q+", "O-O"), or MOVE_NONE when none or several do.
Move parse_san(const Position& pos, const std::string& san);

// How a game stands after a move.
enum Outcome { ONGOING, WHITE_WINS, BLACK_WINS, DRAWN };

// The rules that end a game by themselves: checkmate, stalemate, the
// fifty-move rule, threefold repetition and material that cannot mate.
// keys holds the key of every position of the game so far, the current one
// last. Sets reason for a finished game.
Outcome rules_outcome(const Position& pos, const std::vector<Key>& keys, std::string& reason);

// Wins, draws and losses of the first engine.
struct Record {
  int wins = 0, draws = 0, losses = 0;
  int games() const { return wins + draws + losses; }
};

// Elo difference from the score, with the 95 % interval of the normal
// approximation. A score of 0 or 1 gives an infinite difference.
struct EloEstimate {
  double elo, low, high;
};
EloEstimate elo_estimate(const Record& r);

// The sequential probability ratio test of elo0 against elo1 (logistic Elo),
// on the normal approximation of the game scores.
struct Sprt {
  double elo0, elo1, alpha, beta;
  double lower() const; // accept elo0 at or below this log-likelihood ratio
  double upper() const; // accept elo1 at or above it
};
double log_likelihood_ratio(const Record& r, const Sprt& sprt);

} // namespace Match

#endif

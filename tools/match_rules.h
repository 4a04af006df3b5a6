// The parts of the match runner that do not talk to engines: opening files,
// the end of a game, the record of a game in PGN and JSON, and the
// statistics of a match. The moves are judged by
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

// The legal move m in standard algebraic notation ("Nbd2", "exd6", "e8=Q+",
// "O-O#"): the piece's file, rank or both where another piece of its kind
// could go to the same square, and the sign of a check or a mate. The move is
// made and taken back to see whether it mates.
std::string to_san(Position& pos, Move m);

// How a game stands after a move.
enum Outcome { ONGOING, WHITE_WINS, BLACK_WINS, DRAWN };

// The rules that end a game by themselves: checkmate, stalemate, the
// fifty-move rule, threefold repetition and material that cannot mate.
// keys holds the key of every position of the game so far, the current one
// last. Sets reason for a finished game.
Outcome rules_outcome(const Position& pos, const std::vector<Key>& keys, std::string& reason);

// The kinds of abnormal ending, counted per engine.
enum Fault { TIME_LOSS, ILLEGAL_MOVE, CRASH, HANG, FAULT_NB };
extern const char* const FaultName[FAULT_NB];

// One finished game as the runner keeps it.
struct GameRecord {
  int number = 0;                 // from 1, in the order the games were started
  size_t opening = 0;             // from 1, the opening's place in its file
  std::string white, black;       // the engines' names
  std::string fen;                // the opening's position
  std::vector<std::string> san;   // every move from there: the opening's, then the engines'
  std::string startFen;           // the position the engines took over
  std::vector<std::string> moves; // the engines' moves in coordinate notation
  Outcome outcome = DRAWN;
  std::string reason;             // in words: "white mates", "black loses on time (...)"
  bool adjudicated = false;       // ended by the runner: adjudication or the move limit
  Fault fault = FAULT_NB;         // an abnormal ending, FAULT_NB for none
  std::string faultEngine;        // the name of the engine that caused it
};

// "1-0", "0-1" or "1/2-1/2".
const char* result_text(Outcome o);

// The game in PGN export form: the seven standard tags, SetUp and FEN unless
// the game starts from the initial position, TimeControl, Termination and
// PlyCount; the moves in SAN, the reason in a comment before the result.
struct PgnTags { std::string event, site, date, timeControl; };
std::string pgn_game(const GameRecord& g, const PgnTags& tags);

// The game as one JSON object of a match's game list; engine1 names the
// first engine, whose score it gives.
std::string json_game(const GameRecord& g, const std::string& engine1);

// A JSON string literal of the text.
std::string json_string(const std::string& text);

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

// The first engine's points over the two games of each opening, played with
// the colours swapped: counts[k] pairs brought it k half points (0 to 4).
// The two games of a pair share their opening, so the spread of the pair
// scores, not that of single games, is the spread of the match.
struct PairRecord {
  int counts[5] = {};
  int pairs() const { return counts[0] + counts[1] + counts[2] + counts[3] + counts[4]; }
};
EloEstimate pair_elo_estimate(const PairRecord& p);

// The sequential probability ratio test of elo0 against elo1 (logistic Elo),
// on the normal approximation of the pair scores.
struct Sprt {
  double elo0, elo1, alpha, beta;
  double lower() const; // accept elo0 at or below this log-likelihood ratio
  double upper() const; // accept elo1 at or above it
};
double pair_log_likelihood_ratio(const PairRecord& p, const Sprt& sprt);

} // namespace Match

#endif

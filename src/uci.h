// The command loop, its handlers and the text forms of moves and scores.
#ifndef QUIVRA_UCI_H
#define QUIVRA_UCI_H

#include <sstream>
#include <string>

#include "position.h"
#include "types.h"

namespace Zelkor {

namespace Search { struct LimitsType; }

namespace UCI {

extern const char* StartFEN;

void loop(int argc, char* argv[]);

// Runs one command line on the loop's position and history; oneShot says the
// line came from the program's arguments. Returns false when it ends the loop.
bool execute(Position& pos, StateHistoryPtr& states, const std::string& cmd, bool oneShot);

std::string value(Value v);
std::string square(Square s);
std::string move(Move m, bool chess960);
std::string pv(const Position& pos, Depth depth, Value alpha, Value beta);
std::string wdl(Value v, int ply);
Move to_move(const Position& pos, std::string& str);

// Win probability in per mille of a value at a game ply.
int win_rate_model(Value v, int ply);

// The deepest perft that go accepts.
constexpr int MaxPerftDepth = 15;

// Reads the words of a go command into limits; sets ponder when asked to
// ponder. Returns false, after one info string, when a limit's number cannot
// be read: such a go must not start.
bool parse_limits(const Position& pos, std::istringstream& is, Search::LimitsType& limits, bool& ponder);

// The go command: parses its limits and starts the search.
void go(Position& pos, std::istringstream& is, StateHistoryPtr& states);

// The setoption command: assigns a value to an option by name.
void setoption(std::istringstream& is);

// The eval command: prints the evaluation breakdown of the position.
void trace_eval(Position& pos);

// The position command: sets the position and plays the moves that follow.
void position(Position& pos, std::istringstream& is, StateHistoryPtr& states);

} // namespace UCI

} // namespace Zelkor

#endif // QUIVRA_UCI_H

// Playing strength of a levelled engine: the node budget of an Elo, the pace
// of the time control that scales it, and the weaker root choice of the
// lowest levels.
#ifndef QUIVRA_LEVELS_H
#define QUIVRA_LEVELS_H

#include <cstddef>
#include <cstdint>

#include "misc.h"
#include "search.h"
#include "types.h"

namespace Zelkor::Levels {

// The budgets are measured at 10 s + 0.1 s a game: a thinking time of
// 10000 / 40 + 100 milliseconds a move. Other time controls scale them.
constexpr TimePoint REFERENCE_THINK_TIME = 350;

// Lines searched at a level whose root choice is randomised.
constexpr size_t SPREAD_LINES = 4;

// Nodes a search at this Elo gets at the reference pace. The Elo is taken
// within the option's range; the budget rises smoothly with it, except that
// the levels with a root spread, which search several lines, get more.
int64_t reference_budget(int elo);

// Scale of a budget at a time control whose normal thinking time per move
// is thinkTime milliseconds; 1 at the reference pace and for a search with
// no clock (infinite, depth, nodes).
double pace_factor(TimePoint thinkTime);

// Spread, in internal units, of the random push among the root lines at this
// Elo (taken from 1300 up); 0 at the levels the node budget alone weakens. No line more than the spread below
// the best one is ever played, so a low level misjudges positions but does
// not give pieces away.
int root_spread(int elo);

// Normal thinking time per move of the game being played, in milliseconds:
// the clock the side to move had at the first search of the game divided
// over 40 moves (or the moves to go) plus the increment, or the fixed move
// time. Time saved on the clock later in the game does not raise it. A search
// at a game ply no later than the last one, or with another increment,
// starts a new game. 0 when there is no clock.
TimePoint game_think_time(const Search::LimitsType& limits, Color us, int gamePly);

// Forgets the game the pace was taken from.
void new_game();

// Plays one of the first `lines` root moves: each score gets a random push
// in 0 ... spread - 1 and the highest pushed score wins. Root moves must be
// sorted best first, as after a completed iteration.
Move pick_move(const Search::RootMoves& rootMoves, size_t lines, int spread, PRNG& rng);

// The spread of the current search, written by the main thread before the
// search starts; 0 when the root choice is not randomised.
extern int rootSpread;

} // namespace Zelkor::Levels

#endif // QUIVRA_LEVELS_H

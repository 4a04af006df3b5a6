// Positions that no sequence of sound moves wins: bare kings, a lone minor
// piece, two knights against a bare king, a minor piece each, bishops of one
// square colour. Games rarely reach them before they are adjudicated or end by
// the rules, so the generator adds a few of them, scored as the draws they are,
// for the network to learn that an extra knight there is worth nothing.
#ifndef QUIVRA_DEAD_DRAWS_H
#define QUIVRA_DEAD_DRAWS_H

#include <cstdint>

#include "training_data.h"

namespace Zelkor {

class PRNG;

namespace DeadDraws {

// The game ply written into these records: far beyond any game's plies, so
// that they never pass for the successor of a game's last position.
constexpr uint16_t GAME_PLY = 1000;
// One pair is added after every game whose index is a multiple of this:
// with about 50 positions a game, some 0.5 % of the data.
constexpr uint64_t EVERY_GAMES = 8;

// A random dead-drawn position and the position after a random legal move
// from it, both scored 0 with the result a draw. The first has GAME_PLY, the
// second GAME_PLY + 1, so the removal of the mover's advantage pairs them
// and leaves both scores at 0. Neither side to move has a mate in one.
void make_pair(PRNG& rng, TrainingData::Record out[2]);

// Whether the record holds only material of the kinds above.
bool is_dead_material(const TrainingData::Record& r);

} // namespace DeadDraws

} // namespace Zelkor

#endif // QUIVRA_DEAD_DRAWS_H

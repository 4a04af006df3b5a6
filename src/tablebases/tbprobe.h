// Syzygy endgame tablebases: finding and mapping the table files, probing
// win/draw/loss (WDL) and distance-to-zeroing (DTZ) values, and ranking the
// root moves by them.
#ifndef QUIVRA_TBPROBE_H
#define QUIVRA_TBPROBE_H

#include <istream>
#include <ostream>
#include <string>

#include "search.h"

namespace Zelkor {

class Position;

namespace Tablebases {

// The outcome with best play for the side to move. A cursed win is a win
// that the fifty-move rule turns into a draw, a blessed loss the same loss.
enum WDLScore {
  WDL_LOSS         = -2,
  WDL_BLESSED_LOSS = -1,
  WDL_DRAW         =  0,
  WDL_CURSED_WIN   =  1,
  WDL_WIN          =  2
};

// What a caller may read from a probe: on PROBE_FAIL the returned number
// means nothing; PROBE_ZEROING_BEST_MOVE says a best move is a capture or
// pawn move; PROBE_CHANGE_STM says the DTZ table holds the other side to move.
enum ProbeState {
  PROBE_FAIL              =  0,
  PROBE_OK                =  1,
  PROBE_CHANGE_STM        = -1,
  PROBE_ZEROING_BEST_MOVE =  2
};

extern int MaxCardinality; // largest piece count among the tables found, 0 without tables

// Set by rank_root_moves at the start of every search, read by the search.
extern int Cardinality;    // the search probes positions with at most this many pieces; 0: never
extern int ProbeDepth;     // ... and those with exactly Cardinality pieces only from this depth
extern bool UseRule50;     // cursed wins and blessed losses score as near-draws
extern bool RootInTB;      // the root moves were ranked by the tables

// Rebuilds the registry from a ':'-separated list of folders; "" and
// "<empty>" mean no tables.
void init(const std::string& paths);

// Probes make and unmake moves on the position and return it unchanged.
WDLScore wdl_probe(Position& pos, ProbeState* result);
int probe_dtz(Position& pos, ProbeState* result);

// Write tbRank (higher is better) and tbScore into every root move; false
// when some table needed was missing.
bool root_probe(Position& pos, Search::RootMoves& rootMoves);
bool root_probe_wdl(Position& pos, Search::RootMoves& rootMoves);

// Ranks and reorders the root moves and sets the search-wide limits above.
void rank_root_moves(Position& pos, Search::RootMoves& rootMoves);

// Maps a table file on its own and checks everything its header allows:
// sizes, groups, the code tables and the whole index. Empty when the file is
// sound, else what is wrong with it. The registry is not touched.
std::string check_file(const std::string& path);

// The tbverify command: "<folder> [checksum list]". Prints one line per table
// file of the folder, good, damaged or unknown, then a summary line.
void verify(std::istream& is);

std::ostream& operator<<(std::ostream& os, WDLScore wdl);
std::ostream& operator<<(std::ostream& os, ProbeState state);

} // namespace Tablebases

} // namespace Zelkor

#endif // QUIVRA_TBPROBE_H

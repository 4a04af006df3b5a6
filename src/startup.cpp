/*
 * Runs the engine's initialisers strictly one after another, passing on argv0 and the shared
 * Options, and returns no status to the caller.
 */
#include "startup.h"

#include "bitboard.h"
#include "endgame.h"
#include "misc.h"
#include "position.h"
#include "psqt.h"
#include "search.h"
#include "tune.h"
#include "uci.h"
#include "ucioption.h"

namespace Zelkor {

void Startup::init(const char* argv0) {
  CommandLine::init(argv0);
  UCI::init(Options);
  Tune::init();
  PSQT::init();
  Bitboards::init();
  Position::init();
  Endgames::init();
  Search::init();
}

} // namespace Zelkor

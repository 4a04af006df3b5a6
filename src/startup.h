// The engine's one start-up routine, shared by the program, the tests and
// the tools.
#ifndef QUIVRA_STARTUP_H
#define QUIVRA_STARTUP_H

namespace Zelkor::Startup {

// Builds, in this order, the program paths, the option table, the tuning
// hook, the piece-square table, the bitboard and magic tables, the Zobrist
// keys and cuckoo table, the endgame registry and the search's reduction
// table. The KPK bitbase is built by its first probe. Threads, the hash
// table, the books and the network are left to the caller, which sizes them
// from the options. Call once, before anything else of the engine.
void init(const char* argv0);

} // namespace Zelkor::Startup

#endif // QUIVRA_STARTUP_H

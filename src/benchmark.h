// The benchmark: a fixed series of searches whose node total identifies the
// search, and whose speed measures the machine.
#ifndef QUIVRA_BENCHMARK_H
#define QUIVRA_BENCHMARK_H

#include <iosfwd>
#include <string>
#include <vector>

#include "position.h"

namespace Zelkor {

// Turns the benchmark arguments (hash, threads, limit, network switch, network
// file, position source, limit type) into the command lines to run. A position
// file that cannot be read, or a limit that would never end a search, gives
// an empty list and the reason in error.
std::vector<std::string> setup_bench(const Position& current, std::istream& is, std::string* error = nullptr);

// Runs the benchmark on the command loop's position and history; reports go
// to the error stream, the searches print their usual lines. A bench that
// cannot run is answered with an info string, or, run once from the command
// line (oneShot), ends the program with status 1.
void bench(Position& pos, std::istream& args, StateHistoryPtr& states, bool oneShot = false);

} // namespace Zelkor

#endif // QUIVRA_BENCHMARK_H

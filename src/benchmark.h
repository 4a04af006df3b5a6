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
// file, position source, limit type) into the command lines to run.
std::vector<std::string> setup_bench(const Position& current, std::istream& is);

// Runs the benchmark on the command loop's position and history; reports go
// to the error stream, the searches print their usual lines.
void bench(Position& pos, std::istream& args, StateHistoryPtr& states);

} // namespace Zelkor

#endif // QUIVRA_BENCHMARK_H

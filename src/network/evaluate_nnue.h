// The network evaluation: finding, checking, loading and saving the network
// file, and evaluating a position with the network in use.
//
// For tools linked with the engine library: load_file(path) loads a network
// and switches the network evaluation on (Eval::useNNUE, which also makes
// move making record the changed pieces); evaluate(pos, false) then gives
// the network's raw value of pos from the side to move's point of view.
#ifndef QUIVRA_NETWORK_EVALUATE_NNUE_H
#define QUIVRA_NETWORK_EVALUATE_NNUE_H

#include <cstdlib>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "../types.h"
#include "feature_transformer.h"
#include "layers.h"
#include "nnue_architecture.h"

namespace Zelkor {

class Position;

namespace Eval {

// The "EvalFile" value whose network is in use; "None" until a load succeeds.
extern std::string eval_file_loaded;

// The default "EvalFile"; the network built into the program answers only to it.
constexpr const char* DefaultEvalFile = "nn-7e66505906a6.nnue";

namespace NNUE {

struct AlignedDeleter {
  void operator()(void* p) const { std::free(p); }
};

template<typename T> using AlignedPtr = std::unique_ptr<T, AlignedDeleter>;
// The transformer is large enough to gain from huge pages where the system
// offers them (large_page_alloc); it is released like any aligned block.
template<typename T> using LargePagePtr = std::unique_ptr<T, AlignedDeleter>;

// The network in use; null until a load succeeds. Search threads only read it.
extern LargePagePtr<FeatureTransformer> featureTransformer;
extern AlignedPtr<Layers::LayerStack> network[LayerStacks];
extern std::string fileName;       // the name the network in use was loaded under
extern std::string netDescription; // the description stored in its file

enum LoadResult {
  LOAD_OK, LOAD_NOT_FOUND, LOAD_WRONG_VERSION, LOAD_WRONG_HASH,
  LOAD_TRUNCATED, LOAD_TRAILING_BYTES, LOAD_OUT_OF_MEMORY, LOAD_NOT_REGULAR
};

// "not found", "wrong version", ... as the failure line gives it.
const char* describe(LoadResult r);

// Applies "UseNN" and "EvalFile": loads the named network from the program
// itself, the working directory or the program's directory, keeping the
// network in use when that fails. At start-up a missing default file is not
// reported (it is the normal state of a build without a network).
void init(bool startup = false);

// Prints which evaluation the next search uses.
void verify();

// Writes the network in use to the file, or, without a name, back to the
// default file when that is where it came from.
bool export_net(const std::optional<std::string>& filename);

// The network's value of pos from the side to move's point of view, before
// the material scaling of the evaluation entry. Needs a loaded network.
Value evaluate(const Position& pos, bool adjusted);

// Reads a whole network file from the stream into new storage; it replaces
// the network in use only if every part was right.
LoadResult load_eval(const std::string& name, std::istream& stream);

// Loads the file at path, names it path, and switches the network on.
LoadResult load_file(const std::string& path);

// The network in use in file format; false if there is none or the stream failed.
bool write_parameters(std::ostream& stream);

bool read_header(std::istream& stream, uint32_t& hash, std::string& description, LoadResult& result);
bool write_header(std::ostream& stream, uint32_t hash, const std::string& description);

// The vector instructions the network evaluation was built for.
const char* simd_path();

} // namespace NNUE

} // namespace Eval

} // namespace Zelkor

#endif // QUIVRA_NETWORK_EVALUATE_NNUE_H

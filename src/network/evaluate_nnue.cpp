/*
 * Loads an evaluation network from a stream, a file or the bytes built into the program, evaluates
 * positions with it and writes it back out. Every load goes through load_eval, which fills a
 * private Network and moves it into the globals only when the whole stream was read without error,
 * so a failed load leaves the earlier network in use. init chooses the source from the options and
 * sets Eval::useNNUE; evaluate needs a loaded network and reads the globals without a lock.
 * Reading and writing follow one order: header, transformer hash and parameters, then a hash and
 * parameters for each layer stack.
 */
#include "evaluate_nnue.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <fstream>
#include <iostream>
#include <streambuf>
#include <system_error>
#include <filesystem>

#if defined(__linux__)
#  include <sys/mman.h>
#  include <unistd.h>
#endif

#include "../evaluate.h"
#include "../misc.h"
#include "../position.h"
#include "../ucioption.h"
#include "embedded_network.h"
#include "nnue_common.h"
#include "simd.h"

namespace Zelkor {

namespace Eval {

// The name of the last network loaded, which init compares with EvalFile to avoid loading it
// again. load_eval does not set it; load_file and init do, after LOAD_OK.
std::string eval_file_loaded = "None";

namespace NNUE {

// Null until a first load succeeds; init and the writing code take that as "no network".
LargePagePtr<FeatureTransformer> featureTransformer;
AlignedPtr<Layers::LayerStack> network[LayerStacks];
std::string fileName;
std::string netDescription;

namespace {

// A network being read: it becomes the network in use only when complete.
struct Network {
  LargePagePtr<FeatureTransformer> transformer;
  AlignedPtr<Layers::LayerStack> stacks[LayerStacks];
  std::string description;
};

// The return code decides, not p: posix_memalign need not leave p null when it fails.
void* aligned_alloc64(size_t size) {
  void* p = nullptr;
  return posix_memalign(&p, 64, size) == 0 ? p : nullptr;
}

// Fresh storage for every part, or false when any allocation failed. It is
// not cleared: the read fills every value the evaluation uses, and a network
// that fails to read is thrown away whole. Pages never written (the unused
// half of the transformer of a compact network) then cost no memory.
bool initialize(Network& net) {
  net.transformer.reset(static_cast<FeatureTransformer*>(large_page_alloc(sizeof(FeatureTransformer))));
  if (!net.transformer)
    return false;

  for (auto& stack : net.stacks) {
    stack.reset(static_cast<Layers::LayerStack*>(aligned_alloc64(sizeof(Layers::LayerStack))));
    if (!stack)
      return false;
  }
  return true;
}

// The bytes left in the stream, or -1 when it cannot tell (pipes, devices).
std::streamoff remaining(std::istream& stream) {
  std::streampos here = stream.tellg();
  if (here == std::streampos(-1))
    return -1;
  stream.seekg(0, std::ios::end);
  std::streampos end = stream.tellg();
  stream.seekg(here);
  // A failed seek leaves an error flag that would make later reads fail, so it is cleared before
  // going back to the starting position.
  if (end == std::streampos(-1) || !stream || end < here) {
    stream.clear();
    stream.seekg(here);
    return -1;
  }
  return end - here;
}

LoadResult read_parameters(std::istream& stream, Network& net) {
  uint32_t hash;
  LoadResult result;
  if (!read_header(stream, hash, net.description, result))
    return result;

  // Storage is requested only after the header was accepted, so a file of another kind is refused
  // without allocating a network.
  if (!initialize(net))
    return LOAD_OUT_OF_MEMORY;

  if (!read_little_endian(stream, hash))
    return LOAD_TRUNCATED;
  if (hash != TransformerHash)
    return LOAD_WRONG_HASH;
  if (!Detail::read_parameters(stream, *net.transformer))
    return LOAD_TRUNCATED;

  for (auto& stack : net.stacks) {
    if (!read_little_endian(stream, hash))
      return LOAD_TRUNCATED;
    if (hash != LayerStackHash)
      return LOAD_WRONG_HASH;
    if (!Layers::Detail::read_parameters(stream, *stack))
      return LOAD_TRUNCATED;
  }

  // The last stack must end exactly at the end of the stream; one extra byte is enough to refuse
  // the network.
  return stream.peek() == std::char_traits<char>::eof() ? LOAD_OK : LOAD_TRAILING_BYTES;
}

} // namespace

MemoryBuffer::MemoryBuffer(const char* p, size_t n) : released(p) {
  char* b = const_cast<char*>(p); // never written: the buffer only reads
  setg(b, b, b + n);
}

// Hands out a pointer into the buffer itself instead of copying. The bytes count as in use only
// until the next lend or read, and a request for more than is left returns null without moving the
// position.
const char* MemoryBuffer::lend(size_t n) {
  release_read_pages(); // what was lent before is no longer in use
  if (size_t(egptr() - gptr()) < n)
    return nullptr;
  const char* p = gptr();
  setg(eback(), gptr() + n, egptr()); // gbump takes an int: n may not fit
  return p;
}

// Copies at most what is left; the short count is how istream::read notices the end. The copy
// comes before the release, which may drop the pages just read.
std::streamsize MemoryBuffer::xsgetn(char* out, std::streamsize n) {
  n = std::min<std::streamsize>(n, egptr() - gptr());
  std::memcpy(out, gptr(), size_t(n));
  setg(eback(), gptr() + n, egptr());
  release_read_pages();
  return n;
}

// Rounds inward so that only whole pages inside the range are dropped: with 4096-byte pages, 5000
// to 13000 gives up just 8192 to 12288. Linux refills pages of a file mapping from the file on the
// next access, but private anonymous memory comes back as zeros, so the range must not hold data
// still needed that exists only in memory.
void release_pages(const char* from, const char* to) {
#if defined(__linux__) && defined(MADV_DONTNEED)
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (uintptr_t(from) + page - 1) & ~(page - 1);
  const uintptr_t end = uintptr_t(to) & ~(page - 1);
  if (begin < end)
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
#else
  (void)from, (void)to; // where pages cannot be given back, they stay
#endif
}

void MemoryBuffer::release_read_pages() {
  constexpr ptrdiff_t Chunk = ptrdiff_t(1) << 20; // a call per megabyte read
  if (gptr() - released >= Chunk) {
    release_pages(released, gptr());
    released = gptr();
  }
}

// The pointer refers either to the memory buffer or to scratch, so it holds only until the next
// read from the stream or change to scratch.
const char* read_bytes(std::istream& stream, size_t n, std::vector<char>& scratch) {
  const char* p = nullptr;
  if (MemoryBuffer* memory = memory_buffer(stream); memory && stream.good())
    p = memory->lend(n);
  else {
    scratch.resize(n);
    if (stream.read(scratch.data(), std::streamsize(n)))
      p = scratch.data();
  }
  // lend works on the buffer behind the stream's back, so its failure must be recorded here; the
  // flags are those a short read sets.
  if (!p)
    stream.setstate(std::ios::failbit | std::ios::eofbit);
  return p;
}

namespace {

bool is_absolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

// Opens path but has the network recorded under name; the two differ when init puts a directory in
// front.
LoadResult load_path(const std::string& path, const std::string& name) {
  // A named pipe would block the open; a directory opens on some systems
  // and then fails every read.
  if (!Files::blocking_kind(path).empty())
    return LOAD_NOT_REGULAR;
  // With an error code the query does not throw; a path that cannot be examined counts as no
  // directory and is left for the open to judge.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    return LOAD_NOT_FOUND;

  std::ifstream stream(path, std::ios::binary);
  if (!stream.is_open())
    return LOAD_NOT_FOUND;
  return load_eval(name, stream);
}

} // namespace

const char* describe(LoadResult r) {
  switch (r) {
  case LOAD_OK:             return "loaded";
  case LOAD_NOT_FOUND:      return "not found";
  case LOAD_WRONG_VERSION:  return "wrong version";
  case LOAD_WRONG_HASH:     return "wrong hash";
  case LOAD_TRUNCATED:      return "truncated";
  case LOAD_TRAILING_BYTES: return "trailing bytes";
  case LOAD_OUT_OF_MEMORY:  return "out of memory";
  case LOAD_NOT_REGULAR:    return "not a regular file";
  }
  return "unknown";
}

const char* simd_path() { return SIMD::PathName; }

bool read_header(std::istream& stream, uint32_t& hash, std::string& description, LoadResult& result) {
  uint32_t version, size;

  bool ok =  read_little_endian(stream, version)
          && read_little_endian(stream, hash)
          && read_little_endian(stream, size);
  // The short read is tested first because version and hash may then be unset. A wrong version is
  // reported ahead of a wrong hash.
  result = !ok ? LOAD_TRUNCATED : version != Version ? LOAD_WRONG_VERSION
         : hash != FileHash ? LOAD_WRONG_HASH : LOAD_OK;
  if (result != LOAD_OK)
    return false;

  // A length beyond the end of the file is refused before anything is
  // allocated for it; otherwise the text is read as its bytes arrive.
  std::streamoff left = remaining(stream);
  // An unknown length (-1) skips this test, and the loop below finds the end by itself.
  if (left >= 0 && std::streamoff(size) > left) {
    result = LOAD_TRUNCATED;
    return false;
  }

  description.clear();
  char buffer[4096];
  // Reads in pieces of at most 4096 bytes, so 10000 bytes arrive as 4096, 4096 and 1808. A false
  // length in a pipe thus costs memory only for bytes that really come.
  for (uint32_t todo = size; todo > 0; ) {
    uint32_t n = std::min<uint32_t>(todo, sizeof(buffer));
    if (!stream.read(buffer, n)) {
      result = LOAD_TRUNCATED;
      return false;
    }
    description.append(buffer, n);
    todo -= n;
  }
  return true;
}

bool write_header(std::ostream& stream, uint32_t hash, const std::string& description) {
  write_little_endian(stream, Version);
  write_little_endian(stream, hash);
  write_little_endian(stream, uint32_t(description.size()));
  stream.write(description.data(), std::streamsize(description.size()));
  return bool(stream);
}

LoadResult load_eval(const std::string& name, std::istream& stream) {
  Network net;
  LoadResult result;
  try {
    result = read_parameters(stream, net);
  } catch (const std::bad_alloc&) {
    result = LOAD_OUT_OF_MEMORY; // the description did not fit in memory
  }
  if (result != LOAD_OK)
    return result;

  // No evaluation may run while these are replaced, since the transformer and the stacks change
  // one after another.
  featureTransformer = std::move(net.transformer);
  for (int i = 0; i < LayerStacks; ++i)
    network[i] = std::move(net.stacks[i]);
  netDescription = std::move(net.description);
  fileName = name;
  // Changes with each accepted network, so code that remembers an earlier value can tell that the
  // transformer was replaced.
  ++transformerGeneration;
  return LOAD_OK;
}

// Turns the network evaluation on without consulting UseNN. On failure both the recorded name and
// the switch stay as they were.
LoadResult load_file(const std::string& path) {
  LoadResult result = load_path(path, path);
  if (result == LOAD_OK) {
    eval_file_loaded = path;
    Eval::useNNUE = true;
  }
  return result;
}

// Testing the transformer covers the stacks too, because load_eval installs them together.
bool write_parameters(std::ostream& stream) {
  if (!featureTransformer)
    return false;

  if (   !write_header(stream, FileHash, netDescription)
      || !write_little_endian(stream, TransformerHash)
      || !Detail::write_parameters(stream, *featureTransformer))
    return false;

  for (const auto& stack : network)
    if (   !write_little_endian(stream, LayerStackHash)
        || !Layers::Detail::write_parameters(stream, *stack))
      return false;

  return bool(stream);
}

// Tries the sources in turn until one loads. startup only silences the message for a default
// network that was simply not found.
void init(bool startup) {
  if (!bool(Options["UseNN"])) {
    Eval::useNNUE = false;
    return; // the network in memory, if any, stays for later
  }

  const std::string file = Options["EvalFile"];

  if (eval_file_loaded != file) {
    // The first file that exists explains a failure best.
    LoadResult failure = LOAD_NOT_FOUND;
    // Searched in this order: built-in network, the path as given, the program's directory. The
    // last is put in front of the file name as it is, with no separator added.
    const std::string directories[] = { "<internal>", "", CommandLine::binaryDirectory };

    for (const std::string& directory : directories) {
      if (eval_file_loaded == file)
        break;

      LoadResult result;
      if (directory == "<internal>") {
        if (file != DefaultEvalFile || quivra_embedded_network_size <= 1)
          continue; // the one-byte placeholder of a build without a network
        MemoryBuffer buffer(reinterpret_cast<const char*>(quivra_embedded_network),
                            size_t(quivra_embedded_network_size));
        std::istream stream(&buffer);
        result = load_eval(file, stream);
      }
      else {
        // An absolute path was already tried with the empty directory; a prefix would only spoil
        // it.
        if (!directory.empty() && is_absolute(file))
          continue;
        result = load_path(directory + file, file);
      }

      // Keeps the first failure other than "not found": a truncated file at the given path is
      // still reported when the program's directory has none.
      if (result == LOAD_OK)
        eval_file_loaded = file;
      else if (failure == LOAD_NOT_FOUND)
        failure = result;
    }

    if (eval_file_loaded != file && !(startup && failure == LOAD_NOT_FOUND && file == DefaultEvalFile))
      sync_cout << "info string Failed to load network " << file << ": " << describe(failure) << sync_endl;
  }

  // Depends on what is in memory, not on the load just tried: after a failed load the earlier
  // network stays in use, and eval_file_loaded still names it.
  Eval::useNNUE = featureTransformer != nullptr;
}

void verify() {
  if (Eval::useNNUE) {
    sync_cout << "info string NNUE evaluation using " << eval_file_loaded << " enabled" << sync_endl;
    return;
  }

  sync_cout << "info string classical evaluation enabled" << sync_endl;
  // With UseNN off the classical evaluation was asked for, so the hint appears only when the
  // option is on and no network is in use.
  if (bool(Options["UseNN"]))
    sync_cout << "info string no network is loaded: set EvalFile to a network file to use one" << sync_endl;
}

bool export_net(const std::optional<std::string>& filename) {
  std::string target;
  if (filename)
    target = *filename;
  else if (eval_file_loaded == DefaultEvalFile)
    target = DefaultEvalFile;
  else {
    sync_cout << "Failed to export a net. A non-embedded net can only be saved if the filename is specified."
              << sync_endl;
    return false;
  }

  bool saved = false;
  // Tested before the open, which would empty an existing target even with nothing to write.
  if (featureTransformer) {
    std::ofstream stream(target, std::ios::binary);
    saved = stream.is_open() && write_parameters(stream);
    // Closing flushes the last buffered bytes, so an error such as a full disk may show only now;
    // the stream is therefore checked again afterwards.
    stream.close();
    saved = saved && !stream.fail();
  }

  if (saved)
    sync_cout << "Network saved successfully to " << target << "." << sync_endl;
  else
    sync_cout << "Failed to export a net." << sync_endl;
  return saved;
}

Value evaluate(const Position& pos, bool adjusted) {
  assert(featureTransformer);
  alignas(64) uint8_t transformed[Layer1Inputs];

  // The count of all pieces, kings included, picks the bucket, and the same bucket must serve both
  // the transformer and the layer stack.
  const int bucket = layer_stack_of(popcount(pos.pieces()));
  // Besides returning its own score, this fills transformed, which is uninitialized until then and
  // is the input of propagate.
  const int32_t psqt = featureTransformer->transform(pos, transformed, bucket);
  const int32_t positional = Layers::propagate(*network[bucket], transformed);

  // Without the adjustment, blend gets 0 here and the material of the two sides is not consulted.
  const int e = adjusted ? blend_adjustment(pos.non_pawn_material(WHITE), pos.non_pawn_material(BLACK)) : 0;

  return Value(blend(psqt, positional, e));
}

} // namespace NNUE

} // namespace Eval

} // namespace Zelkor

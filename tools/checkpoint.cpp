/*
 * Saves and restores the complete trainer state as one raw binary file: magic, step, epoch, loss
 * count, the two loss histories, then the parameter and moment arrays. Both directions walk the
 * arrays through for_each_array, which keeps their order identical. Array sizes are not stored, so
 * the model passed to the loader must already have the dimensions of the saved one.
 */
#include "checkpoint.h"

#include <cstdio>
#include <cstring>
#include <fstream>

namespace Zelkor::Trainer {

namespace {

constexpr char CHECKPOINT_MAGIC[8] = { 'Q', 'V', 'T', 'R', 'A', 'I', 'N', '1' };

void put(std::ostream& o, const std::vector<float>& v) { o.write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * sizeof(float))); }
void get(std::istream& i, std::vector<float>& v) { i.read(reinterpret_cast<char*>(v.data()), std::streamsize(v.size() * sizeof(float))); }

// This order is the file format; changing it makes existing checkpoints load into the wrong
// arrays.
template<typename F>
void for_each_array(Model& m, F&& fn) {
  Network& n = m.net;
  for (auto* v : { &n.ftWeights, &n.ftFactor, &n.ftBias, &n.psqt, &n.psqtFactor, &n.stacks })
    fn(*v);
  for (Moments* mo : { &m.ftW, &m.ftF, &m.ftB, &m.psqW, &m.psqF, &m.stack })
    fn(mo->m), fn(mo->v);
}

} // namespace

bool save_checkpoint(Model& m, const std::string& path) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary);
    o.write(CHECKPOINT_MAGIC, 8);
    o.write(reinterpret_cast<const char*>(&m.step), sizeof m.step);
    o.write(reinterpret_cast<const char*>(&m.epoch), sizeof m.epoch);
    // One count serves both histories, so valLoss must be as long as trainLoss.
    uint32_t n = uint32_t(m.trainLoss.size());
    o.write(reinterpret_cast<const char*>(&n), sizeof n);
    o.write(reinterpret_cast<const char*>(m.trainLoss.data()), std::streamsize(n * sizeof(double)));
    o.write(reinterpret_cast<const char*>(m.valLoss.data()), std::streamsize(n * sizeof(double)));
    for_each_array(m, [&](std::vector<float>& v) { put(o, v); });
    // Flushing brings out late write errors, and a failed open shows here too. On failure the
    // previous checkpoint is untouched.
    o.flush();
    if (!o)
      return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// Fills m while reading, so after a false return it may be partly overwritten.
bool load_checkpoint(Model& m, const std::string& path, std::string& error) {
  std::ifstream i(path, std::ios::binary);
  char magic[8];
  uint32_t n = 0;
  if (!i.read(magic, 8) || std::memcmp(magic, CHECKPOINT_MAGIC, 8)) {
    error = "not a trainer checkpoint";
    return false;
  }
  i.read(reinterpret_cast<char*>(&m.step), sizeof m.step);
  i.read(reinterpret_cast<char*>(&m.epoch), sizeof m.epoch);
  i.read(reinterpret_cast<char*>(&n), sizeof n);
  // Bounding n before the resize keeps a damaged count from requesting a huge allocation.
  if (!i || n > 100000) {
    error = "damaged checkpoint header";
    return false;
  }
  m.trainLoss.resize(n), m.valLoss.resize(n);
  i.read(reinterpret_cast<char*>(m.trainLoss.data()), std::streamsize(n * sizeof(double)));
  i.read(reinterpret_cast<char*>(m.valLoss.data()), std::streamsize(n * sizeof(double)));
  for_each_array(m, [&](std::vector<float>& v) { get(i, v); });
  if (!i || i.peek() != EOF) {
    error = "truncated or oversized checkpoint";
    return false;
  }
  return true;
}

} // namespace Zelkor::Trainer

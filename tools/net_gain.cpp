// Writes a copy of a network whose evaluation is the original's times a
// gain. A network learns the size of its scores from its training targets,
// and the search's margins expect scores the size of the classical
// evaluation's; the gain lines the two up without training again.
//
//   net_gain --in FILE.nnue --out FILE.nnue --gain X

#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "bitboard.h"
#include "network/evaluate_nnue.h"
#include "nnue_model.h"
#include "position.h"
#include "psqt.h"
#include "startup.h"
#include "training_data.h"
#include "uci.h"
#include "ucioption.h"

using namespace Zelkor;

namespace {

bool engine_accepts(const std::string& path) {
  Eval::NNUE::LoadResult r = Eval::NNUE::load_file(path);
  if (r != Eval::NNUE::LOAD_OK)
    std::cerr << "net_gain: the engine refuses " << path << ": " << Eval::NNUE::describe(r) << "\n";
  return r == Eval::NNUE::LOAD_OK;
}

} // namespace

int main(int argc, char* argv[]) {
  const char* usage = "usage: net_gain --in FILE --out FILE --gain X (X above 0)\n";
  std::string in, out, error;
  double gain = 0;
  for (int i = 1; i < argc && error.empty(); ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << usage;
      return 0;
    }
    if (a != "--in" && a != "--out" && a != "--gain")
      error = "unknown argument " + a;
    else if (i + 1 >= argc)
      error = "missing value after " + a;
    else {
      std::string v = argv[++i];
      if (a == "--in") in = v;
      else if (a == "--out") out = v;
      else {
        try { gain = std::stod(v); } catch (...) { gain = 0; }
        if (!(gain > 0) || !std::isfinite(gain))
          error = "bad gain " + v;
      }
    }
  }
  if (error.empty() && (in.empty() || out.empty() || gain <= 0))
    error = "--in, --out and --gain are all needed";
  if (!error.empty()) {
    std::cerr << "net_gain: " << error << "\n" << usage;
    return 2;
  }

  Startup::init(argv[0]);
  if (!engine_accepts(in))
    return 1;

  std::vector<uint8_t> bytes;
  if (!TrainingData::read_whole_file(in, bytes)) {
    std::cerr << "net_gain: cannot read " << in << "\n";
    return 1;
  }
  if (!Trainer::apply_output_gain(bytes, gain, error)) {
    std::cerr << "net_gain: " << in << ": " << error << "\n";
    return 1;
  }
  if (!TrainingData::write_whole_file(out, bytes)) {
    std::cerr << "net_gain: cannot write " << out << "\n";
    return 1;
  }
  if (!engine_accepts(out))
    return 1;
  std::cout << "net_gain: wrote " << out << ", the evaluation of " << in << " times " << gain << "\n";
  return 0;
}

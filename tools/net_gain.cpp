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

#include "arguments.h"
#include "bitboard.h"
#include "folders.h"
#include "nnue_model.h"
#include "position.h"
#include "psqt.h"
#include "startup.h"
#include "training_data.h"
#include "uci.h"
#include "ucioption.h"

using namespace Zelkor;

int main(int argc, char* argv[]) {
  std::string in, out;
  double gain = 0;
  Tools::Arguments args("net_gain", "--in FILE.nnue --out FILE.nnue --gain X",
                        "Writes a copy of a network whose evaluation is the original's times X.");
  args.text("--in", in, "FILE", "the network to scale");
  args.text("--out", out, "FILE", "the scaled copy (its folder is made if missing)");
  args.custom("--gain", "X", "the factor, above 0", [&gain](const std::string& v) {
    return Tools::parse_number(v, gain) && gain > 0;
  });
  if (int code = args.parse(argc, argv); code >= 0)
    return code;
  if (in.empty() || out.empty() || gain <= 0)
    return args.refuse("--in, --out and --gain are all needed");
  std::string error;
  if (!Tools::ensure_folder(Tools::folder_of(out), true, error)) {
    std::cerr << "net_gain: " << error << "\n";
    return 1;
  }

  Startup::init(argv[0]);
  if (!Trainer::engine_accepts("net_gain", in))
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
  if (!Trainer::engine_accepts("net_gain", out))
    return 1;
  std::cout << "net_gain: wrote " << out << ", the evaluation of " << in << " times " << gain << "\n";
  return 0;
}

// Writes the network whose every parameter is the mean of the same parameter
// in several networks. Networks fine-tuned from one parent stay close to it
// in weight space, and their mean often generalises better than any of them
// (a "model soup"); networks trained apart from each other have no such
// correspondence, and their mean is noise.
//
//   net_average --in A.nnue --in B.nnue [--in ...] --out FILE.nnue

#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "arguments.h"
#include "folders.h"
#include "nnue_model.h"
#include "startup.h"
#include "training_data.h"

using namespace Zelkor;

namespace {

// "0.5,0.5" into its numbers; false unless there is one per network and
// they add up to 1, so that the result stays a mean.
bool parse_weights(const std::string& list, size_t count, std::vector<double>& weights) {
  weights.clear();
  size_t from = 0;
  while (from <= list.size()) {
    size_t comma = list.find(',', from);
    if (comma == std::string::npos)
      comma = list.size();
    double w;
    if (!Tools::parse_number(list.substr(from, comma - from), w))
      return false;
    weights.push_back(w);
    from = comma + 1;
  }
  double total = 0;
  for (double w : weights)
    total += w;
  return weights.size() == count && std::abs(total - 1) < 1e-9;
}

} // namespace

int main(int argc, char* argv[]) {
  std::vector<std::string> inputs;
  std::string out, weightList;
  Tools::Arguments args("net_average", "--in FILE.nnue --in FILE.nnue [--in ...] --out FILE.nnue",
                        "Writes the network whose parameters are the means of the given networks'.");
  args.texts("--in", inputs, "FILE", "a network to average; repeat for each (at least two)");
  args.text("--weights", weightList, "W,W,...", "the weight of each network, in order (default: equal weights)");
  args.text("--out", out, "FILE", "the mean network (its folder is made if missing)");
  if (int code = args.parse(argc, argv); code >= 0)
    return code;
  if (inputs.size() < 2 || out.empty())
    return args.refuse("at least two --in and an --out are needed");
  std::vector<double> weights(inputs.size(), 1.0 / double(inputs.size()));
  if (!weightList.empty() && !parse_weights(weightList, inputs.size(), weights))
    return args.refuse("--weights needs one number per --in, adding up to 1");
  std::string error;
  if (!Tools::ensure_folder(Tools::folder_of(out), true, error)) {
    std::cerr << "net_average: " << error << "\n";
    return 1;
  }

  Startup::init(argv[0]);
  auto sum = std::make_unique<Trainer::Network>();
  auto part = std::make_unique<Trainer::Network>();
  std::string description = "mean of";
  for (size_t k = 0; k < inputs.size(); ++k) {
    const std::string& in = inputs[k];
    if (!Trainer::engine_accepts("net_average", in))
      return 1;
    std::vector<uint8_t> bytes;
    std::string name;
    if (!TrainingData::read_whole_file(in, bytes)) {
      std::cerr << "net_average: cannot read " << in << "\n";
      return 1;
    }
    if (!Trainer::load_network(bytes, *part, name, error)) {
      std::cerr << "net_average: " << in << ": " << error << "\n";
      return 1;
    }
    Trainer::blend_into(*sum, k == 0 ? 0.0f : 1.0f, *part, float(weights[k]));
    description += (k == 0 ? " " : ", ") + std::filesystem::path(in).filename().string();
    if (!weightList.empty())
      description += " x " + (std::ostringstream() << weights[k]).str();
  }

  if (!Trainer::write_network(*sum, out, description)) {
    std::cerr << "net_average: cannot write " << out << "\n";
    return 1;
  }
  if (!Trainer::engine_accepts("net_average", out))
    return 1;
  std::cout << "net_average: wrote " << out << ", the " << description << "\n";
  return 0;
}

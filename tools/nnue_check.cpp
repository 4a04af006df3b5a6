// Checks a written network against the trainer's float network: the engine
// loads the file and evaluates held-out positions with its integer
// inference; the trainer's checkpoint gives the float value of the same
// positions. Prints the mean and largest absolute difference in internal
// units, and the mean absolute value for scale.
//
// Also prints the training loss of the float network, of the engine's
// evaluation with the network and of the classical evaluation on the same
// positions.
//
//   nnue_check --net FILE.nnue --checkpoint DIR/checkpoint.bin --data DIR [--count N] [--val-every N]
//              [--lambda X] [--scale X] [--remove-tempo]

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bitbase.h"
#include "bitboard.h"
#include "checkpoint.h"
#include "endgame.h"
#include "evaluate.h"
#include "network/evaluate_nnue.h"
#include "nnue_model.h"
#include "nnue_train.h"
#include "position.h"
#include "psqt.h"
#include "startup.h"
#include "thread.h"
#include "training_data.h"
#include "uci.h"
#include "ucioption.h"

using namespace Zelkor;

int main(int argc, char* argv[]) {
  std::string netPath, checkpoint, data;
  size_t count = 20000;
  uint32_t valEvery = 50;
  float lambda = 0.9f, scale = 400;
  bool removeTempo = false;
  const char* usage =
      "usage: nnue_check --net FILE --checkpoint FILE --data DIR [--count N] [--val-every N]\n"
      "                  [--lambda X] [--scale X] [--remove-tempo]\n";
  std::string error;
  try {
    for (int i = 1; i < argc && error.empty(); ++i) {
      std::string a = argv[i];
      if (a == "--help" || a == "-h") {
        std::cout << usage;
        return 0;
      }
      if (a == "--remove-tempo") { removeTempo = true; continue; }
      if (i + 1 >= argc) { error = "missing value after " + a; break; }
      std::string v = argv[++i];
      if (a == "--net") netPath = v;
      else if (a == "--checkpoint") checkpoint = v;
      else if (a == "--data") data = v;
      else if (a == "--count") count = std::stoul(v);
      else if (a == "--val-every") valEvery = uint32_t(std::stoul(v));
      else if (a == "--lambda") lambda = std::stof(v);
      else if (a == "--scale") scale = std::stof(v);
      else error = "unknown argument " + a;
    }
  } catch (const std::exception&) {
    error = "bad number in the arguments";
  }
  if (error.empty() && (netPath.empty() || checkpoint.empty() || data.empty()))
    error = "--net, --checkpoint and --data are all needed";
  if (error.empty() && (valEvery < 1 || !(scale > 0) || !(lambda >= 0 && lambda <= 1)))
    error = "argument out of range";
  if (!error.empty()) {
    std::cerr << "nnue_check: " << error << "\n" << usage;
    return 2;
  }

  Startup::init(argv[0]);
  Threads.set(1);

  Eval::NNUE::LoadResult r = Eval::NNUE::load_file(netPath);
  if (r != Eval::NNUE::LOAD_OK) {
    std::cerr << "nnue_check: the engine refuses " << netPath << ": " << Eval::NNUE::describe(r) << "\n";
    return 1;
  }
  auto model = std::make_unique<Trainer::Model>();
  if (!Trainer::load_checkpoint(*model, checkpoint, error)) {
    std::cerr << "nnue_check: " << checkpoint << ": " << error << "\n";
    return 1;
  }
  Trainer::Network& net = model->net;
  net.update_rounded();

  // Held-out positions: the chunks the trainer keeps for validation.
  std::vector<TrainingData::Record> records;
  for (const std::string& path : TrainingData::data_files(data)) {
    TrainingData::Header h;
    std::vector<TrainingData::Record> recs;
    if (!TrainingData::read_header(path, h, error) || h.chunk % valEvery != valEvery - 1)
      continue;
    if (!TrainingData::read_file(path, h, recs, error)) {
      std::cerr << "nnue_check: refusing " << path << ": " << error << "\n";
      return 1;
    }
    if (removeTempo)
      TrainingData::remove_tempo(recs);
    records.insert(records.end(), recs.begin(), recs.end());
    if (records.size() >= count)
      break;
  }
  records.resize(std::min(records.size(), count));

  std::ifstream nf(netPath, std::ios::binary);
  std::vector<uint8_t> fileBytes((std::istreambuf_iterator<char>(nf)), {});
  size_t sameAsLayout = 0;
  double sumDiff = 0, maxDiff = 0, sumAbs = 0, sumDiffRounded = 0;
  // The training loss of three predictors: the trainer's float network, the
  // engine's evaluation with the network and with the classical evaluation.
  double lossFloat = 0, lossNet = 0, lossClassical = 0;
  // The size of the two evaluations and of the recorded scores: the search's
  // margins were set for the classical evaluation's scale.
  double absNet = 0, absClassical = 0, absScore = 0;
  for (const TrainingData::Record& rec : records) {
    StateInfo st;
    Position pos;
    pos.set(TrainingData::fen(rec), false, &st, Threads.main());
    Value engine = Eval::NNUE::evaluate(pos, true);
    Trainer::Features f;
    Trainer::extract(rec, f);
    float raw, rawRounded;
    Trainer::evaluate(net, f, &raw);
    net.roundAsFile = true;
    Trainer::evaluate(net, f, &rawRounded);
    net.roundAsFile = false;
    sumDiffRounded += std::abs(double(rawRounded) - double(engine));
    sameAsLayout += Trainer::integer_evaluate(fileBytes, f) == engine;
    double d = std::abs(double(raw) - double(engine));

    float t = Trainer::target(rec, lambda, scale);
    auto loss = [&](double v) { double p = 1 / (1 + std::exp(-v / scale)); return (p - t) * (p - t); };
    lossFloat += loss(Trainer::evaluate(net, f));
    const Value withNet = Eval::evaluate(pos);
    lossNet += loss(withNet);
    Eval::useNNUE = false;
    const Value classical = Eval::evaluate(pos);
    lossClassical += loss(classical);
    Eval::useNNUE = true;
    absNet += std::abs(int(withNet)), absClassical += std::abs(int(classical)), absScore += std::abs(int(rec.score));
    sumDiff += d, maxDiff = std::max(maxDiff, d), sumAbs += std::abs(double(raw));
  }
  double n = double(std::max<size_t>(records.size(), 1));
  std::cout << "loss against the training targets: float network " << lossFloat / n << ", engine with the network "
            << lossNet / n << ", engine with the classical evaluation " << lossClassical / n << "\n";
  std::cout << "mean |evaluation|: engine with the network " << absNet / n << ", classical " << absClassical / n
            << ", recorded search scores " << absScore / n << "\n";
  std::cout << "mean |float with the file's rounding - engine| " << sumDiffRounded / n << "\n";
  std::cout << records.size() << " positions: mean |float - engine| " << sumDiff / n << ", largest " << maxDiff
            << ", mean |float| " << sumAbs / n << " (internal units); the trainer's reading of the file\n"
            << "gives the engine's integer value on " << sameAsLayout << " of them\n";
  Threads.set(0);
  return 0;
}

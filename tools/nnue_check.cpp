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
//   nnue_check --net FILE.nnue --checkpoint DIR/checkpoint.bin --data DIR [options]  (--help lists them)

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "arguments.h"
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
  double lambdaArg = lambda, scaleArg = scale;
  uint64_t countArg = count;
  Tools::Arguments args("nnue_check", "--net FILE --checkpoint FILE --data DIR [options]",
                        "Compares the engine's integer evaluation of a network file with the trainer's\n"
                        "float network on held-out positions, and prints the training loss of both.");
  args.text("--net", netPath, "FILE", "the network file the engine loads");
  args.text("--checkpoint", checkpoint, "FILE", "the trainer's checkpoint of the same network");
  args.text("--data", data, "DIR", "training data; its held-out chunks are read");
  args.number("--count", countArg, "positions to compare (default 20000)");
  args.number("--val-every", valEvery, "every N-th chunk is held out, as in the trainer (default 50)");
  args.number("--lambda", lambdaArg, "weight of the search score in the loss's target (default 0.9)");
  args.number("--scale", scaleArg, "internal units per unit of the sigmoid (default 400)");
  args.flag("--remove-tempo", removeTempo, "take the mover's search advantage out of the scores");
  if (int code = args.parse(argc, argv); code >= 0)
    return code;
  count = size_t(countArg), lambda = float(lambdaArg), scale = float(scaleArg);
  if (netPath.empty() || checkpoint.empty() || data.empty())
    return args.refuse("--net, --checkpoint and --data are all needed");
  if (valEvery < 1 || !(scale > 0) || !(lambda >= 0 && lambda <= 1))
    return args.refuse("argument out of range");
  std::string error;
  struct stat dataStat;
  if (stat(data.c_str(), &dataStat) != 0) {
    std::cerr << "nnue_check: no data at " << data << " (" << std::strerror(errno) << ")\n";
    return 1;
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
  if (records.empty()) {
    std::cerr << "nnue_check: no held-out positions in " << data << ": no chunk has an index of " << valEvery - 1
              << " modulo --val-every " << valEvery << "\n";
    return 1;
  }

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

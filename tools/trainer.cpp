// Multi-threaded CPU trainer for the engine's network.
//
// Each batch runs in two parallel phases. Phase one splits the positions over
// the threads: forward and backward through the whole network, keeping per
// position only the gradient of the two accumulators. Phase two splits the
// 704 piece-square planes over the threads: each thread sums the accumulator
// gradients into the transformer rows of its planes (for all king squares),
// updates the rows the batch touched, and updates the shared factor of its
// planes from the sum over king squares. No two threads ever write the same
// row, and rows that no position of the batch uses are not visited.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bitboard.h"
#include "loss_plot.h"
#include "misc.h"
#include "nnue_model.h"
#include "nnue_train.h"
#include "checkpoint.h"
#include "startup.h"
#include "training_data.h"

using namespace Zelkor;
using namespace Zelkor::Trainer;

namespace {

struct Settings {
  std::vector<std::string> data;
  std::string out = "/var/tmp/quivra-data/train1";
  std::string init;          // checkpoint of another run to start from
  std::string initNet;       // network file to start from
  int threads = 8;
  int epochs = 30;
  uint64_t epochSize = 0;    // 0: the whole training set
  int batch = 16384;
  double lr = 1e-3, lrDecay = 0.92, lambda = 0.75, scale = 400;
  double kingLrScale = 1;    // learning rate of the king-specific rows relative to the rest
  uint64_t seed = 1;
  uint32_t valEvery = 50;    // every valEvery-th chunk is held out
  uint64_t valMax = 500000;
  int saveEvery = 5;
  bool follow = false;       // take in new data files at every epoch
  bool roundAsFile = false;  // train on the rounding of the written file
  bool removeTempo = false;  // take out the mover's search advantage from the scores
  bool mirror = false;       // read half the positions without castling rights mirrored
};

constexpr float BETA1 = 0.9f, BETA2 = 0.999f, EPSILON = 1e-8f;


struct AdamStep {
  float lr, c1, c2; // learning rate and the bias corrections of this step

  void apply(float* __restrict w, float* __restrict m, float* __restrict v, const float* __restrict g,
             size_t n, float limit = 0) const {
    for (size_t i = 0; i < n; ++i) {
      m[i] = BETA1 * m[i] + (1 - BETA1) * g[i];
      v[i] = BETA2 * v[i] + (1 - BETA2) * g[i] * g[i];
      w[i] -= lr * (m[i] * c1) / (std::sqrt(v[i] * c2) + EPSILON);
    }
    if (limit > 0)
      for (size_t i = 0; i < n; ++i)
        w[i] = std::clamp(w[i], -limit, limit);
  }
};

// Work space of a batch, shared by the phases.
struct BatchSpace {
  std::vector<Features> features;
  std::vector<float> accGrad;     // [batch][2][HALF]
  std::vector<float> psqtGrad;    // [batch]: gradient of the side to move's PSQT sum
  std::vector<float> ftGrad;      // [INPUTS][HALF], zero outside a batch
  std::vector<float> psqtRowGrad; // [INPUTS][BUCKETS], zero outside a batch
  std::vector<uint8_t> touched;   // [INPUTS]
  std::vector<int> order;         // positions in the order phase one takes them
  explicit BatchSpace(int batch)
    : features(size_t(batch)), accGrad(size_t(batch) * 2 * HALF), psqtGrad(size_t(batch)),
      ftGrad(size_t(INPUTS) * HALF), psqtRowGrad(size_t(INPUTS) * BUCKETS), touched(INPUTS) {}
};

template<typename F>
void parallel(int threads, F&& fn) {
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t)
    pool.emplace_back(fn, t);
  fn(0);
  for (auto& th : pool)
    th.join();
}

// With --mirror, whether position i is read with its files swapped in this
// batch: a hash of the position and a number the epoch's generator draws per
// batch, so a resumed run reads every position as the uninterrupted run would.
bool mirrored(const Settings& s, const TrainingData::Record& r, uint64_t epochSalt, uint32_t i) {
  if (!s.mirror || r.castling)
    return false;
  uint64_t h = (epochSalt ^ (uint64_t(i) * 0x9E3779B97F4A7C15ULL)) * 0xBF58476D1CE4E5B9ULL;
  return (h >> 63) != 0;
}

void train_batch(Model& model, const std::vector<TrainingData::Record>& data, const uint32_t* idx, int n,
                 BatchSpace& space, std::vector<DenseGrad>& grads, const Settings& s, float lr,
                 uint64_t epochSalt) {
  Network& net = model.net;
  const int T = int(grads.size());
  const float invBatch = 1.0f / float(n);

  parallel(T, [&](int t) {
    for (int k = t; k < n; k += T)
      extract(data[idx[k]], space.features[size_t(k)], mirrored(s, data[idx[k]], epochSalt, idx[k]));
  });

  // Positions with the same king squares read the same block of transformer
  // rows: taken in that order, the rows come from the cache.
  auto block = [&](int k, int side) { return space.features[size_t(k)].index[side][0] / PLANES; };
  space.order.resize(size_t(n));
  for (int k = 0; k < n; ++k)
    space.order[size_t(k)] = k;
  std::sort(space.order.begin(), space.order.end(), [&](int a, int b) {
    int ka = block(a, 0) * KING_SQUARES + block(a, 1), kb = block(b, 0) * KING_SQUARES + block(b, 1);
    return ka != kb ? ka < kb : a < b;
  });

  parallel(T, [&](int t) {
    DenseGrad& g = grads[size_t(t)];
    g.clear();
    for (int j = n * t / T; j < n * (t + 1) / T; ++j) {
      int k = space.order[size_t(j)];
      train_position(net, space.features[size_t(k)], target(data[idx[k]], float(s.lambda), float(s.scale)), float(s.scale), invBatch,
                     &space.accGrad[size_t(k) * 2 * HALF], space.psqtGrad[size_t(k)], g);
    }
  });

  ++model.step;
  AdamStep adam{lr, 1.0f / (1.0f - std::pow(BETA1, float(model.step))),
                1.0f / (1.0f - std::pow(BETA2, float(model.step)))};
  // The king-specific rows see a fraction of the positions each; a smaller
  // step keeps them from learning the games by heart while the shared
  // factor carries what all king squares have in common.
  AdamStep kingAdam = adam;
  kingAdam.lr = lr * float(s.kingLrScale);

  // Dense parameters: sum the threads' gradients, one update.
  for (int t = 1; t < T; ++t) {
    for (size_t i = 0; i < grads[0].stack.size(); ++i)
      grads[0].stack[i] += grads[size_t(t)].stack[i];
    for (int j = 0; j < HALF; ++j)
      grads[0].bias[j] += grads[size_t(t)].bias[j];
  }
  for (int b = 0; b < BUCKETS; ++b) {
    float* w = net.stack(b);
    float* m = &model.stack.m[size_t(b) * StackLayout::SIZE];
    float* v = &model.stack.v[size_t(b) * StackLayout::SIZE];
    const float* g = &grads[0].stack[size_t(b) * StackLayout::SIZE];
    using namespace StackLayout;
    adam.apply(w + W1, m + W1, v + W1, g + W1, L1_IN * L1, MAX_LAYER_WEIGHT);
    adam.apply(w + B1, m + B1, v + B1, g + B1, L1);
    adam.apply(w + W2, m + W2, v + W2, g + W2, L1 * L2, MAX_LAYER_WEIGHT);
    adam.apply(w + B2, m + B2, v + B2, g + B2, L2);
    adam.apply(w + W3, m + W3, v + W3, g + W3, L2, MAX_LAYER_WEIGHT);
    adam.apply(w + B3, m + B3, v + B3, g + B3, 1);
  }
  adam.apply(net.ftBias.data(), model.ftB.m.data(), model.ftB.v.data(), grads[0].bias.data(), HALF);
  net.update_rounded();

  // Sparse transformer rows, by plane ranges.
  parallel(T, [&](int t) {
    const int lo = PLANES * t / T, hi = PLANES * (t + 1) / T;
    std::vector<int> rows;
    for (int k = 0; k < n; ++k) {
      const Features& f = space.features[size_t(k)];
      for (int side = 0; side < 2; ++side) {
        const float* __restrict ag = &space.accGrad[(size_t(k) * 2 + side) * HALF];
        const float pg = side == 0 ? space.psqtGrad[size_t(k)] : -space.psqtGrad[size_t(k)];
        for (int c = 0; c < f.count[side]; ++c) {
          int i = f.index[side][c], plane = i % PLANES;
          if (plane < lo || plane >= hi)
            continue;
          if (!space.touched[size_t(i)])
            space.touched[size_t(i)] = 1, rows.push_back(i);
          float* __restrict g = &space.ftGrad[size_t(i) * HALF];
          for (int j = 0; j < HALF; ++j)
            g[j] += ag[j];
          space.psqtRowGrad[size_t(i) * BUCKETS + f.bucket] += pg;
        }
      }
    }

    std::vector<float> factorGrad(size_t(hi - lo) * HALF), psqtFactorGrad(size_t(hi - lo) * BUCKETS);
    for (int i : rows) {
      int plane = i % PLANES;
      float* g = &space.ftGrad[size_t(i) * HALF];
      float* fg = &factorGrad[size_t(plane - lo) * HALF];
      for (int j = 0; j < HALF; ++j)
        fg[j] += g[j];
      float* pg = &space.psqtRowGrad[size_t(i) * BUCKETS];
      for (int b = 0; b < BUCKETS; ++b)
        psqtFactorGrad[size_t(plane - lo) * BUCKETS + b] += pg[b];

      size_t o = size_t(i) * HALF;
      kingAdam.apply(&net.ftWeights[o], &model.ftW.m[o], &model.ftW.v[o], g, HALF);
      size_t q = size_t(i) * BUCKETS;
      kingAdam.apply(&net.psqt[q], &model.psqW.m[q], &model.psqW.v[q], pg, BUCKETS);
      std::fill(g, g + HALF, 0.0f);
      std::fill(pg, pg + BUCKETS, 0.0f);
      space.touched[size_t(i)] = 0;
    }
    for (int plane = lo; plane < hi; ++plane) {
      size_t o = size_t(plane) * HALF, q = size_t(plane) * BUCKETS;
      adam.apply(&net.ftFactor[o], &model.ftF.m[o], &model.ftF.v[o], &factorGrad[size_t(plane - lo) * HALF], HALF);
      adam.apply(&net.psqtFactor[q], &model.psqF.m[q], &model.psqF.v[q], &psqtFactorGrad[size_t(plane - lo) * BUCKETS], BUCKETS);
    }
  });
}

double validation_loss(const Network& net, const std::vector<TrainingData::Record>& data, const Settings& s) {
  std::vector<double> sums(size_t(s.threads));
  parallel(s.threads, [&](int t) {
    Features f;
    for (size_t k = size_t(t); k < data.size(); k += size_t(s.threads)) {
      extract(data[k], f);
      float p = sigmoid(evaluate(net, f) / float(s.scale));
      float d = p - target(data[k], float(s.lambda), float(s.scale));
      sums[size_t(t)] += double(d) * d;
    }
  });
  double sum = 0;
  for (double v : sums)
    sum += v;
  return data.empty() ? 0 : sum / double(data.size());
}

// Mean absolute difference, in internal units, between the float network and
// the integer network of the file's bytes on the first validation positions.
double quantisation_error(const Network& net, const std::vector<uint8_t>& file,
                          const std::vector<TrainingData::Record>& data, size_t count) {
  count = std::min(count, data.size());
  double sum = 0;
  Features f;
  for (size_t k = 0; k < count; ++k) {
    extract(data[k], f);
    float raw;
    evaluate(net, f, &raw);
    sum += std::abs(double(raw) - integer_evaluate(file, f));
  }
  return count ? sum / double(count) : 0;
}


std::string fixed(double v, int digits) {
  std::ostringstream ss;
  ss.setf(std::ios::fixed);
  ss.precision(digits);
  ss << v;
  return ss.str();
}

const char* const Usage =
    "usage: trainer --data FILE_OR_DIR [--data ...] [--out DIR] [--threads N] [--epochs N]\n"
    "               [--epoch-size N] [--batch N] [--lr X] [--lr-decay X] [--king-lr-scale X] [--lambda X]\n"
    "               [--scale X] [--seed N] [--val-every N] [--val-max N] [--save-every N]\n"
    "               [--init CHECKPOINT | --init-net FILE.nnue] [--follow] [--round-as-file]\n"
    "               [--remove-tempo] [--mirror]\n";

int usage(const std::string& why) {
  std::cerr << "trainer: " << why << "\n" << Usage;
  return 2;
}

} // namespace

int main(int argc, char* argv[]) {
  Settings s;
  try {
    for (int i = 1; i < argc; ++i) {
      std::string a = argv[i];
      if (a == "--help" || a == "-h") { std::cout << Usage; return 0; }
      if (a == "--follow") { s.follow = true; continue; }
      if (a == "--round-as-file") { s.roundAsFile = true; continue; }
      if (a == "--remove-tempo") { s.removeTempo = true; continue; }
      if (a == "--mirror") { s.mirror = true; continue; }
      if (i + 1 >= argc)
        return usage("missing value after " + a);
      std::string v = argv[++i];
      if (a == "--data") s.data.push_back(v);
      else if (a == "--out") s.out = v;
      else if (a == "--init") s.init = v;
      else if (a == "--init-net") s.initNet = v;
      else if (a == "--threads") s.threads = std::stoi(v);
      else if (a == "--epochs") s.epochs = std::stoi(v);
      else if (a == "--epoch-size") s.epochSize = std::stoull(v);
      else if (a == "--batch") s.batch = std::stoi(v);
      else if (a == "--lr") s.lr = std::stod(v);
      else if (a == "--lr-decay") s.lrDecay = std::stod(v);
      else if (a == "--king-lr-scale") s.kingLrScale = std::stod(v);
      else if (a == "--lambda") s.lambda = std::stod(v);
      else if (a == "--scale") s.scale = std::stod(v);
      else if (a == "--seed") s.seed = std::stoull(v);
      else if (a == "--val-every") s.valEvery = uint32_t(std::stoul(v));
      else if (a == "--val-max") s.valMax = std::stoull(v);
      else if (a == "--save-every") s.saveEvery = std::stoi(v);
      else return usage("unknown argument " + a);
    }
  } catch (const std::exception&) {
    return usage("bad number in the arguments");
  }
  if (s.data.empty())
    return usage("no --data given");
  if (s.threads < 1 || s.batch < 1 || s.epochs < 1 || s.valEvery < 1 || !(s.scale > 0) || !(s.lambda >= 0 && s.lambda <= 1))
    return usage("argument out of range");
  if (!s.init.empty() && !s.initNet.empty())
    return usage("--init and --init-net both given");

  Startup::init(argv[0]);

  // Load and check every file before training on it: a damaged or foreign
  // file stops the trainer with its name and the reason. With --follow, the
  // files that appeared since are added at the start of every epoch.
  TrainingData::DataSets sets;
  std::vector<TrainingData::Record>& train = sets.train;
  const std::vector<TrainingData::Record>& val = sets.val;
  auto load_new_files = [&]() {
    std::string error;
    long files = TrainingData::read_new_files(sets, s.data, s.removeTempo, s.valEvery, s.valMax, error);
    if (files < 0) {
      std::cerr << "trainer: refusing " << error << "\n";
      return false;
    }
    if (train.size() > UINT32_MAX) {
      std::cerr << "trainer: too many positions\n";
      return false;
    }
    std::cerr << "trainer: " << files << " new files, " << train.size() << " training and " << val.size()
              << " validation positions\n";
    return true;
  };
  if (!load_new_files())
    return 1;
  if (train.empty()) {
    std::cerr << "trainer: no training positions\n";
    return 1;
  }

  const std::string checkpoint = s.out + "/checkpoint.bin";
  auto model = std::make_unique<Model>();
  {
    std::ifstream probe(checkpoint, std::ios::binary);
    if (probe) {
      std::string error;
      if (!load_checkpoint(*model, checkpoint, error)) {
        std::cerr << "trainer: " << checkpoint << ": " << error << "\n";
        return 1;
      }
      std::cerr << "trainer: resuming after epoch " << model->epoch << "\n";
    }
    else if (!s.init.empty()) {
      // A new run from another run's parameters: its Adam moments carry
      // over, its epoch count and loss history start again, so the
      // learning-rate schedule restarts at --lr.
      std::string error;
      if (!load_checkpoint(*model, s.init, error)) {
        std::cerr << "trainer: " << s.init << ": " << error << "\n";
        return 1;
      }
      std::cerr << "trainer: starting from " << s.init << " (epoch " << model->epoch << " of its run)\n";
      model->epoch = 0;
      model->trainLoss.clear();
      model->valLoss.clear();
    }
    else if (!s.initNet.empty()) {
      // A new run from a network file alone: the file's values become the
      // parameters, the shared factors start at zero and Adam starts afresh.
      std::vector<uint8_t> bytes;
      std::string description, error = "cannot read the file";
      if (!TrainingData::read_whole_file(s.initNet, bytes) || !load_network(bytes, model->net, description, error)) {
        std::cerr << "trainer: " << s.initNet << ": " << error << "\n";
        return 1;
      }
      std::cerr << "trainer: starting from the network " << s.initNet << " (" << description << ")\n";
    }
    else
      model->net.randomise(s.seed);
  }
  model->net.roundAsFile = s.roundAsFile;
  model->net.update_rounded();
  mkdir(s.out.c_str(), 0755); // only now: a refused start leaves no directory behind

  BatchSpace space(s.batch);
  std::vector<DenseGrad> grads(size_t(s.threads));
  std::vector<uint32_t> order;

  const int firstEpoch = model->epoch; // the data was just loaded for it
  for (int epoch = firstEpoch; epoch < s.epochs; ++epoch) {
    if (s.follow && epoch > firstEpoch && !load_new_files())
      return 1;
    const uint64_t epochSize = s.epochSize ? std::min<uint64_t>(s.epochSize, train.size()) : train.size();
    order.resize(train.size());
    // The order of an epoch depends only on the seed and the epoch number.
    for (uint32_t i = 0; i < order.size(); ++i)
      order[i] = i;
    PRNG rng(((s.seed * 0x9E3779B97F4A7C15ULL) ^ ((uint64_t(epoch) + 1) * 0xD1B54A32D192ED03ULL)) | 1);
    for (size_t i = order.size() - 1; i > 0; --i)
      std::swap(order[i], order[rng.rand<uint64_t>() % (i + 1)]);

    const float lr = float(s.lr * std::pow(s.lrDecay, epoch));
    TimePoint start = now(), lastReport = start;
    double lossSum = 0;
    uint64_t done = 0;
    for (uint64_t pos = 0; pos + uint64_t(s.batch) <= epochSize; pos += uint64_t(s.batch)) {
      train_batch(*model, train, &order[pos], s.batch, space, grads, s, lr, rng.rand<uint64_t>());
      for (const DenseGrad& g : grads)
        lossSum += g.loss;
      done += uint64_t(s.batch);
      TimePoint t = now();
      if (t - lastReport >= 10000) {
        lastReport = t;
        std::cerr << "  epoch " << epoch + 1 << "  " << 100 * done / epochSize << "%  loss "
                  << fixed(lossSum / double(done), 6) << "  " << uint64_t(double(done) * 1000 / double(t - start + 1))
                  << " positions/s" << std::endl;
      }
    }
    double secs = double(now() - start + 1) / 1000;
    double trainLoss = lossSum / double(std::max<uint64_t>(done, 1));
    double valLoss = validation_loss(model->net, val, s);
    model->trainLoss.push_back(trainLoss);
    model->valLoss.push_back(valLoss);
    model->epoch = epoch + 1;

    std::string description = "Quivra network, epoch " + std::to_string(epoch + 1) + ", "
                            + std::to_string(train.size()) + " positions, lambda " + fixed(s.lambda, 2);
    double qerr = quantisation_error(model->net, quantise(model->net, description), val, 2000);

    std::cerr << "epoch " << epoch + 1 << "/" << s.epochs << "  lr " << lr << "  train loss " << fixed(trainLoss, 6)
              << "  validation loss " << fixed(valLoss, 6) << "  " << uint64_t(double(done) / secs)
              << " positions/s  " << fixed(secs, 1) << " s  quantisation error " << fixed(qerr, 2) << std::endl;

    bool ok = write_network(model->net, s.out + "/latest.nnue", description);
    if (s.saveEvery > 0 && (epoch + 1) % s.saveEvery == 0) {
      char name[32];
      std::snprintf(name, sizeof name, "/net-%03d.nnue", epoch + 1);
      ok = write_network(model->net, s.out + name, description) && ok;
    }
    ok = save_checkpoint(*model, checkpoint) && ok;
    if (!ok) {
      std::cerr << "trainer: cannot write to " << s.out << "\n";
      return 1;
    }

    std::ofstream csv(s.out + "/loss.csv");
    csv << "epoch,train,validation\n";
    for (size_t e = 0; e < model->trainLoss.size(); ++e)
      csv << e + 1 << "," << fixed(model->trainLoss[e], 6) << "," << fixed(model->valLoss[e], 6) << "\n";
    Plot::write_png(s.out + "/loss.png", { model->trainLoss, model->valLoss });
  }
  return 0;
}

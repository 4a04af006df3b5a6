// Multi-threaded CPU trainer for the engine's network.
//
// Each batch runs in parallel phases on threads started once for the run.
// Phase one splits the positions over the threads: forward and backward
// through the whole network, keeping per position only the gradient of the
// two accumulators. Phase two splits the king-specific transformer rows into
// one range per thread with about equal work: each thread takes the sides of
// the batch whose king square its rows belong to, adds each side's gradient
// (read once) into the rows of its features, updates the rows the batch used
// and keeps its share of the shared factors' gradients.
// Phase three sums those shares by plane and updates the shared factors. No
// two threads ever write the same row, and rows that no position of the batch
// uses are not visited.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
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

#include "arguments.h"
#include "bitboard.h"
#include "folders.h"
#include "loss_plot.h"
#include "misc.h"
#include "nnue_model.h"
#include "nnue_train.h"
#include "schedule.h"
#include "checkpoint.h"
#include "startup.h"
#include "training_data.h"

using namespace Zelkor;
using namespace Zelkor::Trainer;

namespace {

struct Settings {
  std::vector<std::string> data;
  std::string out;
  std::string init;          // checkpoint of another run to start from
  std::string initNet;       // network file to start from
  int threads = 8;
  int epochs = 30;
  uint64_t epochSize = 0;    // 0: the whole training set
  int batch = 16384;
  Schedule lr{Schedule::STEP, 1e-3, 1e-4, 0.92};
  Schedule lambda{Schedule::CONSTANT, 0.75, 0.75, 1};
  bool lrEndGiven = false, lambdaEndGiven = false;
  double scale = 400;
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

// Threads started once; run() hands every one of them the same job with its
// number and returns when all are done. The calling thread is number 0.
class Pool {
public:
  explicit Pool(int n) : threads(n) {
    for (int t = 1; t < n; ++t)
      workers.emplace_back([this, t] { loop(t); });
  }
  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      quit = true;
    }
    wake.notify_all();
    for (auto& w : workers)
      w.join();
  }
  void run(const std::function<void(int)>& fn) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      job = &fn;
      pending = threads - 1;
      ++generation;
    }
    wake.notify_all();
    fn(0);
    std::unique_lock<std::mutex> lock(mutex);
    finished.wait(lock, [this] { return pending == 0; });
  }
  const int threads;

private:
  void loop(int t) {
    uint64_t seen = 0;
    for (;;) {
      const std::function<void(int)>* fn;
      {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [&] { return quit || generation != seen; });
        if (quit)
          return;
        seen = generation;
        fn = job;
      }
      (*fn)(t);
      std::lock_guard<std::mutex> lock(mutex);
      if (--pending == 0)
        finished.notify_one();
    }
  }
  std::vector<std::thread> workers;
  std::mutex mutex;
  std::condition_variable wake, finished;
  const std::function<void(int)>* job = nullptr;
  uint64_t generation = 0;
  int pending = 0;
  bool quit = false;
};

// Each thread's part of the transformer update, made once for the run.
struct RowSpace {
  std::vector<uint32_t> sides;     // position * 2 + side of the sides whose king square is in the range
  std::vector<uint32_t> kingStart; // [KING_SQUARES + 1]: where each king square's sides begin in sides
  // The gradients of one king square's rows, by plane, while its sides are
  // summed in; planes marks the rows the batch used.
  std::vector<float> rowGrad, psqtRowGrad;
  std::vector<uint8_t> used;
  // The thread's share of the shared factors' gradients, summed over the
  // king squares of its rows; planes marks those it wrote.
  std::vector<float> factorGrad, psqtFactorGrad;
  std::vector<uint8_t> planes;
  RowSpace()
    : kingStart(KING_SQUARES + 1), rowGrad(size_t(PLANES) * HALF), psqtRowGrad(size_t(PLANES) * BUCKETS),
      used(PLANES), factorGrad(size_t(PLANES) * HALF), psqtFactorGrad(size_t(PLANES) * BUCKETS), planes(PLANES) {}
};

// Work space of a batch, shared by the phases, made once for the run.
struct BatchSpace {
  std::vector<Features> features;
  std::vector<float> accGrad;     // [batch][2][HALF]
  std::vector<float> psqtGrad;    // [batch]: gradient of the side to move's PSQT sum
  std::vector<uint8_t> bucket;    // [batch]: the layer stack, read again by the row update
  std::vector<int> order;         // positions in the order phase one takes them
  std::vector<uint32_t> pairStart = std::vector<uint32_t>(KING_SQUARES * KING_SQUARES + 1);
  std::vector<RowSpace> rows;     // one per thread
  std::vector<int> rowSplit;      // [threads + 1]: thread t updates the rows rowSplit[t] to rowSplit[t + 1] - 1
  std::vector<uint32_t> rowUses;  // [INPUTS]: the batch's uses of every row
  BatchSpace(int batch, int threads)
    : features(size_t(batch)), accGrad(size_t(batch) * 2 * HALF), psqtGrad(size_t(batch)), bucket(size_t(batch)),
      rows(size_t(threads)), rowSplit(size_t(threads) + 1), rowUses(INPUTS) {}
};

// Cuts the transformer rows (king-square major) into one range per thread
// with about the same work each: a row costs one pass over its 512 columns
// for every use in the batch, and the Adam step of a used row about eight
// more (measured on 15 threads: 4 and 2 balance worse).
constexpr uint32_t ROW_STEP_COST = 8;

void split_rows(BatchSpace& space, int n, int threads) {
  std::fill(space.rowUses.begin(), space.rowUses.end(), 0u);
  for (int k = 0; k < n; ++k)
    for (int side = 0; side < 2; ++side) {
      const Features& f = space.features[size_t(k)];
      for (int c = 0; c < f.count[side]; ++c)
        ++space.rowUses[f.index[side][c]];
    }
  uint64_t total = 0;
  for (uint32_t uses : space.rowUses)
    total += uses ? uses + ROW_STEP_COST : 0;
  space.rowSplit[0] = 0;
  uint64_t before = 0;
  int row = 0;
  for (int t = 1; t < threads; ++t) {
    const uint64_t goal = total * uint64_t(t) / uint64_t(threads);
    for (; row < INPUTS && before < goal; ++row)
      before += space.rowUses[size_t(row)] ? space.rowUses[size_t(row)] + ROW_STEP_COST : 0;
    space.rowSplit[size_t(t)] = row;
  }
  space.rowSplit[size_t(threads)] = INPUTS;
}

// The king-specific transformer and PSQT rows lo..hi-1. Each king square's
// rows are summed in one pass over the sides of the batch that see the board
// from it: a side's accumulator gradient is read once and added into the
// rows of all its features, which stay in the cache. Then every used row is
// updated and its gradient added to the thread's share of the factors'.
void update_rows(Model& model, const BatchSpace& space, RowSpace& rs, int n, int lo, int hi,
                 const AdamStep& kingAdam) {
  Network& net = model.net;
  if (lo >= hi)
    return;
  const int firstKing = lo / PLANES, lastKing = (hi - 1) / PLANES;

  // The sides by king square, in batch order.
  std::fill(rs.kingStart.begin(), rs.kingStart.end(), 0u);
  for (int k = 0; k < n; ++k)
    for (int side = 0; side < 2; ++side) {
      const int king = space.features[size_t(k)].index[side][0] / PLANES;
      if (king >= firstKing && king <= lastKing)
        ++rs.kingStart[size_t(king) + 1];
    }
  for (int king = 0; king < KING_SQUARES; ++king)
    rs.kingStart[size_t(king) + 1] += rs.kingStart[size_t(king)];
  rs.sides.resize(rs.kingStart[KING_SQUARES]);
  for (int k = 0; k < n; ++k)
    for (int side = 0; side < 2; ++side) {
      const int king = space.features[size_t(k)].index[side][0] / PLANES;
      if (king >= firstKing && king <= lastKing)
        rs.sides[rs.kingStart[size_t(king)]++] = uint32_t(k * 2 + side);
    }
  // kingStart[king] is now where the king square's sides end.

  std::fill(rs.planes.begin(), rs.planes.end(), uint8_t(0));
  for (int king = firstKing; king <= lastKing; ++king) {
    const int planeLo = std::max(lo - king * PLANES, 0), planeHi = std::min(hi - king * PLANES, PLANES);
    std::fill(rs.used.begin(), rs.used.end(), uint8_t(0));
    for (uint32_t u = king ? rs.kingStart[size_t(king) - 1] : 0; u < rs.kingStart[size_t(king)]; ++u) {
      const uint32_t use = rs.sides[u], k = use / 2;
      const Features& f = space.features[k];
      const float* __restrict ag = &space.accGrad[size_t(use) * HALF];
      const float pg = use & 1 ? -space.psqtGrad[k] : space.psqtGrad[k];
      for (int c = 0; c < f.count[use & 1]; ++c) {
        const int plane = f.index[use & 1][c] % PLANES;
        if (plane < planeLo || plane >= planeHi)
          continue;
        float* __restrict g = &rs.rowGrad[size_t(plane) * HALF];
        float* __restrict pgs = &rs.psqtRowGrad[size_t(plane) * BUCKETS];
        if (!rs.used[size_t(plane)]) {
          rs.used[size_t(plane)] = 1;
          std::copy(ag, ag + HALF, g);
          std::fill(pgs, pgs + BUCKETS, 0.0f);
        }
        else
          for (int j = 0; j < HALF; ++j)
            g[j] += ag[j];
        pgs[space.bucket[k]] += pg;
      }
    }

    for (int plane = planeLo; plane < planeHi; ++plane) {
      if (!rs.used[size_t(plane)])
        continue;
      const float* __restrict g = &rs.rowGrad[size_t(plane) * HALF];
      const float* __restrict pg = &rs.psqtRowGrad[size_t(plane) * BUCKETS];
      float* __restrict fg = &rs.factorGrad[size_t(plane) * HALF];
      float* __restrict pfg = &rs.psqtFactorGrad[size_t(plane) * BUCKETS];
      if (!rs.planes[size_t(plane)]) {
        rs.planes[size_t(plane)] = 1;
        std::copy(g, g + HALF, fg);
        std::copy(pg, pg + BUCKETS, pfg);
      }
      else {
        for (int j = 0; j < HALF; ++j)
          fg[j] += g[j];
        for (int b = 0; b < BUCKETS; ++b)
          pfg[b] += pg[b];
      }
      const size_t i = size_t(king * PLANES + plane), o = i * HALF, q = i * BUCKETS;
      kingAdam.apply(&net.ftWeights[o], &model.ftW.m[o], &model.ftW.v[o], g, HALF);
      kingAdam.apply(&net.psqt[q], &model.psqW.m[q], &model.psqW.v[q], pg, BUCKETS);
    }
  }
}

// The shared factor rows of the planes lo..hi-1, from the threads' shares of
// their gradients, summed in thread order.
void update_factors(Model& model, BatchSpace& space, int lo, int hi, const AdamStep& adam) {
  Network& net = model.net;
  alignas(64) float g[HALF];
  float pg[BUCKETS];
  for (int plane = lo; plane < hi; ++plane) {
    std::fill(g, g + HALF, 0.0f);
    std::fill(pg, pg + BUCKETS, 0.0f);
    for (const RowSpace& rs : space.rows)
      if (rs.planes[size_t(plane)]) {
        const float* __restrict fg = &rs.factorGrad[size_t(plane) * HALF];
        for (int j = 0; j < HALF; ++j)
          g[j] += fg[j];
        for (int b = 0; b < BUCKETS; ++b)
          pg[b] += rs.psqtFactorGrad[size_t(plane) * BUCKETS + b];
      }
    const size_t o = size_t(plane) * HALF, q = size_t(plane) * BUCKETS;
    adam.apply(&net.ftFactor[o], &model.ftF.m[o], &model.ftF.v[o], g, HALF);
    adam.apply(&net.psqtFactor[q], &model.psqF.m[q], &model.psqF.v[q], pg, BUCKETS);
  }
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

// What a stopped run leaves behind, after this many finished epochs.
std::string kept_files(int epochsDone) {
  if (epochsDone <= 0)
    return "No network was written.";
  return "Nothing of this epoch was written: the networks and checkpoint of epoch " + std::to_string(epochsDone)
       + " are kept.";
}

void train_batch(Model& model, const std::vector<TrainingData::Record>& data, const uint32_t* idx, int n,
                 BatchSpace& space, std::vector<DenseGrad>& grads, Pool& pool, const Settings& s, float lr,
                 float lambda, uint64_t epochSalt) {
  Network& net = model.net;
  const int T = pool.threads;
  const float invBatch = 1.0f / float(n);

  pool.run([&](int t) {
    for (int k = t; k < n; k += T) {
      extract(data[idx[k]], space.features[size_t(k)], mirrored(s, data[idx[k]], epochSalt, idx[k]));
      space.bucket[size_t(k)] = uint8_t(space.features[size_t(k)].bucket);
    }
  });

  // Positions with the same king squares read the same block of transformer
  // rows: taken in that order, the rows come from the cache. A counting sort
  // by the pair of king squares, in batch order within a pair.
  auto kings = [&](int k) {
    const Features& f = space.features[size_t(k)];
    return f.index[0][0] / PLANES * KING_SQUARES + f.index[1][0] / PLANES;
  };
  std::fill(space.pairStart.begin(), space.pairStart.end(), 0u);
  for (int k = 0; k < n; ++k)
    ++space.pairStart[size_t(kings(k)) + 1];
  for (size_t p = 1; p < space.pairStart.size(); ++p)
    space.pairStart[p] += space.pairStart[p - 1];
  space.order.resize(size_t(n));
  for (int k = 0; k < n; ++k)
    space.order[space.pairStart[size_t(kings(k))]++] = k;

  pool.run([&](int t) {
    DenseGrad& g = grads[size_t(t)];
    g.clear();
    for (int j = n * t / T; j < n * (t + 1) / T; ++j) {
      int k = space.order[size_t(j)];
      train_position(net, space.features[size_t(k)], target(data[idx[k]], lambda, float(s.scale)), float(s.scale),
                     invBatch, &space.accGrad[size_t(k) * 2 * HALF], space.psqtGrad[size_t(k)], g);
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

  // The transformer rows by ranges of about equal work, then the shared
  // factors by plane ranges; thread 0 also updates the dense parameters,
  // which the row update does not read.
  split_rows(space, n, T);
  pool.run([&](int t) {
    if (t == 0) {
      for (size_t u = 1; u < grads.size(); ++u) {
        for (size_t i = 0; i < grads[0].stack.size(); ++i)
          grads[0].stack[i] += grads[u].stack[i];
        for (int j = 0; j < HALF; ++j)
          grads[0].bias[j] += grads[u].bias[j];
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
    }
    update_rows(model, space, space.rows[size_t(t)], n, space.rowSplit[size_t(t)], space.rowSplit[size_t(t) + 1],
                kingAdam);
  });
  pool.run([&](int t) {
    const int lo = PLANES * t / T, hi = PLANES * (t + 1) / T;
    update_factors(model, space, lo, hi, adam);
    if (net.roundAsFile)
      net.update_steps(lo, hi);
  });
  net.update_stacks();
}

double validation_loss(const Network& net, const std::vector<TrainingData::Record>& data, Pool& pool,
                       float lambda, float scale) {
  std::vector<double> sums(size_t(pool.threads));
  pool.run([&](int t) {
    Features f;
    for (size_t k = size_t(t); k < data.size(); k += size_t(pool.threads)) {
      extract(data[k], f);
      float p = sigmoid(evaluate(net, f) / scale);
      float d = p - target(data[k], lambda, scale);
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

std::string format_time(double seconds) {
  long t = std::isfinite(seconds) ? long(std::max(seconds, 0.0)) : 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", t / 3600, t / 60 % 60, t % 60);
  return buf;
}

} // namespace

int main(int argc, char* argv[]) {
  Settings s;
  std::string lrKind = "step", lambdaKind = "constant";
  Tools::Arguments args("trainer", "--data FILE_OR_DIR [--data ...] --out DIR [options]",
                        "Trains the engine's network on the positions of datagen; resumes from DIR's checkpoint.");
  args.texts("--data", s.data, "FILE_OR_DIR", "a file of positions or a folder of them; repeat to add sets");
  args.text("--out", s.out, "DIR", "folder of the networks, checkpoint, loss.csv and loss.png");
  args.number("--threads", s.threads, "training threads (default 8)");
  args.number("--epochs", s.epochs, "epochs of the run (default 30)");
  args.number("--epoch-size", s.epochSize, "positions per epoch (default: the whole training set)");
  args.number("--batch", s.batch, "positions per batch (default 16384)");
  args.number("--lr", s.lr.start, "learning rate at the start (default 0.001)");
  args.custom("--lr-schedule", "KIND", "step, linear, cosine or constant (default step)",
              [&](const std::string& v) { lrKind = v; return Trainer::parse_schedule_kind(v, s.lr.kind); });
  args.number("--lr-decay", s.lr.decay, "step schedule: factor after every epoch (default 0.92)");
  args.custom("--lr-end", "X", "linear and cosine schedules: the rate at the end (default lr / 10)",
              [&](const std::string& v) { s.lrEndGiven = true; return Tools::parse_number(v, s.lr.end); });
  args.number("--king-lr-scale", s.kingLrScale, "rate of the king-specific rows relative to the rest (default 1)");
  args.number("--lambda", s.lambda.start, "weight of the search score in the target, 0 to 1 (default 0.75)");
  args.custom("--lambda-schedule", "KIND", "constant, linear, cosine or step (default constant)",
              [&](const std::string& v) { lambdaKind = v; return Trainer::parse_schedule_kind(v, s.lambda.kind); });
  args.custom("--lambda-end", "X", "linear and cosine schedules: lambda at the end (default: --lambda)",
              [&](const std::string& v) { s.lambdaEndGiven = true; return Tools::parse_number(v, s.lambda.end); });
  args.number("--lambda-decay", s.lambda.decay, "step schedule: factor after every epoch (default 1)");
  args.number("--scale", s.scale, "internal units per unit of the sigmoid (default 400)");
  args.number("--seed", s.seed, "seed of the initial weights and the order of positions (default 1)");
  args.number("--val-every", s.valEvery, "every N-th chunk is held out for validation (default 50)");
  args.number("--val-max", s.valMax, "at most this many validation positions (default 500000)");
  args.number("--save-every", s.saveEvery, "keep net-EEE.nnue every N epochs, 0 never (default 5)");
  args.text("--init", s.init, "CHECKPOINT", "start a new run from another run's checkpoint");
  args.text("--init-net", s.initNet, "FILE.nnue", "start a new run from a network file");
  args.flag("--follow", s.follow, "take in the data files that appeared, at every epoch");
  args.flag("--round-as-file", s.roundAsFile, "train on exactly what the engine computes from the file");
  args.flag("--remove-tempo", s.removeTempo, "take the mover's search advantage out of the scores");
  args.flag("--mirror", s.mirror, "read positions without castling rights mirrored half of the time");
  if (int code = args.parse(argc, argv); code >= 0)
    return code;
  if (!s.lrEndGiven)
    s.lr.end = s.lr.start / 10;
  if (!s.lambdaEndGiven)
    s.lambda.end = s.lambda.start;
  if (s.data.empty())
    return args.refuse("no --data given");
  auto in01 = [](double v) { return v >= 0 && v <= 1; };
  if (s.threads < 1 || s.threads > 1024 || s.batch < 1 || s.epochs < 1 || s.valEvery < 1 || !(s.scale > 0)
      || !in01(s.lambda.start) || !in01(s.lambda.end) || !(s.lambda.decay > 0) || s.lr.start < 0 || s.lr.end < 0
      || !(s.lr.decay > 0) || s.kingLrScale < 0)
    return args.refuse("argument out of range");
  if (s.lambda.kind == Schedule::STEP && !in01(s.lambda.at(s.epochs - 1, s.epochs)))
    return args.refuse("argument out of range");
  if (!s.init.empty() && !s.initNet.empty())
    return args.refuse("--init and --init-net both given");
  if (s.out.empty())
    return args.refuse("no --out given");

  // Everything a long run needs is checked before it starts: the output
  // folder (made only once training starts, so a refused run leaves none),
  // every data file, the starting point.
  std::string why;
  if (!Tools::folder_can_be_made(s.out, why)) {
    std::cerr << "trainer: " << why << "\n";
    return 1;
  }
  for (const std::string& d : s.data)
    if (access(d.c_str(), R_OK) != 0) {
      std::cerr << "trainer: no data at " << d << " (" << std::strerror(errno) << ")\n";
      return 1;
    }

  Startup::init(argv[0]);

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
              << " validation positions, " << sets.duplicates << " duplicate positions left out\n";
    return true;
  };
  if (!load_new_files())
    return 1;
  const uint64_t firstEpochSize = s.epochSize ? std::min<uint64_t>(s.epochSize, train.size()) : train.size();
  if (firstEpochSize < uint64_t(s.batch)) {
    std::cerr << "trainer: " << firstEpochSize << " positions per epoch, fewer than one batch of " << s.batch
              << ": nothing would be trained (more data, a larger --epoch-size or a smaller --batch)\n";
    return 1;
  }
  if (val.empty()) {
    std::cerr << "trainer: no validation positions: no chunk of the data has an index of " << s.valEvery - 1
              << " modulo --val-every " << s.valEvery << " (more chunks or a smaller --val-every)\n";
    return 1;
  }

  model->net.roundAsFile = s.roundAsFile;
  model->net.update_rounded();
  if (!Tools::ensure_folder(s.out, false, why)) {
    std::cerr << "trainer: " << why << "\n";
    return 1;
  }

  std::cerr << "trainer: learning rate " << s.lr.describe() << "; lambda " << s.lambda.describe() << "\n"
            << "trainer: " << s.epochs << " epochs of " << firstEpochSize << " positions in batches of " << s.batch
            << ", " << s.threads << " threads, scale " << s.scale << ", king rows at " << s.kingLrScale
            << " of the rate" << (s.roundAsFile ? ", rounded as the file" : "")
            << (s.removeTempo ? ", tempo removed" : "") << (s.mirror ? ", mirrored" : "") << "\n";

  Pool pool(s.threads);
  BatchSpace space(s.batch, s.threads);
  std::vector<DenseGrad> grads(size_t(s.threads));
  std::vector<uint32_t> order;
  const TimePoint runStart = now();
  uint64_t runDone = 0;

  const int firstEpoch = model->epoch; // the data was just loaded for it
  for (int epoch = firstEpoch; epoch < s.epochs; ++epoch) {
    if (s.follow && epoch > firstEpoch && !load_new_files())
      return 1;
    const uint64_t epochSize = s.epochSize ? std::min<uint64_t>(s.epochSize, train.size()) : train.size();
    const uint64_t batches = epochSize / uint64_t(s.batch);
    order.resize(train.size());
    // The order of an epoch depends only on the seed and the epoch number.
    for (uint32_t i = 0; i < order.size(); ++i)
      order[i] = i;
    PRNG rng(((s.seed * 0x9E3779B97F4A7C15ULL) ^ ((uint64_t(epoch) + 1) * 0xD1B54A32D192ED03ULL)) | 1);
    for (size_t i = order.size() - 1; i > 0; --i)
      std::swap(order[i], order[rng.rand<uint64_t>() % (i + 1)]);

    TimePoint start = now(), lastReport = start;
    double lossSum = 0;
    uint64_t done = 0;
    float lr = 0, lambda = 0;
    for (uint64_t b = 0; b < batches; ++b) {
      const double progress = epoch + double(b) / double(batches);
      lr = float(s.lr.at(progress, s.epochs));
      lambda = float(s.lambda.at(progress, s.epochs));
      train_batch(*model, train, &order[b * uint64_t(s.batch)], s.batch, space, grads, pool, s, lr, lambda,
                  rng.rand<uint64_t>());
      double batchLoss = 0;
      for (const DenseGrad& g : grads)
        batchLoss += g.loss;
      // Once a weight is not a number, every position that reads it is
      // lost and the run would go on for hours to write a broken network.
      if (!std::isfinite(batchLoss)) {
        std::cerr << "trainer: the loss is no longer a number at epoch " << epoch + 1 << ", batch " << b + 1 << " of "
                  << batches << "; the run stops (try a smaller --lr). " << kept_files(model->epoch) << "\n";
        return 1;
      }
      lossSum += batchLoss;
      done += uint64_t(s.batch);
      TimePoint t = now();
      if (t - lastReport >= 10000) {
        lastReport = t;
        const double rate = double(done) * 1000 / double(t - start + 1);
        const double runRate = double(runDone + done) * 1000 / double(t - runStart + 1);
        const double runLeft = double(epochSize) * (s.epochs - epoch) - double(done);
        std::cerr << "  epoch " << epoch + 1 << "/" << s.epochs << "  " << done << "/" << epochSize << " positions ("
                  << 100 * done / epochSize << "%)  " << uint64_t(rate) << " positions/s  loss "
                  << fixed(lossSum / double(done), 6) << "  lr " << lr << "  lambda " << fixed(lambda, 3)
                  << "  left " << format_time(double(epochSize - done) / rate) << " of the epoch, "
                  << format_time(runLeft / runRate) << " of the run" << std::endl;
      }
    }
    runDone += done;
    double secs = double(now() - start + 1) / 1000;
    double trainLoss = lossSum / double(std::max<uint64_t>(done, 1));
    double valLoss = validation_loss(model->net, val, pool, lambda, float(s.scale));
    model->trainLoss.push_back(trainLoss);
    model->valLoss.push_back(valLoss);
    model->epoch = epoch + 1;

    std::string description = "Quivra network, epoch " + std::to_string(epoch + 1) + ", "
                            + std::to_string(train.size()) + " positions, lambda " + fixed(lambda, 2);
    double qerr = quantisation_error(model->net, quantise(model->net, description), val, 2000);

    std::cerr << "epoch " << epoch + 1 << "/" << s.epochs << "  lr " << lr << "  lambda " << fixed(lambda, 3)
              << "  train loss " << fixed(trainLoss, 6) << "  validation loss " << fixed(valLoss, 6) << "  "
              << uint64_t(double(done) / secs) << " positions/s  " << fixed(secs, 1) << " s  quantisation error "
              << fixed(qerr, 2) << std::endl;

    // A weight that no position of the epoch read can still have gone bad.
    if (!finite_parameters(model->net)) {
      std::cerr << "trainer: the network holds values that are not numbers after epoch " << epoch + 1
                << "; the run stops (try a smaller --lr). " << kept_files(model->epoch - 1) << "\n";
      return 1;
    }
    bool ok = write_network(model->net, s.out + "/latest.nnue", description);
    if (s.saveEvery > 0 && (epoch + 1) % s.saveEvery == 0) {
      char name[32];
      std::snprintf(name, sizeof name, "/net-%03d.nnue", epoch + 1);
      ok = write_network(model->net, s.out + name, description) && ok;
    }
    ok = save_checkpoint(*model, checkpoint) && ok;
    std::ofstream csv(s.out + "/loss.csv");
    csv << "epoch,train,validation\n";
    for (size_t e = 0; e < model->trainLoss.size(); ++e)
      csv << e + 1 << "," << fixed(model->trainLoss[e], 6) << "," << fixed(model->valLoss[e], 6) << "\n";
    ok = bool(csv.flush()) && ok;
    ok = Plot::write_png(s.out + "/loss.png", { { "train", model->trainLoss }, { "validation", model->valLoss } },
                         "epoch", "loss") && ok;
    if (!ok) {
      std::cerr << "trainer: cannot write to " << s.out << "\n";
      return 1;
    }
  }
  const double runSecs = double(now() - runStart + 1) / 1000;
  std::cerr << "trainer: done, " << model->epoch << " epochs, validation loss "
            << (model->valLoss.empty() ? std::string("-") : fixed(model->valLoss.back(), 6)) << ", "
            << uint64_t(double(runDone) / runSecs) << " positions/s this run, network " << s.out << "/latest.nnue\n";
  return 0;
}

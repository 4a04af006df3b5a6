// Values that change over a training run (the learning rate, lambda): a
// kind and its few numbers, named on the command line and printed at the
// start of the run.
#ifndef QUIVRA_SCHEDULE_H
#define QUIVRA_SCHEDULE_H

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

namespace Zelkor::Trainer {

// A value that changes over the run, by epochs: progress runs from 0 at the
// start of the first epoch to the number of epochs at the end of the last.
struct Schedule {
  enum Kind { CONSTANT, STEP, LINEAR, COSINE };
  int kind = CONSTANT;
  double start = 0;
  double end = 0;     // LINEAR and COSINE: the value at the end of the run
  double decay = 1;   // STEP: the factor after every epoch

  double at(double progress, int epochs) const {
    const double t = epochs > 0 ? std::clamp(progress / epochs, 0.0, 1.0) : 0;
    switch (kind) {
    case STEP:   return start * std::pow(decay, std::floor(progress));
    case LINEAR: return start + (end - start) * t;
    case COSINE: return end + (start - end) * (1 + std::cos(3.14159265358979323846 * t)) / 2;
    default:     return start;
    }
  }

  std::string describe() const {
    std::ostringstream ss;
    ss << start;
    if (kind == STEP)
      ss << ", times " << decay << " after every epoch";
    else if (kind == LINEAR || kind == COSINE)
      ss << " to " << end << (kind == LINEAR ? " in a straight line" : " along a half cosine");
    else
      ss << " throughout";
    return ss.str();
  }
};

inline bool parse_schedule_kind(const std::string& name, int& kind) {
  const char* const Names[] = { "constant", "step", "linear", "cosine" };
  for (int k = 0; k < 4; ++k)
    if (name == Names[k]) {
      kind = k;
      return true;
    }
  return false;
}

} // namespace Zelkor::Trainer

#endif // QUIVRA_SCHEDULE_H

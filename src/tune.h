// Tuning hooks: engine parameters exposed as options for automated tuning.
#ifndef QUIVRA_TUNE_H
#define QUIVRA_TUNE_H

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Zelkor {

// The list of tuned parameters. Each entry registers an option for its
// parameter at start-up, after the standard options, and then reads the
// option's value back into the parameter. No parameter is tuned at present,
// so the list is empty and the hook does nothing.
class Tune {
public:
  struct EntryBase {
    virtual ~EntryBase() = default;
    virtual void init_option() = 0;
    virtual void read_option() = 0;
  };

  static Tune& instance() {
    static Tune t;
    return t;
  }

  static void init();
  static void read_options();

private:
  Tune() = default;

  std::vector<std::unique_ptr<EntryBase>> list;
};

// Results reported by a tuning run, by parameter name.
extern std::map<std::string, int> TuneResults;

} // namespace Zelkor

#endif // QUIVRA_TUNE_H

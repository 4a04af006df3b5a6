#include "console.h"

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

#include "evaluate.h"
#include "misc.h"
#include "network/evaluate_nnue.h"
#include "thread.h"
#include "tt.h"
#include "ucioption.h"

namespace Zelkor {

namespace UCI {

namespace {

const char* const HelpText[] = {
  "",
  " Shortcut Commands:",
  "  Note: setoption name 'option name'  value 'value'",
  "  is replaced  by:",
  "    set (or 's'), 'option name' or 'option shortcut' 'value'",
  "  Note: 'set' or 's', without an 'option' entered, displays the shortcuts",
  "\n Shortcuts:",
  "    '50'  -> shortcut for 'Syzygy50MoveRule'",
  "    '960' -> shortcut for 'UCI_Chess960'",
  "    'd'   -> shortcut for 'depth'",
  "    'g'   -> shortcut for 'go'",
  "    'i'   -> shortcut for 'infinite'",
  "    'm'   -> shortcut for 'Mate'",
  "    'mo'  -> shortcut for 'Min Output'",
  "    'mv'  -> shortcut for 'MultiPV'",
  "    'mt'  -> shortcut for 'Movetime'-> ",
  "  Note: 'mt' is in seconds, while",
  "  movetime is in milliseconds",
  "    'nn'  ->  shortcut for 'UseNN'",
  "    'p f' -> shortcut for 'position fen'",
  "    'q'   -> shortcut for 'quit'",
  "    'sm'  -> shortcut for 'SearchMoves'",
  "  Note: 'sm' or 'SearchMoves' MUST be the",
  "  last option on the command line!",
  "    'so'  -> shortcut for 'Score Output'",
  "    't'   -> shortcut for 'Threads'",
  "    'ta'  -> shortcut for 'Tactical'",
  "    'z'   -> shortcut for 'SyzygyPath'",
  "    '?'   -> shortcut for 'stop'",
};

// Shortcuts that stand for assigning an option.
struct OptionShortcut { const char* word; const char* option; };

const OptionShortcut OptionShortcuts[] = {
  { "50", "Syzygy50MoveRule" }, { "960", "UCI_Chess960" }, { "mo", "Minimal_Output" },
  { "mv", "MultiPV" }, { "nn", "UseNN" }, { "so", "Score Output" }, { "ta", "Tactical" },
  { "rix", "Rix" },
};

void confirm(const std::string& name, const std::string& value, const char* unit = "") {
  sync_cout << "Confirmation: " << name << " set to " << value << unit << sync_endl;
}

void refuse(const std::string& name, const std::string& value) {
  sync_cout << "info string " << name << ": value " << value << " refused" << sync_endl;
}

// Assigns a value to a registered option and confirms it under the name
// shown; a refused value is reported and changes nothing. Search threads read
// options without a lock, so a running search is stopped before a change.
bool assign(const std::string& option, const std::string& shown, const std::string& value) {
  if (!Options.count(option)) {
    sync_cout << "No such option: " << option << sync_endl;
    return false;
  }
  if (!Options[option].accepts(value)) {
    refuse(shown, value);
    return false;
  }
  Threads.stop_search();
  Options[option] = value;
  confirm(shown, value);
  return true;
}

// A count typed for a direct resize: decimal digits only, within [min, max].
bool read_count(const std::string& value, int64_t min, int64_t max, int64_t& n) {
  if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos)
    return false;
  n = std::strtoll(value.c_str(), nullptr, 10);
  return n >= min && n <= max;
}

} // namespace

void set(std::istringstream& is) {
  std::string name, value, token;

  is >> name;
  while (is >> token)
    value += (value.empty() ? "" : " ") + token;

  if (Options.count(name)) {
    assign(name, name, value);
    return;
  }

  for (const OptionShortcut& s : OptionShortcuts)
    if (name == s.word) {
      // The notice tells what the engine now evaluates with: "UseNN" on
      // does not mean much when no network could be loaded.
      if (assign(s.option, s.option, value) && name == "nn") {
        if (Eval::useNNUE)
          sync_cout << "info string: NN evaluation using " << Eval::eval_file_loaded << " enabled." << sync_endl;
        else
          sync_cout << "info string: Classical evaluation enabled." << sync_endl;
      }
      return;
    }

  // The direct resizes leave the stored "Hash" and "Threads" as they are, so
  // the next resize of the pool sizes the table from the option again.
  int64_t n;
  if (name == "h") {
    if (!read_count(value, 1, 33554432, n))
      refuse("Hash", value);
    else {
      Threads.stop_search();
      TT.resize(size_t(n));
      confirm("Hash", value, " Mb");
    }
  }
  else if (name == "t") {
    if (!read_count(value, 1, 512, n))
      refuse("Threads", value);
    else {
      Threads.stop_search();
      Threads.set(size_t(n));
      confirm("Threads", value);
    }
  }
  else if (name == "z") {
    // The tablebases are loaded from the path as the option's handler loads
    // them, through a copy of the option, so the stored path stays.
    Option path = Options["SyzygyPath"];
    if (!path.accepts(value))
      refuse("SyzygyPath", value);
    else {
      Threads.stop_search();
      path = value;
      confirm("SyzygyPath", value);
    }
  }
  else if (name.empty() || name == "option")
    for (const char* line : HelpText)
      sync_cout << line << sync_endl;
  else
    sync_cout << "No such option: " << name << sync_endl;
}

} // namespace UCI

} // namespace Zelkor

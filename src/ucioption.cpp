#include "ucioption.h"
#include "search.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "misc.h"
#include "network/evaluate_nnue.h"
#include "polybook.h"
#include "tablebases/tbprobe.h"
#include "thread.h"
#include "timeman.h"
#include "tt.h"

namespace Zelkor {

UCI::OptionsMap Options;

namespace UCI {

namespace {

// Handlers: they act on the option's new, already accepted value. Those with
// an empty body belong to subsystems that take over their option when they
// arrive; the options are registered with them so the table stays fixed.

// Search::clear(), once the search has it; until then this clears the state
// owned by the table and the time manager.
void on_clear_hash(const Option&) { Search::clear(); }

void on_hash_size(const Option& o) { TT.resize(size_t(o)); }
void on_logger(const Option& o)    { Logger::start(o); }
void on_threads(const Option& o)   { Threads.set(size_t(o)); }

void on_tb_path(const Option& o) { Tablebases::init(o); }
void on_use_NNUE(const Option&)  { Eval::NNUE::init(); }
void on_eval_file(const Option&) { Eval::NNUE::init(); }

void on_book_file1(const Option& o) { polybook1.init(o); }
void on_book_file2(const Option& o) { polybook2.init(o); }
void on_book_file3(const Option& o) { polybook3.init(o); }
void on_book_file4(const Option& o) { polybook4.init(o); }

void on_best_book_move1(const Option& o) { polybook1.set_best_book_move(bool(o)); }
void on_best_book_move2(const Option& o) { polybook2.set_best_book_move(bool(o)); }
void on_best_book_move3(const Option& o) { polybook3.set_best_book_move(bool(o)); }
void on_best_book_move4(const Option& o) { polybook4.set_best_book_move(bool(o)); }

void on_book_depth1(const Option& o) { polybook1.set_book_depth(int(o)); }
void on_book_depth2(const Option& o) { polybook2.set_book_depth(int(o)); }
void on_book_depth3(const Option& o) { polybook3.set_book_depth(int(o)); }
void on_book_depth4(const Option& o) { polybook4.set_book_depth(int(o)); }

char fold(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// A lookup of an unregistered name lands here: a button without a handler,
// which no assignment can change.
Option NoOption;

} // namespace

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
    [](char c1, char c2) { return (unsigned char)fold(c1) < (unsigned char)fold(c2); });
}

Option::Option(OnChange f) : type("button"), on_change(f) {}

Option::Option(bool v, OnChange f) : type("check"), on_change(f) {
  defaultValue = currentValue = (v ? "true" : "false");
}

Option::Option(const char* v, OnChange f) : type("string"), on_change(f) {
  defaultValue = currentValue = v;
}

Option::Option(double v, int minv, int maxv, OnChange f)
  : type("spin"), min(minv), max(maxv), on_change(f) {
  defaultValue = currentValue = std::to_string(v); // six digits after the point
}

Option::Option(const char* choices, const char* cur, OnChange f) : type("combo"), on_change(f) {
  defaultValue = choices;
  currentValue = cur;
}

// Spin texts are read in double precision: every value up to the largest
// bound reads exactly, so a value just above a bound is never rounded into
// range and the number a handler sees is the number the user wrote.
Option::operator double() const {
  return type == "spin" ? std::strtod(currentValue.c_str(), nullptr) : currentValue == "true";
}

bool Option::operator==(const char* s) const {
  return !CaseInsensitiveLess()(currentValue, s) && !CaseInsensitiveLess()(s, currentValue);
}

void Option::operator<<(const Option& o) {
  static size_t insert_order = 0;

  *this = o;
  idx = insert_order++;
}

Option& Option::operator=(const std::string& v) {
  if (type != "button" && v.empty())
    return *this;

  if (type == "check" && v != "true" && v != "false")
    return *this;

  if (type == "spin") {
    // The leading number of the text counts; no number or NaN is refused.
    const char* s = v.c_str();
    char* end;
    const double d = std::strtod(s, &end);
    if (end == s || !(d >= min && d <= max))
      return *this;
  }

  if (type == "combo") {
    // The choices are the first word and every word after a "var"; the
    // separator itself is never a choice, whatever its case.
    std::istringstream ss(defaultValue);
    std::string word, prev = "var";
    bool choice = false;
    while (!choice && ss >> word) {
      choice = prev == "var" && !CaseInsensitiveLess()(word, v) && !CaseInsensitiveLess()(v, word);
      prev = word;
    }
    if (!choice)
      return *this;
  }

  if (type != "button")
    currentValue = v;

  if (on_change)
    on_change(*this);

  return *this;
}

Option& OptionsMap::operator[](const std::string& name) {
  auto it = find(name);
  // Assignment to a handler-less button changes nothing, so handing out the
  // shared empty option for writing is harmless.
  return it != end() ? it->second : NoOption;
}

const Option& OptionsMap::operator[](const std::string& name) const {
  auto it = find(name);
  return it != end() ? it->second : NoOption;
}

std::ostream& operator<<(std::ostream& os, const OptionsMap& om) {
  std::vector<std::pair<const std::string*, const Option*>> ordered;
  for (const auto& it : om)
    ordered.emplace_back(&it.first, &it.second);

  std::sort(ordered.begin(), ordered.end(),
            [](const auto& a, const auto& b) { return a.second->idx < b.second->idx; });

  for (const auto& [name, o] : ordered) {
    os << "\noption name " << *name << " type " << o->type;

    if (o->type == "string" || o->type == "check" || o->type == "combo")
      os << " default " << o->defaultValue;

    if (o->type == "spin")
      os << " default " << int(std::strtod(o->defaultValue.c_str(), nullptr))
         << " min " << o->min << " max " << o->max;
  }

  return os;
}

void init(OptionsMap& o) {
  o.add("Debug Log File")    << Option("", on_logger);
  o.add("Best_Move_1")       << Option(false, on_best_book_move1);
  o.add("Best_Move_2")       << Option(false, on_best_book_move2);
  o.add("Best_Move_3")       << Option(false, on_best_book_move3);
  o.add("Best_Move_4")       << Option(false, on_best_book_move4);
  o.add("Book_Depth_1")      << Option(127, 1, 127, on_book_depth1);
  o.add("Book_Depth_2")      << Option(127, 1, 127, on_book_depth2);
  o.add("Book_Depth_3")      << Option(127, 1, 127, on_book_depth3);
  o.add("Book_Depth_4")      << Option(127, 1, 127, on_book_depth4);
  o.add("Book_File_1")       << Option("", on_book_file1);
  o.add("Book_File_2")       << Option("", on_book_file2);
  o.add("Book_File_3")       << Option("", on_book_file3);
  o.add("Book_File_4")       << Option("", on_book_file4);
  o.add("Use_Book_1")        << Option(false);
  o.add("Use_Book_2")        << Option(false);
  o.add("Use_Book_3")        << Option(false);
  o.add("Use_Book_4")        << Option(false);
  o.add("Analysis Contempt") << Option("Both var Off var White var Black var Both", "Both");
  o.add("Bench_KNPS")        << Option(2000, 100, 6000);
  o.add("Clear Hash")        << Option(on_clear_hash);
  o.add("Contempt")          << Option(24, -100, 100);
  o.add("Hash")              << Option(16, 1, 33554432, on_hash_size);
  o.add("Minimal_Output")    << Option(false);
  o.add("Move Overhead")     << Option(10, 0, 5000);
  o.add("MultiPV")           << Option(1, 1, 256);
  o.add("Ponder")            << Option(false);
  o.add("Skill Level")       << Option(40, 0, 40);
  o.add("Threads")           << Option(1, 1, 512, on_threads);
  o.add("Engine_Level")      << Option("None var World_Champion var Super_GM var GM var Deep_Thought"
                                       " var SIM var Cray_Blitz var IM var Master var Expert"
                                       " var Class_A var Class_B var Class_C var Class_D var Class_E"
                                       " var None", "None");
  o.add("nodestime")         << Option(0, 0, 10000);
  o.add("Search_Depth")      << Option(0, 0, 30);
  o.add("Search_Nodes")      << Option(0, 0, 10000000);
  o.add("Slow Mover")        << Option(100, 10, 1000);
  o.add("Slow Play")         << Option(false);
  o.add("Tactical_Depth")    << Option(5, 0, 16);
  o.add("Adaptive_Play")     << Option(false);
  o.add("UCI_AnalyseMode")   << Option(false);
  o.add("UCI_Chess960")      << Option(false);
  o.add("UCI_Elo")           << Option(1300, 1300, 2900);
  o.add("UCI_LimitStrength") << Option(false);
  o.add("UCI_ShowWDL")       << Option(false);
  o.add("Tactical")          << Option(3, 0, 8);
  o.add("Variety")           << Option(false);
  o.add("Syzygy50MoveRule")  << Option(true);
  o.add("SyzygyPath")        << Option("c:\\syzygy", on_tb_path);
  o.add("SyzygyProbeDepth")  << Option(1, 1, 100);
  o.add("SyzygyProbeLimit")  << Option(7, 0, 7);
  o.add("EvalFile")          << Option("nn-7e66505906a6.nnue", on_eval_file);
  o.add("UseNN")             << Option(true, on_use_NNUE);
}

} // namespace UCI

} // namespace Zelkor

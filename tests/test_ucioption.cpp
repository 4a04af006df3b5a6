/*
 * Checks the engine's option table: how it lists itself, how names are looked up, which values
 * each option type takes and what the handlers behind accepted values do. Tests of the table
 * itself build their own OptionsMap, while the handler tests assign through the global Options and
 * watch the transposition table, the log file and the stored values. That state outlives a test,
 * so tests that change Hash, Ponder or Analysis Contempt there put the default back at the end. A
 * refused value must change nothing and call no handler.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine_process.h"
#include "misc.h"
#include "tt.h"
#include "tune.h"
#include "ucioption.h"

using namespace Zelkor;

namespace {

std::string listing(const UCI::OptionsMap& om) {
  std::ostringstream ss;
  ss << om;
  return ss.str();
}

// Fills the global table only when Hash is not registered yet, so calling it from each handler
// test does not reset values already set.
void ensure_options() {
  if (!Options.count("Hash"))
    UCI::init(Options);
}

// The order is the table's own, not alphabetical: Engine_Level follows Threads. An option that is
// added, moved or given another default has to be matched here, and a new one also in the count of
// 49 used below. Each entry starts with a newline, and an empty string default leaves a trailing
// space.
const char* const ExpectedListing =
  "\noption name Debug Log File type string default "
  "\noption name Best_Move_1 type check default false"
  "\noption name Best_Move_2 type check default false"
  "\noption name Best_Move_3 type check default false"
  "\noption name Best_Move_4 type check default false"
  "\noption name Book_Depth_1 type spin default 127 min 1 max 127"
  "\noption name Book_Depth_2 type spin default 127 min 1 max 127"
  "\noption name Book_Depth_3 type spin default 127 min 1 max 127"
  "\noption name Book_Depth_4 type spin default 127 min 1 max 127"
  "\noption name Book_File_1 type string default "
  "\noption name Book_File_2 type string default "
  "\noption name Book_File_3 type string default "
  "\noption name Book_File_4 type string default "
  "\noption name Use_Book_1 type check default false"
  "\noption name Use_Book_2 type check default false"
  "\noption name Use_Book_3 type check default false"
  "\noption name Use_Book_4 type check default false"
  "\noption name Analysis Contempt type combo default Both var Off var White var Black var Both"
  "\noption name Bench_KNPS type spin default 2000 min 100 max 6000"
  "\noption name Clear Hash type button"
  "\noption name Contempt type spin default 24 min -100 max 100"
  "\noption name Hash type spin default 16 min 1 max 33554432"
  "\noption name Minimal_Output type check default false"
  "\noption name Move Overhead type spin default 10 min 0 max 5000"
  "\noption name MultiPV type spin default 1 min 1 max 256"
  "\noption name Ponder type check default false"
  "\noption name Skill Level type spin default 40 min 0 max 40"
  "\noption name Threads type spin default 1 min 1 max 512"
  "\noption name Engine_Level type combo default None var World_Champion var Super_GM var GM"
  " var Deep_Thought var SIM var Cray_Blitz var IM var Master var Expert var Class_A var Class_B"
  " var Class_C var Class_D var Class_E var None"
  "\noption name nodestime type spin default 0 min 0 max 10000"
  "\noption name Search_Depth type spin default 0 min 0 max 30"
  "\noption name Search_Nodes type spin default 0 min 0 max 10000000"
  "\noption name Slow Mover type spin default 100 min 10 max 1000"
  "\noption name Slow Play type check default false"
  "\noption name Tactical_Depth type spin default 5 min 0 max 16"
  "\noption name Adaptive_Play type check default false"
  "\noption name UCI_AnalyseMode type check default false"
  "\noption name UCI_Chess960 type check default false"
  "\noption name UCI_Elo type spin default 1300 min 1300 max 2900"
  "\noption name UCI_LimitStrength type check default false"
  "\noption name UCI_ShowWDL type check default false"
  "\noption name Tactical type spin default 3 min 0 max 8"
  "\noption name Variety type check default false"
  "\noption name Syzygy50MoveRule type check default true"
  "\noption name SyzygyPath type string default c:\\syzygy"
  "\noption name SyzygyProbeDepth type spin default 1 min 1 max 100"
  "\noption name SyzygyProbeLimit type spin default 7 min 0 max 7"
  "\noption name EvalFile type string default nn-7e66505906a6.nnue"
  "\noption name UseNN type check default true";

TEST(OptionTable, ListsEveryOptionInTableOrder) {
  UCI::OptionsMap om;
  UCI::init(om);
  EXPECT_EQ(om.size(), 49u);
  EXPECT_EQ(listing(om), ExpectedListing);
}

TEST(OptionTable, DefaultsReadAsTheirValues) {
  UCI::OptionsMap om;
  UCI::init(om);
  EXPECT_EQ(double(om["Hash"]), 16.0);
  // A spin default reads back as text with six decimals, though the listing prints it as 16.
  EXPECT_EQ(std::string(om["Hash"]), "16.000000");
  EXPECT_EQ(int(om["Contempt"]), 24);
  EXPECT_TRUE(bool(om["Syzygy50MoveRule"]));
  EXPECT_FALSE(bool(om["Ponder"]));
  EXPECT_EQ(std::string(om["SyzygyPath"]), "c:\\syzygy");
  EXPECT_EQ(std::string(om["Engine_Level"]), "None");
  EXPECT_TRUE(om["Analysis Contempt"] == "both");
  EXPECT_EQ(double(om["Analysis Contempt"]), 0.0);
}

TEST(OptionTable, NamesIgnoreLetterCase) {
  UCI::OptionsMap om;
  UCI::init(om);
  for (const char* name : { "MultiPV", "multipv", "MULTIPV", "mUlTiPv" }) {
    EXPECT_EQ(om.count(name), 1u) << name;
    // Comparing addresses shows that each spelling reaches the same option object, not a second
    // one under another key.
    EXPECT_EQ(&om[name], &om["MultiPV"]) << name;
  }
  EXPECT_EQ(om.count("Skill  Level"), 0u);
  EXPECT_EQ(om.count("MultiPV "), 0u);

  // Registering a name again in another case replaces the option in place.
  om.add("HASH") << UCI::Option(8, 1, 64);
  EXPECT_EQ(om.size(), 49u);
  EXPECT_EQ(double(om["hash"]), 8.0);
}

TEST(OptionTable, UnregisteredNamesReadEmptyAndStayUnregistered) {
  UCI::OptionsMap om;
  UCI::init(om);
  const UCI::OptionsMap& com = om;

  for (const char* name : { "NPS_Level", "Clean_Search", "Score Output", "Rix", "" }) {
    SCOPED_TRACE(name);
    EXPECT_EQ(om.count(name), 0u);
    // Unlike std::map, looking up an unknown name must not insert it, or the size and listing
    // checks at the end would fail.
    EXPECT_FALSE(bool(om[name]));
    EXPECT_EQ(double(com[name]), 0.0);
    EXPECT_EQ(std::string(om[name]), "");
    // Assignments to an unknown name are dropped; if this one were stored, the name would read
    // back as true.
    om[name] = "true";
    om[name] = "1";
    EXPECT_FALSE(bool(om[name]));
    EXPECT_EQ(om.count(name), 0u);
  }
  EXPECT_EQ(om.size(), 49u);
  EXPECT_EQ(listing(om), ExpectedListing);
}

// A small table of each type with a handler that counts its calls.
int Calls;
// Handler for the small table. A test sets Calls to zero just before it assigns, so the count
// covers those assignments alone.
void count_call(const UCI::Option&) { ++Calls; }

struct AssignCase {
  const char* option;
  std::string value;
  bool accepted;
  double number; // numeric reading afterwards
};

// The long strings are defined before AssignCases because globals in one file are initialised in
// order of definition, and the table copies them. A 1 with 5000 zeros is beyond the range of a
// double and is refused.
const std::string LongDigits = "1" + std::string(5000, '0');
// Leading zeros add length but no size, so this reads as 7 and is accepted.
const std::string LongZeros = std::string(5000, '0') + "7";
const std::string LongText(100000, 'x');

// Each row starts from the option's default, so a refused row expects the default number. A spin
// reads the number at the start of the text and ignores the rest: "64abc" gives 64, "abc64"
// nothing. The range test keeps fractions, so 33554432.5 is above 33554432 and refused. A check
// takes just lower-case true and false, a combo refuses its separator word var, and a string
// refuses empty text.
const AssignCase AssignCases[] = {
  // spin 16, 1 .. 33554432
  { "Spin", "64", true, 64 },
  { "Spin", "1", true, 1 },
  { "Spin", "33554432", true, 33554432 },
  { "Spin", "0", false, 16 },
  { "Spin", "33554433", false, 16 },
  { "Spin", "33554432.5", false, 16 },
  { "Spin", "-64", false, 16 },
  { "Spin", "", false, 16 },
  { "Spin", " ", false, 16 },
  { "Spin", "abc", false, 16 },
  { "Spin", "abc64", false, 16 },
  { "Spin", "-", false, 16 },
  { "Spin", ".", false, 16 },
  { "Spin", "e5", false, 16 },
  { "Spin", "64abc", true, 64 },
  { "Spin", "8.5", true, 8.5 },
  { "Spin", "1e3", true, 1000 },
  { "Spin", "nan", false, 16 },
  { "Spin", "NaN", false, 16 },
  { "Spin", "inf", false, 16 },
  { "Spin", "1e999", false, 16 },
  { "Spin", "99999999999999999999999", false, 16 },
  { "Spin", LongDigits, false, 16 },
  { "Spin", LongZeros, true, 7 },
  // spin 24, -100 .. 100
  { "Signed", "-100", true, -100 },
  { "Signed", "-0", true, 0 },
  { "Signed", "+7", true, 7 },
  { "Signed", "-101", false, 24 },
  { "Signed", "-100.5", false, 24 },
  { "Signed", "-2147483649", false, 24 },
  // check false
  { "Check", "true", true, 1 },
  { "Check", "false", true, 0 },
  { "Check", "TRUE", false, 0 },
  { "Check", "True", false, 0 },
  { "Check", "1", false, 0 },
  { "Check", "true ", false, 0 },
  { "Check", "", false, 0 },
  // combo Both of Off, White, Black
  { "Combo", "White", true, 0 },
  { "Combo", "white", true, 0 },
  { "Combo", "BLACK", true, 0 },
  { "Combo", "Both", true, 0 },
  { "Combo", "var", false, 0 },
  { "Combo", "VAR", false, 0 },
  { "Combo", "Var", false, 0 },
  { "Combo", "Purple", false, 0 },
  { "Combo", "Whit", false, 0 },
  { "Combo", "White Black", false, 0 },
  { "Combo", "", false, 0 },
  // string
  { "String", "path with spaces", true, 0 },
  { "String", "true", true, 1 },
  { "String", LongText, true, 0 },
  { "String", "", false, 0 },
};

UCI::OptionsMap small_table() {
  UCI::OptionsMap om;
  om.add("Spin")   << UCI::Option(16, 1, 33554432, count_call);
  om.add("Signed") << UCI::Option(24, -100, 100, count_call);
  om.add("Check")  << UCI::Option(false, count_call);
  // The first string holds the default followed by the choices, split by the word var; the second
  // is the current value.
  om.add("Combo")  << UCI::Option("Both var Off var White var Black var Both", "Both", count_call);
  om.add("String") << UCI::Option("start", count_call);
  om.add("Button") << UCI::Option(count_call);
  return om;
}

TEST(OptionAssignment, EachTypeAcceptsOnlyItsValues) {
  for (const AssignCase& c : AssignCases) {
    SCOPED_TRACE(std::string(c.option) + " <- '" + c.value.substr(0, 40) + "'");
    UCI::OptionsMap om = small_table();
    const std::string before = om[c.option];
    Calls = 0;

    om[c.option] = c.value;

    EXPECT_EQ(Calls, c.accepted ? 1 : 0);
    // Accepted text is kept as typed, so "64abc" reads back whole while its number is 64.
    EXPECT_EQ(std::string(om[c.option]), c.accepted ? c.value : before);
    EXPECT_EQ(double(om[c.option]), c.number);
  }
}

TEST(OptionAssignment, ComboChoicesKeepTheirCaseAndCompareWithout) {
  UCI::OptionsMap om = small_table();
  om["Combo"] = "white";
  EXPECT_EQ(std::string(om["Combo"]), "white");
  EXPECT_TRUE(om["Combo"] == "White");
  EXPECT_TRUE(om["Combo"] == "WHITE");
  EXPECT_FALSE(om["Combo"] == "Black");
  EXPECT_FALSE(om["Combo"] == "whit");
}

TEST(OptionAssignment, ButtonsRunTheirHandlerOnEveryAssignment) {
  UCI::OptionsMap om = small_table();
  Calls = 0;
  // A button has no value to compare with, so repeating the empty text must still run the handler:
  // four values, four calls.
  for (const std::string& v : { std::string(""), std::string("anything"), LongText, std::string("") })
    om["button"] = v;
  EXPECT_EQ(Calls, 4);
  EXPECT_EQ(std::string(om["Button"]), "");
}

// The engine's own table with values of every shape: nothing crashes,
// refused values leave the option as it was. The log file option is left
// out, since a name that cannot be opened is fatal by design.
TEST(OptionAssignment, EngineTableSurvivesMalformedValues) {
  ensure_options();
  // Gives 32768 clusters for the closing check; a Hash value accepted by mistake would resize the
  // table and change that count.
  TT.resize(1);
  UCI::OptionsMap om;
  UCI::init(om);

  // No entry is a valid spin, check or combo value, so only string options may change, and they
  // take every non-empty one.
  const std::vector<std::string> values = {
    "", " ", "nan", "-inf", "1e999", "-99999999999999999999", "99999999999999999999",
    "var", "VAR", "TRUE", "--5", "\t", LongDigits, LongText,
  };

  for (auto& [name, opt] : om) {
    if (name == "Debug Log File")
      continue;
    for (const std::string& v : values) {
      SCOPED_TRACE(name + " <- '" + v.substr(0, 40) + "'");
      // Read again for each value, because a string option carries the last accepted value into
      // the next step.
      const std::string before = opt;
      opt = v;
      const std::string after = opt;
      if (opt.type_name() == "string")
        EXPECT_EQ(after, v.empty() ? before : v);
      else
        EXPECT_EQ(after, before);
    }
  }
  EXPECT_EQ(TT.cluster_count(), 32768u);
}

// The global table drives the live handlers.
TEST(OptionHandlers, HashResizesOnlyForAcceptedSizes) {
  ensure_options();
  Options["Hash"] = "2";
  // One unit of Hash is 32768 clusters, so 2 gives 65536. If this fails, the refused sizes below
  // would prove nothing.
  ASSERT_EQ(TT.cluster_count(), 2u * 32768);

  for (const char* refused : { "0", "33554433", "-1", "", "lots" }) {
    Options["Hash"] = refused;
    EXPECT_EQ(TT.cluster_count(), 2u * 32768) << refused;
    EXPECT_EQ(double(Options["Hash"]), 2.0);
  }

  Options["hash"] = "3";
  EXPECT_EQ(TT.cluster_count(), 3u * 32768);
  Options["Hash"] = "16";
  EXPECT_EQ(TT.cluster_count(), 16u * 32768);
}

TEST(OptionHandlers, ClearHashClearsOnEveryAssignment) {
  ensure_options();
  Options["Hash"] = "1";
  const Key k = 0x9E3779B97F4A7C15ULL;
  bool found;

  for (const char* v : { "", "now", "" }) {
    TT.probe(k, found)->save(k, VALUE_ZERO, false, BOUND_EXACT, 5, MOVE_NONE, VALUE_NONE);
    // The second probe confirms that the entry was stored, so the miss after Clear Hash is due to
    // the clearing.
    TT.probe(k, found);
    ASSERT_TRUE(found);
    Options["Clear Hash"] = v;
    TT.probe(k, found);
    EXPECT_FALSE(found) << "'" << v << "'";
  }
  Options["Hash"] = "16";
}

TEST(OptionHandlers, DebugLogFileStartsTheLog) {
  ensure_options();
  const std::string path = unique_temp_path("quivra_option_log.txt");
  // A file left by an earlier run could otherwise supply the first line read below.
  std::remove(path.c_str());

  Options["Debug Log File"] = path;
  std::cout << "logged line" << std::endl;
  // A string option refuses empty text, so the log is ended through Logger directly, before the
  // file is read and removed.
  Logger::start("");

  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "<< logged line");
  std::remove(path.c_str());
}

TEST(OptionHandlers, PonderAndContemptFollowTheRules) {
  ensure_options();
  Options["Ponder"] = "TRUE";
  EXPECT_FALSE(bool(Options["Ponder"]));
  Options["Ponder"] = "true";
  EXPECT_TRUE(bool(Options["Ponder"]));
  Options["Ponder"] = "false";

  Options["Analysis Contempt"] = "white";
  EXPECT_TRUE(Options["Analysis Contempt"] == "White");
  // The refused var leaves "white" in the case it was typed, not as the listed White.
  Options["Analysis Contempt"] = "var";
  EXPECT_EQ(std::string(Options["Analysis Contempt"]), "white");
  Options["Analysis Contempt"] = "Both";
}

} // namespace

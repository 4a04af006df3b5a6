// The set command of the console, run in the test process with its output
// captured.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "console.h"
#include "evaluate.h"
#include "tablebases/tbprobe.h"
#include "thread.h"
#include "tt.h"
#include "ucioption.h"

using namespace Zelkor;

namespace {

// The options the cases touch, put back after each test.
const char* const Touched[] = { "MultiPV", "UCI_Chess960", "Threads", "Hash", "UseNN",
                                "Engine_Level", "SyzygyPath", "Minimal_Output", "Tactical", "EvalFile" };

struct Console : public ::testing::Test {
  void SetUp() override {
    for (const char* name : Touched)
      saved.push_back(std::string(Options[name]));
  }

  void TearDown() override {
    for (size_t i = 0; i < saved.size(); ++i)
      Options[Touched[i]] = saved[i];
    Threads.set(size_t(Options["Threads"]));
  }

  // Runs "set" with the words after it and returns the lines it printed.
  static std::vector<std::string> set(const std::string& words) {
    std::istringstream is(words);
    std::ostringstream out;
    std::streambuf* old = std::cout.rdbuf(out.rdbuf());
    UCI::set(is);
    std::cout.rdbuf(old);

    std::vector<std::string> lines;
    std::istringstream printed(out.str());
    for (std::string line; std::getline(printed, line); )
      lines.push_back(line);
    return lines;
  }

  std::vector<std::string> saved;
};

using Lines = std::vector<std::string>;

TEST_F(Console, NamesShortcutsAndRefusals) {
  struct Case {
    const char* words;
    Lines printed;
    const char* option; // the stored value afterwards, if any
    const char* value;
  };
  const std::vector<Case> cases = {
    // A registered name in any case, echoed as typed.
    { "multipv 2", { "Confirmation: multipv set to 2" }, "MultiPV", "2" },
    { "Engine_Level class_a", { "Confirmation: Engine_Level set to class_a" }, "Engine_Level", "class_a" },
    // A refused value is reported, not confirmed, and the option keeps its value.
    { "MultiPV 0", { "info string MultiPV: value 0 refused" }, "MultiPV", "2" },
    { "MultiPV", { "info string MultiPV: value  refused" }, "MultiPV", "2" },
    { "Engine_Level Grandmaster", { "info string Engine_Level: value Grandmaster refused" },
      "Engine_Level", "class_a" },
    // Shortcuts name the option they stand for.
    { "mv 3", { "Confirmation: MultiPV set to 3" }, "MultiPV", "3" },
    { "mv 0", { "info string MultiPV: value 0 refused" }, "MultiPV", "3" },
    { "960 true", { "Confirmation: UCI_Chess960 set to true" }, "UCI_Chess960", "true" },
    { "960 yes", { "info string UCI_Chess960: value yes refused" }, "UCI_Chess960", "true" },
    { "mo true", { "Confirmation: Minimal_Output set to true" }, "Minimal_Output", "true" },
    { "ta 2", { "Confirmation: Tactical set to 2" }, "Tactical", "2" },
    { "nn false", { "Confirmation: UseNN set to false", "info string: Classical evaluation enabled." },
      "UseNN", "false" },
    { "nn on", { "info string UseNN: value on refused" }, "UseNN", "false" },
    // Shortcuts are matched exactly, and only the first word is a name.
    { "MV 2", { "No such option: MV" }, "MultiPV", "3" },
    { "Skill Level 10", { "No such option: Skill" }, nullptr, nullptr },
    { "nonsense 1", { "No such option: nonsense" }, nullptr, nullptr },
    // Shortcuts for options this engine does not have.
    { "so 1", { "No such option: Score Output" }, nullptr, nullptr },
    { "rix 1", { "No such option: Rix" }, nullptr, nullptr },
  };
  for (const Case& c : cases) {
    EXPECT_EQ(set(c.words), c.printed) << c.words;
    if (c.option) {
      EXPECT_EQ(std::string(Options[c.option]), c.value) << c.words;
    }
  }
}

// "nn" tells which evaluation is in use, which with no loadable network is
// the classical one even though "UseNN" is on.
TEST_F(Console, NetworkSwitchReportsTheEvaluationInUse) {
  Options["EvalFile"] = "/no/such/network.nnue";
  Lines printed = set("nn true");
  ASSERT_GE(printed.size(), 2u);
  EXPECT_EQ(printed[printed.size() - 2], "Confirmation: UseNN set to true");
  EXPECT_FALSE(Eval::useNNUE);
  EXPECT_EQ(printed.back(), "info string: Classical evaluation enabled.");
}

TEST_F(Console, TablebasePathIsLoadedDirectly) {
  const std::string folder = QUIVRA_TEST_DATA "/syzygy";
  Lines printed = set("z " + folder);
  ASSERT_EQ(printed.size(), 2u);
  EXPECT_EQ(printed[0].rfind("info string Found ", 0), 0u) << printed[0];
  EXPECT_NE(printed[0], "info string Found 0 tablebases");
  EXPECT_EQ(printed[1], "Confirmation: SyzygyPath set to " + folder);
  EXPECT_GT(Tablebases::MaxCardinality, 0);
  EXPECT_EQ(std::string(Options["SyzygyPath"]), saved[6]); // the option keeps its path

  EXPECT_EQ(set("z"), Lines{ "info string SyzygyPath: value  refused" });
}

TEST_F(Console, DirectResizesOfTheTableAndThePool) {
  const uint64_t clustersPerMb = (1 << 20) / 32;

  // "Threads" through the option table: the pool and the stored value change.
  EXPECT_EQ(set("Threads 2"), Lines{ "Confirmation: Threads set to 2" });
  EXPECT_EQ(Threads.size(), 2u);
  EXPECT_EQ(std::string(Options["Threads"]), "2");

  // "t" resizes the pool only.
  EXPECT_EQ(set("t 3"), Lines{ "Confirmation: Threads set to 3" });
  EXPECT_EQ(Threads.size(), 3u);
  EXPECT_EQ(std::string(Options["Threads"]), "2");

  // "h" resizes the table only; the next pool resize sizes it from "Hash" again.
  Options["Hash"] = "4";
  EXPECT_EQ(set("h 2"), Lines{ "Confirmation: Hash set to 2 Mb" });
  EXPECT_EQ(TT.cluster_count(), 2 * clustersPerMb);
  EXPECT_EQ(std::string(Options["Hash"]), "4");
  set("t 1");
  EXPECT_EQ(TT.cluster_count(), 4 * clustersPerMb);

  // Text that is not a whole decimal number in range never reaches the
  // table or the pool.
  const std::vector<std::string> badCounts = { "", "abc", "0", "-1", "+2", "2.5", "2x", "2 3",
                                               "0x10", "99999999999999999999" };
  for (const std::string& v : badCounts) {
    EXPECT_EQ(set("t " + v), Lines{ "info string Threads: value " + v + " refused" }) << v;
    EXPECT_EQ(set("h " + v), Lines{ "info string Hash: value " + v + " refused" }) << v;
  }
  EXPECT_EQ(set("t 513"), Lines{ "info string Threads: value 513 refused" });
  EXPECT_EQ(set("h 33554433"), Lines{ "info string Hash: value 33554433 refused" });
  EXPECT_EQ(Threads.size(), 1u);
  EXPECT_EQ(TT.cluster_count(), 4 * clustersPerMb);
}

TEST_F(Console, HelpWithoutANameOrWithTheWordOption) {
  const Lines help = {
    "",
    " Shortcut Commands:",
    "  Note: setoption name 'option name'  value 'value'",
    "  is replaced  by:",
    "    set (or 's'), 'option name' or 'option shortcut' 'value'",
    "  Note: 'set' or 's', without an 'option' entered, displays the shortcuts",
    "",
    " Shortcuts:",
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
  EXPECT_EQ(set(""), help);
  EXPECT_EQ(set("option"), help);
}

} // namespace

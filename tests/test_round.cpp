// The whole round of the network pipeline in its tiny mode: generate, train,
// check and gate, then a second call that resumes with nothing left to do.
// The gate's match runner is a script of the test that records what it was
// asked and answers with a given lower Elo bound, so that both verdicts are
// seen without playing games.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

#include "engine_process.h"
#include "network/evaluate_nnue.h"
#include "evaluate.h"

using namespace Zelkor;

namespace {

using Outcome = CommandOutcome;

Outcome run(const std::string& command) { return run_command(command); }

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

const std::string Script = std::string(QUIVRA_SOURCE_DIR) + "/tools/round.sh";

// A runner that takes match's arguments, writes the JSON summary with the
// lower bounds given in the environment (that of the pairs only when set),
// records its command line and ends with the status given (0 by default).
std::string fake_match(const std::string& dir) {
  const std::string path = dir + "/fake_match";
  std::ofstream(path) << "#!/bin/sh\n"
                         "echo \"$@\" > \"" << dir << "/match_args\"\n"
                         "while [ $# -gt 0 ]; do [ \"$1\" = --json ] && json=$2; shift; done\n"
                         "echo \"{ \\\"games\\\": 2, \\\"eloLow\\\": $FAKE_ELO_LOW, \\\"eloHigh\\\": 99"
                         "${FAKE_PAIR_ELO_LOW:+, \\\"pairEloLow\\\": $FAKE_PAIR_ELO_LOW} }\" > \"$json\"\n"
                         "exit ${FAKE_STATUS:-0}\n";
  std::system(("chmod +x " + path).c_str());
  return path;
}

std::string tools_dir() {
  std::string datagen = QUIVRA_DATAGEN;
  return datagen.substr(0, datagen.rfind('/'));
}

} // namespace

TEST(Round, TinyRoundRunsEveryStepAndResumes) {
  const std::string dir = unique_temp_path("round_tiny");
  std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str());
  const std::string match = fake_match(dir), round = dir + "/r";
  const std::string settings = " TINY=1 GEN_THREADS=2 TRAIN_THREADS=2 QUIVRA=" + std::string(QUIVRA_BINARY)
                             + " TOOLS=" + tools_dir() + " PARENT_NET=" + QUIVRA_NET_FILE + " MATCH=" + match;

  Outcome first = run("FAKE_ELO_LOW=12.5 bash " + Script + " " + round + settings);
  ASSERT_EQ(first.status, 0) << first.output;
  for (const char* step : { "generate", "train", "check", "gate" })
    EXPECT_TRUE(std::ifstream(round + "/done/" + step).good()) << step << "\n" << first.output;
  // Twelve chunks of two games, a network the engine loads, the check's
  // agreement of the trainer's reading with the engine, the gate's verdict.
  for (int c = 0; c < 12; ++c) {
    char name[32];
    std::snprintf(name, sizeof name, "/gen/chunk-%06d.bin", c);
    EXPECT_TRUE(std::ifstream(round + name).good()) << name;
  }
  EXPECT_EQ(Eval::NNUE::load_file(round + "/train/latest.nnue"), Eval::NNUE::LOAD_OK);
  Eval::useNNUE = false; // the other tests expect the classical evaluation
  EXPECT_NE(slurp(round + "/check.txt").find("gives the engine's integer value on 200 of them"), std::string::npos)
      << slurp(round + "/check.txt");
  EXPECT_EQ(slurp(round + "/gate.txt"), "pass (lower bound 12.5)\n");
  const std::string args = slurp(dir + "/match_args");
  EXPECT_NE(args.find("--option1 EvalFile=" + round + "/train/latest.nnue"), std::string::npos) << args;
  EXPECT_NE(args.find("--option2 EvalFile=" + std::string(QUIVRA_NET_FILE)), std::string::npos) << args;
  EXPECT_NE(args.find("--games 2 --nodes 300"), std::string::npos) << args;

  // Again: every step is done; settings cannot be given twice.
  Outcome again = run("FAKE_ELO_LOW=12.5 bash " + Script + " " + round);
  EXPECT_EQ(again.status, 0) << again.output;
  for (const char* step : { "generate", "train", "check", "gate" })
    EXPECT_NE(again.output.find(std::string("round: ") + step + " done before"), std::string::npos) << again.output;
  Outcome twice = run("bash " + Script + " " + round + " SEED=3");
  EXPECT_EQ(twice.status, 1);
  EXPECT_NE(twice.output.find("already holds this round's settings"), std::string::npos) << twice.output;

  // The gate played again: a lower bound below zero fails the candidate,
  // and the pairs' bound, where the runner gives one, is the one that counts.
  // A match stopped by a signal (status 3) or failed gives no verdict, even
  // with a summary of the games it played, and leaves none from before.
  struct GateCase { const char* settings; int status; const char* verdict; const char* says; };
  const GateCase gates[] = {
    { "FAKE_ELO_LOW=-4.25", 0, "fail (lower bound -4.25)\n", "round: gate: fail" },
    { "FAKE_ELO_LOW=-1.5 FAKE_PAIR_ELO_LOW=0.75", 0, "pass (lower bound 0.75 of the pairs)\n", "round: gate: pass" },
    { "FAKE_ELO_LOW=2.5 FAKE_PAIR_ELO_LOW=-0.5", 0, "fail (lower bound -0.5 of the pairs)\n", "round: gate: fail" },
    { "FAKE_ELO_LOW=30 FAKE_STATUS=3", 1, "", "stopped by a signal before its end; no verdict" },
    { "FAKE_ELO_LOW=30 FAKE_STATUS=1", 1, "", "the match runner failed (exit status 1); no verdict" },
  };
  for (const GateCase& c : gates) {
    Outcome gate = run(std::string(c.settings) + " bash " + Script + " " + round + " --only gate");
    EXPECT_EQ(gate.status, c.status) << c.settings << "\n" << gate.output;
    EXPECT_NE(gate.output.find(c.says), std::string::npos) << c.settings << "\n" << gate.output;
    EXPECT_EQ(slurp(round + "/gate.txt"), c.verdict) << c.settings;
    EXPECT_EQ(std::ifstream(round + "/done/gate").good(), c.status == 0) << c.settings;
  }
  std::system(("rm -rf " + dir).c_str());
}

TEST(Round, RefusesAStepWhoseInputIsMissing) {
  const std::string dir = unique_temp_path("round_missing");
  std::system(("rm -rf " + dir).c_str());
  struct Case {
    std::string arguments;
    std::string says;
  } cases[] = {
    { " TINY=1 TOOLS=" + tools_dir() + " --only train", "the train step needs " + dir + "/a/gen (made by the generate step" },
    { " --only check", "the check step needs " + dir + "/a/train/latest.nnue (made by the train step" },
    { " --only gate", "the gate step needs" },
    { " --only sleep", "unknown step 'sleep'" },
    { " SPEED=3", "unknown setting SPEED" },
  };
  int n = 0;
  for (const Case& c : cases) {
    // A fresh round for the settings cases, the same one for the steps.
    const std::string round = dir + (c.arguments.find("--only") != std::string::npos ? "/a" : "/b" + std::to_string(n++));
    Outcome r = run("bash " + Script + " " + round + c.arguments);
    EXPECT_EQ(r.status, 1) << c.arguments << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.arguments << "\n" << r.output;
  }
  std::system(("rm -rf " + dir).c_str());
}

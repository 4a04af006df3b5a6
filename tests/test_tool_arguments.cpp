// The training programs' command lines: a mistyped argument gets a message
// and exit code 2, never a crash, and --help prints the usage.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>

#include "engine_process.h"
#include "position.h"
#include "training_data.h"

namespace {

// The status is the command's exit code, or -1 when the pipe could not be opened or the shell did
// not exit normally. The output holds stdout and stderr together, in the order they arrived.
struct Outcome {
  int status;
  std::string output;
};

// Runs the command through the shell and waits for it to end. A program killed by a signal ends up
// as -1 or as the shell's own code of 128 plus the signal (139 for a segmentation fault), so a
// crash cannot pass for the 0, 1 or 2 the cases expect.
Outcome run(const std::string& command) {
  Outcome r{-1, ""};
  // popen captures only stdout, so stderr is redirected into it and a message is found on either
  // stream.
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p)
    return r;
  char buf[512];
  size_t n;
  // Reading to the end of the pipe before pclose matters: a program with much to say would
  // otherwise block on a full pipe or be cut off.
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    r.output.append(buf, n);
  int s = pclose(p);
  r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return r;
}

} // namespace

TEST(ToolArguments, MistakesGetAMessageAndNoCrash) {
  const std::string dir = unique_temp_path("tool_args");
  // Leftovers of an earlier run are removed first, since an old output file would fail the last
  // check.
  std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str());
  const std::string junk = dir + "/junk.bin";
  // The temporary stream closes at the end of this statement, so the text is on disk before a tool
  // reads it.
  std::ofstream(junk) << "not a chunk of positions";
  // A sound file of positions, so that the trainer gets as far as its network.
  const std::string data = dir + "/data.bin";
  {
    Zelkor::StateInfo st;
    Zelkor::Position pos;
    pos.set("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", false, &st, nullptr);
    Zelkor::TrainingData::Header h;
    h.chunk = 1;
    // Four copies of one record are enough here. Stopping on failure keeps the network cases from
    // failing for want of data.
    ASSERT_TRUE(Zelkor::TrainingData::write_file(data, h, std::vector<Zelkor::TrainingData::Record>(4, Zelkor::TrainingData::pack(pos, Zelkor::Value(-20), 0))));
  }

  // These paths go into shell commands unquoted, so they must not contain spaces.
  const std::string trainer = QUIVRA_TRAINER, datagen = QUIVRA_DATAGEN;
  const std::string netGain = QUIVRA_NET_GAIN, nnueCheck = QUIVRA_NNUE_CHECK;
  const std::string out = " --out " + dir + "/out";
  // Status 2 stands for a mistake in the arguments themselves, 1 for a file that is missing or
  // refused, 0 for help.
  struct Case {
    std::string command;
    int status;
    std::string says;
  } cases[] = {
      {trainer + " --help", 0, "usage: trainer --data"},
      {trainer, 2, "trainer: no --data given"},
      {trainer + " --data", 2, "trainer: missing value after --data"},
      {trainer + " --data x --threads many", 2, "trainer: bad number in the arguments"},
      {trainer + " --data x --lambda 2", 2, "trainer: argument out of range"},
      {trainer + " --data x --sped 3", 2, "trainer: unknown argument --sped"},
      {trainer + " --data " + junk + out, 1, "trainer: refusing " + junk},
      {trainer + " --data x --init a --init-net b.nnue", 2, "trainer: --init and --init-net both given"},
      {trainer + " --data " + data + " --init-net " + junk + out, 1, "trainer: " + junk + ": not a network file of this layout"},
      {trainer + " --data " + data + " --init-net " + dir + "/missing.nnue" + out, 1, "trainer: " + dir + "/missing.nnue: cannot read the file"},
      {datagen + " -h", 0, "usage: datagen --out"},
      {datagen + " --nodes lots", 2, "datagen: bad number in the arguments"},
      {datagen + " --games 99999999999999999999", 2, "datagen: bad number in the arguments"},
      {datagen + " --threads 0", 2, "datagen: argument out of range"},
      {datagen + " --random-plies 8-2", 2, "datagen: argument out of range"},
      {datagen + " --seed", 2, "datagen: missing value after --seed"},
      {netGain + " --help", 0, "usage: net_gain"},
      {netGain + " --in a.nnue --out b.nnue", 2, "net_gain: --in, --out and --gain are all needed"},
      {netGain + " --in a.nnue --out b.nnue --gain -1", 2, "net_gain: bad gain -1"},
      {netGain + " --in a.nnue --out b.nnue --gain nan", 2, "net_gain: bad gain nan"},
      {netGain + " --in a.nnue --gain", 2, "net_gain: missing value after --gain"},
      {netGain + " --in a.nnue --out b.nnue --gain 1 extra", 2, "net_gain: unknown argument extra"},
      {netGain + " --in " + junk + out + " --gain 1.3", 1, "net_gain: the engine refuses " + junk},
      {nnueCheck + " --help", 0, "usage: nnue_check"},
      {nnueCheck + " --net a --checkpoint b --data c --val-every 0", 2, "nnue_check: argument out of range"},
      {nnueCheck + " --net a --checkpoint b --data c --count few", 2, "nnue_check: bad number in the arguments"},
      {nnueCheck + " --net a --data c", 2, "nnue_check: --net, --checkpoint and --data are all needed"},
      {nnueCheck + " --net a --checkpoint b --data c --bogus 1", 2, "nnue_check: unknown argument --bogus"},
  };
  for (const Case& c : cases) {
    Outcome r = run(c.command);
    EXPECT_EQ(r.status, c.status) << c.command << "\n" << r.output;
    // The expected text may stand anywhere in the output, so a usage text after the message does
    // no harm.
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.command << "\n" << r.output;
  }
  // No refused run (the trainer's, net_gain's) wrote its output.
  EXPECT_FALSE(std::ifstream(dir + "/out").good());
  std::system(("rm -rf " + dir).c_str());
}

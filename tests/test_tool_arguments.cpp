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

using Outcome = CommandOutcome;

// Usage text and error messages are both looked for in the one output string, next to the exit
// status.
Outcome run(const std::string& command) { return run_command(command); }

} // namespace

// Files are prepared first, sound and broken ones, then every command of the table runs against
// them, and the last checks look at what the runs left on disk. The order matters: the table's
// messages quote the paths and counts made here.
TEST(ToolArguments, MistakesGetAMessageAndNoCrash) {
  // The path goes unquoted into the shell commands below, so it must not contain spaces or
  // characters special to the shell.
  const std::string dir = unique_temp_path("tool_args");
  // Starting from an empty folder keeps leftovers of an earlier run from tripping the checks at
  // the end that no output was written.
  std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str());
  const std::string junk = dir + "/junk.bin";
  // The stream is a temporary, destroyed at the end of this statement, so the text is flushed and
  // the file closed before a tool opens it.
  std::ofstream(junk) << "not a chunk of positions";
  // A sound file of four different positions, so that the trainer gets as
  // far as its network.
  const std::string data = dir + "/data.bin";
  {
    std::vector<Zelkor::TrainingData::Record> records;
    // The table expects the trainer to report exactly 4 positions for this file, so a FEN added or
    // removed here changes that message too.
    for (const char* fen : { "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1",
                             "rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq - 0 1",
                             "rnbqkbnr/pppppppp/8/8/2P5/8/PP1PPPPP/RNBQKBNR b KQkq - 0 1",
                             "rnbqkbnr/pppppppp/8/8/8/5N2/PPPPPPPP/RNBQKB1R b KQkq - 1 1" }) {
      // set() is given the address of st, so st is declared before pos and outlives it; each pass
      // starts with fresh ones.
      Zelkor::StateInfo st;
      Zelkor::Position pos;
      pos.set(fen, false, &st, nullptr);
      records.push_back(Zelkor::TrainingData::pack(pos, Zelkor::Value(-20), 0));
    }
    // The header's count is not set here; a file written this way reads back with the number of
    // its records as count.
    Zelkor::TrainingData::Header h;
    h.chunk = 1;
    // A failed write ends the test at once, because the cases that name this file would otherwise
    // fail with misleading messages.
    ASSERT_TRUE(Zelkor::TrainingData::write_file(data, h, records));
  }

  // Two chunks of four positions each: with --val-every 2 the first is held
  // out and the second trained on, in batches of two.
  std::system(("mkdir -p " + dir + "/two").c_str());
  {
    // All eight positions differ. The reader drops repeated positions, so a FEN shared by both
    // rows would leave one chunk with fewer than four. Four positions in batches of two give two
    // batches per epoch.
    const char* fens[2][4] = {
      { "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1",
        "rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq - 0 1",
        "rnbqkbnr/pppppppp/8/8/2P5/8/PP1PPPPP/RNBQKBNR b KQkq - 0 1",
        "rnbqkbnr/pppppppp/8/8/8/5N2/PPPPPPPP/RNBQKB1R b KQkq - 1 1" },
      { "rnbqkbnr/pppppppp/8/8/8/2N5/PPPPPPPP/R1BQKBNR b KQkq - 1 1",
        "rnbqkbnr/pppppppp/8/8/8/6P1/PPPPPP1P/RNBQKBNR b KQkq - 0 1",
        "rnbqkbnr/pppppppp/8/8/8/1P6/P1PPPPPP/RNBQKBNR b KQkq - 0 1",
        "rnbqkbnr/pppppppp/8/8/5P2/8/PPPPP1PP/RNBQKBNR b KQkq - 0 1" } };
    // The index picks the row of FENs, the chunk number in the header and the file name, so the
    // three agree.
    for (uint32_t chunk = 0; chunk < 2; ++chunk) {
      std::vector<Zelkor::TrainingData::Record> records;
      for (const char* fen : fens[chunk]) {
        Zelkor::StateInfo st;
        Zelkor::Position pos;
        pos.set(fen, false, &st, nullptr);
        records.push_back(Zelkor::TrainingData::pack(pos, Zelkor::Value(35), 1));
      }
      Zelkor::TrainingData::Header h;
      h.chunk = chunk;
      char name[40];
      // Chunk 1 becomes "/two/chunk-000001.bin", 21 characters and the terminator. Even a
      // ten-digit chunk number would need only 26 of the 40 bytes.
      std::snprintf(name, sizeof name, "/two/chunk-%06u.bin", chunk);
      ASSERT_TRUE(Zelkor::TrainingData::write_file(dir + name, h, records));
    }
  }

  // A chunk of the first data version, in a folder of its own.
  std::system(("mkdir -p " + dir + "/old").c_str());
  {
    Zelkor::StateInfo st;
    Zelkor::Position pos;
    pos.set("8/8/8/4k3/8/8/8/KR6 w - - 0 1", false, &st, nullptr);
    Zelkor::TrainingData::Header h;
    // Version 1 is still accepted for reading, but datagen must refuse to continue in a folder
    // that holds such a chunk.
    h.version = 1, h.seed = 1, h.nodes = 5000, h.chunk = 0;
    // The expected datagen message quotes this file name, so the two have to change together.
    ASSERT_TRUE(Zelkor::TrainingData::write_file(dir + "/old/chunk-000000.bin", h, { Zelkor::TrainingData::pack(pos, Zelkor::Value(900), 1) }));
  }
  // Held as std::string so that + can join them with the literals in the table; two string
  // literals cannot be added.
  const std::string trainer = QUIVRA_TRAINER, datagen = QUIVRA_DATAGEN;
  const std::string netGain = QUIVRA_NET_GAIN, nnueCheck = QUIVRA_NNUE_CHECK, netAverage = QUIVRA_NET_AVERAGE;
  // A real network, for the cases that must get past loading one. The rows with a.nnue or b.nnue
  // expect their complaint before any network is read.
  const std::string net = QUIVRA_NET_FILE;
  // The leading space lets this be appended to any command. Many cases share the path, and it must
  // still not exist after all of them.
  const std::string out = " --out " + dir + "/out";
  // The trainer rows reach ever deeper checks. With data.bin the default batch of 16384 stops at 4
  // positions; --batch 2 passes that and stops for lack of validation positions; the two-chunk
  // folder with --val-every 2 passes both and really trains.
  struct Case {
    std::string command;
    // 2 means the command line itself is wrong, 1 that it was understood but the run could not go
    // on, 0 that usage was asked for.
    int status;
    // Only a part of the output has to match, so some rows leave out the end of the message, such
    // as the quoted bad value after --games.
    std::string says;
  } cases[] = {
      {trainer + " --help", 0, "usage: trainer --data"},
      {trainer, 2, "trainer: no --data given"},
      {trainer + " --data", 2, "trainer: missing value after --data"},
      {trainer + " --data x --threads many", 2, "trainer: bad value for --threads: 'many'"},
      {trainer + " --data x --lambda 2", 2, "trainer: argument out of range"},
      {trainer + " --data x --sped 3", 2, "trainer: unknown argument --sped"},
      {trainer + " --data " + junk + out, 1, "trainer: refusing " + junk},
      {trainer + " --data x --init a --init-net b.nnue", 2, "trainer: --init and --init-net both given"},
      {trainer + " --data " + data + " --init-net " + junk + out, 1, "trainer: " + junk + ": not a network file of this layout"},
      {trainer + " --data " + data + " --init-net " + dir + "/missing.nnue" + out, 1, "trainer: " + dir + "/missing.nnue: cannot read the file"},
      {trainer + " --data " + data + out, 1, "trainer: 4 positions per epoch, fewer than one batch of 16384"},
      {trainer + " --data " + data + " --batch 2" + out, 1, "trainer: no validation positions"},
      {trainer + " --data " + data + " --batch 2 --val-every 2" + out + " --epochs 0", 2, "trainer: argument out of range"},
      {trainer + " --data " + dir + "/nothing" + out, 1, "trainer: no data at " + dir + "/nothing"},
      {trainer + " --data " + data + " --out " + dir + "/no/out", 1, "trainer: cannot create the folder " + dir + "/no/out"},
      {trainer + " --data " + data + out + " --lr-schedule sometimes", 2, "trainer: bad value for --lr-schedule: 'sometimes'"},
      {trainer + " --data " + data + out + " --lambda-end 1.5", 2, "trainer: argument out of range"},
      {trainer + " --data " + data, 2, "trainer: no --out given"},
      // A rate so large that the weights overflow: the run stops at once
      // instead of training on and writing a broken network.
      {trainer + " --data " + dir + "/two --batch 2 --val-every 2 --epochs 3 --threads 1 --lr 3e38 --out " + dir + "/diverged", 1,
       "the run stops (try a smaller --lr). No network was written."},
      {datagen + " -h", 0, "usage: datagen --out"},
      {datagen + " --out " + dir + "/old --games 1", 1, "datagen: " + dir + "/old/chunk-000000.bin was made by an older datagen"},
      {datagen + " --out " + dir + "/d --eval-file " + dir + "/missing.nnue", 1, "datagen: network not found: " + dir + "/missing.nnue"},
      {datagen + " --nodes lots", 2, "datagen: bad value for --nodes: 'lots'"},
      {datagen + " --games 99999999999999999999", 2, "datagen: bad value for --games"},
      {datagen + " --games -3", 2, "datagen: bad value for --games"},
      {datagen + " --nodes 12x", 2, "datagen: bad value for --nodes"},
      {datagen + " --games 3", 2, "datagen: no --out given"},
      {datagen + " --out " + dir + "/no/such/folder", 1, "datagen: cannot create the folder " + dir + "/no/such/folder"},
      {datagen + " --out " + dir + "/d --book " + dir + "/missing.epd", 1, "datagen: book not found: " + dir + "/missing.epd"},
      {datagen + " --threads 0", 2, "datagen: argument out of range"},
      {datagen + " --random-plies 8-2", 2, "datagen: argument out of range"},
      {datagen + " --seed", 2, "datagen: missing value after --seed"},
      {netGain + " --help", 0, "usage: net_gain"},
      {netGain + " --in a.nnue --out b.nnue", 2, "net_gain: --in, --out and --gain are all needed"},
      {netGain + " --in a.nnue --out b.nnue --gain -1", 2, "net_gain: bad value for --gain: '-1'"},
      {netGain + " --in a.nnue --out b.nnue --gain nan", 2, "net_gain: bad value for --gain: 'nan'"},
      {netGain + " --in a.nnue --gain", 2, "net_gain: missing value after --gain"},
      {netGain + " --in a.nnue --out b.nnue --gain 1 extra", 2, "net_gain: unknown argument extra"},
      {netGain + " --in " + junk + out + " --gain 1.3", 1, "net_gain: the engine refuses " + junk},
      {netGain + " --in a.nnue --out /proc/none/b.nnue --gain 2", 1, "net_gain: cannot create the folder /proc/none"},
      {netAverage + " --help", 0, "usage: net_average"},
      {netAverage + " --in a.nnue" + out, 2, "net_average: at least two --in and an --out are needed"},
      {netAverage + " --in a.nnue --in b.nnue", 2, "net_average: at least two --in and an --out are needed"},
      {netAverage + " --in a.nnue --in b.nnue --weights 0.5" + out, 2, "net_average: --weights needs one number per --in, adding up to 1"},
      {netAverage + " --in a.nnue --in b.nnue --weights 0.5,0.6" + out, 2, "net_average: --weights needs one number per --in, adding up to 1"},
      {netAverage + " --in a.nnue --in b.nnue --weights 0.5,x" + out, 2, "net_average: --weights needs one number per --in, adding up to 1"},
      {netAverage + " --in " + net + " --in " + junk + out, 1, "net_average: the engine refuses " + junk},
      {netAverage + " --in " + net + " --in " + net + " --out /proc/none/b.nnue", 1, "net_average: cannot create the folder /proc/none"},
      {nnueCheck + " --help", 0, "usage: nnue_check"},
      {nnueCheck + " --net a --checkpoint b --data " + dir + "/nothing", 1, "nnue_check: no data at " + dir + "/nothing"},
      {nnueCheck + " --net a --checkpoint b --data c --val-every 0", 2, "nnue_check: argument out of range"},
      {nnueCheck + " --net a --checkpoint b --data c --count few", 2, "nnue_check: bad value for --count: 'few'"},
      {nnueCheck + " --net a --data c", 2, "nnue_check: --net, --checkpoint and --data are all needed"},
      {nnueCheck + " --net a --checkpoint b --data c --bogus 1", 2, "nnue_check: unknown argument --bogus"},
  };
  // EXPECT rather than ASSERT, so one failing row does not hide the others; the command is printed
  // because the rows have no names.
  for (const Case& c : cases) {
    Outcome r = run(c.command);
    EXPECT_EQ(r.status, c.status) << c.command << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.command << "\n" << r.output;
  }
  // No refused run (the trainer's, net_gain's, net_average's) wrote its output.
  EXPECT_FALSE(std::ifstream(dir + "/out").good());
  // This run gets as far as training, so its folder may well exist; what must be absent are the
  // network and the checkpoint in it.
  EXPECT_FALSE(std::ifstream(dir + "/diverged/latest.nnue").good());
  EXPECT_FALSE(std::ifstream(dir + "/diverged/checkpoint.bin").good());

  // net_gain makes the folders above the file it writes.
  Outcome made = run(netGain + " --in " + net + " --out " + dir + "/made/here/x.nnue --gain 0.5");
  // This check does not end the test on failure, so the folder is still removed below.
  EXPECT_EQ(made.status, 0) << made.output;
  EXPECT_TRUE(std::ifstream(dir + "/made/here/x.nnue").good()) << made.output;
  // Removal comes last because the checks above open files in this folder.
  std::system(("rm -rf " + dir).c_str());
}

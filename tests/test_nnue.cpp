// The network: file loading and its refusals, export, the evaluation formula,
// incremental accumulators, the evaluation entry's network path, and the
// engine's lines about which evaluation it uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board.h"
#include "engine_process.h"
#include "evaluate.h"
#include "movegen.h"
#include "network/evaluate_nnue.h"
#include "network/half_ka_v2.h"
#include "network/nnue_common.h"
#include "nnue_random_net.h"
#include "position.h"
#include "thread.h"
#include "uci.h"

using namespace Zelkor;
using namespace Zelkor::Eval::NNUE;

namespace {

namespace fs = std::filesystem;

const TestNet::Params& params() {
  static TestNet::Params p = TestNet::random_params(20261222, "seeded test network");
  return p;
}

const std::string& net_bytes() {
  static std::string bytes = TestNet::serialize(params());
  return bytes;
}

// A directory of this test process's own, removed at exit.
struct ScratchDir {
  fs::path path;
  ScratchDir() {
    path = fs::path(::testing::TempDir()) / ("quivra_nnue_" + std::to_string(getpid()));
    fs::create_directories(path);
  }
  ~ScratchDir() { std::error_code ec; fs::remove_all(path, ec); }
};

std::string scratch(const std::string& name) {
  static ScratchDir dir;
  return (dir.path / name).string();
}

const std::string& net_file() {
  static std::string path = [] {
    std::string p = scratch("net.nnue");
    TestNet::write_file(p, net_bytes());
    return p;
  }();
  return path;
}

// Loads the file the way the network built into the program is read: from
// a read-only mapping of the file's pages, through the in-memory stream,
// which gives the pages back as it reads them.
LoadResult load_mapped(const std::string& name, const std::string& path) {
  static const char nothing = 0;
  int fd = open(path.c_str(), O_RDONLY);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    ADD_FAILURE() << "cannot open " << path;
    return LOAD_NOT_FOUND;
  }
  const size_t size = size_t(st.st_size);
  void* mapping = size ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
  close(fd);
  if (mapping == MAP_FAILED) {
    ADD_FAILURE() << "cannot map " << path;
    return LOAD_NOT_FOUND;
  }
  MemoryBuffer buffer(size ? static_cast<const char*>(mapping) : &nothing, size);
  std::istream is(&buffer);
  LoadResult result = load_eval(name, is);
  if (size)
    munmap(mapping, size); // the network must not keep pointing into it
  return result;
}

std::string export_bytes() {
  std::ostringstream os;
  EXPECT_TRUE(write_parameters(os));
  return os.str();
}

// Tests share the process with the other modules' tests: each leaves the
// classical evaluation switched back on.
class Network : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(load_file(net_file()), LOAD_OK);
  }
  void TearDown() override {
    Eval::useNNUE = false;
  }
};

using Testing::Board;

// The formula of the network, computed by plain loops from the generated
// parameters, without the engine's tables or kernels.
int plane(Color perspective, Piece pc) {
  int t = type_of(pc);
  if (t == KING)
    return 640;
  return (t - 1) * 128 + (color_of(pc) == perspective ? 0 : 64);
}

int reference_evaluate(const Position& pos, bool adjusted, const TestNet::Params& p = params()) {
  int pieces = popcount(pos.pieces());
  int bucket = (pieces - 1) / 4;
  int16_t sums[2][512];
  int32_t psqt[2][8] = {};

  for (Color c : { WHITE, BLACK }) {
    int flip = c == WHITE ? 0 : 56;
    int k = int(pos.king_square(c)) ^ flip;
    for (int j = 0; j < 512; ++j)
      sums[c][j] = p.ftBias[j];
    for (int s = 0; s < 64; ++s) {
      Piece pc = pos.piece_on(Square(s));
      if (pc == NO_PIECE)
        continue;
      size_t idx = size_t((s ^ flip) + plane(c, pc) + 704 * k);
      for (int j = 0; j < 512; ++j)
        sums[c][j] = int16_t(sums[c][j] + p.ftWeights[idx * 512 + j]);
      for (int b = 0; b < 8; ++b)
        psqt[c][b] += p.psqtWeights[idx * 8 + b];
    }
  }

  Color us = pos.side_to_move();
  int input[1024];
  for (int j = 0; j < 512; ++j) {
    input[j] = std::clamp<int>(sums[us][j], 0, 127);
    input[512 + j] = std::clamp<int>(sums[~us][j], 0, 127);
  }

  const TestNet::Stack& st = p.stacks[bucket];
  int h1[16], h2[32];
  for (int o = 0; o < 16; ++o) {
    int s = st.b1[o];
    for (int i = 0; i < 1024; ++i)
      s += input[i] * st.w1[o][i];
    h1[o] = std::clamp(s >> 6, 0, 127);
  }
  for (int o = 0; o < 32; ++o) {
    int s = st.b2[o];
    for (int i = 0; i < 16; ++i)
      s += h1[i] * st.w2[o][i];
    h2[o] = std::clamp(s >> 6, 0, 127);
  }
  int positional = st.b3;
  for (int i = 0; i < 32; ++i)
    positional += h2[i] * st.w3[i];

  int psq = (psqt[us][bucket] - psqt[~us][bucket]) / 2;
  int e = adjusted && std::abs(pos.non_pawn_material(WHITE) - pos.non_pawn_material(BLACK)) < 35 ? 7 : 0;
  return ((128 - e) * psq + (128 + e) * positional) / 2048;
}

// ---------------------------------------------------------------- the file

TEST_F(Network, LoadsTheFileAndWritesItBackByteForByte) {
  EXPECT_EQ(netDescription, "seeded test network");
  EXPECT_TRUE(Eval::useNNUE);
  EXPECT_EQ(Eval::eval_file_loaded, net_file());
  EXPECT_TRUE(export_bytes() == net_bytes());

  std::string out = scratch("exported.nnue");
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(export_net(out));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Network saved successfully to " + out + ".\n");
  EXPECT_TRUE(TestNet::read_file(out) == net_bytes());

  // A description of any length, empty included, survives the round trip.
  for (const char* description : { "", "a longer description with spaces\nand a newline" }) {
    std::string bytes = TestNet::serialize(TestNet::random_params(7, description));
    std::istringstream is(bytes);
    ASSERT_EQ(load_eval("other", is), LOAD_OK);
    EXPECT_EQ(netDescription, description);
    EXPECT_TRUE(export_bytes() == bytes);
  }
}

TEST_F(Network, DamagedFilesAreRefusedAndTheNetworkInUseStays) {
  const TestNet::Params& p = params();
  auto flip_bit = [](size_t offset, int bit) {
    return [=](std::string& b) { b[offset] = char(b[offset] ^ (1 << bit)); };
  };
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    LoadResult expected;
  };
  const Case cases[] = {
    { "one extra byte",                 [](std::string& b) { b.push_back('\0'); },      LOAD_TRAILING_BYTES },
    { "last byte missing",              [](std::string& b) { b.pop_back(); },           LOAD_TRUNCATED },
    { "only the header",                [](std::string& b) { b.resize(12); },           LOAD_TRUNCATED },
    { "cut inside the first word",      [](std::string& b) { b.resize(3); },            LOAD_TRUNCATED },
    { "empty file",                     [](std::string& b) { b.clear(); },              LOAD_TRUNCATED },
    { "version off by one bit",         flip_bit(0, 0),                                  LOAD_WRONG_VERSION },
    { "header hash, lowest bit",        flip_bit(TestNet::header_hash_offset(), 0),     LOAD_WRONG_HASH },
    { "header hash, highest bit",       flip_bit(TestNet::header_hash_offset() + 3, 7), LOAD_WRONG_HASH },
    { "transformer hash, one bit",      flip_bit(TestNet::transformer_hash_offset(p), 4), LOAD_WRONG_HASH },
    { "first stack hash, one bit",      flip_bit(TestNet::stack_hash_offset(p, 0) + 1, 2), LOAD_WRONG_HASH },
    { "last stack hash, one bit",       flip_bit(TestNet::stack_hash_offset(p, 7) + 2, 6), LOAD_WRONG_HASH },
    { "description longer than file",   [](std::string& b) { b[8] = b[9] = b[10] = char(0xFF); b[11] = 0x7F; }, LOAD_TRUNCATED },
    { "last stack cut in its weights",  [&](std::string& b) { b.resize(TestNet::stack_hash_offset(p, 7) + 100); }, LOAD_TRUNCATED },
  };

  Board board("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3");
  const Value before = evaluate(board.pos, true);
  const FeatureTransformer* transformer = featureTransformer.get();

  std::string path = scratch("damaged.nnue");
  for (const Case& c : cases) {
    std::string bytes = net_bytes();
    c.damage(bytes);
    ASSERT_TRUE(TestNet::write_file(path, bytes));
    EXPECT_EQ(load_mapped("damaged", path), c.expected) << c.what << ", from memory";
    EXPECT_EQ(load_file(path), c.expected) << c.what;
    EXPECT_EQ(featureTransformer.get(), transformer) << c.what;
    EXPECT_EQ(Eval::eval_file_loaded, net_file()) << c.what;
    EXPECT_EQ(netDescription, "seeded test network") << c.what;
  }

  Board fresh("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3");
  EXPECT_EQ(evaluate(fresh.pos, true), before);
  EXPECT_TRUE(export_bytes() == net_bytes());
}

TEST_F(Network, BadPathsAndDevicesAreRefusedWithoutHarm) {
  const FeatureTransformer* transformer = featureTransformer.get();
  fs::create_directories(scratch("a directory.nnue"));

  struct Case { std::string path; LoadResult expected; };
  std::vector<Case> cases = {
    { scratch("missing.nnue"),       LOAD_NOT_FOUND },
    { scratch("a directory.nnue"),   LOAD_NOT_FOUND },
    { "",                            LOAD_NOT_FOUND },
  };
  if (fs::exists("/dev/zero"))
    cases.push_back({ "/dev/zero", LOAD_WRONG_VERSION });
  if (fs::exists("/dev/null"))
    cases.push_back({ "/dev/null", LOAD_TRUNCATED });

  // 4 GB of zeros: refused at the first word, nothing of its size is read.
  std::string huge = scratch("zeros.nnue");
  { std::ofstream touch(huge); }
  std::error_code ec;
  fs::resize_file(huge, uintmax_t(4) << 30, ec);
  if (!ec)
    cases.push_back({ huge, LOAD_WRONG_VERSION });

  // A valid header whose description claims almost 4 GB of a short file.
  std::string lying = net_bytes().substr(0, 8) + std::string("\xF0\xFF\xFF\xFF", 4) + "short";
  TestNet::write_file(scratch("lying.nnue"), lying);
  cases.push_back({ scratch("lying.nnue"), LOAD_TRUNCATED });

  for (const Case& c : cases) {
    EXPECT_EQ(load_file(c.path), c.expected) << c.path;
    EXPECT_EQ(featureTransformer.get(), transformer) << c.path;
  }
  fs::remove(huge, ec);

  // A path with spaces is an ordinary path.
  std::string spaced = scratch("with spaces/net file.nnue");
  fs::create_directories(fs::path(spaced).parent_path());
  ASSERT_TRUE(TestNet::write_file(spaced, TestNet::serialize(TestNet::random_params(3, "spaced"))));
  EXPECT_EQ(load_file(spaced), LOAD_OK);
  EXPECT_EQ(netDescription, "spaced");
}

// A stream whose length changes under the reader: it told one size when
// asked and then delivers fewer or more bytes.
class ShiftingBuffer : public std::streambuf {
  std::string data;
  std::streamoff claimed;
public:
  ShiftingBuffer(std::string d, std::streamoff claimedSize) : data(std::move(d)), claimed(claimedSize) {
    setg(data.data(), data.data(), data.data() + data.size());
  }
protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    off_type base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::end ? claimed : gptr() - eback();
    off_type target = base + off;
    if (target < 0 || target > off_type(data.size()))
      return pos_type(claimed); // beyond the real data: report the old size
    setg(eback(), eback() + target, egptr());
    return pos_type(target);
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
    return seekoff(off_type(pos), std::ios_base::beg, which);
  }
};

TEST_F(Network, AFileThatChangesSizeWhileLoadingIsRefused) {
  const FeatureTransformer* transformer = featureTransformer.get();
  const std::string& full = net_bytes();

  struct Case { const char* what; std::string data; LoadResult expected; };
  const Case cases[] = {
    { "shrank",  full.substr(0, full.size() / 2), LOAD_TRUNCATED },
    { "grew",    full + "appended",               LOAD_TRAILING_BYTES },
  };
  for (const Case& c : cases) {
    ShiftingBuffer buffer(c.data, std::streamoff(full.size()));
    std::istream is(&buffer);
    EXPECT_EQ(load_eval("shifting", is), c.expected) << c.what;
    EXPECT_EQ(featureTransformer.get(), transformer) << c.what;
  }
}

// Runs in a child process: loads the network again with far less address
// space left than one transformer needs.
[[noreturn]] void load_with_little_memory() {
  const FeatureTransformer* transformer = featureTransformer.get();
  long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1)
      pages = 0;
    std::fclose(f);
  }
  if (pages == 0)
    std::exit(2); // the process size cannot be read here
  rlimit limit;
  limit.rlim_cur = limit.rlim_max = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(16) << 20);
  setrlimit(RLIMIT_AS, &limit);
  // Use up what the allocator still has in reserve, then give a little
  // back for the file stream: what is left cannot hold a transformer.
  std::vector<void*> filler;
  filler.reserve(4096);
  while (filler.size() < filler.capacity())
    if (void* p = std::malloc(4 << 20))
      filler.push_back(p);
    else
      break;
  for (int i = 0; i < 2 && !filler.empty(); ++i) {
    std::free(filler.back());
    filler.pop_back();
  }

  LoadResult r = load_file(net_file());
  bool kept = featureTransformer.get() == transformer && Eval::eval_file_loaded == net_file();
  std::fprintf(stderr, "load gave %s, network kept: %d\n", describe(r), int(kept));
  std::exit(r == LOAD_OUT_OF_MEMORY && kept ? 0 : 1);
}

TEST_F(Network, FailedAllocationIsReportedAndTheNetworkInUseStays) {
  if (std::getenv("QUIVRA_SANITIZED") || !fs::exists("/proc/self/statm"))
    GTEST_SKIP() << "needs a measurable process without the sanitizers' address space reservations";

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(load_with_little_memory(), ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------- inference

TEST(NetworkFeatures, IndicesFollowTheBoardFromEachSidesFirstRank) {
  using Features::HalfKAv2;
  struct Case { Color perspective; Square s; Piece pc; Square ksq; int expected; };
  const Case cases[] = {
    { WHITE, SQ_E2, W_PAWN,   SQ_E1, 12 + 0 + 704 * 4 },
    { BLACK, SQ_E2, W_PAWN,   SQ_E8, 52 + 64 + 704 * 4 },   // e2 seen from Black is e7
    { WHITE, SQ_E8, B_KING,   SQ_E1, 60 + 640 + 704 * 4 },  // both kings share a plane
    { BLACK, SQ_E8, B_KING,   SQ_E8, 4 + 640 + 704 * 4 },
    { WHITE, SQ_H8, B_QUEEN,  SQ_A1, 63 + 576 },
    { BLACK, SQ_A1, W_KNIGHT, SQ_H8, 56 + 192 + 704 * 7 },
    { WHITE, SQ_H8, W_QUEEN,  SQ_H8, 63 + 512 + 704 * 63 },  // the largest index
  };
  for (const Case& c : cases)
    EXPECT_EQ(HalfKAv2::make_index(c.perspective, c.s, c.pc, c.ksq), c.expected)
      << int(c.perspective) << " " << int(c.s) << " " << int(c.pc);
}

TEST_F(Network, EvaluationIsTheFormulaComputedByPlainLoops) {
  const char* fens[] = {
    "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1",                               // bucket 0
    "4k3/8/8/8/8/8/4P3/4K3 b - - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",      // bucket 7
    "8/2k5/8/3q4/8/8/2R5/2K5 b - - 0 1",                             // unequal material: e = 0
  };
  for (const char* fen : fens) {
    Board b(fen);
    for (bool adjusted : { false, true })
      EXPECT_EQ(int(evaluate(b.pos, adjusted)), reference_evaluate(b.pos, adjusted)) << fen << " " << adjusted;
  }

  // The generated magnitudes make the clamps bite, but not everywhere.
  Board b("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
  evaluate(b.pos, true);
  const int16_t* sums = b.pos.state_info()->accumulator.featureSums[WHITE];
  int low = 0, high = 0;
  for (int j = 0; j < 512; ++j)
    low += sums[j] < 0, high += sums[j] > 127;
  EXPECT_GT(low, 0);
  EXPECT_GT(high, 0);
  EXPECT_LT(low + high, 512);
}

// Plays a random game, evaluating at most plies, sometimes after several
// moves at once, sometimes after taking moves back, and compares every
// accumulator with one built from the board alone.
struct GameStats { int castlings = 0, enPassants = 0, promotionCaptures = 0, kingMoves = 0, nullMoves = 0, checks = 0; };

void check_against_scratch(const Position& pos, const std::string& context) {
  const Accumulator& acc = pos.state_info()->accumulator;
  Accumulator fresh;
  for (Color c : { WHITE, BLACK }) {
    ASSERT_EQ(acc.state[c], 1) << context;
    featureTransformer->refresh_accumulator(pos, c, fresh);
    ASSERT_EQ(std::memcmp(acc.featureSums[c], fresh.featureSums[c], sizeof(fresh.featureSums[c])), 0) << context;
    ASSERT_EQ(std::memcmp(acc.bucketSums[c], fresh.bucketSums[c], sizeof(fresh.bucketSums[c])), 0) << context;
  }
}

void play_random_game(const std::string& fen, bool chess960, uint64_t seed, GameStats& stats) {
  TestNet::Rng rng(seed);
  std::deque<StateInfo> states(1);
  std::vector<Move> played;
  Position pos;
  pos.set(fen, chess960, &states.back(), Threads.main());

  for (int ply = 0; ply < 160; ++ply) {
    std::string context = fen + " seed " + std::to_string(seed) + " ply " + std::to_string(ply);

    if (!played.empty() && rng.range(0, 9) == 0) {
      // Take a move back, as the search does, then go on from there.
      if (played.back() == MOVE_NULL)
        pos.undo_null_move();
      else
        pos.undo_move(played.back());
      played.pop_back();
      states.pop_back();
    }
    else if (!pos.checkers() && rng.range(0, 11) == 0) {
      states.emplace_back();
      pos.do_null_move(states.back());
      played.push_back(MOVE_NULL);
      stats.nullMoves++;
    }
    else {
      MoveList<LEGAL> moves(pos);
      if (moves.size() == 0)
        break;
      std::vector<Move> special;
      for (Move m : moves)
        if (   type_of(m) == CASTLING || type_of(m) == EN_PASSANT
            || (type_of(m) == PROMOTION && pos.capture(m)))
          special.push_back(m);
      Move m = !special.empty() && rng.range(0, 1) ? special[rng.range(0, int(special.size()) - 1)]
                                                   : *(moves.begin() + rng.range(0, int(moves.size()) - 1));
      stats.castlings += type_of(m) == CASTLING;
      stats.enPassants += type_of(m) == EN_PASSANT;
      stats.promotionCaptures += type_of(m) == PROMOTION && pos.capture(m);
      stats.kingMoves += type_of(pos.moved_piece(m)) == KING && type_of(m) != CASTLING;
      stats.checks += pos.gives_check(m);
      states.emplace_back();
      pos.do_move(m, states.back());
      played.push_back(m);
    }

    if (rng.range(0, 3) != 0) {
      Value v = evaluate(pos, true);
      check_against_scratch(pos, context);
      if (::testing::Test::HasFatalFailure())
        return;
      // The same board set up from scratch, without a history, agrees.
      std::deque<StateInfo> fresh(1);
      Position p;
      p.set(pos.fen(), chess960, &fresh.back(), Threads.main());
      ASSERT_EQ(evaluate(p, true), v) << context;
      ASSERT_EQ(evaluate(pos, true), v) << context; // a second call changes nothing
    }
  }
}

// A network whose weights all fit in a byte is kept in rows of bytes, any
// other in rows of 16 bits; both give exactly the network's values, and the
// file written back is the file read.
TEST_F(Network, RowsAreBytesOnlyWhenEveryWeightFitsAndBothFormsEvaluateAlike) {
  const int whiteKingE1 = 704 * int(SQ_E1);
  const int pawnOnE2 = int(SQ_E2) + 0, blackRookOnH8 = int(SQ_H8) + 3 * 128 + 64;
  struct Case { const char* name; std::vector<std::pair<size_t, int16_t>> weights; bool compact; };
  const Case cases[] = {
    { "byte limits in used rows", { { size_t(whiteKingE1 + pawnOnE2) * 512 + 5, -128 },
                                    { size_t(whiteKingE1 + blackRookOnH8) * 512 + 9, 127 } }, true },
    { "one weight beyond a byte", { { size_t(whiteKingE1 + pawnOnE2) * 512 + 5, 128 } }, false },
    // A pawn on its own first rank: a row no position uses.
    { "beyond a byte, unused row", { { 7, -129 } }, false },
    // The reader keeps rows as bytes until one does not fit: here every
    // other row has been stored as bytes before the last one is read.
    { "beyond a byte, last row", { { size_t(InputDimensions) * 512 - 1, 200 } }, false },
  };
  const char* fens[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "4k2r/8/8/8/8/8/4P3/4K3 b k - 0 1",
  };

  EXPECT_TRUE(featureTransformer->compact); // the seeded network's weights are small
  const std::string path = scratch("rows.nnue");
  for (const Case& c : cases) {
    TestNet::Params p = params();
    for (const auto& [at, w] : c.weights)
      p.ftWeights[at] = w;
    std::string bytes = TestNet::serialize(p);
    ASSERT_TRUE(TestNet::write_file(path, bytes));
    // From a file stream, and from memory as the built-in network is read.
    for (bool inMemory : { false, true }) {
      const std::string what = std::string(c.name) + (inMemory ? ", from memory" : ", from a stream");
      std::istringstream is(bytes);
      ASSERT_EQ(inMemory ? load_mapped(c.name, path) : load_eval(c.name, is), LOAD_OK) << what;
      EXPECT_EQ(featureTransformer->compact, c.compact) << what;
      for (const char* fen : fens) {
        Board b(fen);
        EXPECT_EQ(int(evaluate(b.pos, false)), reference_evaluate(b.pos, false, p)) << what << " " << fen;
      }
      EXPECT_TRUE(export_bytes() == bytes) << what;
      GameStats stats;
      play_random_game(fens[1], false, 99, stats);
      if (HasFatalFailure())
        return;
    }
  }
}

TEST_F(Network, IncrementalAccumulatorsEqualFromScratchOverRandomGames) {
  struct Start { const char* fen; bool chess960; };
  const Start starts[] = {
    { "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false },
    { "r1n1k2r/1P4P1/8/3pP3/8/8/1p4p1/R1N1K2R w KQkq d6 0 1", false },
    { "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false },
    { "1r2k1r1/pbppnp1p/1b3P2/8/Q7/B1PB1q2/P4PPP/3RK1R1 w GDgb - 0 1", true },
    { "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1", false },
  };
  GameStats stats;
  uint64_t seed = 1;
  for (const Start& s : starts)
    for (int game = 0; game < 6; ++game) {
      play_random_game(s.fen, s.chess960, seed++, stats);
      if (HasFatalFailure())
        return;
    }

  // The games went through every kind of change the update handles.
  EXPECT_GT(stats.castlings, 0);
  EXPECT_GT(stats.enPassants, 0);
  EXPECT_GT(stats.promotionCaptures, 0);
  EXPECT_GT(stats.kingMoves, 0);
  EXPECT_GT(stats.nullMoves, 0);
}

// Which plies are derived from an earlier one and which are rebuilt: the
// earlier ply's sums are marked, and a derived ply inherits the mark.
TEST_F(Network, UpdatesReuseEarlierPliesUnlessTheKingMovedOrTheWalkCostsMore) {
  struct Case {
    const char* fen;
    std::vector<std::string> moves; // "null" for a null move
    bool derived[2];                // White, Black
  };
  const Case cases[] = {
    { "4k3/8/8/8/8/8/8/4K1N1 w - - 0 1",                     { "g1f3" },         { true,  true } },
    { "4k3/8/8/8/8/8/8/4K1N1 w - - 0 1",                     { "e1d2" },         { false, true } },
    { "4k1n1/8/8/8/8/8/8/4K3 b - - 0 1",                     { "e8d7" },         { true,  false } },
    { "r3k3/8/8/8/8/8/8/4K2R w K - 0 1",                     { "e1g1" },         { false, true } },
    { "4k3/8/8/8/8/8/8/4K1N1 w - - 0 1",                     { "null" },         { true,  true } },
    // Four pieces allow two one-piece plies of walking back, not three.
    { "4k1n1/8/8/8/8/8/8/4K1N1 w - - 0 1",                   { "g1f3", "g8f6" }, { true,  true } },
    { "4k1n1/8/8/8/8/8/8/4K1N1 w - - 0 1",                   { "g1f3", "g8f6", "f3g5" }, { false, false } },
    // A capture costs one more: capture and reply exceed four pieces' budget.
    { "4k3/8/8/8/8/5p2/8/4K1N1 w - - 0 1",                   { "g1f3" },         { true,  true } },
    { "4k1n1/8/8/8/8/5p2/8/4K1N1 w - - 0 1",                 { "g1f3", "g8f6" }, { false, false } },
  };

  for (const Case& c : cases) {
    Board b(c.fen);
    evaluate(b.pos, false);
    StateInfo* first = b.pos.state_info();
    for (Color col : { WHITE, BLACK })
      first->accumulator.featureSums[col][0] += 1000;

    for (const std::string& m : c.moves)
      if (m == "null") {
        b.states->emplace_back();
        b.pos.do_null_move(b.states->back());
      }
      else
        b.play(m);
    evaluate(b.pos, false);

    Accumulator fresh;
    for (Color col : { WHITE, BLACK }) {
      featureTransformer->refresh_accumulator(b.pos, col, fresh);
      int diff = b.pos.state_info()->accumulator.featureSums[col][0] - fresh.featureSums[col][0];
      EXPECT_EQ(diff, c.derived[col] ? 1000 : 0) << c.fen << " after " << c.moves.back() << " colour " << col;
      EXPECT_EQ(std::memcmp(b.pos.state_info()->accumulator.featureSums[col] + 1, fresh.featureSums[col] + 1,
                            511 * sizeof(int16_t)), 0) << c.fen;
    }
  }
}

// ---------------------------------------------------------------- evaluation entry

int network_path(const Position& pos) {
  int npm = pos.non_pawn_material();
  int scale = 903 + 28 * pos.count<PAWN>() + 28 * npm / 1024;
  return scale * int(evaluate(pos, true)) / 1024;
}

TEST_F(Network, EvaluationEntryChoosesPerPositionAndScalesByMaterial) {
  // Balanced: the network answers, scaled by the material on the board.
  Board balanced("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3");
  EXPECT_EQ(int(Eval::evaluate(balanced.pos)), network_path(balanced.pos) * (100 - 2) / 100);

  // Two extra queens: the classical evaluation answers...
  Board lopsided("3qkq2/8/8/8/8/8/8/4K3 w - - 0 1");
  EXPECT_EQ(int(Eval::evaluate(lopsided.pos)), int(Eval::classical(lopsided.pos)));

  // ...until the fifty-move counter widens the bound enough.
  int eg = std::abs(eg_value(lopsided.pos.psq_score()));
  int npm = lopsided.pos.non_pawn_material();
  int clock = 0;
  while (16 * eg > (clock + 16) * (npm / 64 + 800))
    ++clock;
  ASSERT_GT(clock, 0);
  ASSERT_LT(clock, 100);
  Board later("3qkq2/8/8/8/8/8/8/4K3 w - - " + std::to_string(clock) + " 60");
  EXPECT_EQ(int(Eval::evaluate(later.pos)), network_path(later.pos) * (100 - clock) / 100);
  Board before("3qkq2/8/8/8/8/8/8/4K3 w - - " + std::to_string(clock - 1) + " 60");
  EXPECT_EQ(int(Eval::evaluate(before.pos)), int(Eval::classical(before.pos)) * (100 - clock + 1) / 100);
}

TEST_F(Network, DeadPositionsAreDrawsWhateverTheNetworkSays) {
  for (const char* fen : { "8/8/3k4/8/8/3K4/5N2/8 w - - 0 1", "8/8/3k4/2b5/8/3K4/5B2/8 b - - 0 1" }) {
    Board b(fen);
    EXPECT_NE(network_path(b.pos), 0) << fen;
    EXPECT_EQ(Eval::evaluate(b.pos), VALUE_DRAW) << fen;
  }
}

TEST_F(Network, ChessNineSixtyBishopsShutInByTheirPawnAreCorrected) {
  struct Case { const char* fen; bool chess960; int correction; };  // from White's side
  const Case cases[] = {
    { "1r2k1rb/pbpppppp/1p6/8/8/8/PPPPPPPP/BR2K1RB w - - 0 1", true,  -150 - 150 + 150 },
    { "1r2k1rb/pbpppppp/1p6/8/8/1P6/P1PPPPPP/BR2K1RB b - - 0 1", true, 0 },      // b2 empty: no White a1 case
    { "1r2k1rb/pbpppppp/1p6/8/8/8/PPPPPPPP/BR2K1RB w - - 0 1", false, 0 },       // only in Chess960
    { "1r2k1rb/pbpppppp/1p6/8/8/1n4N1/PPPPPPPP/BR2K1RB w - - 0 1", true, -200 - 200 + 150 }, // blocked b3 and g3
  };
  for (const Case& c : cases) {
    Board b(c.fen, c.chess960);
    int v = network_path(b.pos) + (b.pos.side_to_move() == WHITE ? c.correction : -c.correction);
    EXPECT_EQ(int(Eval::evaluate(b.pos)), v) << c.fen;
  }
}

TEST_F(Network, TraceShowsTheNetworkLineOnlyWhileTheNetworkIsInUse) {
  Board b("4k3/8/8/8/8/8/4P3/4K3 b - - 0 1");
  std::string with = Eval::trace(b.pos);
  double expected = double(-reference_evaluate(b.pos, false)) / PawnValueEg; // White's side
  char line[64];
  std::snprintf(line, sizeof(line), "\nNNUE evaluation:      %.2f (white side)\n", expected);
  EXPECT_NE(with.find(line), std::string::npos) << with;

  Eval::useNNUE = false;
  EXPECT_EQ(Eval::trace(b.pos).find("NNUE evaluation:"), std::string::npos);
}

// ---------------------------------------------------------------- the engine's lines

// The network notices printed until the line starting with `until` (for
// "readyok" an isready is sent first).
std::vector<std::string> info_strings(EngineProcess& e, const std::string& until) {
  std::vector<std::string> lines, infos;
  if (until == "readyok")
    e.send("isready");
  e.read_until(until, lines);
  const char* prefixes[] = { "info string Failed to load network", "info string NNUE evaluation",
                             "info string classical evaluation", "info string no network",
                             "Network saved", "Failed to export" };
  for (const std::string& l : lines)
    for (const char* prefix : prefixes)
      if (l.rfind(prefix, 0) == 0)
        infos.push_back(l);
  return infos;
}

TEST(NetworkProtocol, FailedLoadsKeepThePreviousNetworkAndSayWhichEvaluationRuns) {
  std::string good = scratch("spaced dir/the network.nnue");
  fs::create_directories(fs::path(good).parent_path());
  fs::copy_file(net_file(), good);
  std::string truncated = scratch("truncated.nnue");
  TestNet::write_file(truncated, net_bytes().substr(0, 1000));

  EngineProcess e;
  std::vector<std::string> lines;
  ASSERT_TRUE(e.read_line(lines.emplace_back())); // banner

  // A missing file keeps what was in use: the built-in network if there is
  // one, else the classical evaluation and a line saying why.
  e.send("setoption name EvalFile value " + scratch("missing.nnue"));
  e.send("go depth 1");
  std::vector<std::string> expected = {
    "info string Failed to load network " + scratch("missing.nnue") + ": not found" };
  if (QUIVRA_NET_EMBEDDED)
    expected.push_back("info string NNUE evaluation using nn-7e66505906a6.nnue enabled");
  else
    expected.insert(expected.end(), {
      "info string classical evaluation enabled",
      "info string no network is loaded: set EvalFile to a network file to use one" });
  EXPECT_EQ(info_strings(e, "bestmove"), expected);

  e.send("setoption name EvalFile value " + good);
  e.send("go depth 1");
  EXPECT_EQ(info_strings(e, "bestmove"), (std::vector<std::string>{
    "info string NNUE evaluation using " + good + " enabled" }));

  // A bad file afterwards leaves the good network in use.
  e.send("setoption name EvalFile value " + truncated);
  e.send("go depth 1");
  EXPECT_EQ(info_strings(e, "bestmove"), (std::vector<std::string>{
    "info string Failed to load network " + truncated + ": truncated",
    "info string NNUE evaluation using " + good + " enabled" }));

  e.send("eval");
  lines.clear();
  e.send("isready");
  e.read_until("readyok", lines);
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.rfind("NNUE evaluation:", 0) == 0; }), lines.end());

  // Switched off, the classical evaluation runs whatever network is kept.
  e.send("setoption name UseNN value false");
  e.send("go depth 1");
  EXPECT_EQ(info_strings(e, "bestmove"), (std::vector<std::string>{ "info string classical evaluation enabled" }));
  e.send("setoption name UseNN value true");
  e.send("go depth 1");
  EXPECT_EQ(info_strings(e, "bestmove"), (std::vector<std::string>{
    "info string Failed to load network " + truncated + ": truncated",
    "info string NNUE evaluation using " + good + " enabled" }));

  // A network that did not come from the default file is saved only to a named file.
  std::string out = scratch("saved.nnue");
  e.send("export_net");
  e.send("export_net " + out);
  EXPECT_EQ(info_strings(e, "readyok"), (std::vector<std::string>{
    "Failed to export a net. A non-embedded net can only be saved if the filename is specified.",
    "Network saved successfully to " + out + "." }));
  EXPECT_TRUE(TestNet::read_file(out) == net_bytes());
  EXPECT_FALSE(fs::exists("nn-7e66505906a6.nnue") && TestNet::read_file("nn-7e66505906a6.nnue") == net_bytes());
  e.send("quit");
  EXPECT_EQ(e.wait_exit(), 0);
}

TEST(NetworkProtocol, DefaultFileInTheWorkingDirectoryLoadsAtStartUpAndExportsUnnamed) {
  // A network built into the program answers to the default name before
  // any file does: then the unnamed export writes the built-in network.
  const std::string defaultBytes = QUIVRA_NET_EMBEDDED ? TestNet::read_file(QUIVRA_NET_FILE) : net_bytes();
  fs::path dir = fs::path(scratch("workdir"));
  fs::create_directories(dir);
  fs::path file = dir / "nn-7e66505906a6.nnue";
  TestNet::write_file(file.string(), net_bytes());

  fs::path previous = fs::current_path();
  fs::current_path(dir);
  EngineProcess e;
  fs::current_path(previous);

  // Start-up has loaded the file once the engine answers; then it goes, so
  // that the unnamed export below has to write it anew.
  std::vector<std::string> lines;
  e.send("isready");
  ASSERT_TRUE(e.read_until("readyok", lines));
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
              return l.rfind("info string Failed to load network", 0) == 0; }), 0);
  fs::remove(file);
  e.send("go depth 1");
  EXPECT_EQ(info_strings(e, "bestmove"), (std::vector<std::string>{
    "info string NNUE evaluation using nn-7e66505906a6.nnue enabled" }));
  e.send("export_net");
  EXPECT_EQ(info_strings(e, "readyok"), (std::vector<std::string>{
    "Network saved successfully to nn-7e66505906a6.nnue." }));
  EXPECT_TRUE(TestNet::read_file(file.string()) == defaultBytes);
  e.send("quit");
  EXPECT_EQ(e.wait_exit(), 0);
}

TEST(NetworkProtocol, ARelativeNameIsAlsoLookedForBesideTheProgram) {
  // A name of this process's own, so that no other engine started by the
  // tests meanwhile finds it.
  std::string name = "quivra_test_" + std::to_string(getpid()) + ".nnue";
  fs::path besideBinary = fs::path(QUIVRA_BINARY).parent_path() / name;
  ASSERT_FALSE(fs::exists(name));
  TestNet::write_file(besideBinary.string(), net_bytes());

  EngineProcess e;
  e.send("setoption name EvalFile value " + name);
  e.send("go depth 1");
  std::vector<std::string> notices = info_strings(e, "bestmove");
  fs::remove(besideBinary);
  EXPECT_EQ(notices, (std::vector<std::string>{ "info string NNUE evaluation using " + name + " enabled" }));
  e.send("quit");
  EXPECT_EQ(e.wait_exit(), 0);
}

TEST(NetworkProtocol, BenchSwitchesTheNetworkOnWithTheFileItIsGiven) {
  std::string err;
  int status = -1;
  run_engine("", { "bench", "16", "1", "3", "true", net_file(), "current", "depth" }, &status, &err);
  EXPECT_EQ(status, 0);
  EXPECT_NE(err.find("NN evaluation using " + net_file() + " enabled."), std::string::npos) << err;

  // A missing file stops the bench: the network in memory is not benched
  // under the missing one's name.
  run_engine("", { "bench", "16", "1", "3", "true", scratch("missing.nnue"), "current", "depth" }, &status, &err);
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("bench stopped: the network " + scratch("missing.nnue") + " did not load"), std::string::npos) << err;
  EXPECT_EQ(err.find("evaluation"), std::string::npos) << err;
}

} // namespace

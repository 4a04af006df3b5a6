#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "bitbase.h"
#include "endgame.h"
#include "movegen.h"
#include "position.h"
#include "search.h"
#include "search_runner.h"
#include "thread.h"
#include "tt.h"
#include "uci.h"
#include "ucioption.h"

using namespace Zelkor;

namespace {

// A pool of a given size with the options, endgame tables and a small hash in
// place, as start-up leaves them. The pool goes back to one thread afterwards.
struct PoolFixture : public ::testing::Test {
  static void SetUpTestSuite() {
    if (!Options.count("Threads"))
      UCI::init(Options);
    Bitbases::init();
    Endgames::init();
  }

  void SetUp() override { resize(1); }
  void TearDown() override { resize(1); }

  static void resize(size_t n) {
    // The results below were found with the classical evaluation.
    Options["UseNN"] = "false";
    Options["Hash"] = "4";
    Options["Threads"] = std::to_string(n); // the handler resizes the pool
    ASSERT_EQ(Threads.size(), n);
    Search::clear();
  }

  // Runs one search of a position to the end, like a go command with the given words.
  void search(const std::string& fen, const std::string& goWords) { Testing::run_search(pos, states, fen, goWords); }

  Position pos;
  StateListPtr states;
};

const char* StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// ---- The vote among threads ------------------------------------------------

struct ThreadResult { Move move; int score; Depth depth; };

struct BestThreadVote : public PoolFixture {
  size_t best_of(const std::vector<ThreadResult>& results) {
    resize(results.size());
    for (size_t i = 0; i < results.size(); ++i) {
      Thread* th = Threads.threads[i];
      th->rootMoves.clear();
      th->rootMoves.emplace_back(results[i].move);
      th->rootMoves[0].score = Value(results[i].score);
      th->completedDepth = results[i].depth;
    }
    Thread* best = Threads.get_best_thread();
    return best->id();
  }
};

TEST_F(BestThreadVote, Cases) {
  const Move A = make_move(SQ_E2, SQ_E4), B = make_move(SQ_D2, SQ_D4);
  struct Case { const char* what; std::vector<ThreadResult> results; size_t best; };
  const std::vector<Case> cases = {
    { "a shorter mate beats the main thread's mate",
      { { A, 31990, 20 }, { B, 31995, 5 } }, 1 },
    { "a tablebase win beats a normal score",
      { { A, 50, 30 }, { B, 31600, 2 } }, 1 },
    { "a longer mate does not replace a shorter one",
      { { A, 31995, 10 }, { B, 31990, 30 } }, 0 },
    { "between normal scores the larger vote wins",
      { { A, 10, 10 }, { B, 20, 10 }, { B, 5, 10 } }, 1 },
    { "equal votes keep the earlier thread",
      { { A, 10, 10 }, { B, 10, 10 } }, 0 },
    { "deeper results weigh more",
      { { A, 10, 8 }, { B, 10, 12 } }, 1 },
    // The totals grow as the threads are counted: thread 2 overtakes thread 1
    // with the move thread 0 chose, and thread 0 keeps nothing.
    { "a move gathers the votes of every thread that chose it",
      { { A, 0, 10 }, { B, 0, 12 }, { A, 0, 5 } }, 2 },
  };
  for (const Case& c : cases)
    EXPECT_EQ(best_of(c.results), c.best) << c.what;
}

// ---- Pool life cycle ---------------------------------------------------------

TEST_F(PoolFixture, ClearZeroesHistoriesAndKeepsTheSentinelsBelowZero) {
  resize(2);
  // Clearing hands the pages of the follow-up tables back instead of writing
  // zeros: every counter but the sentinel rows must read zero all the same.
  for (Thread* th : Threads) {
    long nonZero = 0;
    for (int inCheck : { 0, 1 })
      for (int capture : { 0, 1 })
        for (int pc = 0; pc < PIECE_NB; ++pc)
          for (Square s = SQ_A1; s <= SQ_H8; ++s)
            for (const auto& row : th->followUpHistory[inCheck][capture][pc][s])
              for (const auto& counter : row)
                nonZero += int(counter) != ((pc == NO_PIECE && s == SQ_A1) ? -1 : 0);
    EXPECT_EQ(nonZero, 0) << "thread " << th->id();
  }

  for (Thread* th : Threads) {
    th->fromToHistory[WHITE][100].update(500);
    th->captureHistory[W_KNIGHT][SQ_E5][PAWN].update(700);
    th->followUpHistory[1][0][W_PAWN][SQ_E4][W_KNIGHT][SQ_F3].update(900);
    th->counterMoves[B_PAWN][SQ_E5] = make_move(SQ_G1, SQ_F3);
  }
  Threads.main()->bestPreviousScore = Value(123);

  Threads.clear();

  for (Thread* th : Threads) {
    EXPECT_EQ(int(th->fromToHistory[WHITE][100]), 0);
    EXPECT_EQ(int(th->captureHistory[W_KNIGHT][SQ_E5][PAWN]), 0);
    EXPECT_EQ(int(th->followUpHistory[1][0][W_PAWN][SQ_E4][W_KNIGHT][SQ_F3]), 0);
    EXPECT_EQ(th->counterMoves[B_PAWN][SQ_E5], MOVE_NONE);
    for (int inCheck : { 0, 1 })
      for (int capture : { 0, 1 })
        for (Square s : { SQ_A1, SQ_E4, SQ_H8 }) {
          EXPECT_EQ(int(th->followUpHistory[inCheck][capture][NO_PIECE][0][W_QUEEN][s]), -1);
          EXPECT_EQ(int(th->followUpHistory[inCheck][capture][NO_PIECE][1][W_QUEEN][s]), 0);
        }
  }
  EXPECT_EQ(Threads.main()->bestPreviousScore, VALUE_INFINITE);
  EXPECT_EQ(Threads.main()->previousTimeReduction, 1.0);
}

TEST_F(PoolFixture, ResizingRecreatesTheThreadsInOrder) {
  for (size_t n : { 3, 1, 4 }) {
    resize(n);
    ASSERT_EQ(Threads.size(), n);
    for (size_t i = 0; i < n; ++i)
      EXPECT_EQ(Threads.threads[i]->id(), i);
    EXPECT_EQ(static_cast<Thread*>(Threads.main()), Threads.threads[0]);
  }
}

// ---- Searches through the pool ---------------------------------------------

// Pawn endings decided by one tempo, where a search that tried a null move
// for a side with pawns alone would hand that side a free tempo and misjudge
// the ending. Written for the classical evaluation, which the fixture pins.
TEST_F(PoolFixture, PawnEndingsWhereOneTempoDecides) {
  struct Case { const char* what; const char* fen; const char* go; bool whiteWins; };
  const Case cases[] = {
    // Each king guards its own pawn and attacks the other one; the h-pawns
    // are blocked. Black to move lets the d6 pawn go and the white pawn queens.
    { "mutual zugzwang, Black to move", "8/8/3pK3/2kP4/7p/7P/8/8 b - - 0 1", "depth 13", true },
    // Kxd6 wins a race that Black, taking a5, loses by a tempo.
    { "race after Kxd6", "8/2K5/p2p4/P2P4/k7/8/8/8 w - - 0 1", "depth 14", true },
    // Black takes a2 and the a-pawn runs; White's king is a tempo short.
    { "race after Kxa2", "K7/8/8/4p3/p3P3/k7/P7/8 w - - 0 1", "depth 14", false },
  };
  for (const Case& c : cases) {
    Search::clear();
    search(c.fen, c.go);
    Value score = Threads.main()->rootMoves[0].score;
    Value whiteScore = pos.side_to_move() == WHITE ? score : -score;
    if (c.whiteWins) {
      EXPECT_GT(whiteScore, VALUE_KNOWN_WIN) << c.what;
    } else {
      EXPECT_LT(whiteScore, -VALUE_KNOWN_WIN) << c.what;
    }
  }
}

// Every thread searches exactly the legal moves among the search moves; with
// none legal every legal move is searched.
TEST_F(PoolFixture, SearchMovesRestrictTheRootMoves) {
  struct Case { const char* words; std::vector<const char*> roots; };
  const Case cases[] = {
    { "searchmoves a2a3 g1h3", { "a2a3", "g1h3" } },
    { "searchmoves g1h3 e2e5 a2a3", { "g1h3", "a2a3" } },  // e2e5 is no move here
    { "searchmoves b1c3 b1c3", { "b1c3" } },
    { "searchmoves e2e5", {} },
  };
  resize(2);
  for (const Case& c : cases) {
    search(StartFen, std::string("depth 3 ") + c.words);
    std::vector<Move> expected;
    for (std::string m : c.roots)
      expected.push_back(UCI::to_move(pos, m));
    std::sort(expected.begin(), expected.end());
    for (Thread* th : Threads) {
      std::vector<Move> roots;
      for (const auto& rm : th->rootMoves)
        roots.push_back(rm.pv[0]);
      std::sort(roots.begin(), roots.end());
      if (!expected.empty()) {
        EXPECT_EQ(roots, expected) << c.words << ", thread " << th->id();
      }
    }
    // Nothing restricts the root: every legal move is searched
    if (expected.empty()) {
      EXPECT_EQ(Threads.main()->rootMoves.size(), 20u);
      EXPECT_NE(Threads.main()->rootMoves[0].pv[0], MOVE_NONE);
    }
    if (!expected.empty()) {
      EXPECT_EQ(Threads.main()->completedDepth, 3) << c.words;
    }
  }
}

TEST_F(PoolFixture, OneThreadSearchIsDeterministic) {
  const char* fen = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10";
  std::vector<uint64_t> nodes;
  std::vector<Move> best;
  for (int run = 0; run < 2; ++run) {
    Search::clear();
    search(fen, "depth 9");
    nodes.push_back(Threads.nodes_searched());
    best.push_back(Threads.main()->rootMoves[0].pv[0]);
  }
  EXPECT_EQ(nodes[0], nodes[1]);
  EXPECT_EQ(best[0], best[1]);
  EXPECT_GT(nodes[0], 1000u);
}

TEST_F(PoolFixture, HelperThreadsSearchAndCountNodes) {
  resize(3);
  // An open-ended search, stopped once every thread has finished an
  // iteration: a fixed depth can end before a helper on a loaded machine has
  // even been scheduled.
  states = StateListPtr(new std::deque<StateInfo>(1));
  pos.set(StartFen, false, &states->back(), Threads.main());
  Search::LimitsType limits;
  limits.infinite = 1;
  Threads.start_thinking(pos, states, limits, false);
  auto allStarted = [] {
    for (Thread* th : Threads)
      if (th->completedDepth <= 0)
        return false;
    return true;
  };
  for (int waited = 0; waited < 60000 && !allStarted(); waited += 5)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Threads.stop = true;
  Threads.main()->wait_for_search_finished();

  uint64_t total = 0;
  for (Thread* th : Threads) {
    EXPECT_GT(th->nodes.load(), 0u) << "thread " << th->id();
    EXPECT_GT(th->completedDepth, 0) << "thread " << th->id();
    total += th->nodes;
  }
  EXPECT_EQ(Threads.nodes_searched(), total);
}

TEST_F(PoolFixture, NodeLimitStopsTheSearch) {
  search(StartFen, "nodes 1000");
  // The limit is checked at every node once it is below 1024 x 1024.
  EXPECT_GE(Threads.nodes_searched(), 1000u);
  EXPECT_LT(Threads.nodes_searched(), 1500u);
  EXPECT_NE(Threads.main()->rootMoves[0].pv[0], MOVE_NONE);
}

TEST_F(PoolFixture, NewSearchStopsAnInfiniteOne) {
  states = StateListPtr(new std::deque<StateInfo>(1));
  pos.set(StartFen, false, &states->back(), Threads.main());
  Search::LimitsType infinite;
  infinite.infinite = 1;
  Threads.start_thinking(pos, states, infinite, false);

  // Waiting for an infinite search would never end: the pool stops it.
  search(StartFen, "depth 2");
  EXPECT_EQ(Threads.main()->completedDepth, 2);
}

// The number of principal variations of the last iteration: the line loop
// leaves pvIndex one past its last line when the iteration completes.
size_t lines_of_last_iteration() { return Threads.main()->pvIndex; }

struct LineOption { const char* name; const char* value; };

struct LineCountCase {
  const char* what;
  std::vector<LineOption> options;
  const char* go;
  size_t lines;
};

TEST_F(PoolFixture, LineCountOfTheTacticalAndVarietyModes) {
  const char* middlegame = "r2q1rk1/pp3ppp/8/3p4/3P4/8/PP3PPP/R2Q1RK1 w - - 0 12"; // 20 pieces
  const std::vector<LineCountCase> cases = {
    { "tactical lines up to the tactical depth", { { "Tactical", "3" }, { "Tactical_Depth", "5" } },
      "depth 4", 8 },
    { "two doublings", { { "Tactical", "2" }, { "Tactical_Depth", "5" } }, "depth 4", 4 },
    { "one line after the tactical depth", { { "Tactical", "3" }, { "Tactical_Depth", "2" } },
      "depth 4", 1 },
    { "tactical mode off", { { "Tactical", "0" } }, "depth 4", 1 },
    { "MultiPV turns the tactical mode off", { { "Tactical", "3" }, { "MultiPV", "2" } },
      "depth 4", 2 },
  };
  for (const LineCountCase& c : cases) {
    Search::clear();
    std::vector<std::string> saved;
    for (const LineOption& o : c.options) {
      saved.push_back(std::string(Options[o.name]));
      Options[o.name] = o.value;
    }
    search(StartFen, c.go);
    EXPECT_EQ(lines_of_last_iteration(), c.lines) << c.what;
    for (size_t i = 0; i < c.lines; ++i)
      EXPECT_NE(Threads.main()->rootMoves[i].score, -VALUE_INFINITE) << c.what << " line " << i;
    for (size_t i = 0; i < c.options.size(); ++i)
      Options[c.options[i].name] = saved[i];
  }

  // Variety mode learns from each root search whether the opening is over
  // and applies it from the next search on: after an opening search it runs
  // three lines while the root has more than 24 pieces, and one line from the
  // second iteration of a search with 24 pieces or fewer.
  Options["Variety"] = "true";
  search(StartFen, "depth 4");
  search(StartFen, "depth 4");
  EXPECT_EQ(lines_of_last_iteration(), 3u);
  search(middlegame, "depth 4");
  EXPECT_EQ(lines_of_last_iteration(), 1u);
  // A pool built anew keeps what variety mode has learnt.
  resize(2);
  search(StartFen, "depth 4");
  EXPECT_EQ(lines_of_last_iteration(), 1u);
  Options["Variety"] = "false";
}

// The fixed contempt of a search, as a thread applies it until the
// aspiration windows start at depth 4: "Contempt" in internal units for the
// side to move, half of it in the endgame, and in analysis only for the
// sides that "Analysis Contempt" names. The evaluation adds it from White's
// side.
TEST_F(PoolFixture, ContemptOfTheRootSide) {
  const char* afterE4 = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";
  const int ct = 24 * PawnValueEg / 100;
  const Score forWhite = make_score(ct, ct / 2);
  struct Case { const char* what; const char* fen; bool analysis; const char* sides; Score expected; };
  const Case cases[] = {
    { "White to move", StartFen, false, "Off", forWhite },
    { "Black to move", afterE4, false, "Off", -forWhite },
    { "analysis without contempt", StartFen, true, "Off", SCORE_ZERO },
    { "analysis for both", afterE4, true, "Both", -forWhite },
    { "analysis for White, Black to move", afterE4, true, "White", forWhite },
    { "analysis for Black, Black to move", afterE4, true, "Black", -forWhite },
  };
  for (const Case& c : cases) {
    Options["Contempt"] = "24";
    Options["UCI_AnalyseMode"] = c.analysis ? "true" : "false";
    Options["Analysis Contempt"] = c.sides;
    search(c.fen, "depth 3");
    EXPECT_EQ(Threads.main()->contempt, c.expected) << c.what;
  }
  Options["UCI_AnalyseMode"] = "false";
  Options["Analysis Contempt"] = "Both";
}

TEST(SkillPick, EqualScoresGoToTheLaterLineAndFarWorseOnesNeverWin) {
  if (!Options.count("Threads"))
    UCI::init(Options);
  if (!Threads.size())
    Threads.set(1);
  Search::RootMoves& rms = Threads.main()->rootMoves;
  const Move A = make_move(SQ_E2, SQ_E4), B = make_move(SQ_D2, SQ_D4), C = make_move(SQ_G1, SQ_F3);
  rms.clear();
  for (Move m : { A, B, C })
    rms.emplace_back(m);

  struct Case { int level; std::vector<int> scores; size_t lines; Move best; };
  const std::vector<Case> cases = {
    { 40, { 30, 30, 30 }, 3, C },     // no spread: no push, ties go to the later move
    { 40, { 30, 30, 30 }, 2, B },
    { 40, { 30, 30, 30 }, 1, A },
    { 40, { 900, 400, -100 }, 3, A }, // 500 behind is more than a full-strength push makes up
  };
  for (const Case& c : cases) {
    for (size_t i = 0; i < 3; ++i)
      rms[i].score = Value(c.scores[i]);
    Search::Skill skill(double(c.level), 0);
    EXPECT_EQ(skill.pick_best(c.lines), c.best) << c.level << " " << c.lines;
    EXPECT_EQ(skill.best, c.best);
  }

  Search::Skill skill(39.5, 511); // 0.5 x 1024 = 512 > 511 rounds up
  EXPECT_EQ(skill.level, 40);
  EXPECT_FALSE(skill.enabled());
  Search::Skill lower(39.5, 512);
  EXPECT_EQ(lower.level, 39);
  EXPECT_TRUE(lower.time_to_pick(40));
  EXPECT_EQ(lower.pick_best(0), MOVE_NONE);
  rms.clear();
}

TEST_F(PoolFixture, PerftRunsOnTheMainThread) {
  search(StartFen, "perft 4");
  EXPECT_EQ(Threads.main()->nodes.load(), 197281u);
}

TEST_F(PoolFixture, PonderMoveComesFromTheTableWhenThePvIsShort) {
  search(StartFen, "depth 6");
  Search::RootMove rm(Threads.main()->rootMoves[0].pv[0]);
  ASSERT_TRUE(rm.extract_ponder_from_tt(Threads.main()->rootPos));
  ASSERT_EQ(rm.pv.size(), 2u);

  StateInfo st;
  Position& root = Threads.main()->rootPos;
  root.do_move(rm.pv[0], st);
  EXPECT_TRUE(MoveList<LEGAL>(root).contains(rm.pv[1]));
  root.undo_move(rm.pv[0]);

  Search::RootMove none(MOVE_NONE);
  EXPECT_FALSE(none.extract_ponder_from_tt(root));
}

} // namespace

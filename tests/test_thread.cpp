#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bitbase.h"
#include "endgame.h"
#include "movegen.h"
#include "position.h"
#include "search.h"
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
    Options["Hash"] = "4";
    Options["Threads"] = std::to_string(n); // the handler resizes the pool
    ASSERT_EQ(Threads.size(), n);
    Search::clear();
  }

  // Runs one search of a position to the end, like a go command with the given words.
  void search(const std::string& fen, const std::string& goWords) {
    states = StateListPtr(new std::deque<StateInfo>(1));
    pos.set(fen, false, &states->back(), Threads.main());
    std::istringstream is(goWords);
    Search::LimitsType limits;
    bool ponder = false;
    UCI::parse_limits(pos, is, limits, ponder);
    Threads.start_thinking(pos, states, limits, ponder);
    Threads.main()->wait_for_search_finished();
  }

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

TEST_F(PoolFixture, SearchMovesRestrictTheRootMoves) {
  search(StartFen, "depth 3 searchmoves a2a3 g1h3");
  for (Thread* th : Threads) {
    ASSERT_EQ(th->rootMoves.size(), 2u);
    for (const auto& rm : th->rootMoves)
      EXPECT_TRUE(rm.pv[0] == make_move(SQ_A2, SQ_A3) || rm.pv[0] == make_move(SQ_G1, SQ_H3));
  }
  EXPECT_EQ(Threads.main()->completedDepth, 3);
}

TEST_F(PoolFixture, SearchMovesNamingNoLegalMoveGiveTheNoMoveResult) {
  search(StartFen, "depth 3 searchmoves e2e5");
  ASSERT_EQ(Threads.main()->rootMoves.size(), 1u);
  EXPECT_EQ(Threads.main()->rootMoves[0].pv[0], MOVE_NONE);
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
  search(StartFen, "depth 8");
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

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "movegen.h"
#include "position.h"
#include "uci.h"

using namespace Zelkor;

namespace {

// Only the presence of the variable counts, so even an empty value makes the deep counts skip.
bool sanitized() { return std::getenv("QUIVRA_SANITIZED") != nullptr; }

// Walks the legal moves to the given depth and counts the end points; depth 0 is one leaf, the
// position itself. It goes down to the last ply without shortcuts, which makes it an independent
// yardstick for perft and perft_count.
uint64_t count_leaves(Position& pos, int depth) {
  if (depth == 0)
    return 1;
  uint64_t nodes = 0;
  // One state per recursion level is enough, because each move is undone before its sibling is
  // made. Deeper levels have their own, so they don't overwrite the one still in use here.
  StateInfo st;
  for (const auto& m : MoveList<LEGAL>(pos)) {
    pos.do_move(m, st);
    nodes += count_leaves(pos, depth - 1);
    pos.undo_move(m);
  }
  return nodes;
}

// Perft through the engine's own entry point, with its per-move lines captured.
uint64_t run_perft(Position& pos, int depth, std::string* lines = nullptr) {
  std::ostringstream captured;
  std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
  uint64_t n = perft(pos, depth);
  std::cout.rdbuf(old);
  if (lines)
    *lines = captured.str();
  return n;
}

struct PerftCase { const char* fen; bool chess960; int depth; uint64_t nodes; };

// Published counts of well-known test positions.
const PerftCase FastCases[] = {
  { "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false, 3, 8902 },
  { "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false, 4, 197281 },
  { "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false, 3, 97862 },
  { "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", false, 5, 674624 },
  { "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", false, 4, 422333 },
  { "r2q1rk1/pP1p2pp/Q4n2/bbp1p3/Np6/1B3NBn/pPPP1PPP/R3K2R b KQ - 0 1", false, 4, 422333 },
  { "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", false, 3, 62379 },
  { "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10", false, 3, 89890 },
  // Chess960 start and middle-game positions.
  { "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", true, 4, 326672 },
  { "2nnrbkr/p1qppppp/8/1ppb4/6PP/3PP3/PPP2P2/BQNNRBKR w HEhe - 1 9", true, 4, 667366 },
  { "b1q1rrkb/pppppppp/3nn3/8/P7/1PPP4/4PPPP/BQNNRKRB w GE - 1 9", true, 4, 273318 },
  // The standard start set up in Chess960 mode castles king-takes-rook, with the same counts.
  { "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1", true, 4, 197281 },
};

// The same positions as in the fast list, one or two plies deeper and without the colour-swapped
// and Chess960-start entries. Together they make about 629 million leaves, which is why slow
// builds leave them out.
const PerftCase DeepCases[] = {
  { "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false, 5, 4865609 },
  { "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false, 6, 119060324 },
  { "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false, 5, 193690690 },
  { "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", false, 6, 11030083 },
  { "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", false, 5, 15833292 },
  { "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", false, 5, 89941194 },
  { "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10", false, 5, 164075551 },
  { "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", true, 5, 8146062 },
  { "2nnrbkr/p1qppppp/8/1ppb4/6PP/3PP3/PPP2P2/BQNNRBKR w HEhe - 1 9", true, 5, 16253601 },
  { "b1q1rrkb/pppppppp/3nn3/8/P7/1PPP4/4PPPP/BQNNRKRB w GE - 1 9", true, 5, 6417013 },
};

// Walks the whole tree and checks, at every node, that counting the legal
// moves gives the size of the legal move list. Returns the nodes visited.
uint64_t check_counts(Position& pos, int depth) {
  MoveList<LEGAL> moves(pos);
  EXPECT_EQ(size_t(legal_move_count(pos)), moves.size()) << pos.fen();
  if (depth == 0 || ::testing::Test::HasFailure())
    return 1;
  uint64_t nodes = 1;
  StateInfo st;
  for (const auto& m : moves) {
    pos.do_move(m, st);
    nodes += check_counts(pos, depth - 1);
    pos.undo_move(m);
  }
  return nodes;
}

// Takes the half-open range that generate fills: the list start and the end pointer it returns.
// The texts are copies, so the caller may reuse the list afterwards.
std::vector<std::string> move_texts(const ExtMove* begin, const ExtMove* end) {
  std::vector<std::string> out;
  for (const ExtMove* m = begin; m != end; ++m)
    out.push_back(UCI::move(m->move, false));
  return out;
}

} // namespace

TEST(Perft, PublishedCounts) {
  for (const PerftCase& c : FastCases) {
    StateInfo si;
    Position pos;
    pos.set(c.fen, c.chess960, &si, nullptr);
    // The search of the tree must leave the position as it found it. Comparing the text and the
    // key afterwards catches a move that is not fully undone even when the count is right.
    std::string before = pos.fen();
    Key key = pos.key();
    EXPECT_EQ(run_perft(pos, c.depth), c.nodes) << c.fen;
    EXPECT_EQ(pos.fen(), before);
    EXPECT_EQ(pos.key(), key);
  }
}

TEST(Perft, DeepPublishedCounts) {
  if (sanitized())
    GTEST_SKIP() << "deep counts run in the optimised build only";
  for (const PerftCase& c : DeepCases) {
    StateInfo si;
    Position pos;
    pos.set(c.fen, c.chess960, &si, nullptr);
    EXPECT_EQ(run_perft(pos, c.depth), c.nodes) << c.fen;
  }
}

// The counter used at the last ply of perft takes pins, checks, en passant
// and castling into account without listing the moves; it must agree with
// the legal list everywhere.
TEST(Perft, CountingAgreesWithTheLegalList) {
  struct Case { const char* fen; bool chess960; int depth; };
  std::vector<Case> cases;
  for (const PerftCase& c : FastCases)
    cases.push_back({ c.fen, c.chess960, std::min(c.depth, 3) - 1 });
  const Case edges[] = {
    { "8/8/8/KPp4r/8/8/8/7k w - c6 0 1", false, 2 },          // en passant would uncover the rank
    { "8/8/1k6/2b5/2pP4/8/5K2/8 b - d3 0 1", false, 3 },      // en passant takes the checking pawn
    { "8/5bk1/8/2Pp4/8/1K6/8/8 w - d6 0 1", false, 3 },       // the same, pinned on a diagonal
    { "8/8/1P2K3/8/2n5/1q6/8/5k2 b - - 0 1", false, 3 },
    { "4k3/1P6/8/8/8/8/K7/8 w - - 0 1", false, 3 },          // promotions
    { "8/P1k5/K7/8/8/8/8/8 w - - 0 1", false, 3 },
    { "K1k5/8/P7/8/8/8/8/8 w - - 0 1", false, 3 },
    { "3k4/3p4/8/K1P4r/8/8/8/8 b - - 0 1", false, 3 },
    { "8/8/4k3/8/2p5/8/B2P2K1/8 w - - 0 1", false, 3 },
    { "r3k2r/8/3Q4/8/8/5q2/8/R3K2R b KQkq - 0 1", false, 2 }, // castling under attack
    { "2K2r2/4P3/8/8/8/8/8/3k4 w - - 0 1", false, 3 },       // promotion out of check
    { "4k3/8/8/8/8/8/8/r3K2R w K - 0 1", false, 2 },
    { "4k3/8/8/8/8/8/8/qRK4R w HB - 0 1", true, 2 },         // Chess960: the castling rook shields the king
  };
  cases.insert(cases.end(), std::begin(edges), std::end(edges));

  for (const Case& c : cases) {
    StateInfo si;
    Position pos;
    pos.set(c.fen, c.chess960, &si, nullptr);
    EXPECT_GT(check_counts(pos, c.depth), 1u) << c.fen;
  }
}

TEST(Perft, PerMoveLinesAndShallowDepths) {
  StateInfo si;
  Position pos;
  pos.set("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false, &si, nullptr);
  std::string lines;
  EXPECT_EQ(run_perft(pos, 1, &lines), 20u);
  EXPECT_NE(lines.find("e2e4: 1\n"), std::string::npos);
  // One newline for each of the 20 root moves, so a total printed to std::cout would break this
  // count.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 20);

  // Each of the 20 first moves has 20 replies, so the total is 20 x 20 and the line for g1f3 shows
  // its own share, 20.
  EXPECT_EQ(run_perft(pos, 2, &lines), 400u);
  EXPECT_NE(lines.find("g1f3: 20\n"), std::string::npos);

  // Non-root counting agrees with a plain recursive count.
  pos.set("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false, &si, nullptr);
  EXPECT_EQ(run_perft(pos, 2), count_leaves(pos, 2));
  for (int depth = 1; depth <= 3; ++depth)
    EXPECT_EQ(perft_count(pos, depth), count_leaves(pos, depth)) << depth;

  // Checkmate: no lines, total 0.
  pos.set("R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1", false, &si, nullptr);
  // The capture replaces the earlier text in lines, so an empty string shows that this call
  // printed nothing.
  EXPECT_EQ(run_perft(pos, 3, &lines), 0u);
  EXPECT_TRUE(lines.empty());
}

TEST(MoveGen, PromotionOrderAcrossKinds) {
  // The full list is the captures list followed by the quiets list. In the first case q, n and r,
  // b join to q, n, r, b; in the second the knight gives no check from b8 and drops to the end of
  // the quiets.
  struct Case { const char* fen; std::vector<std::string> nonEvasions, captures, quiets; };
  const Case cases[] = {
    // A knight on b8 would check the king on d7: it comes with the captures, right after the queen.
    { "8/1P1k4/8/8/8/8/8/4K3 w - - 0 1",
      { "b7b8q", "b7b8n", "b7b8r", "b7b8b" }, { "b7b8q", "b7b8n" }, { "b7b8r", "b7b8b" } },
    { "8/1P5k/8/8/8/8/8/4K3 w - - 0 1",
      { "b7b8q", "b7b8r", "b7b8b", "b7b8n" }, { "b7b8q" }, { "b7b8r", "b7b8b", "b7b8n" } },
  };
  for (const Case& c : cases) {
    StateInfo si;
    Position pos;
    pos.set(c.fen, false, &si, nullptr);
    ExtMove list[MAX_MOVES];

    // A promotion is recognised by its text: two squares and a piece letter make five characters,
    // as in b7b8q, while other moves have four. The filter keeps the order, which is what these
    // cases test.
    auto promos = [](std::vector<std::string> v) {
      std::vector<std::string> out;
      for (auto& s : v)
        if (s.size() == 5)
          out.push_back(s);
      return out;
    };
    EXPECT_EQ(promos(move_texts(list, generate<NON_EVASIONS>(pos, list))), c.nonEvasions) << c.fen;
    EXPECT_EQ(promos(move_texts(list, generate<CAPTURES>(pos, list))), c.captures) << c.fen;
    EXPECT_EQ(promos(move_texts(list, generate<QUIETS>(pos, list))), c.quiets) << c.fen;
    // In the first position b7b8n does give check, but it already came with the captures; listing
    // it here too would offer the same move twice.
    ExtMove* end = generate<QUIET_CHECKS>(pos, list);
    for (auto& s : move_texts(list, end))
      EXPECT_NE(s.size(), 5u) << "quiet checks hold no promotions: " << s;
  }
}

TEST(MoveGen, StagesPartitionTheMoves) {
  // Captures + quiets give exactly the non-evasions; quiet checks are the
  // quiet non-promotions that check.
  const char* fens[] = {
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
    "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
    "4k3/8/8/8/8/8/4N3/4R1K1 w - - 0 1",
    "3k4/8/8/2N5/8/8/4P3/3QK2R w K - 0 1",
    "8/8/8/8/1k6/8/2P5/1B2K3 w - - 0 1",
  };
  // The side to move is not in check in any of these positions, as these generation kinds require;
  // positions with a check belong with the evasions below.
  for (const char* fen : fens) {
    StateInfo si;
    Position pos;
    pos.set(fen, false, &si, nullptr);
    ExtMove a[MAX_MOVES], b[MAX_MOVES], c[MAX_MOVES];
    auto all = move_texts(a, generate<NON_EVASIONS>(pos, a));
    auto caps = move_texts(b, generate<CAPTURES>(pos, b));
    auto quiets = move_texts(c, generate<QUIETS>(pos, c));
    std::vector<std::string> joined = caps;
    joined.insert(joined.end(), quiets.begin(), quiets.end());
    // Sorting removes the order but keeps duplicates, so a move that is missing, generated twice
    // or placed in both stages makes the lists differ.
    std::sort(all.begin(), all.end());
    std::sort(joined.begin(), joined.end());
    EXPECT_EQ(all, joined) << fen;

    std::vector<std::string> expectedChecks;
    // The array can be filled again because the texts in quiets were copied out. The expected
    // checks are picked from the quiets with gives_check, a separate route from the generator
    // under test. Asking for NORMAL leaves out castling as well as promotions; castling gives no
    // check in these positions.
    ExtMove* qend = generate<QUIETS>(pos, c);
    for (ExtMove* m = c; m != qend; ++m)
      if (type_of(m->move) == NORMAL && pos.gives_check(m->move))
        expectedChecks.push_back(UCI::move(m->move, false));
    auto checks = move_texts(b, generate<QUIET_CHECKS>(pos, b));
    std::sort(checks.begin(), checks.end());
    std::sort(expectedChecks.begin(), expectedChecks.end());
    EXPECT_EQ(checks, expectedChecks) << fen;
  }
}

TEST(MoveGen, EvasionEdgeCases) {
  StateInfo si;
  Position pos;
  ExtMove list[MAX_MOVES];

  // Double check (rook e8 and knight f3 on the king e1): king moves only.
  pos.set("4r2k/8/8/8/8/5n2/8/4K2R w K - 0 1", false, &si, nullptr);
  // Blocking or capturing answers only one of two checks, so even a pseudo-legal evasion list must
  // hold nothing but moves from e1.
  ASSERT_TRUE(more_than_one(pos.checkers()));
  for (ExtMove* m = list, *end = generate<EVASIONS>(pos, list); m != end; ++m)
    EXPECT_EQ(from_sq(m->move), SQ_E1) << UCI::move(m->move, false);

  // Black's d7-d5 uncovered the bishop e8 onto the king b5 through d7:
  // en passant cannot answer a check discovered through the pawn's start square.
  pos.set("4b3/8/8/1K1pP3/8/8/8/7k w - d6 0 2", false, &si, nullptr);
  // The line runs e8, d7, c6, b5. Taking on d6 removes the pawn from d5, and neither square is on
  // that line, so the king would stay in check.
  ASSERT_TRUE(pos.checkers()) << "bishop e8 checks b5 through d7 and c6";
  for (ExtMove* m = list, *end = generate<EVASIONS>(pos, list); m != end; ++m)
    EXPECT_NE(type_of(m->move), EN_PASSANT);
  EXPECT_FALSE(MoveList<LEGAL>(pos).contains(make<EN_PASSANT>(SQ_E5, SQ_D6)));

  // The double-pushed pawn itself gives check: taking it en passant is an evasion.
  pos.set("8/8/8/2pP4/1K6/8/8/7k w - c6 0 2", false, &si, nullptr);
  // The pawn on c5 attacks b4. The capture lands on c6, not on the checker's square, so a
  // generator that only allowed moves onto the checking piece or between it and the king would
  // miss it.
  ASSERT_TRUE(pos.checkers());
  EXPECT_TRUE(MoveList<LEGAL>(pos).contains(make<EN_PASSANT>(SQ_D5, SQ_C6)));

}

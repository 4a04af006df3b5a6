// The engine with opening books over the protocol: the real binary on pipes,
// books written by the test. Timeouts only guard against hangs.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "board.h"
#include "book_writer.h"
#include "engine_process.h"
#include "polybook.h"

using namespace Zelkor;
using namespace BookWriter;

namespace {

constexpr int Patience = 60000; // ms; only a hung engine takes this long

const char* StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// Search output: the lines starting with "info" except the notice of the
// evaluation in use, which opens every search, a book move's included.
// Info lines other than the notices of which evaluation the search uses.
size_t search_output(const std::vector<std::string>& lines) {
  return count_prefix(lines, "info") - count_prefix(lines, "info string classical evaluation enabled")
       - count_prefix(lines, "info string no network is loaded")
       - count_prefix(lines, "info string NNUE evaluation using");
}

// The book key of the position after the moves.
Key key_after(const std::string& moves, const std::string& fen = StartFen) {
  Testing::Board board(fen);
  board.play_line(moves);
  return PolyBook::polyglot_key(board.pos);
}

bool legal_after(const std::string& moves, const std::string& move) {
  Testing::Board board(StartFen);
  return board.play_line(moves) && board.legal(move);
}

std::string best_of(const std::vector<std::string>& lines) {
  std::istringstream is(lines.empty() ? "" : lines.back());
  std::string word, move;
  is >> word >> move;
  return move;
}

// White's moves of a line (1. e4 e5 2. Nf3 Nc6 3. Bc4 Bc5 4. O-O).
const std::vector<std::pair<std::string, std::string>> WhiteLine = {
  { "", "e2e4" },
  { "e2e4 e7e5", "g1f3" },
  { "e2e4 e7e5 g1f3 b8c6", "f1c4" },
  { "e2e4 e7e5 g1f3 b8c6 f1c4 f8c5", "e1h1" },
  { "f2f3 e7e5 g2g4", "a7a6" }, // where Black mates at once
};

std::string white_line_book(const std::string& name) {
  std::vector<TestEntry> entries;
  for (const auto& [moves, move] : WhiteLine)
    entries.push_back({ key_after(moves), pg(move), 1 });
  return write_book(name, entries);
}

TEST(EngineBook, PlaysItsFirstMovesFromTheBookThenSearches) {
  // The engine plays both sides: eight plies from the book (White's castling
  // stored as the king onto its rook), then its own moves.
  const std::vector<std::string> line = { "e2e4", "e7e5", "g1f3", "b8c6", "f1c4", "f8c5", "e1g1", "g8f6" };
  std::vector<TestEntry> entries;
  std::string played;
  for (const auto& m : line) {
    entries.push_back({ key_after(played), pg(m == "e1g1" ? "e1h1" : m), 1 });
    played += (played.empty() ? "" : " ") + m;
  }
  std::string path = write_book("e2e_game", entries);

  Engine e;
  auto loaded = e.set("Book_File_1", path);
  EXPECT_EQ(count_prefix(loaded, "info string Book loaded: " + path), 1u);
  e.set("Use_Book_1", "true");
  e.send("ucinewgame");
  e.sync(); // ucinewgame reloads the tablebases, which reports on its own

  std::string moves;
  for (size_t ply = 0; ply < line.size() + 4; ++ply) {
    auto lines = e.go(startpos(moves), "wtime 3000 btime 3000 winc 30 binc 30");
    const std::string best = best_of(lines);
    ASSERT_TRUE(legal_after(moves, best)) << best << " after " << moves;

    if (ply < line.size()) {
      // Straight from the book: the move, castling printed as the king's
      // step, and no search output at all.
      EXPECT_EQ(best, line[ply]) << moves;
      EXPECT_EQ(search_output(lines), 0u) << moves;
    }
    else
      EXPECT_GT(count_prefix(lines, "info depth"), 0u) << moves;

    moves += (moves.empty() ? "" : " ") + best;
  }
  e.send("quit");
  EXPECT_EQ(e.wait_exit(Patience), 0);
}

TEST(EngineBook, SearchesWhenTheBookMayNotAnswer) {
  std::string path = white_line_book("e2e_limits");
  Engine e;
  e.set("Book_File_1", path);
  e.set("Use_Book_1", "true");

  // Infinite analysis and mate searches always search.
  e.send("position startpos");
  e.send("go infinite");
  std::vector<std::string> lines;
  ASSERT_TRUE(e.read_until("info depth 2", lines, Patience));
  e.send("stop");
  ASSERT_TRUE(e.read_until("bestmove", lines, Patience));

  lines = e.go(startpos("f2f3 e7e5 g2g4"), "mate 1");
  EXPECT_GT(count_prefix(lines, "info depth"), 0u);
  EXPECT_EQ(best_of(lines), "d8h4");

  // A depth limit is no reason to search; a book move outside the search
  // moves is.
  lines = e.go(startpos(), "depth 5");
  EXPECT_EQ(best_of(lines), "e2e4");
  EXPECT_EQ(search_output(lines), 0u);

  lines = e.go(startpos(), "depth 3 searchmoves d2d4 c2c4");
  EXPECT_GT(count_prefix(lines, "info depth"), 0u);
  EXPECT_TRUE(best_of(lines) == "d2d4" || best_of(lines) == "c2c4") << lines.back();

  // Book off, then switched off by file.
  e.set("Use_Book_1", "false");
  lines = e.go(startpos(), "depth 3");
  EXPECT_GT(count_prefix(lines, "info depth"), 0u);

  e.set("Use_Book_1", "true");
  EXPECT_TRUE(e.set("Book_File_1", "<empty>").size() == 1); // only readyok
  lines = e.go(startpos(), "depth 3");
  EXPECT_GT(count_prefix(lines, "info depth"), 0u);

  // A file that cannot be opened.
  std::string missing = book_path("e2e_missing");
  auto answer = e.set("Book_File_1", missing);
  EXPECT_EQ(count_prefix(answer, "info string Could not open " + missing), 1u);
  lines = e.go(startpos(), "depth 3");
  EXPECT_GT(count_prefix(lines, "info depth"), 0u);
}

TEST(EngineBook, AsksTheBooksInOrderWithTheirOwnDepths) {
  // Book 1 knows the start; book 2 knows the start too, and what follows.
  std::string first = write_book("e2e_order_1", { { key_after(""), pg("d2d4"), 1 } });
  std::string secondPath = white_line_book("e2e_order_2");

  Engine e;
  e.set("Threads", "3"); // every thread must hold the book move first
  e.set("Book_File_1", first);
  e.set("Book_File_3", secondPath);
  e.set("Use_Book_1", "true");
  e.set("Use_Book_3", "true");
  e.set("Book_Depth_3", "1");

  auto lines = e.go(startpos(), "wtime 2000 btime 2000");
  EXPECT_EQ(best_of(lines), "d2d4");
  EXPECT_EQ(search_output(lines), 0u);

  // Book 1 has nothing here; book 3 answers once in this game.
  lines = e.go(startpos("e2e4 e7e5"), "wtime 2000 btime 2000");
  EXPECT_EQ(best_of(lines), "g1f3");
  EXPECT_EQ(search_output(lines), 0u);

  lines = e.go(startpos("e2e4 e7e5 g1f3 b8c6"), "wtime 2000 btime 2000");
  EXPECT_GT(count_prefix(lines, "info depth"), 0u);
  EXPECT_TRUE(legal_after("e2e4 e7e5 g1f3 b8c6", best_of(lines))) << lines.back();
}

} // namespace

// Opening books: the Polyglot key, loading, the choice of move, the per-game
// limits and the legality of what a book may play. The books are written
// here, entry by entry, into temporary files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "book_writer.h"
#include "movegen.h"
#include "polybook.h"
#include "position.h"
#include "uci.h"
#include "ucioption.h"

using namespace Zelkor;
using namespace BookWriter;

namespace {

const char* StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// A position with its game history, so that repetitions are seen.
struct Game {
  Position pos;
  StateListPtr states{ new std::deque<StateInfo>(1) };

  explicit Game(const std::string& fen = StartFen, bool chess960 = false) {
    pos.set(fen, chess960, &states->back(), nullptr);
  }

  Game& play(const std::string& moves) {
    std::istringstream is(moves);
    for (std::string m; is >> m; ) {
      Move move = UCI::to_move(pos, m);
      EXPECT_NE(move, MOVE_NONE) << m;
      if (move == MOVE_NONE)
        break;
      states->emplace_back();
      pos.do_move(move, states->back());
    }
    return *this;
  }

  Key key() const { return PolyBook::polyglot_key(pos); }
};

Key key_after(const std::string& moves, const std::string& fen = StartFen) {
  return Game(fen).play(moves).key();
}

// What the engine prints while the block runs.
struct CoutCapture {
  std::ostringstream out;
  std::streambuf* old;
  CoutCapture() : old(std::cout.rdbuf(out.rdbuf())) {}
  ~CoutCapture() { std::cout.rdbuf(old); }
  std::string str() const { return out.str(); }
};

std::string load(PolyBook& book, const std::string& path) {
  CoutCapture capture;
  book.init(path);
  return capture.str();
}

std::string probe(PolyBook& book, Game& game) {
  return UCI::move(book.probe(game.pos), game.pos.is_chess960());
}

// ---- Keys ------------------------------------------------------------------

TEST(PolyBookKey, MatchesThePublishedKeys) {
  // The published test positions of the book format: en-passant terms only
  // where a pawn of the side to move stands beside the pawn that advanced
  // (after 1. e4 and 2...d5 none, after 3...f5 and 3. c4 one), and the
  // castling terms vanish as the kings move and the a1 rook is taken.
  const struct { const char* moves; Key key; } cases[] = {
    { "",                                0x463B96181691FC9CULL },
    { "e2e4",                            0x823C9B50FD114196ULL },
    { "e2e4 d7d5",                       0x0756B94461C50FB0ULL },
    { "e2e4 d7d5 e4e5",                  0x662FAFB965DB29D4ULL },
    { "e2e4 d7d5 e4e5 f7f5",             0x22A48B5A8E47FF78ULL },
    { "e2e4 d7d5 e4e5 f7f5 e1e2",        0x652A607CA3F242C1ULL },
    { "e2e4 d7d5 e4e5 f7f5 e1e2 e8f7",   0x00FDD303C946BDD9ULL },
    { "a2a4 b7b5 h2h4 b5b4 c2c4",        0x3C8123EA7B067637ULL },
    { "a2a4 b7b5 h2h4 b5b4 c2c4 b4c3 a1a3", 0x5C3F9B829B279560ULL },
  };
  for (const auto& c : cases)
    EXPECT_EQ(key_after(c.moves), c.key) << c.moves;
}

TEST(PolyBookKey, EachCastlingRightEnPassantFileAndTheMoveAddTheirNumber) {
  // Two positions that differ in one key term differ by that term's number
  // in the published table: 768-771 the castling rights, 772 + file the
  // en-passant file, 780 White to move.
  const struct { const char* with; const char* without; Key term; } cases[] = {
    { "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "r3k2r/8/8/8/8/8/8/R3K2R w Qkq - 0 1", 0x31D71DCE64B2C310ULL },
    { "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "r3k2r/8/8/8/8/8/8/R3K2R w Kkq - 0 1", 0xF165B587DF898190ULL },
    { "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "r3k2r/8/8/8/8/8/8/R3K2R w KQq - 0 1", 0xA57E6339DD2CF3A0ULL },
    { "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "r3k2r/8/8/8/8/8/8/R3K2R w KQk - 0 1", 0x1EF6E6DBB1961EC9ULL },
    { "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2", "4k3/8/8/3pP3/8/8/8/4K3 w - - 0 2", 0x1C99DED33CB890A1ULL },
    { "4k3/8/8/6Pp/8/8/8/4K3 w - h6 0 2", "4k3/8/8/6Pp/8/8/8/4K3 w - - 0 2", 0x67A34DAC4356550BULL },
    { "4k3/8/8/8/pP6/8/8/4K3 b - b3 0 2", "4k3/8/8/8/pP6/8/8/4K3 b - - 0 2", 0xE21A6B35DF0C3AD7ULL },
    // No pawn of the side to move beside the pawn that advanced: no term.
    { "4k3/8/8/3p4/8/8/8/4K3 w - d6 0 2", "4k3/8/8/3p4/8/8/8/4K3 w - - 0 2", 0 },
    { "4k3/8/8/8/8/8/8/4K3 w - - 0 1", "4k3/8/8/8/8/8/8/4K3 b - - 0 1", 0xF8D626AAAF278509ULL },
  };
  for (const auto& c : cases)
    EXPECT_EQ(Game(c.with).key() ^ Game(c.without).key(), c.term) << c.with;
}

TEST(PolyBookKey, DependsOnTheBoardNotOnHowItWasReached) {
  // An en-passant square no pawn can use adds nothing, from a FEN as after the move.
  EXPECT_EQ(Game("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1").key(), 0x823C9B50FD114196ULL);
  // The same castling rights and en-passant square, given by FEN.
  EXPECT_EQ(Game("rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3").key(), 0x22A48B5A8E47FF78ULL);
  // Transposed move orders meet in one key; counters do not enter it.
  EXPECT_EQ(key_after("g1f3 g8f6 b1c3"), key_after("b1c3 g8f6 g1f3"));
  EXPECT_EQ(key_after("g1f3 g8f6 f3g1 f6g8"), 0x463B96181691FC9CULL);
}

// ---- Loading ---------------------------------------------------------------

TEST(PolyBookLoad, ReportsLoadingAndFailures) {
  const Key start = 0x463B96181691FC9CULL;
  std::string good = write_book("load_good", { { start, pg("e2e4"), 1 }, { start + 1, pg("a2a3"), 1 } });
  PolyBook book;

  EXPECT_EQ(load(book, good), "info string Book loaded: " + good + "\n");
  EXPECT_TRUE(book.is_enabled());
  EXPECT_EQ(book.entry_count(), 2);

  // An empty name keeps the loaded book in use.
  EXPECT_EQ(load(book, ""), "");
  EXPECT_TRUE(book.is_enabled());

  // "<empty>" switches it off without a word.
  EXPECT_EQ(load(book, "<empty>"), "");
  EXPECT_FALSE(book.is_enabled());
  Game g;
  EXPECT_EQ(probe(book, g), "(none)");

  EXPECT_EQ(load(book, good), "info string Book loaded: " + good + "\n");
  EXPECT_EQ(probe(book, g), "e2e4");

  // A file that cannot be opened disables the book that was loaded.
  std::string missing = book_path("does_not_exist");
  EXPECT_EQ(load(book, missing), "info string Could not open " + missing + "\n");
  EXPECT_FALSE(book.is_enabled());
  EXPECT_EQ(probe(book, g), "(none)");
  // A directory opens like a file but has no entries to read.
  EXPECT_EQ(load(book, good), "info string Book loaded: " + good + "\n");
  std::string dir = ::testing::TempDir();
  EXPECT_EQ(load(book, dir), "info string Could not read " + dir + "\n");
  EXPECT_FALSE(book.is_enabled());
}

TEST(PolyBookLoad, RefusesABookWhoseKeysAreNotAscending) {
  const Key start = 0x463B96181691FC9CULL;
  // Keys compare as unsigned numbers: a key with the top bit set sorts last.
  std::string sorted = write_book("load_sorted", { { 1, pg("a2a3"), 1 }, { start, pg("e2e4"), 1 },
                                                   { 0xF000000000000000ULL, pg("a2a3"), 1 } });
  std::string unsorted = write_book("load_unsorted", { { start, pg("e2e4"), 1 }, { 1, pg("a2a3"), 1 } }, 0, false);
  PolyBook book;

  EXPECT_EQ(load(book, sorted), "info string Book loaded: " + sorted + "\n");
  EXPECT_EQ(load(book, unsorted), "info string Book " + unsorted + " is not sorted by key\n");
  EXPECT_FALSE(book.is_enabled());
  Game g;
  EXPECT_EQ(probe(book, g), "(none)");
}

TEST(PolyBookLoad, UsesTheWholeEntriesOfAFileOfAnyLength) {
  const Key start = 0x463B96181691FC9CULL;
  const struct { const char* name; std::vector<TestEntry> entries; int stray; const char* note; const char* move; } cases[] = {
    { "len_empty", {}, 0, " (0 entries)", "(none)" },
    { "len_stray_only", {}, 9, " (0 entries, 9 trailing bytes ignored)", "(none)" },
    // The stray bytes after the only entry would read as a key just above it.
    { "len_one", { { start, pg("d2d4"), 1 } }, 15, " (1 entry, 15 trailing bytes ignored)", "d2d4" },
    { "len_three", { { 1, pg("a2a3"), 1 }, { 2, pg("a2a3"), 1 }, { start, pg("c2c4"), 1 } }, 5,
      " (3 entries, 5 trailing bytes ignored)", "c2c4" },
  };
  for (const auto& c : cases) {
    std::string path = write_book(c.name, c.entries, c.stray);
    PolyBook book;
    EXPECT_EQ(load(book, path), "info string Book loaded: " + path + c.note + "\n") << c.name;
    EXPECT_EQ(book.entry_count(), int(c.entries.size())) << c.name;
    Game g;
    EXPECT_EQ(probe(book, g), c.move) << c.name;
  }
}

TEST(PolyBookLoad, FindsAKeyWhereverItStandsInBooksOfManySizes) {
  // The key of the start position among filler keys below and above it, at
  // every index of books of awkward sizes around the search's window of eight;
  // a missing key is looked for between, below and above all the others.
  const Key start = 0x463B96181691FC9CULL;
  Game g;
  for (int size : { 1, 2, 7, 8, 9, 10, 16, 17, 33, 100 })
    for (int at = 0; at < size; ++at) {
      std::vector<TestEntry> entries;
      for (int i = 0; i < size; ++i)
        entries.push_back({ i < at ? Key(i + 1) : i > at ? ~Key(size - i) : start,
                            pg(i == at ? "g1f3" : "a2a3"), 1 });
      PolyBook book;
      load(book, write_book("sizes", entries));
      EXPECT_EQ(probe(book, g), "g1f3") << size << " " << at;

      entries[at].key = at ? start - 1 : start + 1; // now no entry has the key
      PolyBook without;
      load(without, write_book("sizes", entries));
      EXPECT_EQ(probe(without, g), "(none)") << size << " " << at;
    }
}

// ---- Choosing the move -----------------------------------------------------

// A book of the start position with the given moves and weights, between
// entries of other keys, so that a run must be found and walked back to its start.
std::string start_book(const std::string& name, const std::vector<std::pair<const char*, int>>& moves) {
  const Key start = 0x463B96181691FC9CULL;
  std::vector<TestEntry> entries;
  for (int i = 0; i < 20; ++i)
    entries.push_back({ Key(i + 1), pg("a2a3"), 100 });
  for (const auto& [m, w] : moves)
    entries.push_back({ start, pg(m), uint16_t(w) });
  for (int i = 0; i < 20; ++i)
    entries.push_back({ start + i + 1, pg("h2h3"), 100 });
  return write_book(name, entries);
}

TEST(PolyBookChoice, BestMoveIsTheEarliestOfTheHeaviest) {
  const struct { const char* name; std::vector<std::pair<const char*, int>> moves; const char* best; } cases[] = {
    { "best_10_50_50", { { "d2d4", 10 }, { "e2e4", 50 }, { "c2c4", 50 } }, "e2e4" },
    { "best_heaviest_last", { { "d2d4", 1 }, { "e2e4", 2 }, { "c2c4", 65535 } }, "c2c4" },
    { "best_all_zero", { { "b1c3", 0 }, { "g1f3", 0 } }, "b1c3" },
    // Many entries of one key: the run spans the search window on both
    // sides, and its first entry lies before the window.
    { "best_long_run", { { "a2a4", 5 }, { "b2b4", 3 }, { "c2c3", 3 }, { "d2d3", 3 }, { "e2e3", 3 },
                         { "f2f3", 3 }, { "g2g3", 3 }, { "h2h4", 3 }, { "b1a3", 3 }, { "g1h3", 3 },
                         { "f2f4", 4 }, { "g2g4", 3 }, { "b2b3", 5 } }, "a2a4" },
  };
  for (const auto& c : cases) {
    PolyBook book;
    load(book, start_book(c.name, c.moves));
    book.set_best_book_move(true);
    for (int i = 0; i < 20; ++i) { // the same position again is a new game each time
      Game g;
      EXPECT_EQ(probe(book, g), c.best) << c.name;
    }
  }
}

// Draws from a fixed seed: how often each move comes up in 4000 probes.
std::map<std::string, int> draw_counts(const std::string& name, const std::vector<std::pair<const char*, int>>& moves,
                                       uint64_t seed) {
  PolyBook book;
  load(book, start_book(name, moves));
  book.seed(seed);
  std::map<std::string, int> counts;
  Game g;
  for (int i = 0; i < 4000; ++i)
    ++counts[probe(book, g)];
  return counts;
}

TEST(PolyBookChoice, RandomChoiceFollowsTheWeights) {
  // The seeds fix the draws, so the result is the same on every run; the
  // bounds are wide (several standard deviations) so that any sound
  // generator and seed would pass.
  for (uint64_t seed : { 1ULL, 0x9E3779B97F4A7C15ULL, 20260101ULL }) {
    auto c = draw_counts("weights_1_3", { { "d2d4", 1 }, { "e2e4", 3 } }, seed);
    EXPECT_EQ(c["d2d4"] + c["e2e4"], 4000);
    EXPECT_GT(c["e2e4"], 2800) << seed; // expected 3000
    EXPECT_LT(c["e2e4"], 3200) << seed;

    auto equal = draw_counts("weights_equal", { { "d2d4", 7 }, { "e2e4", 7 }, { "c2c4", 7 }, { "g1f3", 7 } }, seed);
    for (const char* m : { "d2d4", "e2e4", "c2c4", "g1f3" }) {
      EXPECT_GT(equal[m], 850) << m << " " << seed; // expected 1000
      EXPECT_LT(equal[m], 1150) << m << " " << seed;
    }

    // A zero weight is never drawn while a move with weight stands beside it.
    auto zero = draw_counts("weights_zero", { { "b1c3", 0 }, { "g1f3", 2 }, { "a2a3", 0 }, { "e2e4", 1 } }, seed);
    EXPECT_EQ(zero["b1c3"] + zero["a2a3"], 0) << seed;
    EXPECT_GT(zero["g1f3"], 2450) << seed; // expected 2667
    EXPECT_LT(zero["g1f3"], 2880) << seed;
  }

  for (uint64_t seed : { 1ULL, 77ULL }) {
    EXPECT_EQ(draw_counts("weights_1_0", { { "e2e4", 1 }, { "d2d4", 0 } }, seed)["e2e4"], 4000);
    EXPECT_EQ(draw_counts("weights_0_0", { { "c2c4", 0 }, { "d2d4", 0 } }, seed)["c2c4"], 4000);
  }
}

// ---- Per-game state --------------------------------------------------------

// A book that knows every position of the line from the start, each with
// the move of the line that follows it.
std::string line_book(const std::string& name, const std::vector<std::string>& line) {
  std::vector<TestEntry> entries;
  std::string played;
  for (const auto& m : line) {
    entries.push_back({ key_after(played), pg(m), 1 });
    played += " " + m;
  }
  return write_book(name, entries);
}

TEST(PolyBookGame, BookDepthLimitsTheMovesOfAGame) {
  const std::vector<std::string> line = { "e2e4", "e7e5", "g1f3", "b8c6", "f1b5", "a7a6" };
  std::string path = line_book("depth_line", line);

  for (int depth : { 1, 2, 5, 127 }) {
    PolyBook book;
    load(book, path);
    book.set_book_depth(depth);
    std::string played;
    for (int ply = 0; ply < int(line.size()); ++ply) {
      Game g;
      g.play(played);
      EXPECT_EQ(probe(book, g), ply < depth ? line[ply] : "(none)") << depth << " at " << ply;
      played += " " + line[ply];
    }

    // The same position asked again means a new game: the count restarts.
    Game again;
    again.play("e2e4 e7e5 g1f3 b8c6 f1b5");
    EXPECT_EQ(probe(book, again), "a7a6") << depth;
  }
}

TEST(PolyBookGame, FiveMissesEndTheBookUntilANewGame) {
  // The knights dance out of the book and back into a book position; the
  // start position is the only one the book knows.
  const Key start = 0x463B96181691FC9CULL;
  const char* dance[] = { "g1f3", "g1f3 g8f6", "g1f3 g8f6 b1c3", "g1f3 g8f6 b1c3 b8c6",
                          "g1f3 g8f6 b1c3 b8c6 f3g1", "g1f3 g8f6 b1c3 b8c6 f3g1 f6g8" };

  for (int misses : { 4, 5 }) {
    PolyBook book;
    load(book, write_book("misses", { { start, pg("e2e4"), 1 },
                                      { key_after("g1f3 g8f6 b1c3 b8c6 f3g1 f6g8"), pg("c3b1"), 1 } }));
    Game first;
    EXPECT_EQ(probe(book, first), "e2e4");
    for (int i = 0; i < misses; ++i) {
      Game g;
      g.play(dance[i]);
      EXPECT_EQ(probe(book, g), "(none)");
    }
    Game back;
    back.play(dance[5]);
    EXPECT_EQ(probe(book, back), misses < 5 ? "c3b1" : "(none)") << misses;

    // Asking the same position again is a new game, and the book is back.
    Game again;
    again.play(dance[5]);
    EXPECT_EQ(probe(book, again), "c3b1") << misses;
  }
}

TEST(PolyBookGame, NoticesANewGame) {
  // After the first probe the book counts its moves; each case changes the
  // board in one way and the book, limited to one move a game, answers
  // again only if that change means a new game.
  const struct { const char* first; const char* fen; const char* second; bool newGame; } cases[] = {
    { "", StartFen, "e2e4 e7e5", false },                   // four squares changed
    { "", StartFen, "e2e4 e7e5 g1f3", false },              // six
    { "", StartFen, "e2e4 d7d5 e4d5 g8f6 g1f3", true },     // seven
    { "", StartFen, "e2e4 e7e5 g1f3 b8c6", true },          // eight
    { "", StartFen, "", true },                             // the same board again
    { "e2e4 d7d5", StartFen, "e2e4 d7d5 e4d5 d8d5", false }, // two captures
    { "e2e4 d7d5 e4d5", StartFen, "", true },               // a piece came back
    { "", "4k3/8/8/8/8/8/8/4K3 w - - 0 1", "", true },      // thirty pieces gone
    { "", "rnbqkbnr/pppp1ppp/8/8/8/8/PPPPPPPP/RNBQKBN1 w Qkq - 0 1", "", false }, // two gone
    { "", "rnbqkbnr/pppp1ppp/8/8/8/8/PPPPPPPP/RNBQKB2 w Qkq - 0 1", "", true },   // three gone
  };
  for (const auto& c : cases) {
    Game g1;
    g1.play(c.first);
    Game g2(c.fen);
    g2.play(c.second);
    const std::string m1 = UCI::move(*MoveList<LEGAL>(g1.pos).begin(), false);
    const std::string m2 = UCI::move(*MoveList<LEGAL>(g2.pos).begin(), false);
    PolyBook book;
    load(book, write_book("new_game", { { g1.key(), pg(m1), 1 }, { g2.key(), pg(m2), 1 } }));
    book.set_book_depth(1);
    EXPECT_EQ(probe(book, g1), m1) << c.first;
    EXPECT_EQ(probe(book, g2), c.newGame ? m2 : "(none)") << c.fen << " " << c.second;
  }
}

// ---- Legality, castling, promotions ----------------------------------------

TEST(PolyBookMoves, PlaysOnlyLegalMovesAndCastlesWithTheKingOnItsRook) {
  const struct { const char* fen; bool chess960; const char* entry; const char* played; } cases[] = {
    // Castling is stored as the king moving onto its own rook.
    { "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", false, "e1h1", "e1g1" },
    { "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", false, "e1a1", "e1c1" },
    { "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", false, "e8h8", "e8g8" },
    { "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", false, "e8a8", "e8c8" },
    { "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", true, "e2e4", "e2e4" },
    { "1r4kr/8/8/8/8/8/8/1R4KR w HBhb - 0 1", true, "g1h1", "g1h1" },
    { "1r4kr/8/8/8/8/8/8/1R4KR w HBhb - 0 1", true, "g1b1", "g1b1" },
    { "rk5r/8/8/8/8/8/8/RK5R b HAha - 0 1", true, "b8a8", "b8a8" },
    // The king's two-square step is not how the book writes castling.
    { "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", false, "e1g1", "(none)" },
    // Castling without the right, through a piece, or out of check.
    { "r3k2r/8/8/8/8/8/8/R3K2R w Qkq - 0 1", false, "e1h1", "(none)" },
    { "r3k2r/8/8/8/8/8/8/R3KB1R w KQkq - 0 1", false, "e1h1", "(none)" },
    { "r3k2r/8/8/8/4r3/8/8/R3K2R w KQq - 0 1", false, "e1a1", "(none)" },
    // En passant, from a FEN.
    { "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2", false, "e5d6", "e5d6" },
    // Promotions: each piece, a capture, and those the position does not allow.
    { "1n2k3/P7/8/8/8/8/8/4K3 w - - 0 1", false, "a7a8q", "a7a8q" },
    { "1n2k3/P7/8/8/8/8/8/4K3 w - - 0 1", false, "a7a8n", "a7a8n" },
    { "1n2k3/P7/8/8/8/8/8/4K3 w - - 0 1", false, "a7b8r", "a7b8r" },
    { "1n2k3/P7/8/8/8/8/8/4K3 w - - 0 1", false, "a7b8b", "a7b8b" },
    { "nn2k3/P7/8/8/8/8/8/4K3 w - - 0 1", false, "a7a8q", "(none)" },  // blocked
    { "1n2k3/P7/8/8/8/8/8/4K3 w - - 0 1", false, "c7c8q", "(none)" },  // no pawn there
    { "1n2k3/P7/8/8/8/8/8/4K3 w - - 0 1", false, "e1e2q", "(none)" },  // the king
    { "1n2k3/P7/8/8/8/8/8/4K3 b - - 0 1", false, "a7a8q", "(none)" },  // not White's turn
    { "1n2k3/P7/8/8/8/8/8/4K3 w - - 0 1", false, "a7a8", "(none)" },   // no piece named
    { "4k3/8/8/8/8/8/p7/4K3 b - - 0 1", false, "a2a1n", "a2a1n" },
    { "4k3/8/8/8/4R3/8/p7/4K3 b - - 0 1", false, "a2a1q", "(none)" },  // the king in check
    // Plain moves the position does not allow.
    { StartFen, false, "e2e5", "(none)" },
    { StartFen, false, "e7e5", "(none)" },
    { StartFen, false, "e1e2", "(none)" },
  };
  for (const auto& c : cases) {
    Game g(c.fen, c.chess960);
    PolyBook book;
    load(book, write_book("moves", { { g.key(), pg(c.entry), 1 } }));
    const std::string fen = g.pos.fen();
    EXPECT_EQ(probe(book, g), c.played) << c.fen << " " << c.entry;
    EXPECT_EQ(g.pos.fen(), fen);
  }

  // A corrupt move code: promotion piece 5, or the unused top bit set.
  Game g;
  for (uint16_t bad : { uint16_t(pg("e2e4") | 5 << 12), uint16_t(pg("e2e4") | 0x8000) }) {
    PolyBook book;
    load(book, write_book("bad_code", { { g.key(), bad, 1 } }));
    EXPECT_EQ(probe(book, g), "(none)");
  }
}

TEST(PolyBookMoves, AvoidsABookMoveThatKeepsADraw) {
  // The knights have gone out and back twice: the start position stands on
  // a repetition, and Nf3 would repeat the position after it.
  const std::string repeated = "g1f3 g8f6 f3g1 f6g8 g1f3 g8f6 f3g1 f6g8";
  const struct { std::vector<std::pair<const char*, int>> moves; bool best; const char* played; } cases[] = {
    { { { "g1f3", 9 } }, true, "g1f3" },                         // the only move stands
    { { { "g1f3", 9 }, { "e2e4", 1 } }, true, "e2e4" },          // the other entry
    { { { "e2e4", 1 }, { "g1f3", 9 } }, true, "e2e4" },          // ... before the chosen one
    { { { "d2d4", 1 }, { "e2e4", 1 }, { "g1f3", 9 } }, true, "d2d4" }, // the first of the run
    { { { "g1f3", 9 }, { "e2e4", 9 } }, false, nullptr },        // whichever is drawn, e2e4
    { { { "g1f3", 9 }, { "f3g1", 1 } }, true, "(none)" },        // the other is illegal
    { { { "e2e5", 9 }, { "d2d4", 1 } }, true, "d2d4" },          // the chosen is illegal
  };
  for (const auto& c : cases) {
    PolyBook book;
    load(book, start_book("draw", c.moves));
    book.set_best_book_move(c.best);
    Game g;
    g.play(repeated);
    ASSERT_TRUE(g.pos.is_draw(64));
    const std::string fen = g.pos.fen();
    EXPECT_EQ(probe(book, g), c.played ? c.played : "e2e4") << c.moves.size();
    EXPECT_EQ(g.pos.fen(), fen);
  }

  // Without the repetition the heaviest move is played as it is.
  PolyBook book;
  load(book, start_book("no_draw", { { "g1f3", 9 }, { "e2e4", 1 } }));
  book.set_best_book_move(true);
  Game fresh;
  EXPECT_EQ(probe(book, fresh), "g1f3");
}

// ---- Options ---------------------------------------------------------------

TEST(PolyBookOptions, BookOptionsReachTheirBook) {
  const std::vector<std::string> line = { "e2e4", "e7e5", "g1f3" };
  std::string path = line_book("options_line", line);
  std::string choice = start_book("options_choice", { { "d2d4", 1 }, { "e2e4", 2 } });
  PolyBook* books[] = { &polybook1, &polybook2, &polybook3, &polybook4 };

  for (int n = 1; n <= 4; ++n) {
    PolyBook& book = *books[n - 1];
    const std::string s = std::to_string(n);
    {
      CoutCapture capture;
      Options["Book_File_" + s] = path;
      EXPECT_EQ(capture.str(), "info string Book loaded: " + path + "\n") << n;
    }
    EXPECT_TRUE(book.is_enabled()) << n;
    for (int m = 0; m < 4; ++m)
      EXPECT_EQ(books[m]->is_enabled(), m == n - 1) << n << " " << m;

    Options["Book_Depth_" + s] = "2";
    Game a, b, c;
    b.play("e2e4");
    c.play("e2e4 e7e5");
    EXPECT_EQ(probe(book, a), "e2e4") << n;
    EXPECT_EQ(probe(book, b), "e7e5") << n;
    EXPECT_EQ(probe(book, c), "(none)") << n;

    Options["Book_Depth_" + s] = "127";

    // Weights 1 and 2: the best move is always the second, while draws from
    // this seed also give the first.
    {
      CoutCapture quiet;
      Options["Book_File_" + s] = choice;
    }
    for (const char* best : { "true", "false" }) {
      Options["Best_Move_" + s] = best;
      book.seed(5);
      std::map<std::string, int> counts;
      for (int i = 0; i < 30; ++i) {
        Game g;
        ++counts[probe(book, g)];
      }
      EXPECT_EQ(counts["d2d4"] > 0, best == std::string("false")) << n;
      EXPECT_EQ(counts["d2d4"] + counts["e2e4"], 30) << n;
    }

    Options["Book_File_" + s] = "<empty>";
    EXPECT_FALSE(book.is_enabled()) << n;
  }
}

} // namespace

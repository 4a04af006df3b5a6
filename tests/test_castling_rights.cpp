// Castling rights read from a FEN: standard chess keeps only a king on its
// home square with a rook in the matching corner, Chess960 keeps every right
// whose rook stands on the king's rank.
#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <string>

#include "movegen.h"
#include "position.h"
#include "uci.h"

using namespace Zelkor;

namespace {

std::string castling_field(const std::string& fen, bool chess960) {
  StateInfo st;
  Position pos;
  pos.set(fen, chess960, &st, nullptr);
  std::string out = pos.fen();
  size_t a = out.find(' ') + 3;
  return out.substr(a, out.find(' ', a) - a);
}

TEST(CastlingRights, KeptByStandardAndChess960Rules) {
  struct Case { const char* fen; const char* standard; const char* chess960; };
  const Case cases[] = {
    { "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "KQkq", "HAha" },
    { "r3k2r/8/8/8/8/8/8/R3K2R w HAha - 0 1", "KQkq", "HAha" },
    // King off its home square: no right in standard chess.
    { "4r3/3k4/8/8/8/8/6PP/qR1K1R2 w KQ - 0 1", "-", "FB" },
    { "1r1k1r2/8/8/8/8/8/8/4K3 b kq - 0 1", "-", "fb" },
    // King at home, rook out of its corner.
    { "4k3/8/8/8/8/8/8/1R2K1R1 w KQ - 0 1", "-", "GB" },
    { "4k3/8/8/8/8/8/8/R3K1R1 w KQ - 0 1", "Q", "GA" },
    // One right of the pair is sound.
    { "r3k1r1/8/8/8/8/8/8/4K3 b kq - 0 1", "q", "ga" },
  };
  for (const Case& c : cases) {
    EXPECT_EQ(castling_field(c.fen, false), c.standard) << c.fen;
    EXPECT_EQ(castling_field(c.fen, true), c.chess960) << c.fen;
  }
}

// The rights of standard chess that name no real castling must leave the move
// paths exactly as a FEN without them does, with no move generated twice.
TEST(CastlingRights, PerftInBothModes) {
  const std::string fen = "4r3/3k4/8/8/8/8/6PP/qR1K1R2 w KQ - 0 1";
  const std::string noRights = "4r3/3k4/8/8/8/8/6PP/qR1K1R2 w - - 0 1";

  std::deque<StateInfo> st(2);
  Position pos, plain;
  pos.set(fen, false, &st[0], nullptr);
  plain.set(noRights, false, &st[1], nullptr);

  std::set<std::string> texts;
  for (const auto& m : MoveList<LEGAL>(pos))
    texts.insert(UCI::move(m, false));
  EXPECT_EQ(texts.size(), 19u);
  EXPECT_EQ(MoveList<LEGAL>(pos).size(), 19u);
  for (int depth = 1; depth <= 4; ++depth)
    EXPECT_EQ(perft_count(pos, depth), perft_count(plain, depth)) << depth;
  EXPECT_EQ(perft_count(pos, 3), 12695u);

  // In Chess960 the rights are real: none can be used at once (the king would
  // cross or reach an attacked square) but later in the tree they can.
  Position c960;
  StateInfo st960;
  c960.set(fen, true, &st960, nullptr);
  EXPECT_EQ(perft_count(c960, 1), 19u);
  EXPECT_EQ(perft_count(c960, 3), 12858u);
}

} // namespace

#include <gtest/gtest.h>

#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "evaluate.h"
#include "misc.h"
#include "movegen.h"
#include "position.h"
#include "thread.h"
#include "uci.h"

using namespace Zelkor;

namespace {

const std::string StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// A position with its own history, so moves can be played on it in tests.
struct Game {
  std::deque<StateInfo> states{1};
  Position pos;

  explicit Game(const std::string& fen, bool chess960 = false) {
    pos.set(fen, chess960, &states.back(), nullptr);
  }

  void play(const std::string& uciMove) {
    std::string text = uciMove;
    Move m = UCI::to_move(pos, text);
    ASSERT_NE(m, MOVE_NONE) << uciMove << " in " << pos.fen();
    states.emplace_back();
    pos.do_move(m, states.back());
  }
};

Move find_move(const Position& pos, const std::string& text) {
  std::string t = text;
  return UCI::to_move(pos, t);
}

} // namespace

TEST(Position, FenRoundTrips) {
  struct Case { std::string in; bool chess960; std::string out; };
  const Case cases[] = {
    { StartFen, false, StartFen },
    { "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false,
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1" },
    // Only the placement and the colour: no rights, clock 0, ply 0 or 1.
    { "8/8/8/4k3/8/8/8/4K3 w", false, "8/8/8/4k3/8/8/8/4K3 w - - 0 1" },
    { "8/8/8/4k3/8/8/8/4K3 b", false, "8/8/8/4k3/8/8/8/4K3 b - - 0 1" },
    // After 1. e4 no black pawn can take en passant: the field is dropped.
    { "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", false,
      "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1" },
    // A capture is possible: the field is kept.
    { "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", false,
      "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3" },
    // The square behind the target must hold the pawn that just moved.
    { "rnbqkbnr/ppp1pppp/8/4P3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 3", false,
      "rnbqkbnr/ppp1pppp/8/4P3/8/8/PPPP1PPP/RNBQKBNR w KQkq - 0 3" },
    // Chess960 castling fields are written with rook files.
    { "r3k2r/8/8/8/8/8/8/R3K2R w HAha - 0 1", true, "r3k2r/8/8/8/8/8/8/R3K2R w HAha - 0 1" },
    { "r3k2r/8/8/8/8/8/8/R3K2R w HAha - 0 1", false, "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1" },
    { "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", true, "r3k2r/8/8/8/8/8/8/R3K2R w HAha - 0 1" },
    { "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", true,
      "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9" },
    // Inner rook for the K letter in Chess960: the outermost rook is chosen.
    { "1r2k1rr/8/8/8/8/8/8/1R2K1RR w KQkq - 0 1", true, "1r2k1rr/8/8/8/8/8/8/1R2K1RR w HBhb - 0 1" },
    // Text after the sixth field is ignored.
    { "8/8/8/4k3/8/8/8/4K3 w - - 5 40 ; a comment", false, "8/8/8/4k3/8/8/8/4K3 w - - 5 40" },
    // Castling letters without the matching king and rook are ignored.
    { "4k3/8/8/8/8/8/8/4K3 w KQkq - 0 1", false, "4k3/8/8/8/8/8/8/4K3 w - - 0 1" },
    { "r3k2r/8/8/8/8/8/8/R2K3R w KQkq - 0 1", false, "r3k2r/8/8/8/8/8/8/R2K3R w kq - 0 1" },
    { "r3k2r/8/8/8/8/8/4K3/R6R w KQkq - 0 1", false, "r3k2r/8/8/8/8/8/4K3/R6R w kq - 0 1" },
    { "4k3/8/8/8/8/8/8/R3K2R w HAC - 0 1", true, "4k3/8/8/8/8/8/8/R3K2R w HA - 0 1" },
  };
  for (const Case& c : cases) {
    StateInfo si;
    Position pos;
    pos.set(c.in, c.chess960, &si, nullptr);
    EXPECT_EQ(pos.fen(), c.out) << c.in;
  }
}

TEST(Position, GamePlyAndKeys) {
  StateInfo si;
  Position pos;
  pos.set(StartFen, false, &si, nullptr);
  EXPECT_EQ(pos.key(), 0x8F8F01D4562F59FBULL);
  EXPECT_EQ(pos.hash_key(), pos.key());

  // Plies from the move number and the side to move
  struct Ply { const char* fen; int ply; };
  const Ply plies[] = {
    { StartFen.c_str(), 0 },
    { "8/8/8/4k3/8/8/8/4K3 b - - 0 1", 1 },
    { "8/8/8/4k3/8/8/8/4K3 w - - 0 10", 18 },
    { "8/8/8/4k3/8/8/8/4K3 b - - 0 10", 19 },
  };
  for (const Ply& p : plies) {
    pos.set(p.fen, false, &si, nullptr);
    EXPECT_EQ(pos.game_ply(), p.ply) << p.fen;
  }

  // The fifty-move counter changes the table key in steps of eight plies from 14 on.
  pos.set("8/8/8/4k3/8/8/8/4K3 b - - 0 10", false, &si, nullptr);
  const Key base = pos.key();
  struct Clock { int clock; Key change; };
  const Clock clocks[] = {
    { 0, 0 }, { 13, 0 }, { 14, make_key(0) }, { 21, make_key(0) }, { 22, make_key(1) }, { 29, make_key(1) },
  };
  for (const Clock& c : clocks) {
    pos.set("8/8/8/4k3/8/8/8/4K3 b - - " + std::to_string(c.clock) + " 10", false, &si, nullptr);
    EXPECT_EQ(pos.key(), base) << c.clock;
    EXPECT_EQ(pos.hash_key(), base ^ c.change) << c.clock;
  }
}

// The key the search prefetches the child's table entry with is the key the
// child looks it up with, including its fifty-move part, whether the move
// keeps the count going or resets it.
TEST(Position, KeyAfterAMoveIsTheTableKeyAfterIt) {
  struct Case { const char* fen; const char* move; };
  const Case cases[] = {
    { "4k3/8/8/8/8/8/3P4/4K1N1 w - - 0 20", "g1f3" },   // count 1: no fifty-move part
    { "4k3/8/8/8/8/8/3P4/4K1N1 w - - 12 20", "g1f3" },  // 13: still none
    { "4k3/8/8/8/8/8/3P4/4K1N1 w - - 13 20", "g1f3" },  // 14: the first step
    { "4k3/8/8/8/8/8/3P4/4K1N1 w - - 29 20", "e1f2" },  // 30: a later step
    { "4k3/8/8/8/8/8/3P4/4K1N1 w - - 40 20", "d2d3" },  // a pawn move resets it
    { "4k3/8/8/8/8/5p2/3P4/4K1N1 w - - 40 20", "g1f3" }, // so does a capture
  };
  for (const Case& c : cases) {
    Game g(c.fen);
    const Key predicted = g.pos.key_after(find_move(g.pos, c.move));
    g.play(c.move);
    EXPECT_EQ(predicted, g.pos.hash_key()) << c.fen << " " << c.move;
  }
}

TEST(Position, MaterialCode) {
  StateInfo si, si2;
  Position pos, pos2;
  pos.set("KBNK", WHITE, &si);
  EXPECT_EQ(pos.fen(), "8/k7/8/8/8/8/KBN5/8 w - - 0 10");
  pos2.set("KBNK", BLACK, &si2);
  EXPECT_EQ(pos2.fen(), "8/K7/8/8/8/8/kbn5/8 w - - 0 10");
  EXPECT_NE(pos.material_key(), pos2.material_key());

  pos.set("KRvKP", WHITE, &si);
  EXPECT_EQ(pos.fen(), "8/kp6/8/8/8/8/KR6/8 w - - 0 10");
}

TEST(Position, FlipMirrorsColours) {
  const std::string fens[] = {
    StartFen,
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 b - - 3 40",
  };
  for (const std::string& fen : fens) {
    StateInfo si;
    Position pos;
    pos.set(fen, false, &si, nullptr);
    Key key = pos.key();
    pos.flip();
    EXPECT_NE(pos.fen(), fen);
    EXPECT_EQ(mg_value(pos.psq_score()), -mg_value([&] { StateInfo s2; Position p2; p2.set(fen, false, &s2, nullptr); return p2.psq_score(); }()));
    pos.flip();
    EXPECT_EQ(pos.fen(), fen);
    EXPECT_EQ(pos.key(), key);
  }
  StateInfo si;
  Position pos;
  pos.set("rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", false, &si, nullptr);
  pos.flip();
  EXPECT_EQ(pos.fen(), "rnbqkbnr/pppp1ppp/8/8/3PpP2/8/PPP1P1PP/RNBQKBNR b KQkq f3 0 3");
}

TEST(Position, DisplayMatchesTheBoardFormat) {
  StateInfo si;
  Position pos;
  pos.set("4k3/8/8/8/8/8/4r3/4K3 w - - 0 1", false, &si, nullptr);
  std::ostringstream os;
  os << pos;
  const std::string expected =
    "\n +---+---+---+---+---+---+---+---+\n"
    " |   |   |   |   | k |   |   |   | 8\n +---+---+---+---+---+---+---+---+\n"
    " |   |   |   |   |   |   |   |   | 7\n +---+---+---+---+---+---+---+---+\n"
    " |   |   |   |   |   |   |   |   | 6\n +---+---+---+---+---+---+---+---+\n"
    " |   |   |   |   |   |   |   |   | 5\n +---+---+---+---+---+---+---+---+\n"
    " |   |   |   |   |   |   |   |   | 4\n +---+---+---+---+---+---+---+---+\n"
    " |   |   |   |   |   |   |   |   | 3\n +---+---+---+---+---+---+---+---+\n"
    " |   |   |   |   | r |   |   |   | 2\n +---+---+---+---+---+---+---+---+\n"
    " |   |   |   |   | K |   |   |   | 1\n +---+---+---+---+---+---+---+---+\n"
    "   a   b   c   d   e   f   g   h\n"
    "\nFen: 4k3/8/8/8/8/8/4r3/4K3 w - - 0 1\nKey: ";
  ASSERT_EQ(os.str().substr(0, expected.size()), expected);
  std::string rest = os.str().substr(expected.size());
  EXPECT_EQ(rest.size(), 16 + std::string("\nCheckers: e2 ").size());
  EXPECT_EQ(rest.substr(16), "\nCheckers: e2 ");
  EXPECT_EQ(rest.find_first_not_of("0123456789ABCDEF"), 16u);
}

TEST(Position, CastlingPathAndChess960Swaps) {
  // King on f1, rook on g1: the targets are the pieces' own squares, so the path is empty.
  Game g("4k3/8/8/8/8/8/8/5KR1 w G - 0 1", true);
  EXPECT_FALSE(g.pos.castling_impeded(WHITE_OO));
  Move castle = make<CASTLING>(SQ_F1, SQ_G1);
  EXPECT_TRUE(MoveList<LEGAL>(g.pos).contains(castle));
  std::string before = g.pos.fen();
  Key key = g.pos.key();
  StateInfo st;
  g.pos.do_move(castle, st);
  EXPECT_EQ(g.pos.piece_on(SQ_G1), W_KING);
  EXPECT_EQ(g.pos.piece_on(SQ_F1), W_ROOK);
  EXPECT_EQ(g.pos.fen(), "4k3/8/8/8/8/8/8/5RK1 b - - 1 1");
  g.pos.undo_move(castle);
  EXPECT_EQ(g.pos.fen(), before);
  EXPECT_EQ(g.pos.key(), key);

  // Chess960 queen side: the rook on b1 shields the king from the queen on a1.
  Game shield("4k3/8/8/8/8/8/8/qR1K4 w B - 0 1", true);
  EXPECT_FALSE(shield.pos.legal(make<CASTLING>(SQ_D1, SQ_B1)));
  EXPECT_FALSE(MoveList<LEGAL>(shield.pos).contains(make<CASTLING>(SQ_D1, SQ_B1)));
}

TEST(Position, LegalityEdgeCases) {
  struct Case { const char* fen; const char* move; bool legal; };
  const Case cases[] = {
    // En passant that would expose the king along the rank.
    { "8/8/8/KPp4r/8/8/8/7k w - c6 0 2", "b5c6", false },
    { "8/8/8/KPp5/8/8/8/7k w - c6 0 2", "b5c6", true },
    // Castling through an attacked square, and out of check.
    { "r3k2r/8/8/8/8/8/5r2/R3K2R w KQkq - 0 1", "e1g1", false },
    { "r3k2r/8/8/8/8/8/5r2/R3K2R w KQkq - 0 1", "e1c1", true },
    { "r3k2r/8/8/8/8/8/4r3/R3K2R w KQkq - 0 1", "e1c1", false },
    // The b1 square may be attacked for queen-side castling: the king does not cross it.
    { "r3k2r/8/8/8/8/8/1r6/R3K2R w KQkq - 0 1", "e1c1", true },
    // A pinned piece moves along the pin line only, up to taking its pinner.
    { "4k3/4r3/8/8/8/8/4R3/4K3 w - - 0 1", "e2e5", true },
    { "4k3/4r3/8/8/8/8/4R3/4K3 w - - 0 1", "e2e7", true },
    { "4k3/4r3/8/8/8/8/4R3/4K3 w - - 0 1", "e2d2", false },
    { "4k3/4b3/8/8/8/8/4N3/4K3 w - - 0 1", "e2c3", true },    // a bishop does not pin on a file
    { "4k3/8/8/b7/8/8/3N4/4K3 w - - 0 1", "d2c4", false },    // but does on its diagonal
  };
  for (const Case& c : cases) {
    Game g(c.fen);
    Move m = find_move(g.pos, c.move);
    EXPECT_EQ(m != MOVE_NONE, c.legal) << c.fen << " " << c.move;
  }
}

TEST(Position, PseudoLegalRejectsForeignMoves) {
  Game g(StartFen);
  EXPECT_TRUE(g.pos.pseudo_legal(make_move(SQ_E2, SQ_E4)));
  EXPECT_TRUE(g.pos.pseudo_legal(make_move(SQ_G1, SQ_F3)));
  EXPECT_FALSE(g.pos.pseudo_legal(make_move(SQ_E2, SQ_E5)));
  EXPECT_FALSE(g.pos.pseudo_legal(make_move(SQ_E7, SQ_E5)));      // not our piece
  EXPECT_FALSE(g.pos.pseudo_legal(make_move(SQ_D1, SQ_D3)));      // blocked
  EXPECT_FALSE(g.pos.pseudo_legal(make_move(SQ_E3, SQ_E4)));      // empty origin
  EXPECT_FALSE(g.pos.pseudo_legal(make_move(SQ_A1, SQ_A2)));      // own piece on target
  EXPECT_FALSE(g.pos.pseudo_legal(Move(make_move(SQ_E2, SQ_E4) | (3 << 12)))); // promotion bits on a normal move
  EXPECT_FALSE(g.pos.pseudo_legal(make<CASTLING>(SQ_E1, SQ_H1)));

  // In check: only moves that answer it.
  Game check("4k3/8/8/8/8/8/4r3/R3K3 w - - 0 1");
  EXPECT_TRUE(check.pos.pseudo_legal(make_move(SQ_E1, SQ_E2)));
  EXPECT_FALSE(check.pos.pseudo_legal(make_move(SQ_A1, SQ_A8)));
  EXPECT_FALSE(check.pos.pseudo_legal(make_move(SQ_E1, SQ_D2)));   // still attacked by the rook

  // Every generated move is pseudo-legal, in a handful of positions.
  for (const char* fen : { "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
                           "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3" }) {
    Game p(fen);
    for (const auto& m : MoveList<LEGAL>(p.pos))
      EXPECT_TRUE(p.pos.pseudo_legal(m)) << fen << " " << UCI::move(m, false);
  }
}

TEST(Position, GivesCheck) {
  struct Case { const char* fen; const char* move; bool check; };
  const Case cases[] = {
    { "4k3/8/8/8/8/8/8/R3K3 w - - 0 1", "a1a8", true },          // direct
    { "4k3/8/8/8/8/8/8/R3K3 w - - 0 1", "a1a7", false },
    { "4k3/8/8/8/8/8/4N3/4R1K1 w - - 0 1", "e2c3", true },       // discovered
    { "4k3/8/8/8/8/8/4N3/4R1K1 w - - 0 1", "e2f4", true },
    { "8/3P4/8/8/8/8/8/k3K3 w - - 0 1", "d7d8q", false },
    { "8/1k1P4/8/8/8/8/8/4K3 w - - 0 1", "d7d8q", false },
    { "k7/3P4/8/8/8/8/8/4K3 w - - 0 1", "d7d8q", true },
    { "3k4/8/8/8/8/8/8/R3K3 w Q - 0 1", "e1c1", true },          // castling rook checks
    { "k7/8/8/8/8/8/8/1R2K3 w - - 0 1", "b1b8", true },
    // En passant uncovering a bishop on the king.
    { "4k3/8/8/8/K2Pp2r/8/8/8 b - d3 0 1", "e4d3", true },
  };
  for (const Case& c : cases) {
    Game g(c.fen);
    Move m = find_move(g.pos, c.move);
    ASSERT_NE(m, MOVE_NONE) << c.fen << " " << c.move;
    EXPECT_EQ(g.pos.gives_check(m), c.check) << c.fen << " " << c.move;
    StateInfo st;
    g.pos.do_move(m, st);
    EXPECT_EQ(bool(g.pos.checkers()), c.check) << c.fen << " " << c.move;
  }
}

TEST(Position, StaticExchange) {
  struct Case { const char* fen; const char* move; int threshold; bool result; };
  const Case cases[] = {
    // Quiet move to an undefended square.
    { "4k3/8/8/8/8/8/8/R3K3 w - - 0 1", "a1a5", 0, true },
    // Quiet move to a square a pawn guards.
    { "4k3/8/1p6/8/8/8/8/R3K3 w - - 0 1", "a1a5", 0, false },
    // Pawn takes a defended knight: gains 609 - 98.
    { "4k3/8/2p5/3n4/4P3/8/8/4K3 w - - 0 1", "e4d5", 0, true },
    { "4k3/8/2p5/3n4/4P3/8/8/4K3 w - - 0 1", "e4d5", 511, true },
    { "4k3/8/2p5/3n4/4P3/8/8/4K3 w - - 0 1", "e4d5", 512, false },
    // Rook takes a pawn defended by a pawn: loses the exchange.
    { "4k3/8/2p5/3p4/8/8/8/3RK3 w - - 0 1", "d1d5", 0, false },
    { "4k3/8/2p5/3p4/8/8/8/3RK3 w - - 0 1", "d1d5", -897, true },
    // X-ray: the queen behind the rook supports the capture.
    { "3rk3/8/8/3p4/8/8/3R4/3QK3 w - - 0 1", "d2d5", 0, true },
    // The pinned defender may not recapture while its pinner stands.
    { "4k3/4n3/8/3p4/8/8/4R3/K2R4 w - - 0 1", "d1d5", 0, true },
    { "4k3/4n3/8/3p4/8/8/8/K2R4 w - - 0 1", "d1d5", 0, false },
    // Castling, promotions and en passant pass exactly when the threshold is at most 0.
    { "8/P3k3/8/8/8/8/8/4K3 w - - 0 1", "a7a8q", 0, true },
    { "8/P3k3/8/8/8/8/8/4K3 w - - 0 1", "a7a8q", 1, false },
    // The king may only capture when nothing defends.
    { "4k3/8/8/8/8/8/3p4/4K3 w - - 0 1", "e1d2", 0, true },
  };
  for (const Case& c : cases) {
    Game g(c.fen);
    Move m = find_move(g.pos, c.move);
    ASSERT_NE(m, MOVE_NONE) << c.fen << " " << c.move;
    EXPECT_EQ(g.pos.see_ge(m, Value(c.threshold)), c.result) << c.fen << " " << c.move << " " << c.threshold;
  }
}

TEST(Position, FiftyMoveRuleAndMate) {
  struct Case { const char* what; const char* fen; bool draw; };
  const Case cases[] = {
    // Checkmated after 100 quiet plies: mate, not a draw
    { "mate on the hundredth ply", "R5k1/5ppp/8/8/8/8/8/6K1 b - - 100 80", false },
    // In check with a way out: the counter decides
    { "check with an escape", "R5k1/5pp1/8/8/8/8/8/6K1 b - - 100 80", true },
    { "quiet, 100 plies", "6k1/5ppp/8/8/8/8/8/R5K1 b - - 100 80", true },
    { "quiet, 99 plies", "6k1/5ppp/8/8/8/8/8/R5K1 b - - 99 80", false },
  };
  for (const Case& c : cases) {
    Game g(c.fen);
    EXPECT_EQ(g.pos.is_draw(1), c.draw) << c.what;
  }
}

TEST(Position, RepetitionDetection) {
  Game g(StartFen);
  for (const char* m : { "g1f3", "g8f6", "f3g1", "f6g8" })
    g.play(m);
  // The start position occurred 4 plies ago.
  EXPECT_EQ(g.pos.state_info()->repetition, 4);
  // With the root after the earlier occurrence, it is a draw at any ply beyond 4.
  EXPECT_TRUE(g.pos.is_draw(5));
  // The earlier occurrence lies at or before the root: one more repetition is needed.
  EXPECT_FALSE(g.pos.is_draw(4));
  EXPECT_FALSE(g.pos.is_draw(1));

  for (const char* m : { "g1f3", "g8f6", "f3g1", "f6g8" })
    g.play(m);
  // Third occurrence: the earlier one was itself a repetition.
  EXPECT_EQ(g.pos.state_info()->repetition, -4);
  EXPECT_TRUE(g.pos.is_draw(1));

  // A capture resets the scan.
  Game c("4k3/8/8/3p4/8/8/8/3QK3 w - - 0 1");
  for (const char* m : { "d1d5", "e8e7", "d5d1", "e7e8", "d1d5", "e8e7" })
    c.play(m);
  EXPECT_EQ(c.pos.state_info()->repetition, 4);
}

// Whether the side to move can play back into a position already seen. An
// earlier position after the root is a draw for the search at once; one at
// or before the root counts only if it had already occurred before.
TEST(Position, UpcomingRepetition) {
  struct Case { const char* what; const char* fen; std::vector<const char*> moves; int ply; bool cycle; };
  const Case cases[] = {
    // Two reversible plies: too few to come back
    { "two plies", StartFen.c_str(), { "g1f3", "g8f6" }, 5, false },
    // After Nf3 Nf6 Ng1, Black's Nf6-g8 returns to the start, three plies back
    { "start after the root", StartFen.c_str(), { "g1f3", "g8f6", "f3g1" }, 4, true },
    { "start is the root", StartFen.c_str(), { "g1f3", "g8f6", "f3g1" }, 3, false },
    { "start before the root", StartFen.c_str(), { "g1f3", "g8f6", "f3g1" }, 1, false },
    // The same, once the start position has already come back once
    { "repeated root", StartFen.c_str(), { "g1f3", "g8f6", "f3g1", "f6g8", "g1f3", "g8f6", "f3g1" }, 3, true },
    { "repeated, before the root", StartFen.c_str(), { "g1f3", "g8f6", "f3g1", "f6g8", "g1f3", "g8f6", "f3g1" }, 1, true },
    // Three plies back the white knight stood on g1, but it is Black's turn
    { "the other side's move", StartFen.c_str(), { "g1f3", "g8f6", "f3g1", "f6g8", "g1f3" }, 3, false },
    // The scan stops at the last capture: the position right after it can
    // come back, the one before it cannot
    { "back to the capture", "4k3/8/8/3p4/8/8/8/3QK3 w - - 0 1", { "d1d5", "e8e7", "d5d1", "e7e8" }, 10, true },
    { "across a capture", "4k3/8/8/3p4/8/8/8/3QK3 w - - 0 1", { "d1d5", "e8e7", "d5d1" }, 10, false },
    // The rook went round (a1-b1-b4-a4) and comes straight back to a1 only
    // over a clear file
    { "rook's way back clear", "4k3/8/8/8/8/8/8/R3K3 w - - 0 1", { "a1b1", "e8d8", "b1b4", "d8e8", "b4a4" }, 10, true },
    { "rook's way back blocked", "4k3/8/8/8/8/8/P7/R3K3 w - - 0 1", { "a1b1", "e8d8", "b1b4", "d8e8", "b4a4" }, 10, false },
  };
  for (const Case& c : cases) {
    Game g(c.fen);
    for (const char* m : c.moves)
      g.play(m);
    EXPECT_EQ(g.pos.has_game_cycle(c.ply), c.cycle) << c.what << ", ply " << c.ply;
  }
}

TEST(Position, ChangedPiecesForTheNetwork) {
  bool saved = Eval::useNNUE;
  Eval::useNNUE = true;

  struct Case { const char* fen; const char* move; int count; };
  const Case cases[] = {
    { "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "e2e4", 1 },
    { "4k3/8/8/3p4/4P3/8/8/4K3 w - - 0 1", "e4d5", 2 },
    { "r3k3/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", 2 },
    { "4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7a8q", 2 },
    { "1n2k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7b8n", 3 },
  };
  for (const Case& c : cases) {
    Game g(c.fen);
    g.play(c.move);
    const ChangedPieces& cp = g.pos.state_info()->changedPieces;
    EXPECT_EQ(cp.changeCount, c.count) << c.fen << " " << c.move;
  }

  Game promo("1n2k3/P7/8/8/8/8/8/4K3 w - - 0 1");
  promo.play("a7b8n");
  const ChangedPieces& cp = promo.pos.state_info()->changedPieces;
  EXPECT_EQ(cp.piece[0], W_PAWN);
  EXPECT_EQ(cp.from[0], SQ_A7);
  EXPECT_EQ(cp.to[0], SQ_NONE);
  EXPECT_EQ(cp.piece[1], B_KNIGHT);
  EXPECT_EQ(cp.from[1], SQ_B8);
  EXPECT_EQ(cp.to[1], SQ_NONE);
  EXPECT_EQ(cp.piece[2], W_KNIGHT);
  EXPECT_EQ(cp.from[2], SQ_NONE);
  EXPECT_EQ(cp.to[2], SQ_B8);

  Eval::useNNUE = saved;
}

TEST(Position, PassedPawnsAndBishops) {
  Game g("4k3/8/3p4/1P6/8/8/4P3/4K3 w - - 0 1");
  EXPECT_TRUE(g.pos.pawn_passed(WHITE, SQ_B5));
  EXPECT_FALSE(g.pos.pawn_passed(WHITE, SQ_E2));  // d6 covers e-file advance via the adjacent file
  EXPECT_FALSE(g.pos.pawn_passed(BLACK, SQ_D6));  // e2 stands on an adjacent file ahead of it
  Game b1("4kb2/8/8/8/8/8/8/2B1K3 w - - 0 1");
  EXPECT_FALSE(b1.pos.opposite_bishops());  // f8 and c1 are both dark
  Game b2("4k1b1/8/8/8/8/8/8/2B1K3 w - - 0 1");
  EXPECT_TRUE(b2.pos.opposite_bishops());
}

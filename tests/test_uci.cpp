/*
 * Checks the text side of the engine: scores, moves and win-draw-loss figures written as UCI
 * words, moves read back from text, and the words of a go command turned into search limits. The
 * move tests run both ways, since reading a move depends on the position and on whether it is
 * played as Chess960. The go tests feed each line through a small helper that starts from fresh
 * limits, so no result depends on the line before.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <sstream>

#include "movegen.h"
#include "position.h"
#include "search.h"
#include "uci.h"

using namespace Zelkor;

TEST(Notation, Values) {
  struct Case { int v; const char* text; };
  // 162 internal units make 100 centipawns, and the fraction is dropped towards zero: 100 * 100 /
  // 162 is 61.7 and prints as 61, with -100 giving -61. From 31754 on a score prints as a mate
  // distance in moves, not plies: VALUE_MATE - 3 is mate 2, while on the losing side -VALUE_MATE +
  // 1 still prints mate 0.
  const Case cases[] = {
    { 0, "cp 0" }, { 162, "cp 100" }, { -81, "cp -50" }, { 100, "cp 61" }, { -100, "cp -61" },
    { 31753, "cp 19600" }, { 31754, "mate 123" }, { -31754, "mate -123" },
    { VALUE_MATE - 1, "mate 1" }, { VALUE_MATE - 2, "mate 1" }, { VALUE_MATE - 3, "mate 2" },
    { -VALUE_MATE, "mate 0" }, { -VALUE_MATE + 2, "mate -1" }, { -VALUE_MATE + 1, "mate 0" },
  };
  for (const Case& c : cases)
    EXPECT_EQ(UCI::value(Value(c.v)), c.text) << c.v;
}

TEST(Notation, MovesBothWays) {
  EXPECT_EQ(UCI::move(MOVE_NONE, false), "(none)");
  EXPECT_EQ(UCI::move(MOVE_NULL, false), "0000");
  // Castling is held as the king moving onto its own rook, so e1 to h1 prints as e1g1 in standard
  // chess and as e1h1 when the Chess960 argument is true.
  EXPECT_EQ(UCI::move(make<CASTLING>(SQ_E1, SQ_H1), false), "e1g1");
  EXPECT_EQ(UCI::move(make<CASTLING>(SQ_E1, SQ_H1), true), "e1h1");
  EXPECT_EQ(UCI::move(make<CASTLING>(SQ_E8, SQ_A8), false), "e8c8");
  EXPECT_EQ(UCI::move(make<PROMOTION>(SQ_A7, SQ_A8, KNIGHT), false), "a7a8n");
  EXPECT_EQ(UCI::move(make<PROMOTION>(SQ_B2, SQ_A1, QUEEN), false), "b2a1q");

  StateInfo si;
  Position pos;
  // The b7 pawn can push to b8 or take on a8, both white castlings are legal and the a-file is
  // open, so one position serves every accepted move below.
  pos.set("r3k3/1P6/8/8/8/8/8/R3K2R w KQq - 0 1", false, &si, nullptr);
  struct Case { const char* text; Move expected; };
  const Case cases[] = {
    { "b7b8Q", make<PROMOTION>(SQ_B7, SQ_B8, QUEEN) },
    { "b7a8q", make<PROMOTION>(SQ_B7, SQ_A8, QUEEN) },
    { "b7b8n", make<PROMOTION>(SQ_B7, SQ_B8, KNIGHT) },
    { "b7b8", MOVE_NONE },            // a promotion needs its letter
    { "b7b8k", MOVE_NONE },
    { "e1g1", make<CASTLING>(SQ_E1, SQ_H1) },
    { "e1h1", MOVE_NONE },            // king-takes-rook only in Chess960
    { "e1c1", make<CASTLING>(SQ_E1, SQ_A1) },
    { "a1a8", make_move(SQ_A1, SQ_A8) },
    { "", MOVE_NONE }, { "e", MOVE_NONE }, { "e2", MOVE_NONE }, { "e2e", MOVE_NONE },
    { "i1i2", MOVE_NONE }, { "a0a1", MOVE_NONE }, { "a1a9", MOVE_NONE },
    { "a1a8qq", MOVE_NONE }, { "0000", MOVE_NONE }, { "(none)", MOVE_NONE },
    { "e1e1", MOVE_NONE }, { "a1a2xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", MOVE_NONE },
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(UCI::to_move(pos, text), c.expected) << "'" << c.text << "'";
  }

  StateInfo si960;
  Position p960;
  // The rights letters here name the rook files, H and A for White and a for Black.
  p960.set("r3k3/8/8/8/8/8/8/R3K2R w HAa - 0 1", true, &si960, nullptr);
  std::string kingTakesRook = "e1h1", kingTwoSquares = "e1g1";
  EXPECT_EQ(UCI::to_move(p960, kingTakesRook), make<CASTLING>(SQ_E1, SQ_H1));
  EXPECT_EQ(UCI::to_move(p960, kingTwoSquares), MOVE_NONE);  // Chess960 castles king-takes-rook only
}

TEST(Notation, WinRateModel) {
  for (int ply : { 0, 10, 40, 80, 150, 192, 200, 400 }) {
    // An even score wins less than half the time because draws take part of the 1000.
    EXPECT_LT(UCI::win_rate_model(VALUE_ZERO, ply), 500) << ply;
    for (int v : { -32000, -2000, -300, -1, 0, 1, 162, 500, 5000, 32000 }) {
      // The loss rate is the win rate of the negated score, so the draw share is 1000 - w - l; the
      // sum must not pass 1000 or that share would go negative.
      int w = UCI::win_rate_model(Value(v), ply), l = UCI::win_rate_model(Value(-v), ply);
      EXPECT_GE(w, 0);
      EXPECT_LE(w + l, 1000);
      std::istringstream ss(UCI::wdl(Value(v), ply));
      std::string word;
      int a, b, c;
      ss >> word >> a >> b >> c;
      EXPECT_EQ(word, "wdl");
      EXPECT_EQ(a + b + c, 1000);
      EXPECT_EQ(a, w);
      EXPECT_EQ(c, l);
    }
  }
  // The model is stepwise in the ply: 32 plies per step, the last from ply 192 on.
  EXPECT_EQ(UCI::win_rate_model(Value(300), 32), UCI::win_rate_model(Value(300), 63));
  // 31 / 32 is 0 and 32 / 32 is 1, so these two plies fall on either side of a step.
  EXPECT_NE(UCI::win_rate_model(Value(300), 31), UCI::win_rate_model(Value(300), 32));
  EXPECT_EQ(UCI::win_rate_model(Value(300), 200), UCI::win_rate_model(Value(300), 1000));
  // A big advantage is a near-certain win.
  EXPECT_GT(UCI::win_rate_model(Value(2000), 60), 990);
}

TEST(GoCommand, ParsesEveryLimitWord) {
  StateInfo si;
  Position pos;
  pos.set("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false, &si, nullptr);

  auto parse = [&](const std::string& line, bool& ponder) {
    std::istringstream is(line);
    Search::LimitsType limits;
    ponder = false;
    UCI::parse_limits(pos, is, limits, ponder);
    return limits;
  };
  bool ponder;

  Search::LimitsType l = parse("wtime 300000 btime 299000 winc 2000 binc 1000 movestogo 40", ponder);
  EXPECT_EQ(l.time[WHITE], 300000);
  EXPECT_EQ(l.time[BLACK], 299000);
  EXPECT_EQ(l.inc[WHITE], 2000);
  EXPECT_EQ(l.inc[BLACK], 1000);
  EXPECT_EQ(l.movestogo, 40);
  EXPECT_TRUE(l.use_time_management());
  EXPECT_FALSE(ponder);
  EXPECT_GT(l.startTime, 0);

  l = parse("", ponder);
  EXPECT_FALSE(l.use_time_management());
  EXPECT_EQ(l.depth, 0);
  EXPECT_EQ(l.nodes, 0);
  EXPECT_EQ(l.infinite, 0);

  // The member pointer lets one table check different int limits. The "mate 0" row uses it to look
  // at depth instead of mate, because that input turns into a search of depth 1.
  struct IntCase { const char* line; int Search::LimitsType::*field; int value; };
  const IntCase ints[] = {
    { "depth 12", &Search::LimitsType::depth, 12 },
    { "d 7", &Search::LimitsType::depth, 7 },
    { "depth 5 depth 9", &Search::LimitsType::depth, 9 },
    { "mate 3", &Search::LimitsType::mate, 3 },
    { "m 4", &Search::LimitsType::mate, 4 },
    { "perft 5", &Search::LimitsType::perft, 5 },
    { "infinite", &Search::LimitsType::infinite, 1 },
    { "i", &Search::LimitsType::infinite, 1 },
    { "depth x", &Search::LimitsType::depth, 0 },
    { "depth -3", &Search::LimitsType::depth, 0 }, // refused: no search below depth 1
    { "depth 0", &Search::LimitsType::depth, 1 },  // zero is the least search, not none
    { "mate 0", &Search::LimitsType::depth, 1 },
  };
  for (const IntCase& c : ints)
    EXPECT_EQ(parse(c.line, ponder).*c.field, c.value) << c.line;

  // "mt" counts seconds; a count too large for the millisecond clock saturates
  // instead of wrapping round to a negative move time.
  struct MoveTimeCase { const char* line; TimePoint movetime; };
  // INT64_MAX is 9223372036854775807, so 9223372036854775 seconds times 1000 still fits and one
  // second more does not.
  const MoveTimeCase moveTimes[] = {
    { "movetime 5", 5 },
    { "movetime 0", 1 },
    { "mt 0", 1 },
    { "mt 5", 5000 },
    { "mt -2", 0 }, // refused
    { "mt 9223372036854775", INT64_C(9223372036854775000) },
    { "mt 9223372036854776", INT64_MAX },
    { "mt 99999999999999999999", 0 }, // not a 64-bit number: refused
  };
  for (const MoveTimeCase& c : moveTimes)
    EXPECT_EQ(parse(c.line, ponder).movetime, c.movetime) << c.line;
  EXPECT_EQ(parse("nodes 123456789012", ponder).nodes, 123456789012LL);

  // A word that is not a number ends the parsing there.
  l = parse("depth abc nodes 100", ponder);
  EXPECT_EQ(l.depth, 0);
  EXPECT_EQ(l.nodes, 0);

  // Unknown words are skipped; ponder is a flag.
  l = parse("foo ponder wtime 1000 bar btime 2000", ponder);
  EXPECT_TRUE(ponder);
  EXPECT_EQ(l.time[WHITE], 1000);
  EXPECT_EQ(l.time[BLACK], 2000);

  // Search moves run to the end of the line; words that are not legal moves
  // are left out.
  l = parse("depth 3 searchmoves e2e4 d2d4 depth 9", ponder);
  // Once searchmoves is seen, the later "depth 9" is just two more words that are no legal move,
  // so depth stays 3.
  EXPECT_EQ(l.depth, 3);
  ASSERT_EQ(l.searchmoves.size(), 2u);
  EXPECT_EQ(l.searchmoves[0], make_move(SQ_E2, SQ_E4));
  EXPECT_EQ(l.searchmoves[1], make_move(SQ_D2, SQ_D4));
  EXPECT_EQ(parse("sm g1f3", ponder).searchmoves.size(), 1u);
}

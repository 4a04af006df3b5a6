// The match runner's rules: moves read from and written in PGN, opening
// files, the end of a game, the record of a game and the statistics it
// reports.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "board.h"
#include "engine_process.h"
#include "match_rules.h"
#include "movegen.h"
#include "uci.h"

using namespace Zelkor;
using namespace Match;

namespace {

// An empty third field means parse_san must return MOVE_NONE, which covers illegal, ambiguous and
// incomplete moves alike. The last row shows that trailing marks are not checked against the
// position: Rh8 gives check but not mate, yet the text with a mate sign is accepted.
TEST(MatchRules, StandardAlgebraicMoves) {
  struct Case { const char* fen; const char* san; const char* uci; };
  const Case cases[] = {
    { "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "e4", "e2e4" },
    { "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "Nf3", "g1f3" },
    { "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "Ne2", "" },       // no knight reaches e2
    { "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "e5", "" },
    // two knights reach d2: the file, or the rank, tells them apart
    { "4k3/8/8/8/8/5N2/8/1N2K3 w - - 0 1", "Nd2", "" },
    { "4k3/8/8/8/8/5N2/8/1N2K3 w - - 0 1", "Nbd2", "b1d2" },
    { "4k3/8/8/8/8/8/8/N1N1K3 w - - 0 1", "Nab3", "a1b3" },
    { "4k3/8/8/8/N7/8/8/N3K3 w - - 0 1", "N1b3", "a1b3" },
    { "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2", "exd6", "e5d6" },                        // en passant
    { "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2", "exd6e.p.", "" },
    { "4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a8=Q+", "a7a8q" },
    { "4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a8N", "a7a8n" },
    { "4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a8", "" },                                // a promotion needs its piece
    { "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "O-O", "e1g1" },
    { "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "0-0-0", "e8c8" },
    { "r3k2r/8/8/8/8/8/8/R3K2R w Kkq - 0 1", "O-O-O", "" },                         // no right left
    { "4k3/8/8/8/8/8/8/R3K2R w K - 0 1", "Rh8#!?", "h1h8" },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fen) + " " + c.san);
    // pos is a reference into board, so board has to live as long as pos is used. Each case gets a
    // fresh one and nothing carries over.
    Testing::Board board(c.fen, false, nullptr);
    Position& pos = board.pos;
    Move m = parse_san(pos, c.san);
    // UCI::move returns a std::string, so the conditional does too and the comparison with c.uci
    // is by content, not by pointer. Passing false gives castling as the king's own two squares,
    // hence e1g1 for O-O.
    EXPECT_EQ(m == MOVE_NONE ? "" : UCI::move(m, false), c.uci);
  }
}

// A piece move names its origin only as far as the legal moves require: the file first, the rank
// if the file is shared, both if neither is enough. The queen on a1 shares its file with a3 and
// its rank with c1, so it needs both. In the pin case the bishop on h5 holds the f3 knight against
// the king on d1, so b1 has no rival for d2.
TEST(MatchRules, MovesWrittenInStandardAlgebraicNotation) {
  struct Case { const char* fen; const char* uci; const char* san; };
  const Case cases[] = {
    { "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "e2e4", "e4" },
    { "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "g1f3", "Nf3" },
    { "4k3/8/8/8/8/5N2/8/1N2K3 w - - 0 1", "b1d2", "Nbd2" },            // the file tells them apart
    { "4k3/8/8/N7/8/8/8/N3K3 w - - 0 1", "a1b3", "N1b3" },              // only the rank does
    { "4k3/8/8/8/8/Q7/8/Q1Q1K3 w - - 0 1", "a1b2", "Qa1b2" },           // it takes both
    { "4k3/8/8/7b/8/5N2/8/1N1K4 w - - 0 1", "b1d2", "Nd2" },            // the other knight is pinned
    { "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2", "e5d6", "exd6" },            // en passant
    { "3rk3/2P5/8/8/8/8/8/4K3 w - - 0 1", "c7d8q", "cxd8=Q+" },
    { "3rk3/2P5/8/8/8/8/8/4K3 w - - 0 1", "c7c8n", "c8=N" },
    { "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1g1", "O-O" },
    { "r3k3/8/8/8/8/8/8/3K4 b q - 0 1", "e8c8", "O-O-O+" },       // the rook gives check
    { "4k3/8/8/8/8/8/8/R3K2R w K - 0 1", "h1h8", "Rh8+" },
    { "6k1/5ppp/8/8/8/8/8/R3K3 w - - 0 1", "a1a8", "Ra8#" },
    { "rnbqkbnr/pppp1ppp/8/4p3/6P1/5P2/PPPPP2P/RNBQKBNR b KQkq - 0 2", "d8h4", "Qh4#" },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fen) + " " + c.uci);
    Testing::Board board(c.fen, false, nullptr);
    Position& pos = board.pos;
    std::string uci = c.uci;
    Move m = UCI::to_move(pos, uci);
    // ASSERT rather than EXPECT: a move that could not be read must not go on to to_san.
    ASSERT_NE(m, MOVE_NONE);
    EXPECT_EQ(to_san(pos, m), c.san);
    // Writing the move leaves the position as it was.
    EXPECT_EQ(pos.fen(), c.fen);
  }

  // Every legal move of a crowded middlegame reads back as itself.
  Testing::Board board("r3k2r/pPppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false, nullptr);
  Position& pos = board.pos;
  // to_san works on the same pos the list was generated from, so the round trip also relies on it
  // leaving the position unchanged between moves. The pawn on b7 alone supplies eight promotions,
  // four by pushing to b8 and four by taking on a8, and White may castle on both sides.
  for (const auto& m : MoveList<LEGAL>(pos))
    EXPECT_EQ(parse_san(pos, to_san(pos, m)), m) << UCI::move(m, false) << " " << to_san(pos, m);
}

// Two finished games: a mate from the initial position, and a crash after
// an opening with Black to move.
GameRecord mate_game() {
  GameRecord g;
  g.number = 3;
  g.opening = 12;
  g.white = "B";
  g.black = "A";
  // fen is where the written game begins and startFen is where the list in moves begins. With no
  // opening moves the two are the same, so san and moves describe the same four plies.
  g.fen = g.startFen = UCI::StartFEN;
  g.san = { "f3", "e5", "g4", "Qh4#" };
  g.moves = { "f2f3", "e7e5", "g2g4", "d8h4" };
  g.outcome = BLACK_WINS;
  g.reason = "black mates";
  return g;
}

// Here fen and startFen differ by one opening move. Kd8 leads from the first to the second, taking
// the counters from 3 41 to 4 42, so san holds two plies and moves only the one played after the
// opening.
GameRecord crash_game() {
  GameRecord g;
  g.number = 8;
  g.opening = 2;
  g.white = "A \"the first\"";
  g.black = "B";
  g.fen = "4k3/8/8/8/8/8/4P3/4K3 b - - 3 41";
  g.san = { "Kd8", "e4" };
  g.startFen = "3k4/8/8/8/8/8/4P3/4K3 w - - 4 42";
  g.moves = { "e2e4" };
  g.outcome = WHITE_WINS;
  g.reason = "black ends during its move {exit status 3}";
  g.fault = CRASH;
  // The name has to be that of one of the players; here it is Black's, matching the reason and the
  // win for White.
  g.faultEngine = "B";
  return g;
}

TEST(MatchRules, GamesWrittenInPgn) {
  const PgnTags tags = { "A vs B", "here", "2027.01.02", "10+0.1" };
  // This game starts from the initial position, so no SetUp or FEN tag is expected. PlyCount
  // counts san.
  EXPECT_EQ(pgn_game(mate_game(), tags),
            "[Event \"A vs B\"]\n[Site \"here\"]\n[Date \"2027.01.02\"]\n[Round \"3\"]\n"
            "[White \"B\"]\n[Black \"A\"]\n[Result \"0-1\"]\n[TimeControl \"10+0.1\"]\n"
            "[Termination \"normal\"]\n[PlyCount \"4\"]\n\n"
            "1. f3 e5 2. g4 Qh4# {black mates} 0-1\n\n");
  // Quotes in a tag value are escaped with a backslash, and braces in the reason become
  // parentheses, because a closing brace would end the PGN comment early. Black moves first at
  // move 41, so the text opens with 41... and White's reply gets number 42.
  EXPECT_EQ(pgn_game(crash_game(), tags),
            "[Event \"A vs B\"]\n[Site \"here\"]\n[Date \"2027.01.02\"]\n[Round \"8\"]\n"
            "[White \"A \\\"the first\\\"\"]\n[Black \"B\"]\n[Result \"1-0\"]\n[SetUp \"1\"]\n"
            "[FEN \"4k3/8/8/8/8/8/4P3/4K3 b - - 3 41\"]\n[TimeControl \"10+0.1\"]\n"
            "[Termination \"abandoned\"]\n[PlyCount \"2\"]\n\n"
            "41... Kd8 42. e4 {black ends during its move (exit status 3)} 1-0\n\n");

  struct Ending { Fault fault; bool adjudicated; const char* termination; };
  const Ending endings[] = {
    { TIME_LOSS, false, "time forfeit" }, { HANG, false, "time forfeit" },
    { ILLEGAL_MOVE, false, "rules infraction" }, { FAULT_NB, true, "adjudication" },
  };
  for (const Ending& e : endings) {
    GameRecord g = mate_game();
    g.fault = e.fault;
    g.adjudicated = e.adjudicated;
    // Only the Termination tag is looked for, so the moves and result kept from the mate do not
    // matter here.
    EXPECT_NE(pgn_game(g, tags).find(std::string("[Termination \"") + e.termination + "\"]"), std::string::npos)
      << e.termination;
  }

  // A long game: lines of at most 79 characters, and the file reads back
  // with the same moves.
  GameRecord g = mate_game();
  // Only san is replaced; moves still holds the four moves of the mate. The comparison with uci
  // below therefore depends on pgn_game writing its move text from san.
  g.san.clear();
  std::vector<std::string> uci;
  Testing::Board board(UCI::StartFEN, false, nullptr);
  Position& pos = board.pos;
  // The size check in the condition ends the game at mate or stalemate, so the list is never empty
  // when its last move is taken.
  for (int ply = 0; ply < 120 && MoveList<LEGAL>(pos).size(); ++ply) {
    // The last legal move each time: a varied game of captures and checks.
    MoveList<LEGAL> legal(pos);
    Move m = *(legal.end() - 1);
    // Both texts are made before do_move, since they describe the move in the position it is
    // played from.
    g.san.push_back(to_san(pos, m));
    uci.push_back(UCI::move(m, false));
    // Each move gets a StateInfo of its own, stored in the board so that it outlives this
    // iteration. It has to be added before do_move takes the last one.
    board.states->emplace_back();
    pos.do_move(m, board.states->back());
  }
  // Two games in one text also test that the reader finds where one ends and the next begins.
  std::string text = pgn_game(g, tags) + pgn_game(crash_game(), tags);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line); )
    EXPECT_LE(line.size(), 79u) << line;
  std::string path = unique_temp_path("match") + ".pgn";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before read_openings opens it.
  std::ofstream(path) << text;
  std::vector<Opening> games;
  std::string error;
  ASSERT_TRUE(read_openings(path, games, error)) << error;
  std::remove(path.c_str());
  ASSERT_EQ(games.size(), 2u);
  EXPECT_EQ(games[0].moves, uci);
  // The position read back is the record's fen, not its startFen, so the opening move e8d8 comes
  // back as the first of the two moves.
  EXPECT_EQ(games[1].fen, "4k3/8/8/8/8/8/4P3/4K3 b - - 3 41");
  EXPECT_EQ(games[1].moves, (std::vector<std::string>{ "e8d8", "e2e4" }));
}

TEST(MatchRules, GamesWrittenInJson) {
  // engine1Score is seen from the engine named in the second argument: A has Black and Black wins,
  // so it is 1 although the result reads 0-1.
  EXPECT_EQ(json_game(mate_game(), "A"),
            "{\"game\": 3, \"opening\": 12, \"white\": \"B\", \"black\": \"A\", \"result\": \"0-1\", "
            "\"engine1Score\": 1, \"termination\": \"normal\", \"reason\": \"black mates\", \"plies\": 4, "
            "\"startFen\": \"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1\", "
            "\"moves\": \"f2f3 e7e5 g2g4 d8h4\", \"abnormal\": null}");
  // Unlike the PGN, plies and moves start at startFen, so the count is 1 and Kd8 is absent. Braces
  // in the reason stay as they are, since they need no escape inside a JSON string.
  EXPECT_EQ(json_game(crash_game(), "A \"the first\""),
            "{\"game\": 8, \"opening\": 2, \"white\": \"A \\\"the first\\\"\", \"black\": \"B\", \"result\": \"1-0\", "
            "\"engine1Score\": 1, \"termination\": \"abandoned\", "
            "\"reason\": \"black ends during its move {exit status 3}\", \"plies\": 1, "
            "\"startFen\": \"3k4/8/8/8/8/8/4P3/4K3 w - - 4 42\", \"moves\": \"e2e4\", "
            "\"abnormal\": {\"engine\": \"B\", \"kind\": \"crash\"}}");
  GameRecord drawn = mate_game();
  drawn.outcome = DRAWN;
  EXPECT_NE(json_game(drawn, "A").find("\"result\": \"1/2-1/2\", \"engine1Score\": 0.5,"), std::string::npos);
  // The input is five characters: a, a backslash, b, a newline and the byte 1. The backslash is
  // doubled, and control characters take the four-digit form, the newline included.
  EXPECT_EQ(json_string("a\\b\n\x01"), "\"a\\\\b\\u000a\\u0001\"");
}

TEST(MatchRules, OpeningFiles) {
  std::vector<Opening> openings;
  std::string error;

  ASSERT_TRUE(read_openings(std::string(QUIVRA_TEST_DATA) + "/match_openings.epd", openings, error)) << error;
  ASSERT_EQ(openings.size(), 2u);
  EXPECT_EQ(openings[0].fen, "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2");
  // Operations instead of counters: the counters start afresh.
  EXPECT_EQ(openings[1].fen, "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 0 1");

  // The vector still holds the two openings of the EPD file, so a size of 2 afterwards shows that
  // read_openings replaces its contents instead of adding to them.
  ASSERT_TRUE(read_openings(std::string(QUIVRA_TEST_DATA) + "/match_openings.pgn", openings, error)) << error;
  ASSERT_EQ(openings.size(), 2u);
  EXPECT_EQ(openings[0].fen, UCI::StartFEN);
  // The comment, the variation and the glyph are left out.
  EXPECT_EQ(openings[0].moves, (std::vector<std::string>{ "e2e4", "e7e5", "g1f3", "b8c6", "f1b5", "a7a6", "e1g1" }));
  EXPECT_EQ(openings[1].fen, "4k3/P7/8/8/8/8/8/R3K2R w KQ - 0 1");
  EXPECT_EQ(openings[1].moves, (std::vector<std::string>{ "a7a8q", "e8d7", "e1c1", "d7c7" }));

  struct Bad { const char* name; const char* text; const char* message; };
  const Bad bad[] = {
    { "missing.epd", nullptr, "opening file not found or not readable: " },
    { "empty.epd", "# nothing but a comment\n\n", "no openings in " },
    { "short.epd", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1\n8/8/8 w\n", "short.epd:2: not a position: 8/8/8 w" },
    { "illegal.pgn", "[Event \"a\"]\n\n1. e4 e5 *\n\n[Event \"b\"]\n\n1. e4 e5 2. Ke3 *\n", "illegal.pgn:5: the move Ke3 is not legal there" },
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    // The name goes last so that the path ends in it, which lets an expected text such as
    // short.epd:2 match whatever the temporary directory is.
    std::string path = unique_temp_path("match") + b.name;
    if (b.text)
      std::ofstream(path) << b.text;
    EXPECT_FALSE(read_openings(path, openings, error));
    EXPECT_NE(error.find(b.message), std::string::npos) << error;
    std::remove(path.c_str());
  }
}

// The rows fix the limits of each rule. A clock of 99 plus one quiet move reaches 100 and draws,
// while 98 plus one does not. After eight knight moves the initial position has occurred three
// times, counting the start; after seven, only twice. Two knights against a bare king play on,
// since mate is possible even if it cannot be forced.
TEST(MatchRules, GameEnds) {
  struct Case { const char* fen; const char* moves; Outcome outcome; const char* reason; };
  const Case cases[] = {
    { "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "f2f3 e7e5 g2g4 d8h4", BLACK_WINS, "black mates" },
    { "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "", DRAWN, "stalemate" },
    { "4k3/8/8/8/8/8/8/R3K3 w - - 99 80", "a1a2", DRAWN, "fifty-move rule" },
    { "4k3/8/8/8/8/8/8/R3K3 w - - 98 80", "a1a2", ONGOING, "" },
    // mate on the hundredth quiet move is still mate
    { "7k/8/6K1/8/8/8/8/R7 w - - 99 80", "a1a8", WHITE_WINS, "white mates" },
    { "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "g1f3 g8f6 f3g1 f6g8 g1f3 g8f6 f3g1 f6g8", DRAWN, "threefold repetition" },
    { "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "g1f3 g8f6 f3g1 f6g8 g1f3 g8f6 f3g1", ONGOING, "" },
    { "4k3/8/8/8/8/8/8/4K3 w - - 0 1", "", DRAWN, "insufficient material" },
    { "4k3/8/8/8/8/8/8/3NK3 w - - 0 1", "", DRAWN, "insufficient material" },
    { "4kb2/8/8/8/8/8/8/2B1K3 w - - 0 1", "", DRAWN, "insufficient material" },   // bishops on one colour
    { "4k1b1/8/8/8/8/8/8/2B1K3 w - - 0 1", "", ONGOING, "" },                    // and on both
    { "4k3/8/8/8/8/8/8/2NNK3 w - - 0 1", "", ONGOING, "" },
    { "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", "", ONGOING, "" },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fen) + " moves " + c.moves);
    Testing::Board board(c.fen, false, nullptr);
    Position& pos = board.pos;
    // The history begins with the starting position and gains one key after each move. Without
    // that first key the repetition row would count only two occurrences.
    std::vector<Key> keys = { pos.key() };
    for (const std::string& w : words(c.moves)) {
      ASSERT_TRUE(board.play(w));
      keys.push_back(pos.key());
    }
    // reason starts empty for each case, and an ongoing game is expected to leave it so.
    std::string reason;
    EXPECT_EQ(rules_outcome(pos, keys, reason), c.outcome);
    EXPECT_EQ(reason, c.reason);
  }
}

TEST(MatchRules, EloAndSprt) {
  // 60 wins, 20 draws, 20 losses: a score of 0.7 with a spread of 0.4 a game.
  EloEstimate e = elo_estimate({ 60, 20, 20 });
  // The rating is 400 * log10(s / (1 - s)): for s = 0.7 that is 400 * log10(2.3333) = 147.19. The
  // standard error is 0.4 / sqrt(100) = 0.04, and 1.96 of those either side give scores of 0.6216
  // and 0.7784, which convert to the two limits below.
  EXPECT_NEAR(e.elo, 147.19, 0.01);
  EXPECT_NEAR(e.low, 86.23, 0.01);
  EXPECT_NEAR(e.high, 218.25, 0.01);

  EloEstimate even = elo_estimate({ 10, 30, 10 });
  EXPECT_NEAR(even.elo, 0, 1e-9);
  EXPECT_NEAR(even.low, -even.high, 1e-9);
  // A score of 1 has no finite rating, as 1 - s is zero.
  EXPECT_TRUE(std::isinf(elo_estimate({ 5, 0, 0 }).elo));

  // The pairs of games of one opening: the interval comes from the spread
  // of the pair scores (k half points of 2 make k / 4 a game).
  struct PairCase { PairRecord pairs; double elo, low, high; };
  // The index into the five counts is k. In the first row 400 pairs hold 87 + 2 * 195 + 3 * 92 + 4
  // * 18 = 825 half points, a score of 825 / 1600 = 0.515625 a game, or 10.861 Elo.
  const PairCase pairCases[] = {
    { { { 8, 87, 195, 92, 18 } }, 10.861, -3.423, 25.181 },
    { { { 0, 1, 7, 4, 18 } }, 269.366, 182.823, 399.309 },
    { { { 0, 0, 10, 0, 0 } }, 0, 0, 0 },  // every opening split: no spread
  };
  for (const PairCase& c : pairCases) {
    EloEstimate p = pair_elo_estimate(c.pairs);
    EXPECT_NEAR(p.elo, c.elo, 0.001);
    EXPECT_NEAR(p.low, c.low, 0.001);
    EXPECT_NEAR(p.high, c.high, 0.001);
  }
  // With no pairs at all nothing is known, so the interval has no finite lower end.
  EXPECT_TRUE(std::isinf(pair_elo_estimate(PairRecord{}).low));
  EXPECT_TRUE(std::isinf(pair_elo_estimate(PairRecord{ { 0, 0, 0, 0, 3 } }).elo));

  Sprt sprt = { 0, 5, 0.05, 0.05 };
  // With both error rates at 0.05 the bounds are log(0.05 / 0.95) and log(0.95 / 0.05), equal
  // apart from the sign.
  EXPECT_NEAR(sprt.lower(), -2.944, 0.001);
  EXPECT_NEAR(sprt.upper(), 2.944, 0.001);
  // The test reads the pairs.
  EXPECT_NEAR(pair_log_likelihood_ratio(PairRecord{ { 8, 87, 195, 92, 18 } }, sprt), 0.7872, 0.0001);
  // The mirrored counts do not just change the sign. The ratio measures the distance from the
  // midpoint of the two hypotheses, a score of about 0.5036, and 0.484375 lies 0.0192 below it
  // where 0.515625 lies 0.0120 above.
  EXPECT_NEAR(pair_log_likelihood_ratio(PairRecord{ { 18, 92, 195, 87, 8 } }, sprt), -1.2581, 0.0001);
  // Ten times the pairs, ten times the evidence: the test ends.
  EXPECT_NEAR(pair_log_likelihood_ratio(PairRecord{ { 80, 870, 1950, 920, 180 } }, sprt), 7.8717, 0.0001);
  // Ten times -1.2581 is about -12.58, well past the lower bound of -2.944.
  EXPECT_LT(pair_log_likelihood_ratio(PairRecord{ { 180, 920, 1950, 870, 80 } }, sprt), sprt.lower());
  // Pairs of one score alone say nothing about the spread.
  EXPECT_EQ(pair_log_likelihood_ratio(PairRecord{ { 0, 0, 40, 0, 0 } }, sprt), 0);
  // No pairs give a ratio of exactly 0, which lies between the bounds, so a test that has just
  // begun goes on.
  EXPECT_EQ(pair_log_likelihood_ratio(PairRecord{}, sprt), 0);
}

} // namespace

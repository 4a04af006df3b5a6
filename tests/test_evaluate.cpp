// The evaluation entry point, the eval command's table, and properties of
// the classical evaluation over thousands of positions from random games.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bitbase.h"
#include "endgame.h"
#include "evaluate.h"
#include "material.h"
#include "misc.h"
#include "movegen.h"
#include "pawns.h"
#include "position.h"
#include "thread.h"
#include "uci.h"

using namespace Zelkor;

// The table the eval command prints, filled by every trace; read here
// unrounded so that a term off by one unit shows.
namespace Zelkor::Trace {
extern Score scores[16][COLOR_NB];
}

// Scores in failure messages as (mg, eg)
namespace Zelkor {
static void PrintTo(Score s, std::ostream* os) { *os << "(" << mg_value(s) << ", " << eg_value(s) << ")"; }
}

namespace {

// Rows of the trace table: piece types 1 to 6, then these.
enum TraceTerm { MATERIAL = 8, IMBALANCE, MOBILITY, THREAT, PASSED, SPACE, WINNABLE, TOTAL };

bool sanitized() { return std::getenv("QUIVRA_SANITIZED") != nullptr; }

struct Fen {
  std::string fen;
  bool chess960;
};

// Endgames that reach the specialised functions and the scaling rules
const char* EndgameStarts[] = {
  "8/8/4k3/8/2P5/8/4K3/8 w - - 0 1",
  "8/5k2/8/3p4/8/2P5/4K3/8 w - - 0 1",
  "8/8/8/4k3/8/8/2KP4/8 b - - 0 1",
  "8/2k5/8/8/8/3K4/1R6/7r w - - 0 1",
  "1r6/8/3k4/8/3P4/4K3/8/R7 w - - 0 1",
  "8/8/2k5/8/1PP5/2K1b3/8/3B4 w - - 0 1",
  "8/5b2/8/2k5/3P4/8/4K3/B7 w - - 0 1",
  "8/8/3k4/6n1/3P4/4K3/8/3B4 b - - 0 1",
  "8/8/8/3k4/8/8/2NK4/6N1 w - - 0 1",
  "8/8/3k4/6p1/8/3NK3/5N2/8 w - - 0 1",
  "8/8/3k4/8/8/3BK3/8/6N1 w - - 0 1",
  "8/8/3k4/8/3q4/8/2R5/K7 w - - 0 1",
  "8/3k4/8/8/8/8/1p2K3/7Q w - - 0 1",
  "8/3k4/6p1/7p/5P2/6P1/3K4/8 w - - 0 1",
  "2r5/8/3k4/5pp1/8/4PP2/3K4/R7 w - - 0 1",
  "8/8/8/2k5/7P/7P/4K3/8 b - - 0 1",
  "8/8/1k6/8/8/4K3/P3B3/8 w - - 0 1",
  "5k2/6p1/5r2/8/8/2K5/8/Q7 w - - 0 1",
  "8/8/3k4/8/6p1/4K3/2R5/8 w - - 0 1",
  "4k3/8/8/8/8/8/4R3/4KB2 w - - 0 1",
};

std::vector<Fen> bench_positions() {
  std::vector<Fen> fens;
  std::ifstream file(std::string(QUIVRA_TEST_DATA) + "/eval_bench.fens");
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#')
      continue;
    bool chess960 = line.rfind("960 ", 0) == 0;
    fens.push_back({ chess960 ? line.substr(4) : line, chess960 });
  }
  return fens;
}

// Sets the position and plays the moves after the word "moves", if any.
void set_with_moves(Position& pos, const Fen& f, std::deque<StateInfo>& states) {
  std::string fen = f.fen, moves;
  size_t m = fen.find(" moves ");
  if (m != std::string::npos) {
    moves = fen.substr(m + 7);
    fen = fen.substr(0, m);
  }
  states.emplace_back();
  pos.set(fen, f.chess960, &states.back(), Threads.main());
  std::istringstream is(moves);
  std::string token;
  while (is >> token) {
    Move mv = UCI::to_move(pos, token);
    ASSERT_NE(mv, MOVE_NONE) << token << " in " << f.fen;
    states.emplace_back();
    pos.do_move(mv, states.back());
  }
}

// Every position reached by random games from the bench positions and the
// endgames above, skipping positions in check. Fixed seed: the same list
// every run.
const std::vector<Fen>& playout_positions() {
  static std::vector<Fen> positions;
  if (!positions.empty())
    return positions;

  std::vector<Fen> starts = bench_positions();
  for (const char* fen : EndgameStarts)
    starts.push_back({ fen, false });

  PRNG rng(20240617);
  const int games = sanitized() ? 1 : 2, plies = sanitized() ? 16 : 30;

  for (const Fen& start : starts)
    for (int g = 0; g < games; ++g) {
      std::deque<StateInfo> states;
      Position pos;
      set_with_moves(pos, start, states);
      for (int ply = 0; ply < plies; ++ply) {
        if (!pos.checkers())
          positions.push_back({ pos.fen(), pos.is_chess960() });
        MoveList<LEGAL> moves(pos);
        if (!moves.size())
          break;
        Move mv = moves.begin()[rng.rand<uint64_t>() % moves.size()];
        states.emplace_back();
        pos.do_move(mv, states.back());
      }
    }
  return positions;
}

class EvalTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (Endgames::map<Value>().empty()) {
      Bitbases::init();
      Endgames::init();
    }
  }

  Position& set(const std::string& fen, bool chess960 = false) {
    return pos.set(fen, chess960, &st, Threads.main());
  }

  StateInfo st;
  Position pos;
};

// The rest of the table row with this label, or "" when missing.
std::string row(const std::string& trace, const std::string& label) {
  std::istringstream is(trace);
  std::string line;
  while (std::getline(is, line))
    if (line.rfind(label + " | ", 0) == 0)
      return line.substr(label.size() + 3);
  return "";
}

std::vector<std::string> split_cells(const std::string& r) {
  std::vector<std::string> cells;
  size_t start = 0, bar;
  while ((bar = r.find(" | ", start)) != std::string::npos) {
    cells.push_back(r.substr(start, bar - start));
    start = bar + 3;
  }
  cells.push_back(r.substr(start));
  return cells;
}

const char* Labels[] = {
  "    Material", "   Imbalance", "       Pawns", "     Knights", "     Bishops",
  "       Rooks", "      Queens", "    Mobility", " King safety", "     Threats",
  "      Passed", "       Space", "    Winnable"
};

// The term recorded for each row of Labels
const int LabelTerms[] = {
  MATERIAL, IMBALANCE, PAWN, KNIGHT, BISHOP, ROOK, QUEEN, MOBILITY, KING, THREAT, PASSED, SPACE, WINNABLE
};

// A printed cell "mg eg" shows the score in pawns, rounded to two decimals.
void expect_shown_as(const std::string& cell, Score s, const std::string& context) {
  double mg, eg;
  ASSERT_EQ(std::sscanf(cell.c_str(), "%lf %lf", &mg, &eg), 2) << context << ": '" << cell << "'";
  EXPECT_NEAR(mg, int(mg_value(s)) / 162.0, 0.0051) << context << ": '" << cell << "'";
  EXPECT_NEAR(eg, int(eg_value(s)) / 162.0, 0.0051) << context << ": '" << cell << "'";
}

// A closing line of the trace: the label, the value in pawns, " (white side)".
void expect_value_line(const std::string& line, const std::string& label, Value v, const std::string& context) {
  ASSERT_EQ(line.rfind(label, 0), 0u) << line;
  const std::string tail = " (white side)";
  ASSERT_GT(line.size(), label.size() + tail.size()) << line;
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
  std::string number = line.substr(label.size(), line.size() - label.size() - tail.size());
  EXPECT_EQ(number.find_first_not_of("-0123456789."), std::string::npos) << line;
  EXPECT_EQ(number.size() - number.find('.'), 3u) << "two decimals: " << line;
  EXPECT_NEAR(std::stod(number), int(v) / 162.0, 0.0051) << context << ": " << line;
}

} // namespace

TEST_F(EvalTest, TraceInCheckPrintsOnlyTheVerdict) {
  set("rnbqkbnr/ppppp1pp/8/5p1Q/4P3/8/PPPP1PPP/RNB1KBNR b KQkq - 1 2");
  EXPECT_EQ(Eval::trace(pos), "Final evaluation: none (in check)");
}

TEST_F(EvalTest, TraceTableLayout) {
  for (const Fen& f : bench_positions()) {
    std::deque<StateInfo> states;
    set_with_moves(pos, f, states);
    if (pos.checkers())
      continue;

    std::string t = Eval::trace(pos);
    std::istringstream is(t);
    std::vector<std::string> lines;
    for (std::string l; std::getline(is, l); )
      lines.push_back(l);

    ASSERT_EQ(lines.size(), 22u) << t;
    EXPECT_EQ(lines[0], "     Term    |    White    |    Black    |    Total   ");
    EXPECT_EQ(lines[1], "             |   MG    EG  |   MG    EG  |   MG    EG ");
    EXPECT_EQ(lines[2], " ------------+-------------+-------------+------------");
    EXPECT_EQ(lines[16], lines[2]);
    EXPECT_EQ(lines[18], "");
    EXPECT_EQ(lines[20], "");
    EXPECT_EQ(t.back(), '\n');

    for (int i = 0; i < 13; ++i)
      EXPECT_EQ(lines[3 + i].rfind(std::string(Labels[i]) + " | ", 0), 0u) << lines[3 + i];
    EXPECT_EQ(lines[17].rfind("       Total | ", 0), 0u);

    // Colour columns add up to the total column, up to the rounding of each
    for (int i = 0; i < 13; ++i) {
      std::vector<std::string> cells = split_cells(row(t, Labels[i]));
      ASSERT_EQ(cells.size(), 3u) << Labels[i];
      for (const std::string& c : cells) // wider only for values of ten pawns and more
        EXPECT_GE(c.size(), 11u) << Labels[i] << ": '" << c << "'";
      bool dashed = i == 0 || i == 1 || i == 12;
      if (dashed) {
        EXPECT_EQ(cells[0], " ----  ----");
        EXPECT_EQ(cells[1], " ----  ----");
        continue;
      }
      double w[2], b[2], tot[2];
      ASSERT_EQ(std::sscanf(cells[0].c_str(), "%lf %lf", &w[0], &w[1]), 2);
      ASSERT_EQ(std::sscanf(cells[1].c_str(), "%lf %lf", &b[0], &b[1]), 2);
      ASSERT_EQ(std::sscanf(cells[2].c_str(), "%lf %lf", &tot[0], &tot[1]), 2);
      for (int h = 0; h < 2; ++h)
        EXPECT_NEAR(w[h] - b[h], tot[h], 0.0151) << Labels[i] << " in " << f.fen;
    }
    EXPECT_EQ(split_cells(row(t, "       Total"))[0], " ----  ----");

    // Each printed cell is the recorded term in pawns to two decimals; the
    // material row is the piece-square sum of the position
    for (int i = 0; i < 13; ++i) {
      std::vector<std::string> cells = split_cells(row(t, Labels[i]));
      Score w = Trace::scores[LabelTerms[i]][WHITE], b = Trace::scores[LabelTerms[i]][BLACK];
      bool dashed = i == 0 || i == 1 || i == 12;
      if (!dashed) {
        expect_shown_as(cells[0], w, Labels[i]);
        expect_shown_as(cells[1], b, Labels[i]);
      }
      expect_shown_as(cells[2], w - b, Labels[i]);
    }
    Material::Entry* me = Material::probe(pos);
    if (!me->specialized_eval_exists())
      expect_shown_as(split_cells(row(t, "    Material"))[2], pos.psq_score(), f.fen);

    Value classical = Eval::classical(pos), final = Eval::evaluate(pos);
    if (pos.side_to_move() == BLACK)
      classical = -classical, final = -final;
    expect_value_line(lines[19], "Classical evaluation: ", classical, f.fen);
    expect_value_line(lines[21], "Final evaluation:     ", final, f.fen);
  }
}

TEST_F(EvalTest, TraceResetsContempt) {
  set("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  Value withoutContempt = Eval::classical(pos);
  Threads.main()->contempt = make_score(80, 40);
  EXPECT_NE(Eval::classical(pos), withoutContempt);
  Eval::trace(pos);
  EXPECT_EQ(Threads.main()->contempt, SCORE_ZERO);
  EXPECT_EQ(Eval::classical(pos), withoutContempt);
}

// Single terms on small positions, each value worked out by hand from the
// evaluation rules; the comments give the sums.
TEST_F(EvalTest, TermsOfHandMadePositions) {
  struct Case { const char* what; const char* fen; int term; Score white, black; bool chess960 = false; };
  const Case cases[] = {
    // Bishop c3 sees d4 and e5 along the long diagonal: (45, 0), minus
    // (6, 9) for each step from its king; c2 sees only e4
    { "bishop on the long diagonal", "k6n/8/8/8/8/2B5/8/4K3 w - - 0 1", BISHOP, make_score(33, -18), SCORE_ZERO },
    { "bishop off the long diagonal", "k6n/8/8/8/8/8/2B5/4K3 w - - 0 1", BISHOP, make_score(-12, -18), SCORE_ZERO },
    // A pawn, not another piece, takes the diagonal away: with the d4 pawn
    // the bishop also sees an enemy pawn, (4, 5)
    { "long diagonal behind a knight", "7k/8/8/4n3/8/2B5/8/4K3 w - - 0 1", BISHOP, make_score(57, -18), SCORE_ZERO },
    { "long diagonal behind a pawn", "k6n/8/8/8/3p4/2B5/8/4K3 w - - 0 1", BISHOP, make_score(-16, -23), SCORE_ZERO },
    // (The knight above also hides the king zone g7: BishopNearKingZone (24, 0))
    // One own pawn on the bishop's colour, the bishop not guarded by a pawn:
    // BishopPawns for the c-file (2, 8) x 1 x 1
    { "own pawn on the bishop's colour", "k6n/8/8/8/8/2B1P3/8/4K3 w - - 0 1", BISHOP, make_score(31, -26), SCORE_ZERO },
    { "enemy pawn on the bishop's diagonal", "k6n/8/5p2/8/8/2B1P3/8/4K3 w - - 0 1", BISHOP, make_score(27, -31), SCORE_ZERO },
    // Knight d5 on a square the e4 pawn guards and no black pawn can attack:
    // (57, 38) minus (8, 9) for each of 3 steps from the king f2
    { "knight on an outpost", "b6k/8/8/3N4/4P3/8/5K2/8 w - - 0 1", KNIGHT, make_score(33, 11), SCORE_ZERO },
    // With the pawn on e3 the outposts are d4 and f4; the knight reaches f4: (31, 22)
    { "outpost in reach", "b6k/8/8/3N4/8/4P3/5K2/8 w - - 0 1", KNIGHT, make_score(7, -5), SCORE_ZERO },
    // A black pawn between the queen and the rook d8 could uncover it: (-56, -15)
    { "queen behind a pawn on a rook's file", "3r3k/8/8/3p4/8/8/8/3QK3 w - - 0 1", QUEEN, make_score(-56, -15), SCORE_ZERO },
    { "queen free of any pin", "3r3k/8/8/4p3/8/8/8/3QK3 w - - 0 1", QUEEN, SCORE_ZERO, SCORE_ZERO },
    // Mobility of the bishop alone: c3 reaches 10 squares (e1 holds its
    // king), c2 reaches 9; the knight h8 reaches 2
    { "bishop mobility, 10 squares", "k6n/8/8/8/8/2B5/8/4K3 w - - 0 1", MOBILITY, make_score(78, 78), make_score(-12, -31) },
    { "bishop mobility, 9 squares", "k6n/8/8/8/8/8/2B5/4K3 w - - 0 1", MOBILITY, make_score(69, 72), make_score(-12, -31) },
    // A pinned knight attacks nothing: MobilityBonus for no square; the
    // bishop b4 reaches 8
    { "pinned knight", "4k3/8/8/8/1b6/8/3N4/4K3 w - - 0 1", MOBILITY, make_score(-62, -79), make_score(62, 65) },
    // Rook on a file without pawns (47, 26); with only an enemy pawn (19, 6)
    { "rook on an open file", "1r5k/8/8/8/8/8/8/R5K1 w - - 0 1", ROOK, make_score(47, 26), make_score(47, 26) },
    { "rook on a half-open file", "1r5k/8/p7/8/8/8/8/R5K1 w - - 0 1", ROOK, make_score(19, 6), make_score(47, 26) },
    // Rook shut in by its king: (55, 13), twice that without castling rights
    // (a Chess960 right: in standard chess a king off e1 has none)
    { "rook shut in, no castling", "r3k3/8/8/8/8/8/6PP/5K1R w - - 0 1", ROOK, make_score(-110, -26), make_score(47, 26) },
    { "rook shut in, castling kept", "r3k3/8/8/8/8/8/6PP/5K1R w K - 0 1", ROOK, make_score(-55, -13), make_score(47, 26), true },
    // e5 passer, w = 7: rank (64, 71), kings (19 - 10) * 7 - 5 * 7, free path
    // k = 36, file term (33, 24)
    { "passer on the fifth rank", "k7/8/8/4P3/8/8/8/n3K2R w - - 0 1", PASSED, make_score(283, 327), SCORE_ZERO },
    // A passer on its third rank: rank (16, 32) and the file term only
    { "passer on the third rank", "k7/8/8/8/8/4P3/8/n3K2R w - - 0 1", PASSED, make_score(-17, 8), SCORE_ZERO },
    // Blocked e5 passer kept by the free d5 square beside it; no path term
    { "blocked passer kept", "k7/8/4p3/4P3/3P4/8/8/n3K2R w - - 0 1", PASSED, make_score(31, 75), SCORE_ZERO },
    // Start: 8 safe squares, weight 16 - 3: 8 * 169 / 16
    { "space at the start", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", SPACE,
      make_score(84, 0), make_score(84, 0) },
    // After e4 e5: 6 safe squares, 2 of them behind the e-pawn, weight 15 with 2 blocked pawns
    { "space after e4 e5", "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2", SPACE,
      make_score(112, 0), make_score(112, 0) },
    // Without queens the material is below the space limit
    { "no space term without queens", "rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNB1KBNR w KQkq - 0 1", SPACE,
      SCORE_ZERO, SCORE_ZERO },
    // An undefended knight attacked by a safe pawn: Hanging + ThreatBySafePawn
    { "knight attacked by a pawn", "4k3/8/8/3n4/4P3/8/8/4K3 w - - 0 1", THREAT, make_score(242, 130), SCORE_ZERO },
    // Piece-square sum: king e1 (198, 76), bishop c3 (639, 712), less
    // king a8 (271, 1) and knight h8 (434, 570)
    { "material", "k6n/8/8/8/8/2B5/8/4K3 w - - 0 1", MATERIAL, make_score(132, 217), SCORE_ZERO },
  };
  for (const Case& c : cases) {
    set(c.fen, c.chess960);
    std::string t = Eval::trace(pos);
    EXPECT_EQ(Trace::scores[c.term][WHITE], c.white) << c.what << ": " << c.fen << "\n" << t;
    EXPECT_EQ(Trace::scores[c.term][BLACK], c.black) << c.what << ": " << c.fen << "\n" << t;
  }
}

// Rows exactly as printed: pawn units, fields of five, two decimals.
TEST_F(EvalTest, TraceRowText) {
  struct Case { const char* fen; const char* label; const char* text; };
  const Case cases[] = {
    // (47, 26) for each rook
    { "1r5k/8/8/8/8/8/8/R5K1 w - - 0 1", "       Rooks", " 0.29  0.16 |  0.29  0.16 |  0.00  0.00" },
    // (-110, -26) against (47, 26)
    { "r3k3/8/8/8/8/8/6PP/5K1R w - - 0 1", "       Rooks", "-0.68 -0.16 |  0.29  0.16 | -0.97 -0.32" },
    // Material (132, 217) has no colour columns
    { "k6n/8/8/8/8/2B5/8/4K3 w - - 0 1", "    Material", " ----  ---- |  ----  ---- |  0.81  1.34" },
  };
  for (const Case& c : cases) {
    set(c.fen);
    EXPECT_EQ(row(Eval::trace(pos), c.label), c.text) << c.fen;
  }
}

TEST_F(EvalTest, LazyTestSkipsTheDetailedTerms) {
  set("n3k3/8/8/8/8/8/8/QRR1K3 w - - 0 1");
  std::string t = Eval::trace(pos);
  const std::string zero = " 0.00  0.00 |  0.00  0.00 |  0.00  0.00";
  for (const char* label : { "     Knights", "     Bishops", "       Rooks", "      Queens", "    Mobility",
                             " King safety", "     Threats", "      Passed", "       Space" })
    EXPECT_EQ(row(t, label), zero) << label << "\n" << t;
}

TEST_F(EvalTest, SpecialisedEndgameAnswersUnrounded) {
  set("8/8/8/3k4/8/8/8/R3K3 w - - 0 1");
  EXPECT_EQ(Eval::classical(pos), 11083);
  EXPECT_EQ(Eval::classical(pos, true), 11083);
  std::string t = Eval::trace(pos);
  EXPECT_NE(t.find("\nClassical evaluation: 68.41 (white side)\n"), std::string::npos) << t;
  EXPECT_EQ(row(t, "       Rooks"), " 0.00  0.00 |  0.00  0.00 |  0.00  0.00");
}

// King and rook against king: the endgame function gives 11083 for the side
// with the rook, and the fifty-move counter damps it toward zero, truncating.
TEST_F(EvalTest, FiftyMoveDamping) {
  struct Case { int clock; Value white, black; } cases[] = {
    { 0, Value(11083), Value(-11083) },
    { 1, Value(10972), Value(-10972) },   // 11083 * 99 / 100 = 10972.17
    { 37, Value(6982), Value(-6982) },    // * 63 / 100 = 6982.29
    { 50, Value(5541), Value(-5541) },    // * 50 / 100 = 5541.5
    { 99, Value(110), Value(-110) },
    { 100, VALUE_ZERO, VALUE_ZERO },
    { 130, VALUE_ZERO, VALUE_ZERO },      // past 100 it stays a draw instead of changing sign
  };
  for (const Case& c : cases)
    for (Color stm : { WHITE, BLACK }) {
      std::string fen = std::string("8/8/8/3k4/8/8/8/R3K3 ") + (stm == WHITE ? "w" : "b")
                      + " - - " + std::to_string(c.clock) + " 60";
      set(fen);
      ASSERT_EQ(pos.halfmove_clock(), c.clock);
      EXPECT_EQ(Eval::evaluate(pos), stm == WHITE ? c.white : c.black) << fen;
    }
}

// Positions where no sequence of legal moves mates either side are draws
// whatever the material count says; one that can still be mated, however
// unlikely, keeps its ordinary evaluation.
TEST_F(EvalTest, DeadPositionsAreDraws) {
  struct Case { const char* fen; bool dead; } cases[] = {
    { "8/8/3k4/8/8/3K4/8/8 w - - 0 1", true },            // bare kings
    { "8/8/3k4/8/8/3K4/5N2/8 w - - 0 1", true },          // knight
    { "8/8/3k4/8/8/3K4/5B2/8 b - - 0 1", true },          // bishop
    { "8/8/3k4/2b5/8/3K4/5B2/8 w - - 0 1", true },        // bishops on dark squares only
    { "8/8/3k4/8/8/3K4/5B1B/b7 w - - 0 1", true },        // three bishops, all dark-squared
    { "8/8/3k4/8/8/3K4/5BB1/8 w - - 0 1", false },        // bishops of both colours mate
    { "8/8/3k4/8/2b5/3K4/5B2/8 w - - 0 1", false },       // opposite bishops: a mate exists
    { "8/8/3k4/8/8/3K4/5NN1/8 w - - 0 1", false },        // two knights: a helped mate exists
    { "8/8/3k4/8/4n3/3K4/5N2/8 w - - 0 1", false },
    { "8/8/3k4/8/8/3K4/5NB1/8 w - - 0 1", false },
    { "8/8/3k4/8/8/3K4/4P3/8 w - - 0 1", false },         // a pawn can promote
    { "8/8/3k4/8/8/3K4/4R3/8 w - - 0 1", false },
  };
  for (const Case& c : cases) {
    set(c.fen);
    EXPECT_EQ(Eval::insufficient_material(pos), c.dead) << c.fen;
    if (c.dead) {
      EXPECT_EQ(Eval::evaluate(pos), VALUE_DRAW) << c.fen;
    }
  }
  // Same-coloured bishops are a material plus to the classical terms: only
  // the dead-position rule makes them a draw.
  set("8/8/3k4/8/8/3K4/5B1B/b7 w - - 0 1");
  EXPECT_NE(Eval::classical(pos), VALUE_DRAW);
}

TEST_F(EvalTest, ValueStaysOutOfTheTablebaseRange) {
  set("QQQQQQQQ/QRRBBNN1/8/8/3k4/8/8/4K3 w - - 0 1");
  EXPECT_EQ(Eval::evaluate(pos), 31507);
  set("QQQQQQQQ/QRRBBNN1/8/8/3k4/8/8/4K3 w - - 0 1").flip();
  EXPECT_EQ(Eval::evaluate(pos), 31507);
  set("qqqqqqqq/qrrbbnn1/8/8/3K4/8/8/4k3 w - - 0 1");
  EXPECT_EQ(Eval::evaluate(pos), -31507);
}

// The classical value is a multiple of 16 unless an endgame function
// answered, is the same from the tracing path, and is the same for the
// colour-mirrored position (the side to move changes too, so the value
// from the side to move's view does not).
TEST_F(EvalTest, PropertiesOverRandomGames) {
  const std::vector<Fen>& positions = playout_positions();
  ASSERT_GT(positions.size(), sanitized() ? 1500u : 4000u);

  int specialised = 0, scaled = 0;
  for (const Fen& f : positions) {
    set(f.fen, f.chess960);
    Material::Entry* me = Material::probe(pos);
    Value v = Eval::classical(pos);

    if (me->specialized_eval_exists())
      ++specialised;
    else {
      EXPECT_EQ(v % 16, 0) << f.fen;
      scaled += me->scalingFunction[WHITE] || me->scalingFunction[BLACK];
    }

    EXPECT_EQ(Eval::classical(pos, true), v) << f.fen;

    Value e = Eval::evaluate(pos);
    EXPECT_LE(std::abs(e), 31507) << f.fen;
    // Damping only ever moves the value toward a draw
    EXPECT_LE(std::abs(e), std::abs(v)) << f.fen;
    EXPECT_GE(int(e) * int(v), 0) << f.fen;
    if (pos.halfmove_clock() == 0) {
      EXPECT_EQ(e, Eval::insufficient_material(pos) ? VALUE_DRAW : v) << f.fen;
    }

    StateInfo st2;
    Position flipped;
    flipped.set(f.fen, f.chess960, &st2, Threads.main()).flip();
    EXPECT_EQ(Eval::classical(flipped), v) << f.fen << " flipped " << flipped.fen();
  }
  // The endgame starts really reach the special cases
  EXPECT_GT(specialised, 50);
  EXPECT_GT(scaled, 50);
}

// Entries found in the per-thread caches, some filled by other positions
// with the same pawns or material, agree with a fresh computation.
TEST_F(EvalTest, CachesAgreeWithFreshComputation) {
  for (const Fen& f : playout_positions()) {
    set(f.fen, f.chess960);
    Value warm = Eval::classical(pos);

    Material::Entry* me = Material::probe(pos);
    Material::Entry cachedMaterial = *me;
    Pawns::Entry* pe = Pawns::probe(pos);
    Score kingSafety[] = { pe->king_safety<WHITE>(pos), pe->king_safety<BLACK>(pos) };
    Pawns::Entry cachedPawns = *pe;

    // A different stored key forces the slot to be recomputed
    me->key = ~me->key;
    pe->key = ~pe->key;
    EXPECT_EQ(Eval::classical(pos), warm) << f.fen;

    Material::Entry* fm = Material::probe(pos);
    ASSERT_EQ(fm, me);
    EXPECT_EQ(fm->key, cachedMaterial.key);
    EXPECT_EQ(fm->evaluationFunction, cachedMaterial.evaluationFunction) << f.fen;
    EXPECT_EQ(fm->scalingFunction[WHITE], cachedMaterial.scalingFunction[WHITE]) << f.fen;
    EXPECT_EQ(fm->scalingFunction[BLACK], cachedMaterial.scalingFunction[BLACK]) << f.fen;
    EXPECT_EQ(fm->score, cachedMaterial.score) << f.fen;
    EXPECT_EQ(fm->gamePhase, cachedMaterial.gamePhase) << f.fen;
    EXPECT_EQ(fm->factor[WHITE], cachedMaterial.factor[WHITE]) << f.fen;
    EXPECT_EQ(fm->factor[BLACK], cachedMaterial.factor[BLACK]) << f.fen;

    Pawns::Entry* fp = Pawns::probe(pos);
    ASSERT_EQ(fp, pe);
    EXPECT_EQ(fp->key, cachedPawns.key);
    EXPECT_EQ(fp->blockedCount, cachedPawns.blockedCount) << f.fen;
    for (Color c : { WHITE, BLACK }) {
      EXPECT_EQ(fp->scores[c], cachedPawns.scores[c]) << f.fen;
      EXPECT_EQ(fp->passedPawns[c], cachedPawns.passedPawns[c]) << f.fen;
      EXPECT_EQ(fp->pawnAttacks[c], cachedPawns.pawnAttacks[c]) << f.fen;
      EXPECT_EQ(fp->pawnAttacksSpan[c], cachedPawns.pawnAttacksSpan[c]) << f.fen;
    }
    EXPECT_EQ(fp->do_king_safety<WHITE>(pos), kingSafety[WHITE]) << f.fen;
    EXPECT_EQ(fp->do_king_safety<BLACK>(pos), kingSafety[BLACK]) << f.fen;
  }
}

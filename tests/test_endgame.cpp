// Specialised endgame functions, each on a position where it must decide,
// and the registry that finds them by material.
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "bitbase.h"
#include "endgame.h"
#include "evaluate.h"
#include "material.h"
#include "position.h"
#include "thread.h"

using namespace Zelkor;

namespace {

class EndgameTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (Endgames::map<Value>().empty()) {
      Bitbases::init();
      Endgames::init();
    }
  }

  Position& set(const std::string& fen) {
    return pos.set(fen, false, &st, Threads.main());
  }

  StateInfo st;
  Position pos;
};

struct ValueCase {
  const char* fen;
  const std::type_info* kind;
  int expected; // side to move's point of view
};

// Expected values are worked out by hand from the rule of each endgame.
const ValueCase ValueCases[] = {
  // Lone king: material + push_to_edge(weak king) + push_close(kings) + known win
  { "8/8/8/3k4/8/8/8/R3K3 w - - 0 1", &typeid(Endgame<KXK>), 995 + 28 + 60 + 10000 },
  { "8/8/8/3k4/8/8/8/R3K3 b - - 0 1", &typeid(Endgame<KXK>), -(995 + 28 + 60 + 10000) },
  { "7k/8/8/8/8/8/8/R3K3 w - - 0 1",  &typeid(Endgame<KXK>), 995 + 90 + 0 + 10000 },
  { "k7/8/1Q6/8/8/8/8/7K b - - 0 1",  &typeid(Endgame<KXK>), 0 },                      // stalemate
  { "8/8/8/3k4/8/4B3/8/2B1K3 w - - 0 1", &typeid(Endgame<KXK>), 1286 + 28 + 60 },      // same-coloured bishops
  { "8/8/8/3k4/8/8/8/2B1KB2 w - - 0 1",  &typeid(Endgame<KXK>), 1286 + 28 + 60 + 10000 },
  { "8/8/8/3k4/8/8/8/4KP1R w - - 0 1",   &typeid(Endgame<KXK>), 995 + 162 + 28 + 60 + 10000 },
  { "QQQQQQQQ/QRRBBNN1/8/8/3k4/8/8/4K3 w - - 0 1", &typeid(Endgame<KXK>), 31507 },      // capped below the tablebase range
  // Bishop and knight: 13660 - 20 * distance + 420 * corner term of the bishop's colour
  { "7k/8/8/8/8/8/8/2B1KN2 w - - 0 1", &typeid(Endgame<KBNK>), 13660 - 140 + 420 * 7 }, // dark bishop, h8
  { "k7/8/8/8/8/8/8/2B1KN2 w - - 0 1", &typeid(Endgame<KBNK>), 13660 - 140 },           // dark bishop, a8
  { "7k/8/8/8/8/8/8/3BKN2 w - - 0 1",  &typeid(Endgame<KBNK>), 13660 - 140 },           // light bishop, h8
  { "k7/8/8/8/8/8/8/3BKN2 b - - 0 1",  &typeid(Endgame<KBNK>), -(13660 - 140 + 420 * 7) },
  // King and pawn: by the bitbase
  { "k7/4P3/8/8/8/8/8/K7 w - - 0 1",  &typeid(Endgame<KPK>), 10000 + 162 + 6 },
  { "8/3kP3/8/8/8/8/8/K7 b - - 0 1",  &typeid(Endgame<KPK>), 0 },
  { "K7/8/8/8/8/8/4p3/k7 b - - 0 1",  &typeid(Endgame<KPK>), 10000 + 162 + 6 },
  { "k7/8/8/8/8/8/4p3/K7 w - - 0 1",  &typeid(Endgame<KPK>), -(10000 + 162 + 6) },
  // Rook against pawn, one position per rule in order
  { "8/8/8/8/4p3/8/R3K3/7k w - - 0 1",  &typeid(Endgame<KRKP>), 1076 - 2 },             // king in front of the pawn
  { "7k/8/8/8/3p4/8/8/K5R1 w - - 0 1",  &typeid(Endgame<KRKP>), 1076 - 3 },             // weak king too far
  { "R7/8/7K/8/8/3k4/3p4/8 w - - 0 1",  &typeid(Endgame<KRKP>), 80 - 8 * 4 },           // escorted pawn, strong king far
  { "R7/8/8/8/8/2kp4/8/4K3 w - - 0 1",  &typeid(Endgame<KRKP>), 200 - 8 * (1 - 1 - 2) },
  // Rook against minor
  { "k7/8/8/3b4/8/8/8/4K2R w - - 0 1",  &typeid(Endgame<KRKB>), 90 },
  { "8/8/8/3k4/8/8/b7/4K2R w - - 0 1",  &typeid(Endgame<KRKB>), 28 },
  { "k7/8/8/8/8/8/8/1R2K2n w - - 0 1",  &typeid(Endgame<KRKN>), 90 + (20 * 7 - 20) },
  // Queen against pawn: a rook pawn on its seventh with its king beside it holds
  { "8/8/7Q/4K3/8/8/pk6/8 w - - 0 1",   &typeid(Endgame<KQKP>), 140 - 20 * 3 },
  { "8/8/7Q/4K3/8/8/2kp4/8 w - - 0 1",  &typeid(Endgame<KQKP>), 140 - 20 * 3 + 1929 },
  { "k7/8/8/8/8/8/r7/4K1Q1 w - - 0 1",  &typeid(Endgame<KQKR>), 1015 + 90 + 0 },
  // Knights
  { "8/8/8/3k4/8/8/8/2N1KN2 w - - 0 1", &typeid(Endgame<KNNK>), 0 },
  { "8/8/8/3k4/8/8/8/2N1KN2 b - - 0 1", &typeid(Endgame<KNNK>), 0 },
  { "k7/8/3p4/8/8/8/8/2N1KN2 w - - 0 1", &typeid(Endgame<KNNKP>), 162 + 2 * 90 - 10 * 2 },
};

struct ScaleCase {
  const char* fen;
  Color strongSide;
  const std::type_info* kind;
  int raw;       // the function's own answer (255: no decision)
  int effective; // the material entry's factor after the fallback
};

const ScaleCase ScaleCases[] = {
  // Rook pawn with the bishop of the wrong colour, defender in the corner
  { "7k/8/7P/8/8/8/8/3BK3 w - - 0 1", WHITE, &typeid(Endgame<KBPsK>), 0, 0 },
  { "7k/8/7P/8/8/8/8/2B1K3 w - - 0 1", WHITE, &typeid(Endgame<KBPsK>), 255, 64 },
  { "k7/1p6/1P6/8/8/8/8/2B1K3 w - - 0 1", WHITE, &typeid(Endgame<KBPsK>), 0, 0 },     // b-pawn fortress
  { "6k1/6p1/5r2/8/8/2K5/8/Q7 w - - 0 1", WHITE, &typeid(Endgame<KQKRPs>), 0, 0 },
  { "6k1/2K3p1/5r2/8/8/8/8/Q7 w - - 0 1", WHITE, &typeid(Endgame<KQKRPs>), 255, 64 },  // strong king inside the camp
  // Rook and pawn against rook
  { "R7/P5k1/8/8/8/4K3/r7/8 w - - 0 1", WHITE, &typeid(Endgame<KRPKR>), 0, 0 },
  { "8/1KP5/8/8/7r/7k/8/2R5 w - - 0 1", WHITE, &typeid(Endgame<KRPKR>), 128 - 2, 128 - 2 },
  { "2k5/8/1r6/2P5/8/8/8/3RK3 b - - 0 1", WHITE, &typeid(Endgame<KRPKR>), 0, 0 },      // third-rank defence
  { "1k6/8/P7/2b5/8/8/8/4K2R w - - 0 1", WHITE, &typeid(Endgame<KRPKB>), 8, 8 },
  { "1r6/6k1/6p1/5PP1/8/8/8/R3K3 w - - 0 1", WHITE, &typeid(Endgame<KRPPKRP>), 7 * 4, 7 * 4 },
  // Pawns on a rook file against a king in front of them
  { "8/7k/8/7P/7P/8/8/K7 w - - 0 1", WHITE, &typeid(Endgame<KPsK>), 0, 0 },
  { "k7/8/8/7P/7P/8/8/K7 w - - 0 1", WHITE, &typeid(Endgame<KPsK>), 255, 64 },
  // Bishop endings
  { "4b3/8/k7/8/3P4/8/8/2B1K3 w - - 0 1", WHITE, &typeid(Endgame<KBPKB>), 0, 0 },      // opposite bishops
  { "3b4/8/3k4/8/3P4/8/8/2B1K3 w - - 0 1", WHITE, &typeid(Endgame<KBPKB>), 0, 0 },     // king in front
  { "3b4/8/k7/8/3P4/8/8/2B1K3 w - - 0 1", WHITE, &typeid(Endgame<KBPKB>), 255, 64 },
  { "8/1b6/4k3/4P3/3P4/8/8/2B1K3 w - - 0 1", WHITE, &typeid(Endgame<KBPPKB>), 0, 0 },
  { "8/2b5/4k3/4P3/3P4/8/8/2B1K3 w - - 0 1", WHITE, &typeid(Endgame<KBPPKB>), 255, 64 }, // same-coloured bishops
  { "n7/8/4k3/8/4P3/8/8/2B1K3 w - - 0 1", WHITE, &typeid(Endgame<KBPKN>), 0, 0 },
  { "n7/8/k7/8/4P3/8/8/2B1K3 w - - 0 1", WHITE, &typeid(Endgame<KBPKN>), 255, 64 },
  // Pawn against pawn: the strong pawn alone decides unless it is advanced
  { "k7/7p/8/8/P7/8/8/4K3 w - - 0 1", WHITE, &typeid(Endgame<KPKP>), 0, 0 },
  { "2k5/7p/2K5/8/8/2P5/8/8 w - - 0 1", WHITE, &typeid(Endgame<KPKP>), 255, 64 },
  { "4k3/8/8/3P4/8/8/6p1/K7 w - - 0 1", WHITE, &typeid(Endgame<KPKP>), 255, 64 },
};

} // namespace

TEST_F(EndgameTest, EvaluationFunctionsDecide) {
  for (const ValueCase& c : ValueCases) {
    set(c.fen);
    Material::Entry* e = Material::probe(pos);
    ASSERT_TRUE(e->specialized_eval_exists()) << c.fen;
    EXPECT_EQ(typeid(*e->evaluationFunction), *c.kind) << c.fen;
    EXPECT_EQ(e->evaluate(pos), c.expected) << c.fen;
    // The classical evaluation returns it unrounded
    EXPECT_EQ(Eval::classical(pos), c.expected) << c.fen;
  }
}

TEST_F(EndgameTest, ScalingFunctionsDecide) {
  for (const ScaleCase& c : ScaleCases) {
    set(c.fen);
    Material::Entry* e = Material::probe(pos);
    ASSERT_FALSE(e->specialized_eval_exists()) << c.fen;
    ASSERT_NE(e->scalingFunction[c.strongSide], nullptr) << c.fen;
    EXPECT_EQ(typeid(*e->scalingFunction[c.strongSide]), *c.kind) << c.fen;
    EXPECT_EQ(int((*e->scalingFunction[c.strongSide])(pos)), c.raw) << c.fen;
    EXPECT_EQ(int(e->scale_factor(pos, c.strongSide)), c.effective) << c.fen;
  }
}

// The same decisions with the colours exchanged: every rule is written from
// the strong side's point of view.
TEST_F(EndgameTest, DecisionsDoNotDependOnColour) {
  for (const ValueCase& c : ValueCases) {
    set(c.fen).flip();
    EXPECT_EQ(Material::probe(pos)->evaluate(pos), c.expected) << "flipped " << c.fen;
  }
  for (const ScaleCase& c : ScaleCases) {
    set(c.fen).flip();
    Material::Entry* e = Material::probe(pos);
    ASSERT_NE(e->scalingFunction[~c.strongSide], nullptr) << "flipped " << c.fen;
    EXPECT_EQ(int((*e->scalingFunction[~c.strongSide])(pos)), c.raw) << "flipped " << c.fen;
  }
}

TEST_F(EndgameTest, KxkPrefersTheWeakKingOnTheEdge) {
  // Same king distance (3), weak king on the edge or in the centre
  int edge = Material::probe(set("8/8/8/8/8/8/8/k2K3R w - - 0 1"))->evaluate(pos);
  int centre = Material::probe(set("8/8/8/8/3k4/8/8/R2K4 w - - 0 1"))->evaluate(pos);
  EXPECT_GT(edge, centre);
}

TEST_F(EndgameTest, RegistryHoldsEveryCodeForBothColours) {
  EXPECT_EQ(Endgames::map<Value>().size(), 18u);
  EXPECT_EQ(Endgames::map<ScaleFactor>().size(), 12u);

  const char* valueCodes[] = { "KPK", "KNNK", "KBNK", "KRKP", "KRKB", "KRKN", "KQKP", "KQKR", "KNNKP" };
  const char* scaleCodes[] = { "KRPKR", "KRPKB", "KBPKB", "KBPKN", "KBPPKB", "KRPPKRP" };

  for (Color c : { WHITE, BLACK }) {
    for (const char* code : valueCodes) {
      StateInfo si;
      Position p;
      const EndgameBase<Value>* eg = Endgames::probe<Value>(p.set(code, c, &si).material_key());
      ASSERT_NE(eg, nullptr) << code;
      EXPECT_EQ(eg->strongSide, c) << code;
      EXPECT_EQ(Endgames::probe<ScaleFactor>(p.material_key()), nullptr) << code;
    }
    for (const char* code : scaleCodes) {
      StateInfo si;
      Position p;
      const EndgameBase<ScaleFactor>* eg = Endgames::probe<ScaleFactor>(p.set(code, c, &si).material_key());
      ASSERT_NE(eg, nullptr) << code;
      EXPECT_EQ(eg->strongSide, c) << code;
      EXPECT_EQ(eg->weakSide, ~c) << code;
    }
  }
  StateInfo si;
  Position p;
  EXPECT_EQ(Endgames::probe<Value>(p.set("KQKQ", WHITE, &si).material_key()), nullptr);
}

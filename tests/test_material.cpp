// The material table: phase, endgame selection, default factors, imbalance.
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "bitbase.h"
#include "endgame.h"
#include "material.h"
#include "position.h"
#include "thread.h"

using namespace Zelkor;

namespace {

class MaterialTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (Endgames::map<Value>().empty()) {
      Bitbases::init();
      Endgames::init();
    }
  }

  Material::Entry* probe(const std::string& fen) {
    pos.set(fen, false, &st, Threads.main());
    return Material::probe(pos);
  }

  StateInfo st;
  Position pos;
};

} // namespace

TEST_F(MaterialTest, GamePhase) {
  EXPECT_EQ(probe("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1")->game_phase(), 128);
  EXPECT_EQ(probe("4k3/pppppppp/8/8/8/8/PPPPPPPP/4K3 w - - 0 1")->game_phase(), 0);
  // npm 2 * (995 + 1979) = 5948: (5948 - 3053) * 128 / 8848 = 41.88 -> 41
  EXPECT_EQ(probe("3qk2r/pppppppp/8/8/8/8/PPPPPPPP/3QK2R w - - 0 1")->game_phase(), 41);
}

TEST_F(MaterialTest, EndgameSelection) {
  Material::Entry* e = probe("8/8/8/3k4/8/8/8/R3K3 w - - 0 1");
  ASSERT_TRUE(e->specialized_eval_exists());
  EXPECT_EQ(typeid(*e->evaluationFunction), typeid(Endgame<KXK>));
  EXPECT_EQ(e->evaluationFunction->strongSide, WHITE);

  e = probe("8/8/8/3K4/8/8/8/r3k3 w - - 0 1");
  ASSERT_TRUE(e->specialized_eval_exists());
  EXPECT_EQ(e->evaluationFunction->strongSide, BLACK);

  // Below a rook of material there is no mating function, and no chance
  e = probe("8/8/8/3k4/8/8/8/2B1K3 w - - 0 1");
  EXPECT_FALSE(e->specialized_eval_exists());
  EXPECT_EQ(e->factor[WHITE], 0);
  EXPECT_EQ(e->factor[BLACK], 0);

  e = probe("4k3/3p4/8/8/8/8/3P4/4K3 w - - 0 1");
  ASSERT_NE(e->scalingFunction[WHITE], nullptr);
  ASSERT_NE(e->scalingFunction[BLACK], nullptr);
  EXPECT_EQ(typeid(*e->scalingFunction[WHITE]), typeid(Endgame<KPKP>));
  EXPECT_EQ(typeid(*e->scalingFunction[BLACK]), typeid(Endgame<KPKP>));

  // A keyed scaling function suppresses imbalance and default factors
  e = probe("4k3/8/8/8/8/8/3P4/3RKr2 w - - 0 1");
  ASSERT_NE(e->scalingFunction[WHITE], nullptr);
  EXPECT_EQ(typeid(*e->scalingFunction[WHITE]), typeid(Endgame<KRPKR>));
  EXPECT_EQ(e->scalingFunction[BLACK], nullptr);
  EXPECT_EQ(e->score, SCORE_ZERO);
  EXPECT_EQ(e->factor[WHITE], 64);
  EXPECT_EQ(e->factor[BLACK], 64);

  // A queen against rook and pawns gets its generic scaling function
  e = probe("6k1/6p1/5r2/8/8/2K5/8/Q7 w - - 0 1");
  EXPECT_EQ(typeid(*e->scalingFunction[WHITE]), typeid(Endgame<KQKRPs>));
  EXPECT_EQ(e->scalingFunction[BLACK], nullptr);
}

TEST_F(MaterialTest, PawnlessFactors) {
  struct Case { const char* fen; int white, black; } cases[] = {
    { "4k3/8/8/8/8/8/8/2BRK1r1 w - - 0 1", 14, 14 }, // rook and bishop v rook
    { "4k3/8/8/8/8/8/8/1N1NK1b1 w - - 0 1", 4, 0 },  // two knights v bishop
    { "4k3/8/8/8/8/8/8/1N1RK1r1 w - - 0 1", 14, 14 }, // rook and knight v rook
    { "4k3/8/8/8/8/8/8/2RQK1r1 w - - 0 1", 64, 14 }, // queen and rook v rook: more than a minor ahead
    { "4k3/p7/8/8/8/8/8/3RK1b1 w - - 0 1", 4, 64 },  // the pawn side keeps its normal factor
  };
  for (const Case& c : cases) {
    Material::Entry* e = probe(c.fen);
    EXPECT_EQ(e->factor[WHITE], c.white) << c.fen;
    EXPECT_EQ(e->factor[BLACK], c.black) << c.fen;
  }
}

TEST_F(MaterialTest, Imbalance) {
  // White knight and two pawns against bishop and two pawns, by hand:
  // White (809, 636), Black (562, 533); (247, 103) / 16 = (15, 6)
  EXPECT_EQ(probe("4kb2/pp6/8/8/8/8/PP6/4K1N1 w - - 0 1")->imbalance(), make_score(15, 6));
  // The colours exchanged: each half truncates toward zero
  EXPECT_EQ(probe("4k1n1/pp6/8/8/8/8/PP6/4KB2 w - - 0 1")->imbalance(), make_score(-15, -6));
  EXPECT_EQ(probe("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1")->imbalance(), SCORE_ZERO);
}

TEST_F(MaterialTest, SlotIsRecomputedForAnotherKey) {
  Material::Entry* krk = probe("8/8/8/3k4/8/8/8/R3K3 w - - 0 1");
  Key key = pos.material_key();
  EXPECT_EQ(krk->key, key);
  EXPECT_EQ(probe("8/8/8/3k4/8/8/8/R3K3 b - - 0 1"), krk); // same material, same slot
  // Another material with the same low bits overwrites the slot
  krk->key ^= Key(1) << 40;
  Material::Entry* again = probe("8/8/8/3k4/8/8/8/R3K3 w - - 0 1");
  EXPECT_EQ(again, krk);
  EXPECT_EQ(again->key, key);
  EXPECT_TRUE(again->specialized_eval_exists());
}

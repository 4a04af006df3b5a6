// Builds the engine's start-up tables once for all unit tests.
#include <gtest/gtest.h>

#include "bitbase.h"
#include "bitboard.h"
#include "endgame.h"
#include "position.h"
#include "psqt.h"
#include "thread.h"
#include "ucioption.h"

int main(int argc, char** argv) {
  using namespace Zelkor;
  UCI::init(Options);
  PSQT::init();
  Bitboards::init();
  Position::init();
  Bitbases::init();
  Endgames::init();
  Threads.set(1);

  ::testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  Threads.set(0);
  return result;
}

// Builds the engine's start-up tables once for all unit tests.
#include <gtest/gtest.h>

#include "startup.h"
#include "thread.h"

int main(int argc, char** argv) {
  using namespace Zelkor;
  Startup::init(argv[0]);
  Threads.set(1);

  ::testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  Threads.set(0);
  return result;
}

#include <iostream>

#include "bitboard.h"
#include "misc.h"
#include "position.h"
#include "psqt.h"
#include "thread.h"
#include "uci.h"

using namespace Zelkor;

int main(int argc, char* argv[]) {
  std::cout << engine_info() << std::endl;

  CommandLine::init(argv[0]);
  PSQT::init();
  Bitboards::init();
  Position::init();
  Threads.set(1);

  UCI::loop(argc, argv);

  Threads.set(0);
  return 0;
}

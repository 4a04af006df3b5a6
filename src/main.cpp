#include <iostream>

#include "misc.h"
#include "network/evaluate_nnue.h"
#include "polybook.h"
#include "search.h"
#include "startup.h"
#include "thread.h"
#include "uci.h"
#include "ucioption.h"

using namespace Zelkor;

int main(int argc, char* argv[]) {
  std::cout << engine_info() << std::endl;

  Startup::init(argv[0]);
  polybook1.init(Options["Book_File_1"]);
  polybook2.init(Options["Book_File_2"]);
  polybook3.init(Options["Book_File_3"]);
  polybook4.init(Options["Book_File_4"]);
  Threads.set(size_t(Options["Threads"]));
  Search::clear(); // After threads are up
  Eval::NNUE::init(true);

  UCI::loop(argc, argv);

  // Nothing can send "stop" or "ponderhit" once the loop has ended, so a
  // search that waits for one (a one-shot "go infinite") is stopped here.
  if (Search::Limits.infinite || Threads.main()->ponder)
    Threads.stop = true;
  Threads.set(0);
  return 0;
}

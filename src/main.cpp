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

namespace {

const char* Usage =
  "Usage: quivra [--help | --version | COMMAND [ARGUMENTS]]\n"
  "\n"
  "Without arguments Quivra reads UCI commands from standard input until\n"
  "quit or the end of input; a chess GUI starts it this way.\n"
  "\n"
  "With a command as arguments it runs that one command and exits, for example\n"
  "  quivra bench                        benchmark, classical evaluation\n"
  "  quivra bench 16 1 13 true           benchmark with the network\n"
  "  quivra eval                         evaluation of the start position\n"
  "  quivra go perft 5                   count move paths from the start\n"
  "  quivra uci                          list the options\n"
  "  quivra compiler                     how this binary was built\n"
  "  quivra export_net FILE              write the built-in network\n"
  "Any command of the interactive loop may be given this way; its words are\n"
  "joined by single spaces.\n"
  "\n"
  "Options:\n"
  "  -h, --help     print this text and exit\n"
  "  --version      print the banner and the compiler report and exit\n";

// Words starting with "-" are never commands: they are answered here, before
// any table is built, and an unknown one stops the program with status 2.
// Returns the exit status, or -1 to go on with the normal start-up.
int command_line_option(int argc, char* argv[]) {
  if (argc < 2 || argv[1][0] != '-')
    return -1;

  const std::string word = argv[1];
  if (argc == 2 && (word == "--help" || word == "-h")) {
    std::cout << Usage;
    return 0;
  }
  if (argc == 2 && word == "--version") {
    std::cout << engine_info() << '\n' << compiler_info() << std::endl;
    return 0;
  }
  if (word == "--help" || word == "-h" || word == "--version")
    std::cerr << "quivra: " << word << " takes no further arguments\n";
  else
    std::cerr << "quivra: unknown option " << word << "\n";
  std::cerr << "Try 'quivra --help' for the usage." << std::endl;
  return 2;
}

} // namespace

int main(int argc, char* argv[]) {
  if (int status = command_line_option(argc, argv); status >= 0)
    return status;

  std::cout << engine_info() << std::endl;

  Startup::init(argv[0]);
  polybook1.init(Options["Book_File_1"]);
  polybook2.init(Options["Book_File_2"]);
  polybook3.init(Options["Book_File_3"]);
  polybook4.init(Options["Book_File_4"]);
  Threads.set(size_t(Options["Threads"]));
  Search::clear(); // After threads are up
  Eval::NNUE::init(true);

#if defined(__EMSCRIPTEN__)
  // In a page, the worker sends each line to quivra_command (web/) and the
  // engine, threads and all, stays up until the page goes away.
  if (argc == 1)
    return 0;
#endif

  UCI::loop(argc, argv);

  // Nothing can send "stop" or "ponderhit" once the loop has ended, so a
  // search that waits for one (a one-shot "go infinite") is stopped here.
  if (Search::Limits.infinite || Threads.main()->ponder)
    Threads.stop = true;
  Threads.set(0);
  return 0;
}

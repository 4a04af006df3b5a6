// Counts the moves of one side that leave a piece to a one-move capture,
// over games read from standard input, one game a line:
//
//   FEN|MOVE MOVE ...|SIDE        SIDE: w, b or wb (the moves judged)
//
//   level_blunders [--list] < games.txt
//
// tools/calibrate_levels.sh writes such lines from a match's JSON results.
// Prints the number of moves judged, the number that hang a piece and their
// share (with --list, each such move and its position first); a malformed line is reported on the standard error stream and
// skipped.

#include <iomanip>
#include <iostream>
#include <string>

#include "bitboard.h"
#include "hanging_pieces.h"
#include "position.h"
#include "psqt.h"
#include "uci.h"
#include "ucioption.h"

using namespace Zelkor;

int main(int argc, char* argv[]) {
  const bool list = argc == 2 && std::string(argv[1]) == "--list";
  if (argc > 1 && !list) {
    std::cout << "usage: level_blunders [--list] < games.txt (lines FEN|MOVES|w, b or wb)\n";
    return std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h" ? 0 : 2;
  }
  UCI::init(Options);
  PSQT::init();
  Bitboards::init();
  Position::init();

  long judged = 0, hanging = 0, lineNo = 0, bad = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    ++lineNo;
    const size_t a = line.find('|'), b = line.rfind('|');
    if (line.empty() || a == std::string::npos || a == b) {
      std::cerr << "level_blunders: line " << lineNo << ": expected FEN|MOVES|SIDE\n";
      ++bad;
      continue;
    }
    const std::string fen = line.substr(0, a), side = line.substr(b + 1);
    const std::string moves = line.substr(a + 1, b - a - 1);

    Hanging::GameCount count;
    std::string error;
    if (!Hanging::judge_game(fen, moves, side, count, error)) {
      std::cerr << "level_blunders: line " << lineNo << ": " << error << "\n";
      ++bad;
    }
    judged += count.judged;
    hanging += count.hanging;
    if (list)
      for (const std::string& s : count.listed)
        std::cout << s << "\n";
  }

  std::cout << "moves judged " << judged << ", leaving a piece to a one-move capture " << hanging
            << " (" << std::fixed << std::setprecision(2) << (judged ? 100.0 * hanging / judged : 0.0)
            << " %)" << (bad ? ", lines skipped " + std::to_string(bad) : "") << "\n";
  return 0;
}

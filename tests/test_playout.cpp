// Long random games: every incremental datum must match a fresh set-up, and
// random or mangled FEN strings must never crash the parser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "misc.h"
#include "movegen.h"
#include "position.h"
#include "uci.h"

using namespace Zelkor;

namespace {

// Plays long random legal games and feeds damaged FEN strings to Position, checking its results
// against independent recomputation. In the game test, each move goes through do_move, then a
// comparison with a second Position built from the FEN, then a repetition check against a plain
// record of past positions; afterwards all moves are undone in reverse with the same comparison.
// The fuzz test sends strings to both the validator and the parser, and plays on from those the
// validator accepts. Fixed seeds make every run draw the same numbers, and the table of start
// positions serves both tests.
bool sanitized() { return std::getenv("QUIVRA_SANITIZED") != nullptr; }

// The second string is a flag: "1" means the FEN is to be read as Chess960. The fuzz test takes
// only the first string and draws its own flag.
const char* StartPositions[][2] = {
  { "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "0" },
  { "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", "0" },
  { "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", "0" },
  { "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", "0" },
  { "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", "0" },
  { "4k3/8/8/8/8/8/PPPPPPPP/4K3 w - - 0 1", "0" },
  { "4k3/pppppppp/8/8/8/8/8/4K3 b - - 0 1", "0" },
  { "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", "1" },
  { "2nnrbkr/p1qppppp/8/1ppb4/6PP/3PP3/PPP2P2/BQNNRBKR w HEhe - 1 9", "1" },
  { "b1q1rrkb/pppppppp/3nn3/8/P7/1PPP4/4PPPP/BQNNRKRB w GE - 1 9", "1" },
  { "rkrbbnnq/pppppppp/8/8/8/8/PPPPPPPP/RKRBBNNQ w CAca - 0 1", "1" },
  { "nrkbbrqn/pppppppp/8/8/8/8/PPPPPPPP/NRKBBRQN w FBfb - 0 1", "1" },
};

// Compares the position's incremental state with one set up afresh from its FEN.
void expect_matches_fresh(const Position& pos, const std::string& context) {
  StateInfo si;
  Position fresh;
  // The fresh position knows only what a FEN carries, so history such as the repetition distance
  // cannot be compared here and is checked by the callers.
  fresh.set(pos.fen(), pos.is_chess960(), &si, nullptr);
  const StateInfo* a = pos.state_info();
  const StateInfo* b = fresh.state_info();

  // A failed ASSERT returns from this helper only, not from the test that called it, so a caller
  // that must stop has to ask HasFatalFailure itself.
  ASSERT_EQ(pos.key(), fresh.key()) << context;
  ASSERT_EQ(a->pawnKey, b->pawnKey) << context;
  ASSERT_EQ(a->materialKey, b->materialKey) << context;
  ASSERT_EQ(pos.psq_score(), fresh.psq_score()) << context;
  ASSERT_EQ(a->nonPawnMaterial[WHITE], b->nonPawnMaterial[WHITE]) << context;
  ASSERT_EQ(a->nonPawnMaterial[BLACK], b->nonPawnMaterial[BLACK]) << context;
  ASSERT_EQ(a->checkers, b->checkers) << context;
  ASSERT_EQ(a->epSquare, b->epSquare) << context;
  ASSERT_EQ(a->castlingRights, b->castlingRights) << context;
  for (Color c : { WHITE, BLACK }) {
    ASSERT_EQ(a->kingBlockers[c], b->kingBlockers[c]) << context;
    ASSERT_EQ(a->pinners[c], b->pinners[c]) << context;
  }
  for (PieceType pt = PAWN; pt <= KING; ++pt)
    ASSERT_EQ(a->checkSquares[pt], b->checkSquares[pt]) << context;
  for (PieceType pt = ALL_PIECES; pt <= KING; ++pt)
    ASSERT_EQ(pos.pieces(pt), fresh.pieces(pt)) << context;
  // This checks the position against itself: the piece counts are kept apart from the bitboards,
  // and the two must agree.
  for (Piece pc : Pieces)
    ASSERT_EQ(pos.count(color_of(pc), type_of(pc)), popcount(pos.pieces(color_of(pc), type_of(pc)))) << context;
  ASSERT_EQ(pos.count(WHITE, ALL_PIECES), popcount(pos.pieces(WHITE))) << context;
}

// A position as the rules of repetition see it: the FEN without its two
// move counters.
std::string identity(const Position& pos) {
  std::string fen = pos.fen();
  // Each pass cuts from the last space onwards, so "w KQkq - 0 1" becomes "w KQkq - 0" and then "w
  // KQkq -". Side to move, castling rights and en-passant square stay, as they are part of what
  // makes positions equal.
  for (int i = 0; i < 2; ++i)
    fen.erase(fen.find_last_of(' '));
  return fen;
}

// The positions of one game and the repetition distance of each, found by
// comparing the positions themselves: the distance back to the latest equal
// position, negative when that one had itself occurred before.
struct RepetitionRecord {
  // The two vectors run in parallel: distances[i] belongs to positions[i].
  std::vector<std::string> positions;
  std::vector<int> distances;

  int add(const Position& pos) {
    positions.push_back(identity(pos));
    int n = int(positions.size()) - 1, d = 0;
    // The search runs from the newest position back and stops at the first match. If one position
    // stands at indices 0, 4 and 8, index 4 gets 4, and index 8 gets -4 because distances[4] is
    // already non-zero.
    for (int j = n - 1; j >= 0 && !d; --j)
      if (positions[j] == positions[n])
        d = distances[j] ? -(n - j) : n - j;
    distances.push_back(d);
    return d;
  }
};

} // namespace

TEST(Playout, IncrementalStateMatchesFreshSetup) {
  const int games = sanitized() ? 150 : 1500;
  PRNG rng(20261222);
  int repeated = 0, repeatedAgain = 0;

  for (int g = 0; g < games; ++g) {
    // The games cycle through the table, so 1500 games give each of the 12 starts 125 games.
    const auto& start = StartPositions[g % (sizeof(StartPositions) / sizeof(StartPositions[0]))];
    bool chess960 = start[1][0] == '1';
    // The position keeps pointing at these states, and a deque leaves its elements in place when
    // it grows at the end. A vector could move them and leave the pointers dangling.
    std::deque<StateInfo> states(1);
    Position pos;
    pos.set(start[0], chess960, &states.back(), nullptr);
    std::vector<Move> played;
    RepetitionRecord record;
    // The start is recorded before any move, so that a return to it counts as a repetition.
    record.add(pos);
    std::string startFen = pos.fen();

    for (int ply = 0; ply < 200; ++ply) {
      MoveList<LEGAL> moves(pos);
      if (!moves.size())
        break;
      // Favour quiet moves now and then so that repetitions happen.
      Move m = moves.begin()[rng.rand<unsigned>() % moves.size()];
      if (ply > 6 && rng.rand<unsigned>() % 4 == 0 && played.size() >= 4) {
        // The move before last was made by the side now to move, so reversing it takes that piece
        // back. Passing it through text and to_move yields MOVE_NONE when the position does not
        // allow it, and then the random move stands.
        std::string back = UCI::move(reverse_move(played[played.size() - 2]), chess960);
        Move r = UCI::to_move(pos, back);
        if (r != MOVE_NONE && type_of(r) == NORMAL)
          m = r;
      }
      // This must be asked before do_move, while the move is still to be played. The answer is
      // handed to do_move and later compared with the checkers actually found.
      bool check = pos.gives_check(m);
      states.emplace_back();
      pos.do_move(m, states.back(), check);
      played.push_back(m);

      expect_matches_fresh(pos, startFen + " after " + std::to_string(ply + 1) + " plies");
      ASSERT_EQ(bool(pos.checkers()), check);
      int repetition = record.add(pos);
      ASSERT_EQ(pos.state_info()->repetition, repetition) << pos.fen();
      // A positive distance marks a first repetition, a negative one a later repetition.
      repeated += repetition > 0;
      repeatedAgain += repetition < 0;
      if (HasFatalFailure())
        return;
    }

    // Taking every move back restores the start exactly.
    while (!played.empty()) {
      pos.undo_move(played.back());
      played.pop_back();
      expect_matches_fresh(pos, startFen + " undo");
    }
    // The FEN also covers the move counters, which expect_matches_fresh does not compare.
    ASSERT_EQ(pos.fen(), startFen);
  }
  // The games really repeat positions, some of them more than once
  EXPECT_GT(repeated, 0);
  EXPECT_GT(repeatedAgain, 0);
}

TEST(Playout, NullMoveKeepsStateExact) {
  std::deque<StateInfo> states(1);
  Position pos;
  // White's e5 pawn can really capture on f6, so the null move has an en-passant square to clear
  // and undoing it has one to restore.
  pos.set("rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", false, &states.back(), nullptr);
  Key key = pos.key();
  StateInfo st;
  pos.do_null_move(st);
  EXPECT_EQ(pos.side_to_move(), BLACK);
  EXPECT_EQ(pos.ep_square(), SQ_NONE);
  expect_matches_fresh(pos, "after null move");
  // The shared comparison leaves this counter out, so it is checked separately.
  EXPECT_EQ(pos.state_info()->pliesSinceNull, 0);
  pos.undo_null_move();
  EXPECT_EQ(pos.key(), key);
  EXPECT_EQ(pos.ep_square(), SQ_F6);
}

TEST(FenFuzz, RandomAndMutatedStringsNeverCrash) {
  const int rounds = sanitized() ? 4000 : 20000;
  PRNG rng(777);
  const std::string alphabet = "pnbrqkPNBRQK12345678/ wb-KQkqABCDEFGHabcdefgh0369 x\t";
  std::vector<std::string> seeds;
  for (const auto& s : StartPositions)
    seeds.push_back(s[0]);

  int accepted = 0;
  for (int i = 0; i < rounds; ++i) {
    std::string fen;
    unsigned kind = rng.rand<unsigned>() % 3;
    if (kind == 0) {
      // Random characters.
      int len = int(rng.rand<unsigned>() % 90);
      for (int j = 0; j < len; ++j)
        fen += alphabet[rng.rand<unsigned>() % alphabet.size()];
    }
    else {
      // A real FEN with a few characters replaced, inserted or deleted.
      fen = seeds[rng.rand<unsigned>() % seeds.size()];
      // Kind 1 makes 1 to 3 edits, which often leaves a valid FEN; kind 2 makes 1 to 12.
      int edits = 1 + int(rng.rand<unsigned>() % (kind == 1 ? 3 : 12));
      // The loop stops on an empty string, since the modulo by fen.size() would then divide by
      // zero.
      for (int e = 0; e < edits && !fen.empty(); ++e) {
        size_t at = rng.rand<unsigned>() % fen.size();
        char c = alphabet[rng.rand<unsigned>() % alphabet.size()];
        switch (rng.rand<unsigned>() % 3) {
        case 0: fen[at] = c; break;
        case 1: fen.insert(fen.begin() + long(at), c); break;
        default: fen.erase(at, 1);
        }
      }
    }

    bool chess960 = rng.rand<unsigned>() % 2;
    std::string reason = validate_fen(fen, chess960);

    // The raw parser must stay inside the board whatever it is fed.
    {
      StateInfo si;
      Position raw;
      // This runs before the verdict is looked at, so refused strings reach the parser too.
      raw.set(fen, chess960, &si, nullptr);
      (void)raw.fen();
    }

    if (!reason.empty())
      continue;
    ++accepted;

    // An accepted FEN is safe to play on: generate, make and unmake everything two plies deep.
    std::deque<StateInfo> states(1);
    Position pos;
    pos.set(fen, chess960, &states.back(), nullptr);
    // The comparison uses the position's own FEN, not the input, because accepted text may differ
    // in form, for instance by leaving out the counters.
    std::string before = pos.fen();
    // The list is built once, before the loop body changes the board. Each move must therefore be
    // undone before the next is tried, the inner one before the outer.
    for (const auto& m : MoveList<LEGAL>(pos)) {
      StateInfo st;
      pos.do_move(m, st);
      for (const auto& m2 : MoveList<LEGAL>(pos)) {
        StateInfo st2;
        pos.do_move(m2, st2);
        pos.undo_move(m2);
      }
      pos.undo_move(m);
    }
    ASSERT_EQ(pos.fen(), before) << fen;
    ExtMove list[MAX_MOVES];
    if (!pos.checkers()) {
      // generate returns the end of what it wrote, so the difference is the number of moves, which
      // must fit the array.
      ASSERT_LE(generate<NON_EVASIONS>(pos, list) - list, MAX_MOVES);
      generate<QUIET_CHECKS>(pos, list);
      generate<CAPTURES>(pos, list);
    }
  }
  // Mutations of real FENs are often still valid; the fuzzer must reach play.
  EXPECT_GT(accepted, rounds / 50);
}

TEST(FenValidation, RefusesBoardsThatCannotBePlayed) {
  struct Case { const char* fen; const char* reason; };
  // An empty reason means the FEN must be accepted; otherwise the text must match exactly, so
  // rewording a message in the validator breaks this table. In the promotion rows, four queens
  // beside eight pawns are three extra queens with no pawn missing, while twelve queens are eleven
  // extra against eight missing pawns.
  const Case cases[] = {
    { "", "empty FEN" },
    { "8/8/8/8/8/8/8/8 w - - 0 1", "white must have exactly one king" },
    { "4k3/8/8/8/8/8/8/3KK3 w - - 0 1", "white must have exactly one king" },
    { "4Q3/8/8/8/8/8/8/4K3 w - - 0 1", "black must have exactly one king" },
    { "4k3/8/8/8/8/8/8/4K3/8 w - - 0 1", "more than 8 ranks" },
    { "4k3/8/8/8/8/8/8 w - - 0 1", "the piece placement does not cover 8 ranks of 8 squares" },
    { "4k4/8/8/8/8/8/8/4K3 w - - 0 1", "rank 8 has more than 8 squares" },
    { "4k3/8/8/8/8/8/7/4K3 w - - 0 1", "rank 2 does not have 8 squares" },
    { "4k3/8/8/8/8/8/8/4K2X w - - 0 1", "unexpected character 'X' in the piece placement" },
    { "P3k3/8/8/8/8/8/8/4K3 w - - 0 1", "pawns on the first or last rank" },
    { "4k3/8/8/8/8/8/8/p3K3 w - - 0 1", "pawns on the first or last rank" },
    { "4k3/8/8/8/8/PPPPPPPP/P7/4K3 w - - 0 1", "white has more than 8 pawns" },
    { "QQQQk3/QQQQQQQQ/8/8/8/8/8/4K3 w - - 0 1", "white has more promoted pieces than missing pawns" },
    { "4k3/8/8/8/8/8/PPPPPPPP/QQQQK3 w - - 0 1", "white has more promoted pieces than missing pawns" },
    { "4k3/8/8/8/8/8/4R3/4K3 b - - 0 1", "" },
    { "4k3/8/8/8/8/8/4r3/4K3 b - - 0 1", "the side not to move is in check" },
    { "8/8/8/8/8/8/3k4/4K3 w - - 0 1", "the side not to move is in check" },
    { "4k3/8/8/8/8/8/8/4K3 x - - 0 1", "the side to move must be w or b" },
    { "4k3/8/8/8/8/8/8/4K3", "the side to move must be w or b" },
    { "4k3/8/8/8/8/8/8/4K3 w - - -3 1", "move counters must be non-negative numbers" },
    { "4k3/8/8/8/8/8/8/4K3 w - - 0 99999999999", "move counters must be non-negative numbers" },
    { "4k3/8/8/8/8/8/8/4K3 w - - 0 1", "" },
    { "4k3/8/8/8/8/8/8/4K3 w", "" },
    { "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "" },
  };
  for (const Case& c : cases) {
    std::string reason = validate_fen(c.fen, false);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
    EXPECT_EQ(reason, c.reason) << c.fen;
  }
}

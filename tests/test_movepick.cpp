#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "movegen.h"
#include "movepick.h"
#include "position.h"
#include "uci.h"

using namespace Zelkor;

namespace {

// ---- History counters ------------------------------------------------------

// Each update adds the bonus less the entry's share of it: a bonus b on an
// entry e gives e + b - e * |b| / D, truncated toward zero. The numbers are
// worked out by hand.
template<int D>
int updated(int entry, int bonus) {
  HistoryCounter<D> e;
  e = entry;
  e.update(bonus);
  return e;
}

TEST(HistoryGravity, UpdatesDampTowardTheDivisor) {
  EXPECT_EQ(updated<13365>(0, 4167), 4167);
  EXPECT_EQ(updated<13365>(4167, 4167), 7035);      // 8334 - 1299.2
  EXPECT_EQ(updated<13365>(7035, 4167), 9009);      // 11202 - 2193.4
  EXPECT_EQ(updated<10692>(8000, -2000), 4504);     // 6000 - 1496.4
  EXPECT_EQ(updated<10692>(-8000, 2000), -4504);
  EXPECT_EQ(updated<10692>(-1, 1000), 999);         // -0.09 truncates to 0
  EXPECT_EQ(updated<29952>(29952, 4167), 29952);    // at the bound it stays there
  EXPECT_EQ(updated<29952>(-29952, -73), -29952);
  EXPECT_EQ(updated<29952>(0, -73), -73);
}

// Repeated largest bonuses approach the divisor but never pass it, in either
// direction, for every divisor the tables use.
template<int D>
void check_bounded() {
  for (int sign : { 1, -1 }) {
    HistoryCounter<D> e;
    e = 0;
    int previous = 0;
    for (int i = 0; i < 2000; ++i) {
      e.update(sign * 4167);
      ASSERT_LE(std::abs(int(e)), D);
      ASSERT_GE(sign * int(e), sign * previous); // monotone towards the bound
      previous = e;
    }
    EXPECT_GT(std::abs(int(e)), D - 4167 / 2);
  }
}

TEST(HistoryGravity, CountersStayWithinTheirDivisor) {
  check_bounded<13365>();
  check_bounded<10692>();
  check_bounded<29952>();
}

// ---- Partial insertion sort ------------------------------------------------

std::vector<ExtMove> ext(const std::vector<int>& values) {
  std::vector<ExtMove> v;
  for (size_t i = 0; i < values.size(); ++i)
    v.push_back({ Move(i + 1), values[i] });
  return v;
}

TEST(PartialInsertionSort, SortsOnlyMovesAtOrAboveTheLimit) {
  auto v = ext({ -50, 30, -10, 30, 100, -200, 0 });
  partial_insertion_sort(v.data(), v.data() + v.size(), -20);

  // Values >= -20 come first, descending; equal values keep generation order.
  std::vector<int> front;
  for (size_t i = 0; i < 5; ++i)
    front.push_back(v[i].value);
  EXPECT_EQ(front, (std::vector<int>{ 100, 30, 30, 0, -10 }));
  EXPECT_EQ(v[1].move, Move(2));
  EXPECT_EQ(v[2].move, Move(4));

  // The rest stays behind, unsorted.
  std::vector<int> back = { v[5].value, v[6].value };
  std::sort(back.begin(), back.end());
  EXPECT_EQ(back, (std::vector<int>{ -200, -50 }));
}

// ---- MovePicker --------------------------------------------------------------

// A position with its own state and zeroed history tables, as a search node sees them.
struct PickerFixture : public ::testing::Test {
  Position pos;
  StateInfo st;
  std::unique_ptr<FromToHistory> fromTo = std::make_unique<FromToHistory>();
  std::unique_ptr<EarlyPlyHistory> earlyPly = std::make_unique<EarlyPlyHistory>();
  std::unique_ptr<CaptureHistoryTable> captures = std::make_unique<CaptureHistoryTable>();
  std::unique_ptr<PieceSquareHistory> cont = std::make_unique<PieceSquareHistory>();
  const PieceSquareHistory* contTables[6];

  void SetUp() override {
    fill_history(*fromTo, 0);
    fill_history(*earlyPly, 0);
    fill_history(*captures, 0);
    fill_history(*cont, 0);
    std::fill(std::begin(contTables), std::end(contTables), cont.get());
  }

  void set(const std::string& fen) { pos.set(fen, false, &st, nullptr); }

  Move m(std::string s) { return UCI::to_move(pos, s); }

  template<GenType T>
  std::vector<Move> generated() {
    std::vector<Move> v;
    ExtMove list[MAX_MOVES];
    for (ExtMove* e = list, *end = generate<T>(pos, list); e < end; ++e)
      v.push_back(*e);
    return v;
  }

  static std::vector<Move> drain(MovePicker& mp, bool skipQuiets = false) {
    std::vector<Move> v;
    for (Move mv; (mv = mp.next_move(skipQuiets)) != MOVE_NONE; )
      v.push_back(mv);
    return v;
  }

  static std::vector<Move> sorted(std::vector<Move> v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  std::vector<Move> main_sequence(Move ttm, Depth d, Move killer1, Move killer2, Move counter,
                                  bool skipQuiets = false) {
    Move killers[2] = { killer1, killer2 };
    MovePicker mp(pos, ttm, d, fromTo.get(), earlyPly.get(), captures.get(), contTables,
                  counter, killers, 2);
    return drain(mp, skipQuiets);
  }
};

// The queen's capture of d6 loses the queen to c7xd6.
const char* LosingCaptureFen = "4k3/2p5/3p4/8/8/8/8/3QK3 w - - 0 1";

TEST_F(PickerFixture, MainSearchReturnsEveryMoveOnceWithTheTtMoveFirst) {
  set("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10");
  Move ttm = m("e2a6"), k1 = m("a2a3"), k2 = m("g2g3"), counter = m("e1g1");

  auto seq = main_sequence(ttm, 6, k1, k2, counter);

  ASSERT_FALSE(seq.empty());
  EXPECT_EQ(seq[0], ttm);
  EXPECT_EQ(sorted(seq), sorted(generated<NON_EVASIONS>()));
}

TEST_F(PickerFixture, RefutersComeAfterGoodCapturesAndBeforeOtherQuiets) {
  set("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10");
  Move k1 = m("a2a3"), k2 = m("g2g3"), counter = m("e1g1");

  auto seq = main_sequence(MOVE_NONE, 6, k1, k2, counter);
  auto at = [&](Move mv) { return std::find(seq.begin(), seq.end(), mv) - seq.begin(); };

  // The next three moves after the winning captures are the refuters, in order.
  size_t i = at(k1);
  for (size_t j = 0; j < i; ++j)
    EXPECT_TRUE(pos.capture(seq[j])) << UCI::move(seq[j], false);
  EXPECT_EQ(at(k2), i + 1);
  EXPECT_EQ(at(counter), i + 2);
  EXPECT_EQ(sorted(seq), sorted(generated<NON_EVASIONS>()));
}

TEST_F(PickerFixture, CounterMoveEqualToAKillerIsReturnedOnce) {
  set("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10");
  Move k1 = m("a2a3"), k2 = m("g2g3");

  for (Move counter : { k1, k2 }) {
    auto seq = main_sequence(MOVE_NONE, 6, k1, k2, counter);
    EXPECT_EQ(std::count(seq.begin(), seq.end(), counter), 1);
    EXPECT_EQ(sorted(seq), sorted(generated<NON_EVASIONS>()));
  }
}

TEST_F(PickerFixture, RefutersThatAreCapturesOrNotPseudoLegalAreSkipped) {
  set("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10");
  Move capture = m("e5f7");
  Move impossible = make_move(SQ_A4, SQ_A5); // no piece on a4

  auto seq = main_sequence(MOVE_NONE, 6, capture, impossible, MOVE_NONE);
  EXPECT_EQ(std::count(seq.begin(), seq.end(), capture), 1);
  EXPECT_EQ(std::count(seq.begin(), seq.end(), impossible), 0);
  EXPECT_EQ(sorted(seq), sorted(generated<NON_EVASIONS>()));
}

TEST_F(PickerFixture, TtMoveThatIsNotPseudoLegalIsNeverReturned) {
  set(LosingCaptureFen);
  Move bogus = make_move(SQ_A2, SQ_A4); // no pawn on a2

  Move killers[2] = { MOVE_NONE, MOVE_NONE };
  MovePicker mp(pos, bogus, 4, fromTo.get(), earlyPly.get(), captures.get(), contTables,
                MOVE_NONE, killers, 0);
  EXPECT_EQ(mp.current_stage(), MAIN_CAPTURES_GEN);

  auto seq = drain(mp);
  EXPECT_EQ(std::count(seq.begin(), seq.end(), bogus), 0);
  EXPECT_EQ(sorted(seq), sorted(generated<NON_EVASIONS>()));
}

TEST_F(PickerFixture, LosingCaptureComesAfterAllQuietMoves) {
  set(LosingCaptureFen);
  Move losing = m("d1d6");

  auto seq = main_sequence(MOVE_NONE, 4, MOVE_NONE, MOVE_NONE, MOVE_NONE);
  ASSERT_FALSE(seq.empty());
  EXPECT_EQ(seq.back(), losing);
  EXPECT_EQ(sorted(seq), sorted(generated<NON_EVASIONS>()));
}

TEST_F(PickerFixture, SkippingQuietsGoesFromRefutersToLosingCaptures) {
  set(LosingCaptureFen);
  Move killer = m("e1f2");

  auto seq = main_sequence(MOVE_NONE, 4, killer, MOVE_NONE, MOVE_NONE, true);
  EXPECT_EQ(seq, (std::vector<Move>{ killer, m("d1d6") }));
}

TEST_F(PickerFixture, InCheckTtMoveThenEvasionsBestFirstWithoutRefuters) {
  // The rook gives check from e2; both the knight and the king can take it.
  set("4k3/8/8/8/8/8/4r3/4K1N1 w - - 0 1");
  Move ttm = m("e1f1"), killer = m("g1h3"), counter = m("g1f3");

  auto seq = main_sequence(ttm, 5, killer, MOVE_NONE, counter);

  ASSERT_GE(seq.size(), 3u);
  EXPECT_EQ(seq[0], ttm);
  EXPECT_EQ(seq[1], m("g1e2")); // rook taken by the cheaper piece first
  EXPECT_EQ(seq[2], m("e1e2"));
  EXPECT_EQ(std::count(seq.begin(), seq.end(), killer), 0);
  EXPECT_EQ(std::count(seq.begin(), seq.end(), counter), 0);

  auto evasions = generated<EVASIONS>();
  EXPECT_EQ(sorted(seq), sorted(evasions));
}

// White can take on d5 (the recapture square) and on c2, and check with Ra8.
struct QuiescencePicker : public PickerFixture {
  void SetUp() override {
    PickerFixture::SetUp();
    set("4k3/8/8/3p4/4P3/8/R1p5/4K3 w - - 0 1");
  }

  std::vector<Move> sequence(Move ttm, Depth d) {
    MovePicker mp(pos, ttm, d, fromTo.get(), captures.get(), contTables, SQ_D5);
    return drain(mp);
  }
};

TEST_F(QuiescencePicker, FirstPlyAddsQuietChecksAfterTheCaptures) {
  auto seq = sequence(MOVE_NONE, DEPTH_QS_CHECKS);
  auto checks = generated<QUIET_CHECKS>();
  ASSERT_EQ(checks, (std::vector<Move>{ m("a2a8") }));
  EXPECT_EQ(sorted({ seq[0], seq[1] }), sorted({ m("e4d5"), m("a2c2") }));
  EXPECT_EQ(std::vector<Move>(seq.begin() + 2, seq.end()), checks);
}

TEST_F(QuiescencePicker, DeeperPliesStopAfterTheCaptures) {
  for (Depth d : { -1, -4 })
    EXPECT_EQ(sorted(sequence(MOVE_NONE, d)), sorted({ m("e4d5"), m("a2c2") })) << d;
}

TEST_F(QuiescencePicker, FromDepthMinusFiveOnlyRecapturesAreSearched) {
  for (Depth d : { -5, -9 })
    EXPECT_EQ(sequence(MOVE_NONE, d), (std::vector<Move>{ m("e4d5") })) << d;

  // A TT move that is not a recapture is refused as well.
  EXPECT_EQ(sequence(m("a2c2"), -5), (std::vector<Move>{ m("e4d5") }));
  // One that is comes first, once.
  EXPECT_EQ(sequence(m("e4d5"), -5), (std::vector<Move>{ m("e4d5") }));
}

TEST_F(PickerFixture, ProbCutReturnsOnlyCapturesThatReachTheThreshold) {
  set("4k3/2p5/3p4/8/3p4/8/8/3QK3 w - - 0 1"); // Qxd4 wins a pawn, the only capture
  Move quietTt = m("e1f2");

  MovePicker mp(pos, quietTt, VALUE_ZERO, captures.get());
  EXPECT_EQ(mp.current_stage(), CUT_GEN); // a quiet TT move is not tried first
  EXPECT_EQ(drain(mp), (std::vector<Move>{ m("d1d4") }));

  MovePicker strict(pos, m("d1d4"), Value(PawnValueMg + 1), captures.get());
  EXPECT_EQ(strict.current_stage(), CUT_GEN); // the TT capture fails the threshold
  EXPECT_TRUE(drain(strict).empty());
}

TEST_F(PickerFixture, QuietMovesAreOrderedByHistory) {
  set(LosingCaptureFen);
  Move favourite = m("e1e2");
  (*fromTo)[WHITE][from_to(favourite)] = 5000;

  auto seq = main_sequence(MOVE_NONE, 4, MOVE_NONE, MOVE_NONE, MOVE_NONE);
  EXPECT_EQ(seq[0], favourite);
}

} // namespace

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "position.h"
#include "thread.h"
#include "tt.h"
#include "ucioption.h"

using namespace Zelkor;

namespace {

// The table of a 1 MB hash has 2^15 clusters, so the top 15 bits of a key
// pick its cluster and the low 16 bits are its tag.
constexpr unsigned ClusterShift = 64 - 15;

Key key_in(uint64_t cluster, uint16_t tag) { return (cluster << ClusterShift) | tag; }

// The raw bytes of an entry, laid out as keyTag, depthByte, ageBound, ...
struct RawEntry {
  uint16_t keyTag;
  uint8_t depthByte, ageBound;
};

RawEntry raw(const TTEntry* e) {
  RawEntry r;
  std::memcpy(&r, e, sizeof(r));
  return r;
}

class TTTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!Options.count("Threads"))
      UCI::init(Options);
    TT.resize(1);
  }

  void TearDown() override { Options["Threads"] = "1"; }

  // Stores a result for key and returns the entry written.
  static TTEntry* store(Key k, Depth d, Bound b = BOUND_LOWER, Move m = MOVE_NONE,
                        Value v = VALUE_ZERO, bool pv = false) {
    bool found;
    TTEntry* tte = TT.probe(k, found);
    tte->save(k, v, pv, b, d, m, VALUE_NONE);
    return tte;
  }

  static void advance_to_generation(uint8_t g) {
    while (TT.generation() != g)
      TT.new_search();
  }
};

TEST_F(TTTest, SizeAlignmentAndClusterIndex) {
  EXPECT_EQ(TT.cluster_count(), 32768u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(TT.first_entry(0)) % 4096, 0u);

  // Three megabytes give a cluster count that is not a power of two; the
  // index is the high half of key x clusterCount, not a remainder.
  TT.resize(3);
  ASSERT_EQ(TT.cluster_count(), 98304u);
  const char* base = reinterpret_cast<const char*>(TT.first_entry(0));
  auto cluster_of = [&](Key k) { return (reinterpret_cast<const char*>(TT.first_entry(k)) - base) / 32; };
  EXPECT_EQ(cluster_of(1ULL << 63), 49152);
  EXPECT_EQ(cluster_of(~0ULL), 98303);
  EXPECT_EQ(cluster_of(98305), 0); // a remainder would give 1
}

TEST_F(TTTest, ProbeOfAClearedTableRefreshesTheFirstEntry) {
  TT.new_search();
  TT.new_search();
  const Key k = key_in(77, 0x1234);

  bool found = true;
  TTEntry* tte = TT.probe(k, found);
  EXPECT_FALSE(found);
  EXPECT_EQ(tte, TT.first_entry(k));
  EXPECT_EQ(raw(tte).ageBound & 0xF8, TT.generation());
  EXPECT_EQ(raw(tte).depthByte, 0);
}

TEST_F(TTTest, ProbeFindsStoredResults) {
  const Key k = key_in(5, 0xBEEF);
  const Move m = make_move(SQ_E2, SQ_E4);
  store(k, 9, BOUND_EXACT, m, Value(-35), true);

  bool found = false;
  TTEntry* tte = TT.probe(k, found);
  ASSERT_TRUE(found);
  EXPECT_EQ(tte->move(), m);
  EXPECT_EQ(tte->value(), Value(-35));
  EXPECT_EQ(tte->eval(), VALUE_NONE);
  EXPECT_EQ(tte->depth(), 9);
  EXPECT_EQ(tte->bound(), BOUND_EXACT);
  EXPECT_TRUE(tte->is_pv());

  // Same cluster, other tag: not found, and the free second slot is offered.
  tte = TT.probe(key_in(5, 0xBEEE), found);
  EXPECT_FALSE(found);
  EXPECT_EQ(tte, TT.first_entry(k) + 1);
}

TEST_F(TTTest, DepthsAreStoredWithTheirOffset) {
  const struct { Depth d; uint8_t byte; } cases[] = {
    { DEPTH_NONE, 1 }, { DEPTH_QS_RECAPTURES, 2 }, { DEPTH_QS_NO_CHECKS, 6 },
    { DEPTH_QS_CHECKS, 7 }, { 1, 8 }, { 40, 47 }, { MAX_PLY, MAX_PLY + 7 },
  };

  uint16_t tag = 1;
  for (const auto& c : cases) {
    TTEntry* tte = store(key_in(9, tag++), c.d);
    EXPECT_EQ(raw(tte).depthByte, c.byte) << "depth " << c.d;
    EXPECT_EQ(tte->depth(), c.d);
  }
}

TEST_F(TTTest, SaveRules) {
  const Move m1 = make_move(SQ_G1, SQ_F3), m2 = make_move(SQ_B1, SQ_C3);
  const Key k = key_in(100, 0x4242), other = key_in(100, 0x4243);

  struct Store { Key k; Depth d; Bound b; Move m; Value v; };
  const struct {
    const char* what;
    Store second;
    Move move; Depth depth; Bound bound; Value value;
  } cases[] = {
    { "same position, no move: the move stays",
      { k, 12, BOUND_LOWER, MOVE_NONE, Value(7) },  m1, 12, BOUND_LOWER, Value(7) },
    { "other position, no move: the move goes",
      { other, 3, BOUND_UPPER, MOVE_NONE, Value(-9) }, MOVE_NONE, 3, BOUND_UPPER, Value(-9) },
    { "shallower by four, not exact: only the move changes",
      { k, 6, BOUND_UPPER, m2, Value(55) }, m2, 10, BOUND_LOWER, Value(20) },
    { "shallower by four, no move: nothing changes",
      { k, 6, BOUND_UPPER, MOVE_NONE, Value(55) }, m1, 10, BOUND_LOWER, Value(20) },
    { "shallower by three: overwritten",
      { k, 7, BOUND_UPPER, MOVE_NONE, Value(55) }, m1, 7, BOUND_UPPER, Value(55) },
    { "much shallower but exact: overwritten",
      { k, DEPTH_QS_CHECKS, BOUND_EXACT, m2, Value(-1) }, m2, 0, BOUND_EXACT, Value(-1) },
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TT.clear();
    TTEntry* tte = store(k, 10, BOUND_LOWER, m1, Value(20));
    tte->save(c.second.k, c.second.v, false, c.second.b, c.second.d, c.second.m, Value(3));

    EXPECT_EQ(tte->move(), c.move);
    EXPECT_EQ(tte->depth(), c.depth);
    EXPECT_EQ(tte->bound(), c.bound);
    EXPECT_EQ(tte->value(), c.value);
  }
}

// Three full slots: the probe of a fourth position offers the slot with the
// smallest depth less eight per generation of age, the first on ties.
TEST_F(TTTest, ReplacementPrefersShallowAndOld) {
  struct Slot { Depth d; int age; };  // age in generations before the probe
  const struct { const char* what; Slot slots[3]; int expected; } cases[] = {
    { "shallowest",                  { { 10, 0 }, {  5, 0 }, {  8, 0 } }, 1 },
    { "equal worth keeps the first", { {  5, 0 }, {  5, 0 }, {  5, 0 } }, 0 },
    { "tie after the first",         { {  8, 0 }, {  5, 0 }, {  5, 0 } }, 1 },
    { "old but deep",                { { 10, 2 }, {  5, 0 }, {  8, 0 } }, 0 },
    { "one generation is 8 plies",   { {  5, 0 }, { 12, 1 }, { 20, 0 } }, 1 },
    { "age against depth tie",       { {  5, 0 }, { 13, 1 }, { 20, 0 } }, 0 },
    { "third slot oldest",           { { 30, 0 }, { 30, 0 }, { 30, 5 } }, 2 },
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TT.clear();
    const int oldest = std::max({ c.slots[0].age, c.slots[1].age, c.slots[2].age });

    // Write each slot in its own generation, oldest first.
    for (int i = 0; i < 3; ++i)
      store(key_in(1, uint16_t(10 + i)), 0);
    for (int a = oldest; a >= 0; --a) {
      for (int i = 0; i < 3; ++i)
        if (c.slots[i].age == a)
          store(key_in(1, uint16_t(10 + i)), c.slots[i].d, BOUND_EXACT);
      if (a)
        TT.new_search();
    }

    bool found = true;
    TTEntry* tte = TT.probe(key_in(1, 99), found);
    EXPECT_FALSE(found);
    EXPECT_EQ(tte - TT.first_entry(key_in(1, 0)), c.expected);
  }
}

TEST_F(TTTest, GenerationWrapsAround) {
  const uint8_t start = TT.generation();
  for (int i = 0; i < 32; ++i)
    TT.new_search();
  EXPECT_EQ(TT.generation(), start);

  // Written at generation 0xF8 with the PV flag and an exact bound (all low
  // bits set) and probed at generation 0: one generation old, so depth 12
  // (byte 19, worth 11) loses against a current depth 5 (byte 12).
  advance_to_generation(0xF8);
  store(key_in(2, 1), 12, BOUND_EXACT, MOVE_NONE, VALUE_ZERO, true);
  TT.new_search();
  ASSERT_EQ(TT.generation(), 0);
  store(key_in(2, 2), 5);
  store(key_in(2, 3), 20);

  bool found;
  EXPECT_EQ(TT.probe(key_in(2, 4), found), TT.first_entry(key_in(2, 0)));

  // Two plies deeper, the old entry outweighs the shallow current one.
  TT.clear();
  advance_to_generation(0xF8);
  store(key_in(2, 1), 14, BOUND_EXACT, MOVE_NONE, VALUE_ZERO, true);
  TT.new_search();
  store(key_in(2, 2), 5);
  store(key_in(2, 3), 20);
  EXPECT_EQ(TT.probe(key_in(2, 4), found), TT.first_entry(key_in(2, 0)) + 1);
}

TEST_F(TTTest, HashfullCountsCurrentEntriesOfTheSample) {
  EXPECT_EQ(TT.hashfull(), 0);

  for (uint64_t c = 0; c < 1000; ++c)
    store(key_in(c, 1), 1);
  EXPECT_EQ(TT.hashfull(), 333);

  for (uint64_t c = 0; c < 1000; ++c)
    for (uint16_t tag : { 2, 3 })
      store(key_in(c, tag), 1);
  store(key_in(1000, 1), 1); // outside the sample
  EXPECT_EQ(TT.hashfull(), 1000);

  // A new search ages everything out of the count; probing an entry brings
  // it back into the current generation.
  TT.new_search();
  EXPECT_EQ(TT.hashfull(), 0);
  bool found;
  for (uint64_t c = 0; c < 1000; ++c) {
    TT.probe(key_in(c, 1), found);
    ASSERT_TRUE(found);
  }
  EXPECT_EQ(TT.hashfull(), 333);
}

// Every configured thread count clears every cluster, including the remainder
// left by the division among workers and a fractional count.
TEST_F(TTTest, ClearZeroesEveryClusterWithAnyThreadCount) {
  for (const char* threads : { "1", "3", "7", "2.5", "17" }) {
    SCOPED_TRACE(threads);
    Options["Threads"] = threads;
    TT.resize(1); // the thread pool may resize the table; start from a known size
    const uint8_t age = TT.generation();

    unsigned char* mem = reinterpret_cast<unsigned char*>(TT.first_entry(0));
    const size_t bytes = TT.cluster_count() * 32;
    std::memset(mem, 0xA5, bytes);

    TT.clear();
    EXPECT_EQ(TT.generation(), age);
    size_t dirty = 0;
    for (size_t i = 0; i < bytes; ++i)
      dirty += mem[i] != 0;
    EXPECT_EQ(dirty, 0u);
  }
}

TEST_F(TTTest, LargeTablesCanBeAllocated) {
  TT.resize(256);
  EXPECT_EQ(TT.cluster_count(), 256u * 32768);
  const Key k = ~0ULL;
  store(k, 4, BOUND_EXACT, make_move(SQ_A2, SQ_A4));
  bool found = false;
  EXPECT_EQ(TT.probe(k, found)->move(), make_move(SQ_A2, SQ_A4));
  EXPECT_TRUE(found);
  const char* last = reinterpret_cast<const char*>(TT.first_entry(k));
  EXPECT_EQ(last - reinterpret_cast<const char*>(TT.first_entry(0)), 32 * (256 * 32768 - 1));
}

TEST(TTResize, RefusedSizeKeepsTheTableItHad) {
  // Under AddressSanitizer this needs ASAN_OPTIONS=allocator_may_return_null=1
  // (make sanitize sets it): its allocator otherwise ends the program.
  TT.resize(2);
  const uint64_t clusters = TT.cluster_count();
  for (size_t mb : { size_t(33554432), size_t(1) << 60 }) {
    TT.resize(mb);
    EXPECT_EQ(TT.cluster_count(), clusters) << mb;
  }
  // The kept table still stores and finds.
  bool found;
  TTEntry* e = TT.probe(0x1234567890ABCDEFULL, found);
  e->save(0x1234567890ABCDEFULL, Value(50), false, BOUND_EXACT, 5, MOVE_NONE, Value(7));
  EXPECT_TRUE(TT.probe(0x1234567890ABCDEFULL, found)->value() == Value(50) && found);
}

TEST(TTScores, MateAndTablebaseScoresAreStoredFromTheNode) {
  const struct { Value v; int ply; Value stored; } toTable[] = {
    { Value(31990),  5, Value(31995) },
    { Value(-31990), 5, Value(-31995) },
    { VALUE_TB_WIN_IN_MAX_PLY, 3, Value(31511) },
    { VALUE_TB_LOSS_IN_MAX_PLY, 3, Value(-31511) },
    { Value(31507), 3, Value(31507) },
    { Value(-31507), 3, Value(-31507) },
    { Value(0), 10, Value(0) },
    { mate_in(1), 1, VALUE_MATE },
  };
  for (const auto& c : toTable)
    EXPECT_EQ(value_to_table(c.v, c.ply), c.stored) << c.v << " at ply " << c.ply;

  const struct { Value stored; int ply, rule50; Value v; } fromTable[] = {
    { Value(31995),  7,  0, Value(31988) },
    { Value(31995),  7, 94, Value(31988) },  // mate in 5 plies, 5 left before the rule
    { Value(31995),  7, 95, Value(31753) },  // the fifty-move rule comes first
    { Value(-31995), 7,  0, Value(-31988) },
    { Value(-31995), 7, 95, Value(-31753) },
    { Value(31600),  4, 99, Value(31596) },  // tablebase wins are not guarded
    { Value(-31600), 4, 99, Value(-31596) },
    { VALUE_MATE_IN_MAX_PLY, 2, 0, Value(31753) },  // too far for any halfmove clock
    { Value(31753), 2, 99, Value(31751) },
    { VALUE_NONE, 9, 50, VALUE_NONE },
    { Value(123), 9, 50, Value(123) },
    { Value(-31507), 9, 0, Value(-31507) },
  };
  for (const auto& c : fromTable)
    EXPECT_EQ(value_from_table(c.stored, c.ply, c.rule50), c.v)
      << c.stored << " at ply " << c.ply << " rule50 " << c.rule50;
}

// Positions that differ only in a halfmove clock band of eight plies (from
// 14 on) get different table keys, so that results near the fifty-move rule
// are not taken for results far from it.
TEST(TTKey, HalfmoveClockBandsChangeTheTableKey) {
  const struct { int rule50; bool banded; uint64_t band; } cases[] = {
    { 0, false, 0 }, { 13, false, 0 }, { 14, true, 0 }, { 21, true, 0 },
    { 22, true, 1 }, { 29, true, 1 }, { 30, true, 2 }, { 99, true, 10 },
  };

  for (const auto& c : cases) {
    StateInfo st;
    Position pos;
    pos.set("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - " + std::to_string(c.rule50) + " 60",
            false, &st, Threads.main());
    EXPECT_EQ(pos.hash_key(), c.banded ? pos.key() ^ make_key(c.band) : pos.key())
      << "halfmove clock " << c.rule50;
  }
}

} // namespace

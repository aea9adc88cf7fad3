#include "script/turn_lookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/turn_ring.h"
#include "tests/script/turn_fixture.h"

namespace {

using TurnLookupTest = TurnFixture;

void RecordNumbered(TurnRing& ring, int count) {
  for (int i = 1; i <= count; ++i) RecordTurn(ring, std::string("cmd ") + std::to_string(i), {std::string("t") + std::to_string(i), "x"});
}

TEST_F(TurnLookupTest, NothingBeforeTheFirstTurn) {
  OpenConsoleTurnLog(console());
  TurnRing& ring = CurrentTurnRing(console());
  EXPECT_TRUE(LatestTurnTokens(ring).empty());
  EXPECT_EQ(TurnBack(ring, 0), nullptr);
}

TEST_F(TurnLookupTest, TurnsPastTheRingComeFromTheLog) {
  OpenConsoleTurnLog(console());
  TurnRing& ring = CurrentTurnRing(console());
  RecordNumbered(ring, 200);
  EXPECT_EQ(LatestTurnTokens(ring), (std::vector<std::string>{"t200", "x"}));

  const TurnRecord* inRing = TurnBack(ring, 127);
  ASSERT_NE(inRing, nullptr);
  EXPECT_EQ(inRing->seq, 73u);
  EXPECT_NE(inRing, &ring.readBack);

  const TurnRecord* fromLog = TurnBack(ring, 128);
  ASSERT_NE(fromLog, nullptr);
  EXPECT_EQ(fromLog, &ring.readBack);
  EXPECT_EQ(fromLog->seq, 72u);
  EXPECT_EQ(fromLog->cmd, "cmd 72");
  EXPECT_EQ(fromLog->tokens, (std::vector<std::string>{"t72", "x"}));
  EXPECT_EQ(TurnBack(ring, 199)->cmd, "cmd 1");

  EXPECT_EQ(TurnBack(ring, 200), nullptr);  // seq 0
  EXPECT_EQ(TurnBack(ring, 500), nullptr);
  EXPECT_EQ(TurnBack(ring, -1), nullptr);
}

TEST_F(TurnLookupTest, RegistersOfAnEmptiedRingComeFromTheLog) {
  OpenConsoleTurnLog(console());
  TurnRing& ring = CurrentTurnRing(console());
  RecordNumbered(ring, 3);
  ring.turns.clear();
  EXPECT_EQ(LatestTurnTokens(ring), (std::vector<std::string>{"t3", "x"}));
}

TEST_F(TurnLookupTest, WithoutALogOldTurnsAreGone) {
  SelectTurnIdentity(console(), "no/log");
  TurnRing& ring = CurrentTurnRing(console());
  RecordNumbered(ring, 130);
  EXPECT_EQ(TurnBack(ring, 127)->seq, 3u);
  EXPECT_EQ(TurnBack(ring, 128), nullptr);
}

TEST_F(TurnLookupTest, TurnFields) {
  TurnRecord turn;
  turn.seq = 42;
  turn.ts = "2025-01-02 03:04:05";
  turn.cmd = "fs:cat a";
  turn.tokens = {"ok", "b"};
  const struct {
    const char* field;
    ValueKind kind;
    const char* text;
  } cases[] = {
      {"", ValueKind::Array, "ok"},   {"$", ValueKind::Array, "ok"},
      {"toks", ValueKind::Array, "ok"}, {"cmd", ValueKind::String, "fs:cat a"},
      {"seq", ValueKind::Number, "42"}, {"ts", ValueKind::String, "2025-01-02 03:04:05"},
      {"CMD", ValueKind::String, ""}, {"other", ValueKind::String, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    const Value value = TurnField(&turn, c.field);
    EXPECT_EQ(value.kind, c.kind);
    EXPECT_EQ(ValueToText(value), c.text);
    const Value none = TurnField(nullptr, c.field);
    EXPECT_EQ(none.kind, ValueKind::String);
    EXPECT_EQ(none.text, "");
  }
  EXPECT_EQ(TurnField(&turn, "toks").items, turn.tokens);
}

TEST_F(TurnLookupTest, ListingShowsTheNewestSixteen) {
  OpenConsoleTurnLog(console());
  TurnRing& ring = CurrentTurnRing(console());
  RecordNumbered(ring, 20);

  const std::vector<std::string> lines = SplitLinesRaw(ListTurnRing(ring));
  ASSERT_EQ(lines.size(), 1u + 16u + 1u + 1u);  // head, 16 turns, "more", final LF
  EXPECT_EQ(lines[0], "OK: ring 20/128 turns, seq 20  log " + ring.logPath);
  EXPECT_EQ(lines[1], "  #[0] seq 20  " + ring.turns.back().ts + "  cmd 20  (2 toks)");
  EXPECT_EQ(lines[16], "  #[15] seq 5  " + ring.turns[4].ts + "  cmd 5  (2 toks)");
  EXPECT_EQ(lines[17], "  ... (4 more in ring)");
  EXPECT_EQ(lines[18], "");

  // Commands of 60 bytes are listed whole, longer ones cut at 60.
  SelectTurnIdentity(console(), "gina");
  TurnRing& gina = CurrentTurnRing(console());
  RecordTurn(gina, std::string(60, 'a'), {"one"});
  RecordTurn(gina, std::string(61, 'b'), {});
  const std::vector<std::string> two = SplitLinesRaw(ListTurnRing(gina));
  ASSERT_EQ(two.size(), 4u);
  EXPECT_EQ(two[1], "  #[0] seq 2  " + gina.turns[1].ts + "  " + std::string(60, 'b') + "...  (0 toks)");
  EXPECT_EQ(two[2], "  #[1] seq 1  " + gina.turns[0].ts + "  " + std::string(60, 'a') + "  (1 toks)");
}

TEST_F(TurnLookupTest, ListingOfARingWithoutLog) {
  SelectTurnIdentity(console(), "a:b");
  EXPECT_EQ(ListTurnRing(CurrentTurnRing(console())),
            "OK: ring 0/128 turns, seq 0  (NO LOG FILE \xe2\x80\x94 store root unknown)\n");
}

TEST_F(TurnLookupTest, DepthCommand) {
  OpenConsoleTurnLog(console());
  TurnRing& ring = CurrentTurnRing(console());
  RecordNumbered(ring, 10);
  const std::string usage = "ERROR: usage  fssys:turndepth <n>   (ring size, e.g. 128)";
  for (const char* bad : {"", "0", "-3", "abc", "  "}) {
    EXPECT_EQ(SetTurnDepth(console(), bad), usage) << bad;
  }
  EXPECT_EQ(ring.depth, 128u);
  EXPECT_EQ(ring.turns.size(), 10u);

  EXPECT_EQ(SetTurnDepth(console(), "4"), "OK: turn ring depth = 4");
  EXPECT_EQ(ring.turns.size(), 4u);
  EXPECT_EQ(ring.turns.front().seq, 7u);
  EXPECT_EQ(ListTurnRing(ring).substr(0, ListTurnRing(ring).find('\n')),
            "OK: ring 4/4 turns, seq 10  log " + ring.logPath);
  // Dropped turns stay readable from the log.
  EXPECT_EQ(TurnBack(ring, 5)->cmd, "cmd 5");

  EXPECT_EQ(SetTurnDepth(console(), "12abc more"), "OK: turn ring depth = 12");
  EXPECT_EQ(ring.depth, 12u);

  // Only the caller's ring changes.
  SelectTurnIdentity(console(), "frank");
  EXPECT_EQ(CurrentTurnRing(console()).depth, 128u);
}

}  // namespace

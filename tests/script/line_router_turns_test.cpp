// Turns as the interpreter's line router makes them: every line a caller
// sends becomes one turn of that caller, written to its log, and the
// newest turn's tokens are the registers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interpreter/family_table.h"
#include "interpreter/line_router.h"
#include "script/turn_log.h"
#include "script/turn_lookup.h"
#include "script/turn_ring.h"
#include "tests/script/turn_fixture.h"

namespace {

// "w0 w1 ... w<n-1> "
std::string Words(int n) {
  std::string answer;
  for (int i = 0; i < n; ++i) {
    answer += 'w';
    answer += std::to_string(i);
    answer += ' ';
  }
  return answer;
}

// fs: verbs for these tests: "echo" answers "OK: " + its arguments; "words"
// answers as many words as its argument says; "outer" runs "echo inner"
// through the family frame on its own behalf.
std::string TestFsVerbs(Console& console, const std::string& verb, const std::string& args) {
  if (verb == "words") return Words(std::stoi(args));
  if (verb == "outer") return "OK: outer " + RunFsVerb(console, "echo", "inner");
  return "OK: " + args;
}

class RouterTurnsTest : public TurnFixture {
 protected:
  void SetUp() override {
    TurnFixture::SetUp();
    InstallFamilyHandler(VerbFamily::Fs, TestFsVerbs);
    OpenConsoleTurnLog(console());
  }
  void TearDown() override {
    InstallFamilyHandler(VerbFamily::Fs, nullptr);
    TurnFixture::TearDown();
  }
  TurnRing& RingOf(const std::string& identity) { return *console().turnRings.at(identity); }
};

TEST_F(RouterTurnsTest, EachLineIsATurnOfItsCaller) {
  EXPECT_EQ(LineRouter(console(), "alice", "  fs:echo Hello, World 42x  "), "OK: Hello, World 42x");
  EXPECT_EQ(LineRouter(console(), "alice", "fs:echo again"), "OK: again");
  EXPECT_EQ(console().currentIdentity, "console");

  TurnRing& alice = RingOf("alice");
  ASSERT_EQ(alice.turns.size(), 2u);
  EXPECT_EQ(alice.turns[0].seq, 1u);
  EXPECT_EQ(alice.turns[0].cmd, "fs:echo Hello, World 42x");
  EXPECT_EQ(alice.turns[0].tokens, (std::vector<std::string>{"ok", "hello", "world", "42x"}));
  // The registers are the newest turn's tokens.
  EXPECT_EQ(LatestTurnTokens(alice), (std::vector<std::string>{"ok", "again"}));

  // Written through to the caller's own log, which only its owner can read.
  ASSERT_TRUE(HasPrefix(alice.logPath, dataRoot() + "/bots/alice/turns/turnlog-"));
  const std::vector<std::string> lines = FileLines(alice.logPath);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[5], "1\t" + alice.turns[0].ts + "\tfs:echo Hello, World 42x\tok\thello\tworld\t42x");
  EXPECT_EQ(lines[6], "2\t" + alice.turns[1].ts + "\tfs:echo again\tok\tagain");
  EXPECT_EQ(ModeOf(alice.logPath), 0600u);

  // Nothing landed in the console's ring.
  EXPECT_EQ(RingOf("console").lastSeq, 0u);
}

TEST_F(RouterTurnsTest, AnEmptyCallerIsTheConsole) {
  LineRouter(console(), "", "fs:echo local");
  TurnRing& ring = RingOf("console");
  ASSERT_EQ(ring.lastSeq, 1u);
  EXPECT_TRUE(HasPrefix(ring.logPath, storeRoot() + "/turnlog-"));
  EXPECT_EQ(FileLines(ring.logPath).at(5), "1\t" + ring.turns[0].ts + "\tfs:echo local\tok\tlocal");
  EXPECT_EQ(ModeOf(ring.logPath), 0600u);
}

TEST_F(RouterTurnsTest, OneTurnPerLineWithAtMost256Tokens) {
  EXPECT_EQ(LineRouter(console(), "bob", "fs:outer"), "OK: outer OK: inner");
  EXPECT_EQ(LineRouter(console(), "bob", "fs:words 300"), Words(300));
  TurnRing& bob = RingOf("bob");
  ASSERT_EQ(bob.turns.size(), 2u);  // the inner echo recorded nothing
  EXPECT_EQ(bob.turns[0].cmd, "fs:outer");
  EXPECT_EQ(bob.turns[0].tokens, (std::vector<std::string>{"ok", "outer", "ok", "inner"}));
  ASSERT_EQ(bob.turns[1].tokens.size(), 256u);
  EXPECT_EQ(bob.turns[1].tokens.back(), "w255");
}

TEST_F(RouterTurnsTest, TurnsPastTheRingReadBackThroughTheLog) {
  for (int i = 1; i <= 140; ++i) LineRouter(console(), "carol", std::string("fs:echo n") + std::to_string(i));
  TurnRing& carol = RingOf("carol");
  EXPECT_EQ(carol.turns.size(), 128u);
  EXPECT_EQ(carol.lastSeq, 140u);
  const TurnRecord* old = TurnBack(carol, 135);  // seq 5, gone from the ring
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->seq, 5u);
  EXPECT_EQ(old->cmd, "fs:echo n5");
  EXPECT_EQ(old->tokens, (std::vector<std::string>{"ok", "n5"}));
  EXPECT_EQ(ValueToText(TurnField(TurnBack(carol, 0), "cmd")), "fs:echo n140");
  // 5 front-matter lines and one line per turn: the log kept them all.
  EXPECT_EQ(FileLines(carol.logPath).size(), 145u);
}

TEST_F(RouterTurnsTest, DepthAndListingAreTheCallersOwn) {
  for (int i = 0; i < 6; ++i) LineRouter(console(), "dave", "fs:echo x");
  console().currentIdentity = "dave";
  EXPECT_EQ(SetTurnDepth(console(), "2"), "OK: turn ring depth = 2");
  console().currentIdentity = "console";
  LineRouter(console(), "dave", "fs:echo last");
  EXPECT_EQ(RingOf("dave").turns.size(), 2u);
  EXPECT_TRUE(HasPrefix(ListTurnRing(RingOf("dave")), "OK: ring 2/2 turns, seq 7  log "));
  EXPECT_EQ(RingOf("console").depth, 128u);
}

}  // namespace

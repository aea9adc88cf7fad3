#include "script/turn_ring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interpreter/console.h"
#include "tests/script/turn_fixture.h"

namespace {

using TurnRingTest = TurnFixture;

TEST_F(TurnRingTest, WrapsAtItsDepthAndKeepsCounting) {
  TurnRing& ring = CurrentTurnRing(console());
  for (int i = 1; i <= 130; ++i) RecordTurn(ring, std::string("fs:cat ") + std::to_string(i), {std::to_string(i)});
  EXPECT_EQ(ring.depth, 128u);
  ASSERT_EQ(ring.turns.size(), 128u);
  EXPECT_EQ(ring.turns.front().seq, 3u);
  EXPECT_EQ(ring.turns.front().cmd, "fs:cat 3");
  EXPECT_EQ(ring.turns.back().seq, 130u);
  EXPECT_EQ(ring.lastSeq, 130u);
  for (std::size_t i = 1; i < ring.turns.size(); ++i) EXPECT_EQ(ring.turns[i].seq, ring.turns[i - 1].seq + 1);

  // The time stamp is the local time in its fixed shape.
  const std::string& ts = ring.turns.back().ts;
  ASSERT_EQ(ts.size(), 19u);
  EXPECT_EQ(ts[4], '-');
  EXPECT_EQ(ts[10], ' ');
  EXPECT_EQ(ts[16], ':');
}

TEST_F(TurnRingTest, IdentitiesHaveTheirOwnRingsAndLogs) {
  OpenConsoleTurnLog(console());
  EXPECT_EQ(console().currentIdentity, "console");
  const std::string consoleLog = CurrentTurnRing(console()).logPath;
  EXPECT_EQ(consoleLog.rfind(storeRoot() + "/turnlog-", 0), 0u) << consoleLog;
  EXPECT_TRUE(HasSuffix(consoleLog, ".md"));
  // "turnlog-" + "YYYYMMDD-hhmmss" + ".md"
  EXPECT_EQ(consoleLog.size(), storeRoot().size() + 1 + 8 + 15 + 3);

  SelectTurnIdentity(console(), "bob");
  EXPECT_EQ(console().currentIdentity, "bob");
  TurnRing& bob = CurrentTurnRing(console());
  EXPECT_EQ(bob.logPath.rfind(dataRoot() + "/bots/bob/turns/turnlog-", 0), 0u) << bob.logPath;
  EXPECT_TRUE(IsDirectory(dataRoot() + "/bots/bob/turns"));
  RecordTurn(bob, "fs:cat a", {});
  EXPECT_EQ(bob.turns.back().seq, 1u);

  // Names compare byte for byte; the empty name is the console.
  SelectTurnIdentity(console(), "Bob");
  EXPECT_EQ(CurrentTurnRing(console()).lastSeq, 0u);
  SelectTurnIdentity(console(), "");
  EXPECT_EQ(console().currentIdentity, "console");
  EXPECT_EQ(CurrentTurnRing(console()).logPath, consoleLog);
  EXPECT_EQ(console().turnRings.size(), 3u);

  // A second selection keeps the log path fixed at the first.
  SelectTurnIdentity(console(), "bob");
  EXPECT_EQ(CurrentTurnRing(console()).logPath, bob.logPath);
}

TEST_F(TurnRingTest, NamesThatAreNotOneFolderGetNoLog) {
  for (const std::string& name : std::vector<std::string>{"..", ".", "a/b", "../escape", "a\\b", "c:d", std::string("x\0y", 3)}) {
    SCOPED_TRACE(name);
    SelectTurnIdentity(console(), name);
    TurnRing& ring = CurrentTurnRing(console());
    EXPECT_TRUE(ring.logPath.empty());
    // The ring still numbers and keeps its turns.
    RecordTurn(ring, "fs:cat x", {"ok"});
    EXPECT_EQ(ring.lastSeq, 1u);
    EXPECT_EQ(ring.turns.size(), 1u);
  }
  EXPECT_FALSE(PathExists(dataRoot() + "/escape"));
  EXPECT_FALSE(PathExists(dataRoot() + "/bots/a"));
}

TEST_F(TurnRingTest, ConsoleWithoutStoreRootHasNoLog) {
  VcStore bare("cli");  // neither a disk root nor a relative path
  Console console(&bare);
  OpenConsoleTurnLog(console);
  TurnRing& ring = CurrentTurnRing(console);
  EXPECT_TRUE(ring.logPath.empty());
  RecordTurn(ring, "fs:cat x", {});
  EXPECT_EQ(ring.lastSeq, 1u);
}

TEST_F(TurnRingTest, CurrentRingSelectsAnIdentityNeverSelected) {
  // An identity set directly (not through the switch) still gets its log.
  console().currentIdentity = "carol";
  TurnRing& ring = CurrentTurnRing(console());
  EXPECT_EQ(console().loggedIdentities.count("carol"), 1u);
  EXPECT_FALSE(ring.logPath.empty());
}

}  // namespace

#include "script/turn_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "script/turn_ring.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "tests/script/turn_fixture.h"

namespace {

using TurnLogTest = TurnFixture;

TEST_F(TurnLogTest, FirstTurnWritesFrontMatterAndALinePerTurn) {
  OpenConsoleTurnLog(console());
  TurnRing& ring = CurrentTurnRing(console());
  // The file appears with the first turn, not with the selection.
  EXPECT_FALSE(PathExists(ring.logPath));
  RecordTurn(ring, "fs:cat a.txt", {"hello", "world"});
  RecordTurn(ring, "fs:rm a.txt", {});

  const std::string stem = BaseName(ring.logPath).substr(0, BaseName(ring.logPath).find('.'));
  const std::vector<std::string> lines = FileLines(ring.logPath);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "---");
  EXPECT_EQ(lines[1], "name: " + stem);
  EXPECT_EQ(lines[2], "metadata:");
  EXPECT_EQ(lines[3], "  type: turnlog");
  EXPECT_EQ(lines[4], "---");
  EXPECT_EQ(lines[5], "1\t" + ring.turns[0].ts + "\tfs:cat a.txt\thello\tworld");
  // A turn without tokens is exactly three fields.
  EXPECT_EQ(lines[6], "2\t" + ring.turns[1].ts + "\tfs:rm a.txt");
  EXPECT_EQ(ReadTextFile(ring.logPath).find('\r'), std::string::npos);
  EXPECT_EQ(ReadTextFile(ring.logPath).back(), '\n');
}

TEST_F(TurnLogTest, LogsAreReadableByTheirOwnerOnly) {
  SelectTurnIdentity(console(), "dana");
  TurnRing& bot = CurrentTurnRing(console());
  RecordTurn(bot, "fs:cat secret.txt", {"password", "hunter2"});
  EXPECT_EQ(ModeOf(bot.logPath), 0600u);
  OpenConsoleTurnLog(console());
  TurnRing& own = CurrentTurnRing(console());
  RecordTurn(own, "fs:cat x", {});
  EXPECT_EQ(ModeOf(own.logPath), 0600u);
}

// The log keeps commands and answers without their secrets; the ring, which
// lives only in memory, keeps them as they were.
TEST_F(TurnLogTest, SecretsAreStarredInTheLog) {
  OpenConsoleTurnLog(console());
  TurnRing& ring = CurrentTurnRing(console());
  RecordTurn(ring, "!curl https://u:pw1@x.example/?token=t0k", {"api_key=k3y"});
  const std::vector<std::string> lines = FileLines(ring.logPath);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[5], "1\t" + ring.turns[0].ts + "\t!curl https://***@x.example/?token=***\tapi_key=***");
  EXPECT_EQ(ring.turns[0].cmd, "!curl https://u:pw1@x.example/?token=t0k");
}

TEST_F(TurnLogTest, EscapesKeepOneLinePerTurnAndReadBack) {
  EXPECT_EQ(EscapeTurnText("say \"hi\"\r\n\tthere"), "say ^\"^hi^\"^^n^ there");

  OpenConsoleTurnLog(console());
  TurnRing& ring = CurrentTurnRing(console());
  RecordTurn(ring, "a \"q\"\nb\r\tc", {"x\ty", "l1\nl2", "^n^"});
  const std::vector<std::string> lines = FileLines(ring.logPath);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[5], "1\t" + ring.turns[0].ts + "\ta ^\"^q^\"^^n^b c\tx y\tl1^n^l2\t^n^");

  const TurnRecord* back = ReadTurnFromLog(ring, 1);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back, &ring.readBack);
  EXPECT_EQ(back->seq, 1u);
  EXPECT_EQ(back->ts, ring.turns[0].ts);
  // The quote and the line feed come back; the CR does not, the TAB is a
  // blank, and a caret-n-caret that was typed reads as a line feed.
  EXPECT_EQ(back->cmd, "a \"q\"\nb c");
  EXPECT_EQ(back->tokens, (std::vector<std::string>{"x y", "l1\nl2", "\n"}));
}

TEST_F(TurnLogTest, ReadingBackFindsTheFirstLineOfASeq) {
  OpenConsoleTurnLog(console());
  TurnRing& ring = CurrentTurnRing(console());
  RecordTurn(ring, "first", {"a"});
  // Lines someone else left: a repeated seq, a short line, a non-turn line.
  ASSERT_TRUE(AppendFileBytes(ring.logPath, "1\tts\tsecond\tb\n7\tonly-two\nnotes\n12x\tts\tc12\n"));

  EXPECT_EQ(ReadTurnFromLog(ring, 1)->cmd, "first");
  EXPECT_EQ(ReadTurnFromLog(ring, 7), nullptr);    // fewer than three fields
  EXPECT_EQ(ReadTurnFromLog(ring, 99), nullptr);   // not in the log
  ASSERT_NE(ReadTurnFromLog(ring, 12), nullptr);   // the leading number counts
  EXPECT_EQ(ring.readBack.cmd, "c12");
  EXPECT_EQ(ReadTurnFromLog(ring, 0), nullptr);
  EXPECT_EQ(ReadTurnFromLog(ring, -3), nullptr);
}

TEST_F(TurnLogTest, ExistingFileGetsNoSecondFrontMatter) {
  OpenConsoleTurnLog(console());
  TurnRing& ring = CurrentTurnRing(console());
  ASSERT_TRUE(WriteFileBytes(ring.logPath, "kept\n"));
  RecordTurn(ring, "fs:cat a", {});
  const std::vector<std::string> lines = FileLines(ring.logPath);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "kept");
  EXPECT_EQ(lines[1].rfind("1\t", 0), 0u);
}

TEST_F(TurnLogTest, VanishedFolderLosesLinesButNotTurns) {
  SelectTurnIdentity(console(), "erin");
  TurnRing& ring = CurrentTurnRing(console());
  const std::string folder = ParentPath(ring.logPath);
  ASSERT_EQ(::rmdir(folder.c_str()), 0);

  RecordTurn(ring, "fs:cat a", {"one"});
  RecordTurn(ring, "fs:cat b", {"two"});
  EXPECT_EQ(ring.lastSeq, 2u);
  EXPECT_EQ(ring.turns.back().tokens, (std::vector<std::string>{"two"}));
  EXPECT_FALSE(PathExists(ring.logPath));
  EXPECT_EQ(ReadTurnFromLog(ring, 1), nullptr);

  // No line reached the file, so the front matter is still owed.
  ASSERT_TRUE(MakeDirectories(folder));
  RecordTurn(ring, "fs:cat c", {});
  const std::vector<std::string> lines = FileLines(ring.logPath);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "---");
  EXPECT_EQ(lines[5].rfind("3\t", 0), 0u);
}

}  // namespace

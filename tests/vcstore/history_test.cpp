#include <unistd.h>

#include "tests/vcstore/store_fixture.h"

namespace {

using History = StoreTest;

TEST_F(History, LineHasFiveTabSeparatedFields) {
  AppendHistoryLine(*store_, "a.txt", "", "", 3);
  AppendHistoryLine(*store_, "a.txt", "modify", "bob", 4);
  const std::string log = Read(JoinPath(MirrorBase(*store_), DirectoryEvolutionLogName));
  const auto lines = SplitLinesRaw(log);
  ASSERT_EQ(lines.size(), 3u);  // two lines and the empty rest after the last LF
  EXPECT_EQ(lines[0].size(), 19u + std::string("\ta.txt\t\t?\t3").size());
  EXPECT_EQ(lines[0][4], '-');
  EXPECT_EQ(lines[0][13], ':');
  EXPECT_EQ(lines[0].substr(19), "\ta.txt\t\t?\t3");
  EXPECT_EQ(lines[1].substr(19), "\ta.txt\tmodify\tbob\t4");
}

TEST_F(History, TimelineMergesLogsOfAFolderAndBelow) {
  Create("src/a.cpp", "1");
  Create("lib/b.cpp", "1");
  const std::string timeline = ReadTimeline(*store_, "");
  EXPECT_NE(timeline.find("\tsrc/a.cpp\tcreate\talice\t1" + DigestOf("1") + "\n"), std::string::npos);
  EXPECT_NE(timeline.find("\tlib/b.cpp\tcreate\talice\t1" + DigestOf("1") + "\n"), std::string::npos);
  EXPECT_NE(ReadTimeline(*store_, "src").find("src/a.cpp"), std::string::npos);
  EXPECT_EQ(ReadTimeline(*store_, "src").find("lib/b.cpp"), std::string::npos);
  EXPECT_EQ(ReadTimeline(*store_, "none"), "");
}

TEST_F(History, TimelineSortsWholeLinesAndSkipsBlankCrAndDotFolders) {
  const std::string base = MirrorBase(*store_);
  ASSERT_TRUE(MakeDirectories(base + "/d/.x.oldversions"));
  ASSERT_TRUE(WriteFileBytes(base + "/" + DirectoryEvolutionLogName,
                             "2025-01-01 10:00:00\tb.txt\tmodify\tcli\t1\r\n\r\n"
                             "2025-01-01 10:00:00\ta.txt\tmodify\tcli\t9\n"));
  ASSERT_TRUE(WriteFileBytes(base + "/d/" + DirectoryEvolutionLogName,
                             "2025-01-01 10:00:00\ta.txt\tmodify\tcli\t10\ngarbage\n"));
  ASSERT_TRUE(WriteFileBytes(base + "/d/.x.oldversions/" + DirectoryEvolutionLogName, "hidden\n"));
  // A link loop is never entered.
  ASSERT_EQ(::symlink(base.c_str(), (base + "/d/loop").c_str()), 0);
  EXPECT_EQ(ReadTimeline(*store_, ""),
            "2025-01-01 10:00:00\ta.txt\tmodify\tcli\t10\n"
            "2025-01-01 10:00:00\ta.txt\tmodify\tcli\t9\n"
            "2025-01-01 10:00:00\tb.txt\tmodify\tcli\t1\n"
            "garbage\n");
  std::vector<std::string> logs;
  FindEvolutionLogs(base, "", logs);
  std::sort(logs.begin(), logs.end());
  EXPECT_EQ(logs, (std::vector<std::string>{DirectoryEvolutionLogName, "d/" + DirectoryEvolutionLogName}));
}

TEST_F(History, CacheModeHasNoTimeline) {
  Create("a.txt", "1");
  store_->policy.cachewt = true;
  EXPECT_EQ(ReadTimeline(*store_, ""), "");
}

}  // namespace

namespace {

// The loader trusts the log for every version's number, author and time, so
// no file name or author may write a line that speaks for another path.
TEST_F(History, NamesAndAuthorsCannotForgeLines) {
  const std::string forged = "x\n2026-01-01 00:00:00\tvictim.txt\tdelete\tmallory\t9";
  AppendHistoryLine(*store_, forged, "create", "alice", 1);
  AppendHistoryLine(*store_, "victim.txt", "create", "bob\n2026-01-01 00:00:00\tvictim.txt\tdelete\tmallory", 1);
  AppendHistoryLine(*store_, "tab\tname.txt", "modify", "a\tb", 2);
  const auto events = ReadHistoryEvents(MirrorBase(*store_));
  ASSERT_EQ(events.count("victim.txt"), 1u);
  ASSERT_EQ(events.at("victim.txt").size(), 1u);
  EXPECT_EQ(events.at("victim.txt")[0].verb, "create");
  ASSERT_EQ(events.count(EscapeLogField(forged)), 1u);
  ASSERT_EQ(events.count(EscapeLogField("tab\tname.txt")), 1u);
  EXPECT_EQ(events.at(EscapeLogField("tab\tname.txt"))[0].version, 2u);
}

// A field reads back exactly as it was written: a name that holds "\x41"
// or "\x7f" as text keeps it; only the escaped control bytes come back.
TEST(LogFields, EscapingReadsBackExactly) {
  for (const std::string& text : {std::string("a\\x41b.txt"), std::string("tab\tname\x1f"), std::string("\\x7F\\xZZ\\x"),
                                 std::string("")})
    EXPECT_EQ(UnescapeLogField(EscapeLogField(text)), text) << text;
}

}  // namespace

namespace {

// A version's line ends in the digest of its bytes; lines of older stores
// have none and read as before; anything else in the last field spoils the
// line rather than passing for a digest.
TEST(HistoryLineDigest, ReadsBackOnlyTheFieldItWrites) {
  struct Case {
    std::string line;
    bool parses;
    std::uint32_t version;
    bool hasDigest;
    std::uint64_t digest;
  };
  const std::string head = "2025-01-01 10:00:00\ta.txt\tmodify\tbob\t3";
  const Case cases[] = {
      {head, true, 3, false, 0},
      {head + "\tdigest=00000000000000ff", true, 3, true, 0xff},
      {head + "\t" + DigestFieldText(0x0123456789abcdefull), true, 3, true, 0x0123456789abcdefull},
      {head + "\tdigest=00000000000000FF", false, 0, false, 0},
      {head + "\tdigest=0ff", false, 0, false, 0},
      {head + "\tdigest=00000000000000ffx", false, 0, false, 0},
      {head + "\tsize=3", false, 0, false, 0},
  };
  for (const Case& c : cases) {
    std::string_view path;
    HistoryLineView event;
    ASSERT_EQ(ParseHistoryLine(c.line, path, event), c.parses) << c.line;
    if (!c.parses) continue;
    EXPECT_EQ(path, "a.txt");
    EXPECT_EQ(event.version, c.version);
    EXPECT_EQ(event.hasDigest, c.hasDigest) << c.line;
    EXPECT_EQ(event.digest, c.digest) << c.line;
  }
  EXPECT_EQ(FormatHistoryLine("a.txt", "modify", "bob", 3, DateTimeField{2025, 1, 1, 10, 0, 0}, 0xff),
            head + "\tdigest=00000000000000ff\n");
}

}  // namespace

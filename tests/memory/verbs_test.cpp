// The memory verbs and their exact replies, as scripts of lines run in
// order against one console.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "memory/context.h"
#include "memory/registry.h"
#include "platform/files.h"
#include "support/disk_io.h"
#include "support/text.h"
#include "tests/memory/verbs_fixture.h"

namespace {

struct Step {
  std::string line;
  std::string reply;
};

class MemoryVerbsTest : public testing_memory::VerbsFixture {
 protected:
  void Run(const std::vector<Step>& steps) {
    for (const Step& step : steps) EXPECT_EQ(Line(step.line), step.reply) << step.line;
  }
};

TEST_F(MemoryVerbsTest, AddReplacesAndAddMemoAppendsWithKinds) {
  Run({
      {"memory.add bot, , t, , first", "OK: memory 't' added to context(s): default"},
      {"memory.add bot, {a, b}, t, {k1, k2}, <![CDATA[x, {y}, z\nline two]]>",
       "OK: memory 't' added to context(s): a, b"},
      {"memory.retrieve bot, b, t", "OK:\nx, {y}, z\nline two"},
      {"memory.add bot, a, t, , replaced", "OK: memory 't' added to context(s): a"},
      {"memory.memos bot, a, t", "OK: 't' \xe2\x80\x94 1 memo(s)\n  1. [untyped] replaced\n"},
      {"memory.addmemo bot, a, t, , note|warning, second", "OK: memo 2 [note|warning] appended to 't' in context(s): a"},
      {"memory.addmemo bot, {a, b}, t, , bogus|note, never",
       "ERROR: unknown memo property 'bogus' \xe2\x80\x94 valid: procedure|history|preference|note|example|foundation|"
       "protocol|usage|decision|constraint|reference|state|lesson|warning|design|todo|temporal"},
      {"memory.memos bot, b, t", "OK: 't' \xe2\x80\x94 1 memo(s)\n  1. [untyped] x, {y}, z\n"},
      {"memory.add bot, a, , , x", "ERROR: usage  memory.add <botid>, {contexts}, <topic>, <keywords>, <content>"},
      {"memory.addmemo bot, a, t",
       "ERROR: usage  memory.addmemo <botid>, {contexts}, <topic>, <keywords>, <props>, <content>\n"
       "       props (|-combine, or leave empty): procedure|history|preference|note|example|foundation|protocol|usage|"
       "decision|constraint|reference|state|lesson|warning|design|todo|temporal"},
  });
}

TEST_F(MemoryVerbsTest, GetAndDeleteCountFromOneAndRenumber) {
  for (int i = 1; i <= 5; ++i) Line("memory.addmemo bot, c, t, , , memo " + std::to_string(i));
  const std::string countError = "ERROR: 't' has 5 memo(s) in context 'c' \xe2\x80\x94 n is 1-based";
  Run({
      {"memory.getmemo bot, c, t, 2", "OK: memo 2/5 [untyped]\nmemo 2"},
      {"memory.getmemo bot, c, t, 0", countError},
      {"memory.getmemo bot, c, t, -1", countError},
      {"memory.getmemo bot, c, t, 6", countError},
      {"memory.getmemo bot, c, t, 99999999999999999999999", countError},
      {"memory.getmemo bot, c, missing, 1", "ERROR: 'missing' has 0 memo(s) in context 'c' \xe2\x80\x94 n is 1-based"},
      {"memory.deletememo bot, c, t, 6", countError},
      {"memory.deletememo bot, c, t, 2", "OK: memo 2 deleted from 't' (4 left; previous file kept at data.mem.last)"},
      {"memory.getmemo bot, c, t,  +2 trailing", "OK: memo 2/4 [untyped]\nmemo 3"},
      {"memory.delete bot, c, t", "OK: deleted 't' from context 'c' (previous file kept at data.mem.last)"},
      {"memory.delete bot, c, t", "ERROR: no memory 't' in context 'c'"},
      {"memory.retrieve bot, c, t", "ERROR: no memory 't' in context 'c'"},
      {"memory.memos bot, c, t", "ERROR: no memory 't' in context 'c'"},
      {"memory.getmemo bot, c", "ERROR: usage  memory.getmemo <botid>, <context>, <topic>, <n>"},
  });
}

TEST_F(MemoryVerbsTest, MemosPreviewTheFirstLineCutAtOneHundredBytes) {
  const std::string longLine(150, 'x');
  Line("memory.addmemo bot, p, t, , , <![CDATA[" + longLine + "\nsecond line]]>");
  EXPECT_EQ(Line("memory.memos bot, p, t"),
            "OK: 't' \xe2\x80\x94 1 memo(s)\n  1. [untyped] " + std::string(100, 'x') + "\xe2\x80\xa6\n");
}

TEST_F(MemoryVerbsTest, HelpUnknownVerbsAndUsage) {
  const std::string help = MemoryHelp();
  EXPECT_EQ(help.substr(0, 14), "OK: memory \xe2\x80\x94");
  EXPECT_NE(help.find("  who \xe2\x80\x94 Inbound 5W lookup"), std::string::npos);
  Run({
      {"memory.help", help},
      {"memory.?", help},
      {"memory.manifest", help},
      {"memory.bogus", "ERROR: usage  memory.bogus <botid>, <context>, <arg>   (memory.help shows the manual)"},
      {"memory.bogus a, b, c", "ERROR: unknown memory verb 'bogus'\n" + help},
      {"memory.thematic a, b, c", "ERROR: unknown memory verb 'thematic'\n" + help},
      {"memory.striptotokens The Deploy, of 3.2 FAILED", "OK: deploy 3.2 failed"},
  });
}

TEST_F(MemoryVerbsTest, ContextsListFoldersAndBrowseIntoOne) {
  EXPECT_EQ(Line("memory.contexts bot"), "OK: 0 context(s) under " + contexts() +
                                             "\n  (none yet \xe2\x80\x94 memory.add <botid>, {ctx}, <topic>, , <content> "
                                             "creates the first)\n");
  for (int i = 0; i < 250; ++i) Line("memory.addmemo bot, big one, topic" + std::to_string(i) + ", , , m");
  const std::string browse = Line("memory.browse bot, big one");
  EXPECT_EQ(browse.substr(0, browse.find('\n')),
            "OK: context 'big one' \xe2\x80\x94 250 topic(s), 0 keyword(s), " +
                std::to_string(OpenContextDir(console_, "big one").used) + " bytes");
  EXPECT_EQ(std::count(browse.begin(), browse.end(), '\n'), 202);
  EXPECT_EQ(browse.substr(browse.rfind("  ...")), "  ... (50 more)\n");

  // A folder another process made is listed from disk, with its own name.
  ASSERT_TRUE(MakeDirectories(contexts() + "/other"));
  ASSERT_TRUE(platform::WriteWholeFile(contexts() + "/other/context.id", "Other Name\n"));
  ASSERT_TRUE(platform::WriteWholeFile(contexts() + "/other/data.mem", "MRW2"));
  const std::string listing = Line("memory.list bot");
  EXPECT_EQ(listing.substr(0, listing.find('\n')), "OK: 2 context(s) under " + contexts());
  EXPECT_NE(listing.find("\n  big one \xe2\x80\x94 250 topic(s), "), std::string::npos);
  EXPECT_NE(listing.find("\n  Other Name \xe2\x80\x94 4 bytes on disk (not loaded)\n"), std::string::npos);

  // Every verb that reads, removes or lists answers that a misspelt
  // context is not there, and leaves none behind.
  for (const char* line :
       {"memory.browse bot, big onw", "memory.retrieve bot, big onw, topic1", "memory.memos bot, big onw, topic1",
        "memory.getmemo bot, big onw, topic1, 1", "memory.deletememo bot, big onw, topic1, 1",
        "memory.delete bot, big onw, topic1", "memory.keywords bot, big onw, m", "memory.w5 bot, big onw, topic1",
        "memory.who bot, big onw, x", "memory.temporal bot, big onw, m", "memory.chain bot, big onw, m",
        "memory.semantic bot, big onw, m", "memory.w5build bot, big onw, x", "memory.clone bot, big onw, copy"}) {
    EXPECT_EQ(Line(line), "ERROR: no context 'big onw' \xe2\x80\x94 memory.contexts lists those there are") << line;
  }
  EXPECT_EQ(Line("memory.getmemo bot, , t, 1"),
            "ERROR: no context 'default' \xe2\x80\x94 memory.contexts lists those there are");
  const std::string after = Line("memory.list bot");
  EXPECT_EQ(after.substr(0, after.find('\n')), "OK: 2 context(s) under " + contexts());
  for (const char* made : {"big onw", "copy", "big onw_w5", "default"})
    EXPECT_FALSE(ContextExists(console_, made)) << made;
  // A context another process made on disk is read; one that stores makes
  // its context.
  ASSERT_TRUE(MakeDirectories(contexts() + "/" + SafeFileKey("disk made")));
  EXPECT_EQ(Line("memory.memos bot, disk made, t"), "ERROR: no memory 't' in context 'disk made'");
  EXPECT_EQ(Line("memory.addmemo bot, fresh, t, , , m").rfind("OK: memo 1", 0), 0u);
  EXPECT_EQ(platform::Stat(contexts() + "/fresh/context.id").kind, platform::FileKind::File);
}

// Every hit shows its memo's first line (cut at 100 bytes, never inside a
// character), up to twenty per reply; later hits only their ids.
TEST_F(MemoryVerbsTest, KeywordFindsDirectHitsAndRanksSeveralTermsByCoverage) {
  Line("memory.addmemo bot, k, beta, , note, alpha gamma");
  Line("memory.addmemo bot, k, alpha, , , alpha gamma delta");
  Line("memory.addmemo bot, k, alpha, {Upper}, , delta only");
  const std::string first = " \xe2\x80\x94 ";
  Run({
      {"memory.keyword bot, k, alpha",
       "OK: 2 memo hit(s):\n  beta#1 [note]" + first + "alpha gamma\n  alpha#1 [untyped]" + first + "alpha gamma delta"},
      {"memory.keyword bot, k, Upper", "OK: 1 memo hit(s):\n  alpha#2 [untyped]" + first + "delta only"},
      {"memory.keyword bot, k, upper", "ERROR: keyword 'upper' not in context 'k'"},
      {"memory.keywords bot, k, gamma delta nothing",
       "OK: 3 memo(s) ranked by coverage of 3 terms:\n  alpha#1 [untyped] (2/3)" + first +
           "alpha gamma delta\n  alpha#2 [untyped] (1/3)" + first + "delta only\n  beta#1 [note] (1/3)" + first +
           "alpha gamma"},
      {"memory.keyword bot, k, none nada", "ERROR: no term of 'none nada' in context 'k'"},
  });

  MemoryContext& many = OpenContextDir(console_, "many");
  const std::string wide = std::string(99, 'w') + "\xc3\xa9 tail";  // the cut falls inside the 2-byte character
  AppendMemoryRecord(many, "t", {"w"}, wide + "\r\nsecond line", 0);
  for (int i = 2; i <= 21; ++i) AppendMemoryRecord(many, "t", {"w"}, "memo " + std::to_string(i), 0);
  std::string expected = "OK: 21 memo hit(s):\n  t#1 [untyped]" + first + std::string(99, 'w') + "\xe2\x80\xa6";
  for (int i = 2; i <= 20; ++i) expected += "\n  t#" + std::to_string(i) + " [untyped]" + first + "memo " + std::to_string(i);
  EXPECT_EQ(Line("memory.keyword bot, many, w"), expected + "\n  t#21 [untyped]");
}

TEST_F(MemoryVerbsTest, CloneCopiesTextsAndKindsButNoVectorsAndRefusesAFullTarget) {
  MemoryContext& source = OpenContextDir(console_, "src");
  AppendMemoryRecord(source, "t", {"handgiven"}, "text one", 8, {1.0f, 0.5f});
  AppendMemoryRecord(source, "u", {}, "text two", 0);
  Run({
      {"memory.clone bot, src, src", "ERROR: usage  memory.clone <botid>, <context>, <dst-context>  (dst must differ)"},
      {"memory.clone bot, src, dst", "OK: cloned 'src' -> 'dst' \xe2\x80\x94 2 memo(s) across 2 topic(s)"},
      {"memory.clone bot, src, dst",
       "ERROR: 'dst' is not empty (2 topics) \xe2\x80\x94 clone wants a fresh context"},
      {"memory.getmemo bot, dst, t, 1", "OK: memo 1/1 [note]\ntext one"},
      {"memory.keyword bot, dst, handgiven", "ERROR: keyword 'handgiven' not in context 'dst'"},
  });
  EXPECT_TRUE(OpenContextDir(console_, "dst").vectors.empty());
}

TEST_F(MemoryVerbsTest, IndexDirFilesTopicsByBaseNameAndARerunRewritesOnce) {
  const std::string tree = root_ / "tree";
  ASSERT_TRUE(MakeDirectories(tree + "/sub"));
  ASSERT_TRUE(MakeDirectories(tree + "/.hidden"));
  for (const char* rel : {"Read Me.md", "sub/main.cpp", "sub/Read Me.md", ".hidden/x", "skip.tmp$"}) {
    ASSERT_TRUE(platform::WriteWholeFile(tree + "/" + rel, "content"));
  }
  EXPECT_EQ(Line("memory.indexdir bot, files, " + tree), "OK: indexed 3 file(s) from " + tree + " into context 'files'");
  const std::string readMe = Line("memory.retrieve bot, files, Read Me.md");
  EXPECT_TRUE(readMe == "OK:\n" + tree + "/sub/Read Me.md" || readMe == "OK:\n" + tree + "/Read Me.md") << readMe;
  EXPECT_EQ(Line("memory.keyword bot, files, main.cpp"),
            "OK: 1 memo hit(s):\n  main.cpp#1 [untyped] \xe2\x80\x94 " + tree + "/sub/main.cpp");

  const std::string journal = contexts() + "/files/data.mem";
  const platform::FileStat before = platform::Stat(journal);
  EXPECT_EQ(Line("memory.indexdir bot, files, " + tree), "OK: indexed 3 file(s) from " + tree + " into context 'files'");
  const platform::FileStat after = platform::Stat(journal);
  EXPECT_EQ(after.size, before.size);
  EXPECT_NE(after.inode, before.inode) << "rewritten once, by rename";
  EXPECT_EQ(Line("memory.memos bot, files, main.cpp"),
            "OK: 'main.cpp' \xe2\x80\x94 1 memo(s)\n  1. [untyped] " + tree + "/sub/main.cpp\n");
  EXPECT_EQ(Line("memory.indexdir bot, files, " + tree + "/nope"), "ERROR: no such directory: " + tree + "/nope");
}

TEST_F(MemoryVerbsTest, FiveWLookupsMatchPrefixesOfLowerCasedWords) {
  Line("memory.add bot, w, standup 2023-05-02, , Alice: notes from 2 May 2023");
  Line("memory.add bot, w, standup 2023-05-17, , Bob met Carol in Oslo on 17 May 2023 due to planning");
  Line("memory.add bot, w, plain, , nothing to see");
  Run({
      {"memory.w5 bot, w, plain",
       "OK: wwwww of 'plain'\n  who: (none)\n  what: nothing see\n  when: (none)\n  where: (none)\n  why: (none)\n"},
      {"memory.frame bot, w, missing", "ERROR: no memory 'missing' in context 'w'"},
      {"memory.where bot, w, OS", "OK: 1 topic(s) on where 'OS':\n  standup 2023-05-17\n"},
      {"memory.who bot, w, ALICE", "OK: 1 topic(s) on who 'ALICE':\n  standup 2023-05-02\n"},
      {"memory.why bot, w, plan", "OK: 1 topic(s) on why 'plan':\n  standup 2023-05-17\n"},
      {"memory.who bot, w, zed", "ERROR: nothing on the 'who' web for 'zed' in context 'w'"},
  });
  const std::string may = Line("memory.when bot, w, 2023-05");
  EXPECT_EQ(may.substr(0, may.find('\n')), "OK: 2 topic(s) on when '2023-05':");
}

TEST_F(MemoryVerbsTest, TemporalAndChainLayMarkersOutInJournalOrder) {
  Line("memory.addmemo bot, tl, a, , , deploy broke yesterday");     // ~yesterday, before any date
  Line("memory.addmemo bot, tl, b, , , deploy done on 3 June 2024");  // 2024-06-03
  Line("memory.addmemo bot, tl, c, , , deploy rolled back later");    // ~later
  Line("memory.addmemo bot, tl, d, , , deploy without time");         // no marker
  Line("memory.addmemo bot, tl, e, , , deploy again in 2025");        // 2025
  Line("memory.addmemo bot, tl, f, , , deploy fixed afterwards");     // ~afterwards, after the last date
  Run({
      {"memory.temporal bot, tl, deploy",
       "OK: 5 temporal occurrence(s) of 'deploy':\n  a#1  ~yesterday\n  b#1  2024-06-03\n  c#1  ~later\n"
       "  e#1  2025\n  f#1  ~afterwards\n"},
      {"memory.temporal bot, tl, Deploy", "ERROR: nothing on the temporal web for 'Deploy' in context 'tl'"},
      {"memory.temporal bot, tl, yesterday", "ERROR: nothing on the temporal web for 'yesterday' in context 'tl'"},
      {"memory.chain bot, tl, Deploy",
       "OK: temporal chain for 'Deploy' (1 keyword(s) bridged -> 5 event(s)):\n  a#1  ~yesterday  [? .. 2024-06-03]\n"
       "  b#1  2024-06-03\n  c#1  ~later  [2024-06-03 .. 2025]\n  e#1  2025\n  f#1  ~afterwards  [2025 .. ?]\n"},
      {"memory.chain bot, tl, nothing", "ERROR: no temporal chain for 'nothing' in context 'tl'"},
  });
}

TEST_F(MemoryVerbsTest, FrameBuildFillsTheShadowOnceWithoutVectors) {
  MemoryContext& source = OpenContextDir(console_, "s");
  AppendMemoryRecord(source, "meeting", {}, "Alice met Bob in Rome in 2024", 16, {1.0f});
  AppendMemoryRecord(source, "quiet", {}, "nothing here", 0);
  Run({
      {"memory.w5build bot, s, go",
       "OK: shadow 's_w5' built \xe2\x80\x94 4 frame rows from 2 memos across 2 topics (4 W topics)"},
      {"memory.getmemo bot, s_w5, who_alice, 1", "OK: memo 1/1 [example]\n[meeting#1] Alice met Bob in Rome in 2024"},
      {"memory.w5build bot, s, go",
       "ERROR: shadow 's_w5' already carries a W layer \xe2\x80\x94 delete its W topics to rebuild"},
  });
  EXPECT_TRUE(OpenContextDir(console_, "s_w5").vectors.empty());
}

TEST_F(MemoryVerbsTest, AnAppendThatFailsSaysWhereTheMemoWasNotStored) {
  Line("memory.add bot, ok, t, , x");
  ASSERT_TRUE(MakeDirectories(contexts() + "/broken"));
  ASSERT_EQ(::mkfifo((contexts() + "/broken/data.mem").c_str(), 0600), 0);
  const std::string both = Line("memory.addmemo bot, {ok, broken}, t, , , y");
  EXPECT_EQ(both.substr(0, both.find('\n')), "OK: memo 2 appended to 't' in context(s): ok");
  EXPECT_EQ(both.substr(both.find('\n') + 1, 50), "WARNING: not stored in context(s): broken (journal");
  const std::string none = Line("memory.add bot, broken, t, , z");
  EXPECT_EQ(none.rfind("ERROR: memory 't' not stored in context(s): broken (", 0), 0u) << none;
}

}  // namespace

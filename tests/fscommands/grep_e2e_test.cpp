// grep and fsraw: as a user reaches them: the real mw binary forwarding each
// line to a resident on a free loopback port. grep's selected lines are held
// against GNU grep's over one fixture tree for a table of option
// combinations (where the two agree on meaning), and lines that would wreck
// a naive searcher leave the resident answering.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fscommands/grep_options.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/text.h"
#include "tests/cli/mw_process.h"
#include "tests/platform/process_scan.h"
#include "tests/server/test_server.h"

namespace {

using testing_mw::MwRun;
using testing_mw::MwWorld;
using testing_mw::ResidentGuard;

// Lines of the text without footer lines, "--" group separators dropped,
// sorted: what both searchers must agree on.
std::vector<std::string> Comparable(const std::string& text) {
  std::vector<std::string> lines;
  for (const std::string& line : SplitLinesRaw(text)) {
    if (line.empty() || line == "--" || HasPrefix(line, "-- ")) continue;
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

class GrepE2E : public ::testing::Test {
 protected:
  GrepE2E() {
    Write("tree/src/main.c", "#include <stdio.h>\nint main(void) {\n  puts(\"Hello, World\");\n  return 0;\n}\n");
    Write("tree/src/util.h", "#define MAX_SUSPEND 3\n#define SYS_SUSPEND 4\nint helper(int x);\nHELLO_SUSPEND\n");
    Write("tree/docs/readme.md", "Hello world\nhello again\n\nA line with a.b and axb\nmain entry\n");
    Write("tree/docs/second.txt", "hello dos\nsecond\nlast hello\n");
    Write("tree/docs/nolf.txt", "no final line feed hello");
    Write("tree/empty.txt", "");
    std::string many;
    for (int i = 1; i <= 40; ++i) many += (i % 7 == 0 ? "hello " : "other ") + std::to_string(i) + "\n";
    Write("tree/deep/er/many.txt", many);
    Write("tree/.hidden/secret.txt", "hello hidden\n");
    Write("tree/.dotfile", "hello dot\n");
  }

  void Write(const std::string& rel, const std::string& bytes) {
    const std::string path = JoinPath(world_.work(), rel);
    MakeDirectories(ParentPath(path));
    ASSERT_TRUE(WriteFileBytes(path, bytes));
  }

  // The exit status of one grep line.
  int Status(const std::vector<std::string>& words) { return world_.Run(port_, words).exitCode; }

  std::string Mw(const std::vector<std::string>& words, int timeoutMs = 60000) {
    MwRun run = world_.Run(port_, words, testing_mw::Input::kNull, "", timeoutMs);
    EXPECT_TRUE(run.finished) << words.front() << "\n" << run.err;
    // The matches, then grep's notes and summary (on standard error).
    return testing_mw::AnswerOf(run);
  }

  // GNU grep over the same tree, in the work folder, bytes as bytes, with
  // Perl patterns (which it allows only alone: several -e take its extended
  // ones, -F its own).
  std::string GnuGrep(const std::vector<std::string>& words) {
    const bool fixed = std::find(words.begin(), words.end(), "-F") != words.end();
    const bool several = std::find(words.begin(), words.end(), "-e") != words.end();
    std::vector<std::string> args = {"/usr/bin/env", "LC_ALL=C", "grep", fixed ? "-r" : several ? "-rE" : "-rP",
                                     "--exclude=.*", "--exclude-dir=.*"};
    args.insert(args.end(), words.begin(), words.end());
    return world_.RunArgs(args).out;
  }

  MwWorld world_;
  std::uint16_t port_ = testing_server::FreePort();
  ResidentGuard guard_{port_, world_.conf()};
};

TEST_F(GrepE2E, AgreesWithGnuGrepOverATableOfOptions) {
  const std::vector<std::vector<std::string>> cases = {
      {"hello"},
      {"-i", "hello"},
      {"-n", "-w", "[A-Z]+_SUSPEND"},
      {"-c", "hello"},
      {"-l", "-i", "world"},
      {"-L", "hello"},
      {"-v", "-n", "e"},
      {"-o", "-n", "h[a-z]+o"},
      {"-x", "second"},
      {"-w", "-i", "HELLO"},
      {"-F", "-n", "a.b"},
      {"-n", "a.b"},
      {"-e", "main", "-e", "helper"},
      {"-n", "-C", "1", "hello"},
      {"-A", "2", "-B", "1", "-n", "SUSPEND"},
      {"-m", "2", "-n", "hello"},
      {"-m", "1", "-v", "-c", "x"},
      {"-h", "-i", "hello"},
      {"-H", "-n", "--include=*.h", "SUSPEND"},
      {"-c", "--exclude=*.md", "-i", "hello"},
      {"-n", "lo$"},
      {"-n", "^$"},
      {"-c", "(?:ab|a)\\.b"},
  };
  for (const std::vector<std::string>& options : cases) {
    std::vector<std::string> mwWords = {"grep", "--no-track"};
    mwWords.insert(mwWords.end(), options.begin(), options.end());
    mwWords.push_back("tree");
    std::vector<std::string> gnuWords = options;
    gnuWords.push_back("tree");
    const std::string ours = Mw(mwWords);
    const std::string theirs = GnuGrep(gnuWords);
    EXPECT_EQ(Comparable(ours), Comparable(theirs)) << JoinStrings(options, " ") << "\n--- mw:\n" << ours
                                                    << "\n--- GNU grep:\n" << theirs;
  }
}

TEST_F(GrepE2E, ErrorsFooterCapAndTheCache) {
  EXPECT_EQ(Mw({"grep"}), GrepUsage() + "\n");
  EXPECT_EQ(Mw({"grep", "--bogus", "x"}), "ERROR: unknown flag --bogus\n" + GrepUsage() + "\n");
  EXPECT_TRUE(HasPrefix(Mw({"grep", "(", "tree"}), "ERROR: bad pattern: "));
  // grep's statuses: -q prints nothing, and a match found needs no more
  // (a missing place is trouble only without one).
  EXPECT_EQ(Mw({"grep", "-q", "SYS_SUSPEND", "nowhere", "tree"}), "");
  EXPECT_EQ(Status({"grep", "-q", "SYS_SUSPEND", "nowhere", "tree"}), 0);
  EXPECT_EQ(Status({"grep", "-q", "NOT_THERE_AT_ALL", "tree"}), 1);
  EXPECT_EQ(Status({"grep", "-q", "NOT_THERE_AT_ALL", "nowhere", "tree"}), 2);
  EXPECT_EQ(Status({"grep", "SYS_SUSPEND", "nowhere", "tree"}), 2);
  EXPECT_EQ(Status({"grep", "("}), 2);
  EXPECT_EQ(Status({"grep"}), 2);

  std::string big;
  for (int i = 0; i < 4000; ++i) big += "row " + std::to_string(i) + " of a file far larger than the cap\n";
  Write("big/big.txt", big);
  const std::string capped = Mw({"grep", "--cache", "--no-track", "row", "big"});
  EXPECT_NE(capped.find("\n[output truncated at 96KB -- narrow the pattern, or use -l / -c]\n-- 4000 matching "
                        "line(s) in 1 file(s); searched 1: 0 store-cached, 0 grep-cached, 1 disk (partial counts: "
                        "the search stopped early)  [cache "),
            std::string::npos)
      << capped.substr(capped.size() - 300);

  // The second search of unchanged files takes them from the cache; a file
  // written meanwhile is read again.
  Mw({"grep", "--cache", "-c", "hello", "tree/docs"});
  Write("cached/other.txt", "hello\n");
  EXPECT_NE(Mw({"grep", "--cache", "-c", "hello", "tree/docs", "cached"}).find("; searched 4: 0 store-cached, 3 grep-cached, 1 disk"),
            std::string::npos);
  EXPECT_NE(Mw({"grep", "--cache", "-c", "hello", "tree/docs"}).find("; searched 3: 0 store-cached, 3 grep-cached, 0 disk"),
            std::string::npos);
  Write("tree/docs/readme.md", "hello, changed and longer\n");
  const std::string after = Mw({"grep", "--cache", "-c", "hello", "tree/docs"});
  EXPECT_NE(after.find("tree/docs/readme.md:1\n"), std::string::npos) << after;
  EXPECT_NE(after.find("; searched 3: 0 store-cached, 2 grep-cached, 1 disk"), std::string::npos) << after;
}

TEST_F(GrepE2E, TheHitsAreTheTokensOfTheForwardedLinesTurn) {
  Mw({"grep", "-p", "-n", "hello", "tree/docs"});
  Mw({"grep", "-l", "-i", "world", "tree"});
  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator(world_.conf() + "/bots/cli/turns")) {
    std::string bytes;
    if (ReadFileBytes(entry.path().string(), bytes)) log += bytes;
  }
  EXPECT_NE(log.find("\tMarrowin: grep -p -n hello tree/docs\ttree/docs/nolf.txt:1\ttree/docs/readme.md:2\t"
                     "tree/docs/second.txt:1\ttree/docs/second.txt:3\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\tMarrowin: grep -l -i world tree\ttree/docs/readme.md\ttree/src/main.c\n"), std::string::npos)
      << log;
}

TEST_F(GrepE2E, AnEnrolledFolderIsSearchedFromRam) {
  Write("proj/a.txt", "needle one\n");
  const std::string project = JoinPath(world_.work(), "proj");
  const std::string enrolled = Mw({"enroll", project});
  if (enrolled.find(" of RAM but only ") != std::string::npos) GTEST_SKIP() << "too little free memory here";
  ASSERT_TRUE(HasPrefix(enrolled, "OK: enrolled ")) << enrolled;
  EXPECT_EQ(Mw({"grep", "needle", "proj"}),
            "needle one\n-- 1 matching line(s) in 1 file(s); searched 1: 1 store-cached, 0 grep-cached, 0 disk\n");
}

// A search over a store keeps its file list for the next one; whatever the
// store learns meanwhile (a verb's add, edit, delete, restore or move, or a
// change on disk the watcher picks up) shows in the next search.
TEST_F(GrepE2E, TheListKeptBetweenSearchesFollowsTheStore) {
  Write("proj/a.txt", "needle a\n");
  Write("proj/b.txt", "needle b\n");
  Write("proj/sub/c.txt", "needle c\n");
  const std::string project = JoinPath(world_.work(), "proj");
  const std::string enrolled = Mw({"enroll", project});
  if (enrolled.find(" of RAM but only ") != std::string::npos) GTEST_SKIP() << "too little free memory here";
  ASSERT_TRUE(HasPrefix(enrolled, "OK: enrolled ")) << enrolled;
  // The files holding a needle, from RAM: the answer without its footer.
  auto listed = [this]() {
    const std::string answer = Mw({"grep", "-l", "--no-track", "needle", "proj"});
    EXPECT_NE(answer.find("; searched "), std::string::npos) << answer;
    EXPECT_NE(answer.find(" 0 disk"), std::string::npos) << answer;
    return answer.substr(0, answer.find("-- "));
  };
  ASSERT_EQ(listed(), "proj/a.txt\nproj/b.txt\nproj/sub/c.txt\n");
  ASSERT_EQ(listed(), "proj/a.txt\nproj/b.txt\nproj/sub/c.txt\n");

  const struct {
    std::string line;
    std::string answer;
    std::string after;
  } steps[] = {
      {"fsmk:file <path>d.txt</path><content><![CDATA[needle d\n]]></content>", "OK: created file d.txt v1\n",
       "proj/a.txt\nproj/b.txt\nproj/d.txt\nproj/sub/c.txt\n"},
      {"fsvctl:checkin <path>a.txt</path><content><![CDATA[no longer\n]]></content>", "OK: checked in a.txt v2\n",
       "proj/b.txt\nproj/d.txt\nproj/sub/c.txt\n"},
      {"fs:rm b.txt", "OK: tombstoned b.txt (append-only; fs:restore to undo)\n", "proj/d.txt\nproj/sub/c.txt\n"},
      {"fs:restore b.txt", "OK: restored b.txt\n", "proj/b.txt\nproj/d.txt\nproj/sub/c.txt\n"},
      {"fs:move sub/c.txt e.txt", "OK: moved sub/c.txt -> e.txt (history followed)\n",
       "proj/b.txt\nproj/d.txt\nproj/e.txt\n"},
  };
  // Typed in the work folder, which no project holds: each answer names
  // the project it wrote.
  const std::string named = " (in " + project + ")\n";
  for (const auto& step : steps) {
    ASSERT_EQ(Mw({step.line}), step.answer.substr(0, step.answer.find('\n')) + named) << step.line;
    EXPECT_EQ(listed(), step.after) << step.line;
  }

  // Changes on disk reach the store through its watcher.
  Write("proj/f.txt", "needle f\n");
  Write("proj/a.txt", "needle again\n");
  ASSERT_EQ(unlink(JoinPath(project, "d.txt").c_str()), 0);
  const std::string expected = "proj/a.txt\nproj/b.txt\nproj/e.txt\nproj/f.txt\n";
  std::string last;
  EXPECT_TRUE(testing_proc::Eventually([&] { return (last = listed()) == expected; }, std::chrono::seconds(60)))
      << last;
}

TEST_F(GrepE2E, HostileInputLeavesTheResidentAnswering) {
  // The first line does hold a match (the "b" at its end), but reaching it
  // takes the engine past its limit: the line is skipped with a note.
  Write("hard/backtrack.txt", std::string(20000, 'a') + "cb\nab\n");
  Write("hard/oneline.txt", std::string(10 * 1024 * 1024, 'z') + " needle\n");
  ASSERT_EQ(mkfifo(JoinPath(world_.work(), "hard/pipe").c_str(), 0600), 0);
  const std::string answer = Mw({"grep", "--no-track", "-n", "(a|aa)*b", "hard"});
  EXPECT_NE(answer.find("hard/backtrack.txt:2:ab\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("grep: hard/backtrack.txt: pattern too complex on line 1, skipped\n"), std::string::npos);
  EXPECT_NE(answer.find("grep: hard/pipe: not a regular file, skipped\n"), std::string::npos);
  EXPECT_NE(Mw({"grep", "--no-track", "-c", "needle", "hard/oneline.txt"}).find("1\n-- 1 matching line(s)"),
            std::string::npos);
  EXPECT_NE(Mw({"grep", "--no-track", "-o", "z needle", "hard/oneline.txt"}).find("z needle\n"), std::string::npos);
  EXPECT_EQ(Mw({"grep", "-q", "SYS_SUSPEND", "tree"}), "");
}

TEST_F(GrepE2E, RawEditsAfterAGrepLeaveArchives) {
  Write("work/a.txt", "first\n");
  Write("work/b.txt", "second\n");
  Write("work/c.txt", "third\n");
  EXPECT_EQ(Mw({"fsraw:copy", "work/b.txt", "work/a.txt"}), "OK: raw copy work/b.txt -> work/a.txt\n");
  EXPECT_FALSE(PathExists(world_.conf() + "/.versioncontrol"));

  const std::string root = JoinPath(world_.work(), "work");
  EXPECT_NE(Mw({"grep", "x", "work"}).find("-- TrackEditHistory: remembering " + root + " "), std::string::npos);
  EXPECT_EQ(Mw({"fsraw:cp", "work/c.txt", "work/a.txt"}), "OK: raw copy work/c.txt -> work/a.txt\n");
  EXPECT_EQ(Mw({"fsraw:mv", "work/b.txt", "work/a.txt"}), "OK: raw move work/b.txt -> work/a.txt\n");
  const std::string mirror = world_.conf() + "/.versioncontrol/" + SafeFileKey(root) + "/a.txt";
  std::string bytes;
  EXPECT_TRUE(ReadFileBytes(ParentPath(mirror) + "/.a.txt.oldversions/a.txt.xx1", bytes) && bytes == "second\n");
  EXPECT_TRUE(ReadFileBytes(ParentPath(mirror) + "/.a.txt.oldversions/a.txt.xx2", bytes) && bytes == "third\n");
  EXPECT_TRUE(ReadFileBytes(mirror, bytes) && bytes == "third\n");
  EXPECT_TRUE(ReadFileBytes(JoinPath(root, "a.txt"), bytes) && bytes == "second\n");
}

}  // namespace

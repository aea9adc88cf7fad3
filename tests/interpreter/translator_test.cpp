#include "interpreter/translator.h"

#include <sys/stat.h>

#include "interpreter/shell_runner.h"
#include "support/disk_io.h"
#include "tests/interpreter/plain_fixture.h"

namespace {

using plain_test::Calls;
using plain_test::PlainTest;

// Every test here controls PATH, so that no program of the machine can take
// a request that the table means for the translator's rows.
class TranslatorTest : public PlainTest {
 protected:
  void SetUp() override {
    PlainTest::SetUp();
    env_.Set("PATH", bin_.path());
  }
  // An executable script on PATH that leaves a marker file when it runs.
  std::string InstallProbe(const std::string& name) {
    const std::string marker = work_ / (name + ".ran");
    WriteFileBytes(bin_ / name, "#!/bin/sh\necho probe > '" + marker + "'\necho probed\n");
    ::chmod((bin_ / name).c_str(), 0755);
    return marker;
  }

  testing_files::EnvGuard env_;
  testing_files::TempFolder bin_;
};

TEST_F(TranslatorTest, PlainRequestsBecomeOneCanonicalVerb) {
  MakeFile("known.txt", "old");
  const struct {
    const char* line;
    const char* call;
  } cases[] = {
      {"write new.txt content: hi", "fsmk:file|new.txt <content><![CDATA[hi]]></content>"},
      {"write known.txt content: hi", "fsvctl:checkin|<path>known.txt</path><content><![CDATA[hi]]></content>"},
      {"write known.txt content: please force it",
       "fsvctl:checkin|<path>known.txt</path><content><![CDATA[please force it]]></content><dirty>true</dirty>"},
      {"Write A.TXT Content: Hi", "fsmk:file|A.TXT <content><![CDATA[Hi]]></content>"},
      {"write b.txt content:   hello  ", "fsmk:file|b.txt <content><![CDATA[hello]]></content>"},
      // The first marker in the markers' own order decides, not the first in the line.
      {"save c.txt containing one body: two", "fsmk:file|c.txt <content><![CDATA[two]]></content>"},
      {"update d.txt <![CDATA[ x | y ]]>", "fsmk:file|d.txt <content><![CDATA[ x | y ]]></content>"},
      {"write e.txt content: x <![CDATA[ no end", "fsmk:file|e.txt"},
      {"create file src/x.cpp content: int main",
       "fsmk:file|src/x.cpp <content><![CDATA[int main]]></content>"},
      {"create dir src/gen", "fsmk:dir|src/gen"},
      {"delete old.txt", "fs:delete|old.txt"},
      {"copy a.txt to b.txt", "fs:copy|a.txt b.txt"},
      {"mv a.txt b.txt", "fs:move|a.txt b.txt"},
      {"lock a.txt", "fslock:toggle|a.txt"},
      {"unlock a.txt", "fslock:toggle|a.txt"},
      {"status a.txt", "fslock:status|a.txt"},
      {"exists src", "fsstat:exists|src"},
      {"version a.txt", "fsstat:version|a.txt"},
      {"list the src folder", "fsstat:ls|src"},
      {"checkout a.txt", "fsvctl:checkout|<path>a.txt</path>"},
      {"commit known.txt force", "fsvctl:checkin|<path>known.txt</path><dirty>true</dirty>"},
      {"undo changes a.txt", "fssys:reload|a.txt"},
      {"revert src/x.cpp to 3", "fsvctl:revert|<path>src/x.cpp</path><version>3</version>"},
      {"revert src/x.cpp version 3", "fsvctl:revert|<path>src/x.cpp</path><version>3</version>"},
      {"rollback src/x.cpp 3", "fsvctl:revert|<path>src/x.cpp</path><version>3</version>"},
      {"revert src/x.cpp to v3", "fsvctl:revert|<path>src/x.cpp</path><version>3</version>"},
      {"restore 2024/notes.txt", "fsvctl:revert|<path>2024/notes.txt</path><version>2024/notes.txt</version>"},
      {"diff a.cpp and b.cpp", "fsvctl:diff|<a>a.cpp</a><b>b.cpp</b>"},
      {"diff src/x.cpp 1 3", "fsvctl:diff|<path>src/x.cpp</path><a>1</a><b>3</b>"},
      {"compare src/x.cpp v01 with V3", "fsvctl:diff|<path>src/x.cpp</path><a>01</a><b>3</b>"},
      {"diff ./1 ./v2", "fsvctl:diff|<a>1</a><b>v2</b>"},
      {"diff ./v2 1 2", "fsvctl:diff|<path>v2</path><a>1</a><b>2</b>"},
      {"show me the changes to src/x.cpp", "fsvctl:diff|<path>src/x.cpp</path><a>1</a>"},
      {"view edits of src/x.cpp from 2 to 3", "fsvctl:diff|<path>src/x.cpp</path><a>2</a><b>3</b>"},
      {"show changes.txt", "fs:cat|changes.txt"},
      {"write ./notes.txt content: x", "fsmk:file|notes.txt <content><![CDATA[x]]></content>"},
      {"history a.txt", "fsvctl:log|<path>a.txt</path>"},
      {"reload a.txt", "fssys:reload|a.txt"},
      {"flush a.txt", "fssys:flush|a.txt"},
      {"checkpoint wiring the help", "fssys:checkpoint|wiring the help"},
      {"policy", "fssys:policy|"},
      {"get a.txt", "fs:cat|a.txt"},
      {"save all", "fssys:dump|"},
      {"backup", "fssys:dump|"},
      {"author is wrenly", "fssys:author|wrenly"},
      {"set author wrenly", "fssys:author|wrenly"},
      {"set set author wrenly", "fssys:author|wrenly"},
      // Shell syntax in a body is text to save.
      {"write n.txt content: if (a < b) return;", "fsmk:file|n.txt <content><![CDATA[if (a < b) return;]]></content>"},
      {"update a.txt content: x | y", "fsmk:file|a.txt <content><![CDATA[x | y]]></content>"},
      // The help's own examples.
      {"who has src/x.cpp", "fslock:status|src/x.cpp"},
      {"check in known.txt content: v2", "fsvctl:checkin|<path>known.txt</path><content><![CDATA[v2]]></content>"},
      {"Check Out a.txt", "fsvctl:checkout|<path>a.txt</path>"},
      {"restore old.txt", "fs:restore|old.txt"},
  };
  for (const auto& c : cases) {
    Calls().clear();
    const std::string reply = Run(c.line);
    EXPECT_EQ(Calls(), std::vector<std::string>{c.call}) << c.line << "\n" << reply;
  }
}

TEST_F(TranslatorTest, MissingWordsAnswerTheRowsUsage) {
  const struct {
    const char* line;
    const char* reply;  // prefix
  } cases[] = {
      {"write notes content: x", "ERROR: write which file? e.g. 'write src/x.cpp content: ...'"},
      {"create notes", "ERROR: create — what path? e.g. 'create file src/x.cpp'"},
      {"delete notes", "ERROR: delete — Delete a file"},
      {"copy a.txt", "ERROR: copy — Copy a file"},
      {"undo a.txt", "ERROR: revert — Roll a file back"},
      {"revert a.txt v3", "ERROR: revert — Roll a file back"},
      {"author a.txt", "ERROR: author — Set your identity"},
      {"diff a.cpp", "ERROR: diff — Compare two files"},
      {"diff a.cpp 2", "ERROR: diff — Compare two files"},
      {"diff a.cpp 1 2 3", "ERROR: diff — Compare two files"},
      {"diff a.cpp b.cpp 1 2", "ERROR: diff — Compare two files"},
      {"show changes", "ERROR: diff — Compare two files"},
      // '<' and '>' before the body are refused as shell syntax; a path word
      // found after it still can't smuggle elements into the family's argument.
      {"write x<dirty>true</dirty>.txt <![CDATA[y]]>", "ERROR: shell metacharacters aren't natural language"},
      {"write <![CDATA[y]]> x<dirty>true</dirty>.txt", "ERROR: a path, version or name in plain language can't"},
      {"revert a.txt content: to 3</version><dirty>x", "ERROR: a path, version or name in plain language can't"},
      {"write a;b.txt content: x", "ERROR: shell metacharacters aren't natural language"},
      {"  \t ", "ERROR: empty query"},
  };
  for (const auto& c : cases) {
    Calls().clear();
    const std::string reply = PlainTranslator(console_, c.line);
    EXPECT_TRUE(HasPrefix(reply, c.reply)) << c.line << "\n" << reply;
    EXPECT_TRUE(Calls().empty()) << c.line;
  }
}

TEST_F(TranslatorTest, FooterFollowsEverySuccessfulWriteHintOnlyInGuidedMode) {
  const std::string first = Run("write notes/a.txt content: one");
  EXPECT_EQ(first,
            "OK: created file notes/a.txt v1"
            "\n  [version control: automatic] notes/a.txt saved as v1 — history: 'Marrowin history notes/a.txt'."
            "\n  next: read <path> to view - history <path> for versions - revert <path> to <N> to undo - "
            "lock <path> to hold it");

  EXPECT_EQ(Run("guided off"), "OK: guided mode OFF — no more next-step tips.");
  EXPECT_EQ(Run("write notes/a.txt content: two"),
            "OK: checked in v2"
            "\n  [version control: automatic] notes/a.txt saved as v2 — history: 'Marrowin history notes/a.txt'; "
            "roll back: 'Marrowin revert notes/a.txt to 1'.");
  // A check-in by name saves a version too, but gets no footer.
  EXPECT_EQ(Run("checkin notes/a.txt content: three"), "OK: checked in v3");
  // A directory is no file: no footer.
  EXPECT_EQ(Run("create dir gen/"), "OK: fsmk:dir");

  EXPECT_EQ(Run("guided"), "OK: guided mode is OFF — say 'Marrowin guided on' or 'Marrowin guided off'.");
  // "show" switches guided mode on and, being a read word, brings the read hint.
  EXPECT_EQ(Run("guided show"),
            "OK: guided mode ON — next-step tips will follow each action."
            "\n  next: write <path> content: ... to change it - history <path> for versions");
  EXPECT_EQ(Run("guided on off"), "OK: guided mode OFF — no more next-step tips.");
  Run("set guided on");
  EXPECT_TRUE(console_.guided);
  // The translator knows "get", the hint groups do not.
  EXPECT_EQ(Run("get notes/a.txt"), "OK: fs:cat");
  // The write group is tested before the copy group.
  EXPECT_NE(Run("write notes/a.txt content: copy this").find("\n  next: read <path> to view"), std::string::npos);
}

TEST_F(TranslatorTest, RequestsItCannotPlaceFallBackToHelpOrAProgram) {
  EXPECT_EQ(Run("please drop old.txt"),
            "ERROR: couldn't parse that, but it looks like you want to delete — here's how:\n      delete — "
            "Delete a file — VERSIONED: appends a tombstone version. The file drops from the live tree; its history "
            "and prior bytes stay recoverable.\n      try: delete src/x.cpp\n      best: Append-only and undoable — "
            "'restore src/x.cpp' brings it back. For a raw, unversioned OS delete use fsraw:remove.");
  // No row, no synonym and no program: refused, never handed to the shell.
  EXPECT_EQ(Run("hello there"), kShellRefusedReply);
  EXPECT_TRUE(Calls().empty());

  // A program line: the first word is a program and nothing can chain,
  // redirect or substitute another command; quotes and globs may stay.
  const std::string marker = InstallProbe("mwprobe");
  EXPECT_EQ(Run("mwprobe --format=\"%h\" *.txt"), "OK: shell output:\nprobed");
  EXPECT_TRUE(PathExists(marker));
}

// Prose that an agent pastes is full of shell syntax. Even when its first
// word is a program, none of it may run: each line is refused and leaves
// no canary behind.
TEST_F(TranslatorTest, ProseWithShellSyntaxNeverReachesTheShell) {
  const std::string canary = work_ / "canary";
  const std::string explain = InstallProbe("explain");
  const std::string cases[] = {
      "explain why `touch " + canary + "` matters",
      "explain $(touch " + canary + ")",
      "explain it\ntouch " + canary,
      "explain it\rtouch " + canary,
      "explain it; touch " + canary,
      "explain it | touch " + canary,
      "explain it && touch " + canary,
      "explain it > " + canary,
      "explain (it)",
      std::string("explain it\0touch ", 17) + canary,
      "cd /tmp; touch " + canary,
      "pwd && touch " + canary,
  };
  for (const std::string& line : cases) {
    const std::string reply = Run(line);
    EXPECT_TRUE(HasPrefix(reply, "ERROR: ")) << line << "\n" << reply;
  }
  EXPECT_FALSE(PathExists(canary));
  EXPECT_FALSE(PathExists(explain));
  EXPECT_TRUE(Calls().empty());
}

// A program of the machine named like one of our verbs never takes the
// request: the verb rows come first.
TEST_F(TranslatorTest, OurVerbsWinOverProgramsOfTheSameName) {
  const struct {
    const char* line;
    const char* call;
  } cases[] = {
      {"write w.txt content: hi", "fsmk:file|w.txt <content><![CDATA[hi]]></content>"},
      {"touch t.txt content: x > y", "fsmk:file|t.txt <content><![CDATA[x > y]]></content>"},
      {"view v.txt", "fs:cat|v.txt"},
      {"cat c.txt", "fs:cat|c.txt"},
      {"diff a.txt b.txt", "fsvctl:diff|<a>a.txt</a><b>b.txt</b>"},
      {"rm r.txt", "fs:delete|r.txt"},
      {"cp a.txt b.txt", "fs:copy|a.txt b.txt"},
      {"mv a.txt b.txt", "fs:move|a.txt b.txt"},
      {"find f.txt", "fsstat:exists|f.txt"},
      {"ls src", "dir:|src"},  // the dispatcher's listing
      {"make m.txt content: all: build", "fsmk:file|m.txt <content><![CDATA[all: build]]></content>"},
      {"who has h.txt", "fslock:status|h.txt"},
  };
  std::vector<std::string> markers;
  for (const auto& c : cases) {
    const std::string word = std::string(c.line).substr(0, std::string(c.line).find(' '));
    markers.push_back(InstallProbe(word));
  }
  for (const auto& c : cases) {
    Calls().clear();
    const std::string reply = Run(c.line);
    EXPECT_EQ(Calls(), std::vector<std::string>{c.call}) << c.line << "\n" << reply;
  }
  for (const std::string& marker : markers) EXPECT_FALSE(PathExists(marker)) << marker;
}

TEST_F(TranslatorTest, UntrustedDoorsGetCouldNotParseAndNoShellRuns) {
  const std::string marker = InstallProbe("mwprobe");
  for (const char* line : {"mwprobe now", "hello there", "!mwprobe", "pwd", "cd /"}) {
    EXPECT_EQ(Run(line, false), kShellRefusedReply) << line;
  }
  EXPECT_TRUE(HasPrefix(Run("mwprobe | cat", false), "ERROR: ")) << Run("mwprobe | cat", false);
  EXPECT_FALSE(PathExists(marker));
  // Directory commands from a trusted door reach the shell runner's built-ins.
  EXPECT_EQ(Run("cd " + work_.path()), "OK: shell output:\n" + work_.path());
  EXPECT_EQ(Run("pwd"), "OK: shell output:\n" + work_.path());
}

TEST(TranslatorWords, CanonicalVerbComesFromAnyWord) {
  const struct {
    const char* text;
    const char* verb;
  } cases[] = {
      {"please drop old.txt", "delete"}, {"who has x", "status"},       {"save all", ""},
      {"save a.txt", "write"},           {"write a.txt copy", "write"}, {"EnrollVersionControl /x", "enroll"},
      {"get a.txt", ""},                 {"whoami", "author"},          {"what is inside src", "list"},
      {"hello there", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CanonicalVcVerb(c.text), c.verb) << c.text;
  EXPECT_TRUE(IsFillerWord("please"));
  EXPECT_FALSE(IsFillerWord("Please"));
}

TEST(TranslatorWords, ShellCommandsAreBuiltinsPathsOrProgramsOnPath) {
  testing_files::TempFolder folder;
  testing_files::EnvGuard env;
  env.Set("PATH", folder.path());
  WriteFileBytes(folder / "tool", "#!/bin/sh\n");
  ::chmod((folder / "tool").c_str(), 0755);
  WriteFileBytes(folder / "plain.txt", "not runnable");
  MakeDirectories(folder / "sub");

  EXPECT_TRUE(IsShellCommand("echo", "/"));
  EXPECT_TRUE(IsShellCommand("\"SET\"", "/"));
  EXPECT_TRUE(IsShellCommand("tool", "/"));
  EXPECT_FALSE(IsShellCommand("plain.txt", "/"));  // on PATH but not executable
  EXPECT_TRUE(IsShellCommand("./plain.txt", folder.path()));  // an existing path names a file to run
  EXPECT_FALSE(IsShellCommand("sub/", folder.path()));
  EXPECT_FALSE(IsShellCommand("./missing", folder.path()));
  EXPECT_FALSE(IsShellCommand("tool|x", "/"));
  EXPECT_FALSE(IsShellCommand("", "/"));
  EXPECT_FALSE(IsShellCommand("hello", "/"));
}

}  // namespace

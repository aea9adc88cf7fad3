#include "interpreter/plain_dispatcher.h"

#include "interpreter/model_choice.h"
#include "interpreter/shell_runner.h"
#include "tests/interpreter/plain_fixture.h"
#include "tests/interpreter/tree_text.h"

namespace {

using plain_test::Calls;
using plain_test::PlainTest;

std::string QueryToText(Console&, mrw::qnode* tree) {
  Calls().push_back("query|" + tree_text::Of(tree));
  FreeQnode(tree);
  return "OK: 0 matches";
}

class PlainDispatcherTest : public PlainTest {
 protected:
  void SetUp() override {
    PlainTest::SetUp();
    ScriptServices services;
    services.queryCommand = QueryToText;
    InstallScriptServices(services);
  }
  // Calls a line caused, the calls list cleared first.
  std::vector<std::string> CallsOf(const std::string& line) {
    Calls().clear();
    Run(line);
    return Calls();
  }
};

TEST_F(PlainDispatcherTest, WordsReachTheirFamilies) {
  const struct {
    const char* line;
    const char* call;
  } cases[] = {
      {"marrowin: grep -n x src", "grep:|-n x src"},
      {"nl grep x", "grep:|x"},
      {"MRW grep x", "grep:|x"},
      {"bots.spawn()", "bots:|.spawn()"},
      {"BOTS", "bots:|"},
      {"memory.ADD x, y", "memory:add|x, y"},
      {"memory .ADD x, y", "memory:ADD|x, y"},
      {"memory", "memory:|"},
      {"fs read a.txt", "fs:read|a.txt"},
      // fsvctl: takes its path as an element: the one bare path is put in one.
      {"VersionControl log a.txt", "fsvctl:log|<path>a.txt</path>"},
      {"vc log <path>a b.txt</path>", "fsvctl:log|<path>a b.txt</path>"},
      {"raw copy a b", "fsraw:copy|a b"},
      {"inspect exists src", "fsstat:exists|src"},
      {"admin dump", "fssys:dump|"},
      {"stats series grep", "fssys:stats|series grep"},
      {"ls docs", "dir:|docs"},
      {"enroll /srv/proj scope=edited", "enroll:|/srv/proj scope=edited"},
      {"files (src) (main)", "query|(path(\"src\") && keywords(\"main\"))"},
      {"findfiles src/*.cpp", "query|path(\"src/*.cpp\")"},
      {"glob", "query|glob(\"*\")"},
      {"globfind (*.h) (..)", "query|(glob(\"*.h\") && glob(\"*\"))"},
      {"files ()", "query|path(\"*\")"},
      {"files (a) (b", "query|path(\"a\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(CallsOf(c.line), std::vector<std::string>{c.call}) << c.line;
}

TEST_F(PlainDispatcherTest, RefusalsAndHelpOfTheDispatcherItself) {
  const struct {
    const char* line;
    const char* reply;
  } cases[] = {
      {"vc", "ERROR: Marrowin vc needs a verb (e.g. 'VersionControl checkout <path>..</path>')"},
      {"fs.checkout", "ERROR: usage  fs.checkout <path> [leafId]"},
      {"fs.checkin", "ERROR: usage  fs.checkin <path>"},
      {"fs .checkouts", "ERROR: unknown fs.* op 'checkouts' (checkout|checkin)"},
      {"fs.checkout nothing.txt", "ERROR: no such node: nothing.txt"},
      {"fs.checkin nothing.txt", "ERROR: no such file: nothing.txt"},
      {"watch notes.md", "ERROR: watch is not available in this build"},
      {"task.create x", "ERROR: task is not available in this build"},
      {"manual", "ERROR: no manual pages found in "},
  };
  for (const auto& c : cases) {
    const std::string reply = Run(c.line);
    EXPECT_TRUE(HasPrefix(reply, c.reply)) << c.line << "\n" << reply;
  }
  const std::string overview = Run("help");
  EXPECT_TRUE(HasPrefix(overview, "Marrowin — say what you want in plain language")) << overview;
  for (const char* line : {"", "marrowin", "Commands", "?", "nl help"}) EXPECT_EQ(Run(line), overview) << line;
  // Through the router "help:revert" is a namespace; on the command-line road it is help.
  EXPECT_TRUE(HasPrefix(RunPlainLine(console_, "help:revert"), "revert — Roll a file back"));
}

TEST_F(PlainDispatcherTest, RawModeCountsLinesAndRunsFileWordsUnversioned) {
  EXPECT_EQ(Run("cooked"), "already cooked (not in raw)");
  EXPECT_EQ(Run("raw"), "RAW1 — next command runs raw (unversioned). Cook out: mw");
  EXPECT_EQ(Run("mw"), "ok  oo  — cooked; back to versioned.");
  EXPECT_EQ(Run("raw 1234"), "RAW999 — next 999 commands run raw (unversioned). Cook out: mw / cooked / raw 0.");
  EXPECT_EQ(Run("raw off"), "ok  oo  — cooked; back to versioned.");
  EXPECT_EQ(Run("raw 0"), "ok  oo  — cooked; back to versioned.");

  Run("raw 2");
  EXPECT_EQ(CallsOf("copy a b"), std::vector<std::string>{"fsraw:copy|a b"});
  EXPECT_TRUE(HasPrefix(Run("help"), "Marrowin — say what you want"));  // uses the last count
  EXPECT_EQ(CallsOf("copy a.txt b.txt"), std::vector<std::string>{"fs:copy|a.txt b.txt"});
  EXPECT_EQ(Run("fried"), "already cooked (not in raw)");
}

TEST_F(PlainDispatcherTest, LockVerbsActOnTheActiveStore) {
  MakeFile("a.txt", "one");
  MakeFile("b.txt", "one");
  EXPECT_EQ(Run("fs.checkout a.txt"), "OK: checked out a.txt");
  {
    std::lock_guard<std::recursive_mutex> hold(store_.lock);
    store_.FindFile("a.txt")->workingBytes = "two";
  }
  EXPECT_EQ(Run("fs .checkin a.txt"), "OK: checked in a.txt v2");

  ASSERT_TRUE(store_.TransferLock("b.txt", "bob"));
  EXPECT_EQ(Run("fs.checkout b.txt"), "OK: queued b.txt (holder bob)");
  EXPECT_TRUE(HasPrefix(Run("fs.checkin b.txt"), "ERROR: "));
}

TEST_F(PlainDispatcherTest, GuidedHintFollowsOnlyTheTranslatorEnrolAndNamespaceSteps) {
  EXPECT_EQ(Run("enroll /srv/proj"),
            "OK: enroll:\n  next: write <path> content: ... (auto-versions) - history <path> - fssys:policy to tune "
            "what versions - EnrollVersionControl <dir> to enroll another");
  EXPECT_EQ(Run("vc log a.txt"), "OK: fsvctl:log\n  next: revert <path> to <N> to roll back - diff <a> and <b> to "
                                 "compare");
  EXPECT_EQ(Run("grep write x"), "OK: grep:");  // a file word: no hint
  EXPECT_EQ(Run("!echo read"), "OK: shell output:\nread");
  console_.guided = false;
  EXPECT_EQ(Run("vc log a.txt"), "OK: fsvctl:log");
}

TEST_F(PlainDispatcherTest, DirWithShellSyntaxGoesToTheTranslatorWhichRefusesIt) {
  for (const char* line : {"dir | more", "ls $(touch x)", "ls `id`", "dir ^x"}) {
    EXPECT_TRUE(HasPrefix(Run(line, false), "ERROR: ")) << line;
  }
  EXPECT_TRUE(Calls().empty());
}

std::string ParseChoice(const std::string& text) { return text == "2" ? "sonnet" : ""; }
std::string Launch(Console& console, const std::string& model) {
  console.pendingSpawnChoice.erase(console.currentIdentity);
  return "OK: launched " + model;
}

TEST_F(PlainDispatcherTest, APendingModelChoiceIsAnsweredOrDropped) {
  InstallModelChoiceServices({ParseChoice, Launch});
  console_.pendingSpawnChoice["tester"] = "";
  EXPECT_EQ(Run(" 2 "), "OK: launched sonnet");
  EXPECT_TRUE(console_.pendingSpawnChoice.empty());

  console_.pendingSpawnChoice["tester"] = "";
  EXPECT_EQ(CallsOf("grep x"), std::vector<std::string>{"grep:|x"});
  EXPECT_TRUE(console_.pendingSpawnChoice.empty());
  InstallModelChoiceServices({});
}

TEST_F(PlainDispatcherTest, APlainLineIsOneTurn) {
  std::vector<std::string> turns;
  static std::vector<std::string>* sink;
  sink = &turns;
  ScriptServices services;
  services.recordTurn = [](Console&, const std::string& command, const std::vector<std::string>&) {
    sink->push_back(command);
  };
  InstallScriptServices(services);
  Run("write a.txt content: hi");
  Run("manual x");
  EXPECT_EQ(turns, (std::vector<std::string>{"Marrowin: write a.txt content: hi", "Marrowin: manual x"}));
}

TEST(PlainDispatcherWords, TablesOfTheDispatcher) {
  for (const char* word : {"copy", "cp", "move", "mv", "rename", "remove", "rm", "del", "delete"}) {
    EXPECT_TRUE(IsRawFileOpWord(word)) << word;
  }
  EXPECT_FALSE(IsRawFileOpWord("Copy"));
  const struct {
    const char* word;
    int code;
  } cases[] = {{"vc", 1}, {"filesystem", 2}, {"os", 3}, {"mk", 4}, {"concurrency", 5},
               {"info", 6}, {"admin", 7},     {"VC", 0}, {"grep", 0}};
  for (const auto& c : cases) EXPECT_EQ(VcNamespaceCode(c.word), c.code) << c.word;
}

}  // namespace

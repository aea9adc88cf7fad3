#include "interpreter/shell_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/process.h"
#include "support/caller_context.h"
#include "support/paths.h"
#include "tests/platform/temp_folder.h"

namespace {

using std::chrono::milliseconds;
using testing_files::TempFolder;

class ShellRunnerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp.path().empty());
    ::mkdir((tmp / "a").c_str(), 0700);
    ::mkdir((tmp / "b").c_str(), 0700);
    ::mkdir((tmp / "a/sub").c_str(), 0700);
    ::mkdir((tmp / "My Folder").c_str(), 0700);
    state.cwd = tmp.path();
  }

  // Runs one built-in on the test's own state; "(not a built-in)" when the
  // line would go to the shell.
  std::string Builtin(const std::string& line) {
    std::string out;
    return ShellBuiltins(line, state, out) ? out : "(not a built-in)";
  }

  TempFolder tmp;
  ShellState state;
  CallerContext::Scope trusted{"", false, true};
};

TEST_F(ShellRunnerTest, DirectoryBuiltins) {
  const std::string root = tmp.path();
  const struct {
    std::string line;
    std::string answer;
  } steps[] = {
      {"pwd", root},
      {"cd", root},
      {"cd -", "ERROR: no previous directory"},
      {"cd a", root + "/a"},
      {"CD..", root},
      {"cd -", root + "/a"},
      {"cd -", root},
      {"cd a/sub/", root + "/a/sub"},
      {"cd ..", root + "/a"},
      {"chdir/" + root.substr(1) + "/b", root + "/b"},
      {"cd \"" + root + "/My Folder\"", root + "/My Folder"},
      {"cd " + root + "/nope", "ERROR: no such directory: " + root + "/nope"},
      {"cd ../../nope", "ERROR: no such directory: " + ParentPath(root) + "/nope"},
      {"pwd extra words", root + "/My Folder"},
      {"cd sub > /dev/null", "(not a built-in)"},
      {"cd a && ls", "(not a built-in)"},
      {"cd a; ls", "(not a built-in)"},
      {"cdx", "(not a built-in)"},
      {"ls", "(not a built-in)"},
      {"   ", "(not a built-in)"},
  };
  for (const auto& step : steps) EXPECT_EQ(Builtin(step.line), step.answer) << step.line;
}

TEST_F(ShellRunnerTest, PushdAndPopd) {
  const std::string root = tmp.path();
  EXPECT_EQ(Builtin("pushd a"), root + "/a");
  EXPECT_EQ(Builtin("pushd " + root + "/b"), root + "/b");
  EXPECT_EQ(Builtin("pushd"), root + "/b\n" + root + "/a\n" + root);
  EXPECT_EQ(Builtin("popd"), root + "/a");
  EXPECT_EQ(Builtin("popd now"), root);
  EXPECT_EQ(Builtin("popd"), "ERROR: pushd stack is empty");

  EXPECT_EQ(Builtin("cd a/sub"), root + "/a/sub");
  EXPECT_EQ(Builtin("pushd ../../b"), root + "/b");
  ::rmdir((tmp / "a/sub").c_str());
  EXPECT_EQ(Builtin("popd"), "ERROR: popped directory no longer exists: " + root + "/a/sub");
  EXPECT_TRUE(state.dirStack.empty());
  EXPECT_EQ(state.cwd, root + "/b");
}

TEST_F(ShellRunnerTest, ResolvesPathsAgainstADirectory) {
  EXPECT_EQ(ResolveAgainstCwd("/x/y", ""), "/x/y");
  EXPECT_EQ(ResolveAgainstCwd("/x/y", "  \"z w\" "), "/x/y/z w");
  EXPECT_EQ(ResolveAgainstCwd("/x/y", "../z/./q/"), "/x/z/q");
  EXPECT_EQ(ResolveAgainstCwd("/x/y", "/abs//p/"), "/abs/p");
  EXPECT_EQ(ResolveAgainstCwd("/x", "../../.."), "/");
  EXPECT_EQ(ResolveAgainstCwd("/", "a\\b"), "/a\\b");
}

TEST_F(ShellRunnerTest, IdentitiesKeepTheirOwnDirectories) {
  const std::string exeFolder = ResolveAbsolutePath(".");
  EXPECT_EQ(GetShellCwd("fresh-identity"), exeFolder);
  EXPECT_EQ(RunShellLine("cd " + tmp.path(), "shell-test-a"), tmp.path());
  EXPECT_EQ(RunShellLine("pwd", "shell-test-a"), tmp.path());
  EXPECT_EQ(RunShellLine("pwd", "shell-test-b"), exeFolder);
  EXPECT_EQ(RunShellLine("cd -", "shell-test-c"), "ERROR: no previous directory");
  // The empty identity is the console's.
  RunShellLine("cd " + tmp.path() + "/a", "");
  EXPECT_EQ(GetShellCwd("console"), tmp.path() + "/a");
  RunShellLine("cd -", "console");
}

TEST_F(ShellRunnerTest, RunsOtherLinesInTheShell) {
  RunShellLine("cd " + tmp.path() + "/a", "shell-test-run");
  const struct {
    const char* line;
    std::string reply;
  } cases[] = {
      {"  ", "(no command)"},
      {"/bin/pwd", tmp.path() + "/a"},
      {"exit 3", "[exit 3]"},
      {"echo a; exit 1", "a\n[exit 1]"},
      {"printf 'one\\r\\ntwo\\rthree\\n\\n\\n'", "one\ntwo\nthree"},
      {"echo out; echo err >&2", "out\nerr"},
      {"true", "(no output)"},
      {"echo; echo", "(no output)"},
      {"cat", "(no output)"},  // standard input is empty
      {"cd sub && /bin/pwd", tmp.path() + "/a/sub"},
      {"kill -9 $$", "[exit 137]"},
      {"echo '\"quoted\" $HOME' | tr a-z A-Z", "\"QUOTED\" $HOME"},
  };
  for (const auto& c : cases) EXPECT_EQ(RunShellLine(c.line, "shell-test-run"), c.reply) << c.line;
  // The shell's own cd changed nothing that lasts.
  EXPECT_EQ(GetShellCwd("shell-test-run"), tmp.path() + "/a");
}

TEST_F(ShellRunnerTest, ATimeOutLeavesNoSurvivor) {
  const auto start = std::chrono::steady_clock::now();
  const std::string reply =
      RunShellLine("echo $$; sleep 30 & sleep 30; echo never", "shell-test-kill", milliseconds(1000));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(20));  // the sleeps would take 30 s
  const std::size_t lf = reply.find('\n');
  ASSERT_NE(lf, std::string::npos) << reply;
  EXPECT_EQ(reply.substr(lf + 1), "[killed: no exit after 1s \xe2\x80\x94 command tree terminated]");
  const int group = std::stoi(reply.substr(0, lf));
  bool alive = true;
  for (int i = 0; i < 3000 && alive; ++i) {
    alive = platform::ProcessGroupAlive(group);
    if (alive) std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_FALSE(alive);
}

TEST_F(ShellRunnerTest, AVanishedDirectoryFailsTheLaunch) {
  ::mkdir((tmp / "gone").c_str(), 0700);
  RunShellLine("cd " + tmp.path() + "/gone", "shell-test-gone");
  ::rmdir((tmp / "gone").c_str());
  EXPECT_EQ(RunShellLine("echo hi", "shell-test-gone"), "ERROR: shell launch failed (err 2)");
}

TEST_F(ShellRunnerTest, UntrustedCallersRunNothing) {
  CallerContext::Scope untrusted{"", false, false};
  EXPECT_EQ(RunShellLine("touch " + tmp.path() + "/made", "shell-test-untrusted"), kShellRefusedReply);
  EXPECT_EQ(RunShellLine("cd " + tmp.path(), "shell-test-untrusted"), kShellRefusedReply);
  struct stat info;
  EXPECT_NE(::stat((tmp / "made").c_str(), &info), 0);
}

TEST(ShellOutput, IsNormalisedAndAnnotated) {
  const milliseconds limit(120000);
  EXPECT_EQ(FinishShellOutput("a\r\nb\rc\n\n", false, 0, limit), "a\nb\nc");
  EXPECT_EQ(FinishShellOutput("\r\n", false, 0, limit), "(no output)");
  EXPECT_EQ(FinishShellOutput("", false, 2, limit), "[exit 2]");
  EXPECT_EQ(FinishShellOutput("x\n", false, 4294967295u, limit), "x\n[exit 4294967295]");
  EXPECT_EQ(FinishShellOutput("", true, 9, limit),
            "[killed: no exit after 120s \xe2\x80\x94 command tree terminated]");
  EXPECT_EQ(FinishShellOutput("\xff\xfe", false, 0, limit), "\xff\xfe");
}

}  // namespace

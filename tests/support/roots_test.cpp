#include "support/roots.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/env.h"
#include "support/paths.h"
#include "tests/platform/temp_folder.h"

namespace {

using testing_files::EnvGuard;
using testing_files::TempFolder;

// Clears the override and every variable the roots read, for one test.
class RootsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDataRootOverride("");
    for (const char* name : {"ProgramData", "XDG_DATA_HOME", "HOME", "USERPROFILE", "CLAUDE_CONFIG_DIR"}) env_.Unset(name);
  }
  void TearDown() override { SetDataRootOverride(""); }

  EnvGuard env_;
};

TEST_F(RootsTest, DataRootTakesTheFirstRuleThatApplies) {
  const std::string exeRoot = ExeDirectory() + "/.Marrowin";
  EXPECT_EQ(DataRoot(), exeRoot);  // nothing set

  env_.Set("HOME", "/home/u");
  EXPECT_EQ(DataRoot(), "/home/u/.local/share/Marrowin");
  env_.Set("XDG_DATA_HOME", "relative/data");  // not absolute: ignored
  EXPECT_EQ(DataRoot(), "/home/u/.local/share/Marrowin");
  env_.Set("XDG_DATA_HOME", "/xdg");
  EXPECT_EQ(DataRoot(), "/xdg/Marrowin");
  env_.Set("ProgramData", "");  // set but empty counts as unset
  EXPECT_EQ(DataRoot(), "/xdg/Marrowin");
  env_.Set("ProgramData", "/srv/programdata");
  EXPECT_EQ(DataRoot(), "/srv/programdata/Marrowin");  // whether or not it exists

  SetDataRootOverride("/conf/dir/");
  EXPECT_EQ(DataRoot(), "/conf/dir/");
  EXPECT_EQ(DataConfigDir(), "/conf/dir//config");
  EXPECT_EQ(DataConfigDirStripped(), "/conf/dir/config");
  SetDataRootOverride("/conf");
  EXPECT_EQ(MainConfigPath(), "/conf/config/Marrowin.cfg");
  EXPECT_EQ(ContextsDir(), "/conf/.contexts");
  EXPECT_EQ(DataVcDirsConfigPath(), "/conf/config/versioncontroldirs.cfg");
  SetDataRootOverride("");
  EXPECT_EQ(DataRoot(), "/srv/programdata/Marrowin");

  env_.Unset("ProgramData");
  env_.Unset("XDG_DATA_HOME");
  env_.Set("HOME", "");
  EXPECT_EQ(DataRoot(), exeRoot);
}

TEST_F(RootsTest, HomeDirectoryFallsBackFromUserProfileToHome) {
  env_.Set("USERPROFILE", "/profile");
  env_.Set("HOME", "/home/u");
  EXPECT_EQ(HomeDirectory(), "/profile");
  EXPECT_EQ(ClaudeHomeDir(), "/profile/.claude");
  env_.Set("USERPROFILE", "");
  EXPECT_EQ(HomeDirectory(), "/home/u");
  env_.Unset("HOME");
  std::string fromDatabase = platform::PasswordDatabaseHome();
  EXPECT_EQ(HomeDirectory(), fromDatabase.empty() ? "/" : fromDatabase);
  env_.Set("HOME", "/");
  EXPECT_EQ(ClaudeHomeDir(), "//.claude");  // fixed pieces are appended as text
  env_.Set("CLAUDE_CONFIG_DIR", "/cfg/claude");
  EXPECT_EQ(ClaudeHomeDir(), "/cfg/claude");
  env_.Set("CLAUDE_CONFIG_DIR", "");
  EXPECT_EQ(ClaudeHomeDir(), "//.claude");
}

TEST_F(RootsTest, ExecutableAndCurrentFolders) {
  EXPECT_EQ(ExePath(), ExeDirectory() + "/" + std::string(BaseName(ExePath())));
  EXPECT_EQ(BaseName(ExePath()), "test_support");
  TempFolder tmp;
  ASSERT_TRUE(env_.Chdir(tmp.path()));
  EXPECT_EQ(RootDirectory(), tmp.path());
  EXPECT_EQ(CurrentDirOrExeDir(), tmp.path());
}

TEST_F(RootsTest, WorkspaceRootIsTheDataRootWhereverTheProcessStands) {
  TempFolder a, data;
  ASSERT_TRUE(env_.Chdir(a.path()));
  SetDataRootOverride(data.path());
  EXPECT_EQ(WorkspaceRoot(), data.path());
  SetDataRootOverride("");
  EXPECT_EQ(WorkspaceRoot(), DataRoot());
  EXPECT_NE(WorkspaceRoot(), a.path());
}

TEST_F(RootsTest, ToolHomeIsTheWorkspacesWhereverTheCommandRuns) {
  TempFolder project, data;
  ASSERT_EQ(::mkdir((project / ".Marrowin").c_str(), 0700), 0);  // a project's own folder does not win
  ASSERT_TRUE(env_.Chdir(project.path()));
  SetDataRootOverride(data.path());
  EXPECT_EQ(ToolHomeDir(), data / ".Marrowin");
  EXPECT_EQ(BotConfigPath(), data / ".Marrowin/config/bot.cfg");
  EXPECT_EQ(BotsDir(), data / ".Marrowin/bots");
  SetDataRootOverride("");
}

}  // namespace

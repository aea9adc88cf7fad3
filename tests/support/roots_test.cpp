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

TEST_F(RootsTest, ToolHomePrefersTheProjectsOwnFolder) {
  TempFolder project, home;
  env_.Set("HOME", home.path());
  ASSERT_TRUE(env_.Chdir(project.path()));
  EXPECT_EQ(ToolHomeBase(), project.path());  // neither holds one

  ASSERT_EQ(::mkdir((home / ".Marrowin").c_str(), 0700), 0);
  EXPECT_EQ(ToolHomeBase(), home.path());
  EXPECT_EQ(ToolHomeDir(), home / ".Marrowin");

  ASSERT_EQ(::mkdir((project / ".Marrowin").c_str(), 0700), 0);
  EXPECT_EQ(ToolHomeBase(), project.path());
  EXPECT_EQ(BotConfigPath(), project / ".Marrowin/config/bot.cfg");
  EXPECT_EQ(BotsDir(), project / ".Marrowin/bots");

  // A file named .Marrowin is not a tool home.
  ASSERT_EQ(::rmdir((project / ".Marrowin").c_str()), 0);
  ASSERT_EQ(::close(::creat((project / ".Marrowin").c_str(), 0600)), 0);
  EXPECT_EQ(ToolHomeBase(), home.path());

  // In "/" the candidate loses its trailing separator.
  ASSERT_TRUE(env_.Chdir("/"));
  EXPECT_EQ(ToolHomeBase(), ::access("/.Marrowin", F_OK) == 0 ? "" : home.path());
}

}  // namespace

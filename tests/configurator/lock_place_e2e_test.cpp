// The locks of CLAUDE.md and of the configuration, through the real mw, for
// an account whose HOME another account can reach (a service account's
// HOME=/tmp): a lock is taken only where no other account can move a folder
// on its way, else the verb is refused naming that folder and writes
// nothing. A home that is itself a shared folder like /tmp (root's, with the
// sticky bit) serves when what is below it is this account's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "../platform/temp_folder.h"
#include "../server/another_account.h"
#include "verbs_world.h"

namespace {

using configurator_testing::ProgramRun;
using configurator_testing::ReadFile;
using configurator_testing::VerbsWorld;

// A verb on the local road with the home given, no runtime folder (so the
// locks live below the home's cache) and a data root outside the home.
ProgramRun LockPlaceRun(VerbsWorld& world, const std::string& home, std::vector<std::string> words) {
  world.Set("HOME", home);
  world.Set("XDG_RUNTIME_DIR", "");
  words.insert(words.begin(), {"--port", "0", "--conf", world.root() + "/data"});
  words.push_back("--no-color");
  return world.Mw(words);
}

void LockPlaceAsNobody(const std::vector<std::string>& command) {
  std::vector<std::string> args = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  args.insert(args.end(), command.begin(), command.end());
  const ProgramRun run = configurator_testing::RunProgram(args, {{"PATH", "/usr/bin:/bin"}}, "/");
  ASSERT_EQ(run.exitCode, 0) << run.err;
}

TEST(LockPlace, AHomeAnotherAccountCanReachTakesNoLockAndWritesNothing) {
  if (!testing_account::Possible()) GTEST_SKIP() << "needs root to play another account";
  struct Case {
    const char* what;
    // Makes the place below the world's root; returns the home. `named` is
    // the folder the refusal names.
    std::function<std::string(const std::string& root, std::string& named)> spoil;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"a home another account owns",
       [](const std::string& root, std::string& named) {
         named = root + "/theirs";
         EXPECT_EQ(mkdir(named.c_str(), 0755), 0);
         EXPECT_EQ(chown(named.c_str(), testing_account::kNobody, testing_account::kNobody), 0);
         return named;
       },
       " is owned by another account (uid 65534)"},
      {"a home in a folder every account may write",
       [](const std::string& root, std::string& named) {
         named = root + "/open";
         EXPECT_EQ(mkdir(named.c_str(), 0700), 0);
         EXPECT_EQ(chmod(named.c_str(), 0777), 0);
         EXPECT_EQ(mkdir((named + "/home").c_str(), 0700), 0);
         return named + "/home";
       },
       " is open to other accounts (mode 0777)"},
      // HOME=/tmp: another account made .cache first, to move the lock
      // folder away from under a holder later.
      {"another account's .cache in a shared home",
       [](const std::string& root, std::string& named) {
         const std::string shared = root + "/shared";
         EXPECT_EQ(mkdir(shared.c_str(), 0700), 0);
         EXPECT_EQ(chmod(shared.c_str(), 01777), 0);
         named = shared + "/.cache";
         LockPlaceAsNobody({"/bin/mkdir", named});
         return shared;
       },
       " is owned by another account (uid 65534)"},
  };
  const std::vector<std::vector<std::string>> verbs = {{"claude.md.append", "global", "x", "--apply"},
                                                       {"claude.loadout.add", "notes", "--apply"}};
  for (const Case& c : cases) {
    VerbsWorld world;
    ASSERT_EQ(chmod(world.root().c_str(), 0755), 0);  // the other account reaches what is below
    std::string named;
    const std::string home = c.spoil(world.root(), named);
    const std::set<std::string> before = testing_files::PathsBelow(home);
    for (const std::vector<std::string>& words : verbs) {
      const ProgramRun run = LockPlaceRun(world, home, words);
      EXPECT_EQ(run.exitCode, 1) << c.what << ": " << words[0] << " " << run.out;
      EXPECT_EQ(run.out, "") << c.what;
      EXPECT_EQ(run.err.rfind("ERROR: ", 0), 0u) << c.what << ": " << run.err;
      EXPECT_NE(run.err.find(named + c.why), std::string::npos) << c.what << ": " << run.err;
      EXPECT_NE(run.err.find("; nothing "), std::string::npos) << c.what << ": " << run.err;
      EXPECT_EQ(testing_files::PathsBelow(home), before) << c.what << ": " << words[0];
    }
    EXPECT_FALSE(std::filesystem::exists(world.root() + "/data/config/claude-loadout.cfg")) << c.what;
  }
}

// HOME=/tmp as a service account has it, with a .cache of its own: the
// locks live below it and the verbs write.
TEST(LockPlace, AStickyRootHomeWithItsOwnCacheServes) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a root-owned shared folder";
  VerbsWorld world;
  const std::string shared = world.root() + "/shared";
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(mkdir((shared + "/.cache").c_str(), 0700), 0);
  const ProgramRun append = LockPlaceRun(world, shared, {"claude.md.append", "global", "a line of mine", "--apply"});
  EXPECT_EQ(append.exitCode, 0) << append.out << append.err;
  EXPECT_NE(ReadFile(shared + "/.claude/CLAUDE.md").find("a line of mine"), std::string::npos);
  const ProgramRun loadout = LockPlaceRun(world, shared, {"claude.loadout.add", "notes", "--apply"});
  EXPECT_EQ(loadout.exitCode, 0) << loadout.out << loadout.err;
  struct stat locks {};
  ASSERT_EQ(stat((shared + "/.cache/Marrowin/locks").c_str(), &locks), 0);
  EXPECT_EQ(locks.st_mode & 07777, 0700u);
}

}  // namespace

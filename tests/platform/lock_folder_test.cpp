// Which folders on the way to the lock folder let a lock be taken: links
// are resolved in the start folder's own path (a home's ".cache" is one,
// once the home passed) and never below it; a folder
// others may write is refused unless it is root's with the sticky bit at or
// above the start; whatever fails is named and nothing is made below it.
#include "platform/lock_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/named_lock.h"
#include "temp_folder.h"

namespace {

using testing_files::EnvGuard;
using testing_files::TempFolder;

TEST(LockFolder, TheWayToTheLockFolderIsThisAccountsAlone) {
  struct Case {
    const char* what;
    bool needsRoot;
    // Makes the place below `root` and sets the environment.
    std::function<void(const std::string& root, EnvGuard& env)> make;
    // Below root: the folder the refusal names and why, or ("", the lock
    // folder the lock lands in) when it is taken.
    const char* named;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"a .cache linked into a folder of another account", true,
       [](const std::string& root, EnvGuard& env) {
         ASSERT_EQ(mkdir((root + "/home").c_str(), 0700), 0);
         ASSERT_EQ(mkdir((root + "/theirs").c_str(), 0700), 0);
         ASSERT_EQ(chown((root + "/theirs").c_str(), 65534, 65534), 0);
         ASSERT_EQ(symlink((root + "/theirs").c_str(), (root + "/home/.cache").c_str()), 0);
         env.Set("HOME", root + "/home");
       },
       "/theirs", " is owned by another account (uid 65534)"},
      {"a linked .cache in a home every account may write", false,
       [](const std::string& root, EnvGuard& env) {
         ASSERT_EQ(mkdir((root + "/home").c_str(), 0700), 0);
         ASSERT_EQ(chmod((root + "/home").c_str(), 0777), 0);
         ASSERT_EQ(mkdir((root + "/elsewhere").c_str(), 0700), 0);
         ASSERT_EQ(symlink((root + "/elsewhere").c_str(), (root + "/home/.cache").c_str()), 0);
         env.Set("HOME", root + "/home");
       },
       "/home", " is open to other accounts (mode 0777) and is not root's with the sticky bit"},
      {"a .cache its group may write", false,
       [](const std::string& root, EnvGuard& env) {
         ASSERT_EQ(mkdir((root + "/home").c_str(), 0700), 0);
         ASSERT_EQ(mkdir((root + "/home/.cache").c_str(), 0700), 0);
         ASSERT_EQ(chmod((root + "/home/.cache").c_str(), 0770), 0);
         env.Set("HOME", root + "/home");
       },
       "/home/.cache", " is open to other accounts (mode 0770)"},
      {"a cache folder in a folder every account may write", false,
       [](const std::string& root, EnvGuard& env) {
         ASSERT_EQ(mkdir((root + "/open").c_str(), 0700), 0);
         ASSERT_EQ(chmod((root + "/open").c_str(), 0777), 0);
         env.Set("XDG_CACHE_HOME", root + "/open/cache");
       },
       "/open", " is open to other accounts (mode 0777) and is not root's with the sticky bit"},
      {"a home of another account", true,
       [](const std::string& root, EnvGuard& env) {
         ASSERT_EQ(mkdir((root + "/theirs").c_str(), 0755), 0);
         ASSERT_EQ(chown((root + "/theirs").c_str(), 65534, 65534), 0);
         env.Set("HOME", root + "/theirs");
       },
       "/theirs", " is owned by another account (uid 65534)"},
      // Taken: the start folder's own path may hold links, and a home may
      // be root's with the sticky bit (HOME=/tmp); missing levels are made.
      {"a cache folder reached through a link", false,
       [](const std::string& root, EnvGuard& env) {
         ASSERT_EQ(mkdir((root + "/real").c_str(), 0700), 0);
         ASSERT_EQ(symlink((root + "/real").c_str(), (root + "/link").c_str()), 0);
         env.Set("XDG_CACHE_HOME", root + "/link/cache");
       },
       "", "/real/cache/Marrowin/locks"},
      {"a .cache the account made a link", false,
       [](const std::string& root, EnvGuard& env) {
         ASSERT_EQ(mkdir((root + "/home").c_str(), 0700), 0);
         ASSERT_EQ(mkdir((root + "/elsewhere").c_str(), 0700), 0);
         ASSERT_EQ(symlink((root + "/elsewhere").c_str(), (root + "/home/.cache").c_str()), 0);
         env.Set("HOME", root + "/home");
       },
       "", "/elsewhere/Marrowin/locks"},
      {"a sticky home of root's", true,
       [](const std::string& root, EnvGuard& env) {
         ASSERT_EQ(mkdir((root + "/shared").c_str(), 0700), 0);
         ASSERT_EQ(chmod((root + "/shared").c_str(), 01777), 0);
         env.Set("HOME", root + "/shared");
       },
       "", "/shared/.cache/Marrowin/locks"},
  };
  std::string skipped;
  for (const Case& c : cases) {
    if (c.needsRoot && ::geteuid() != 0) {
      skipped += std::string(" [") + c.what + "]";
      continue;
    }
    EnvGuard env;
    TempFolder tmp;
    env.Unset("XDG_RUNTIME_DIR");
    env.Unset("XDG_CACHE_HOME");
    c.make(tmp.path(), env);
    const std::set<std::string> before = testing_files::PathsBelow(tmp.path());
    platform::FileLock lock = platform::AcquireNamedLock("mw_way", platform::LockWait::Try);
    if (std::string(c.named).empty()) {
      ASSERT_TRUE(lock.Held()) << c.what << ": " << lock.Reason();
      EXPECT_EQ(platform::LockFolderPath(), tmp.path() + c.why) << c.what;
      EXPECT_TRUE(std::filesystem::exists(tmp.path() + c.why + "/mw_way.lock")) << c.what;
      continue;
    }
    EXPECT_FALSE(lock.Held()) << c.what;
    EXPECT_FALSE(lock.Busy()) << c.what;
    EXPECT_NE(lock.Reason().find(tmp.path() + c.named + c.why), std::string::npos) << c.what << ": " << lock.Reason();
    EXPECT_EQ(testing_files::PathsBelow(tmp.path()), before) << c.what << ": nothing is made";
  }
  if (!skipped.empty()) GTEST_SKIP() << "giving a folder to another account needs root; not run:" << skipped;
}

}  // namespace

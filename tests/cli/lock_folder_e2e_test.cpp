// Where the real mw keeps its named locks: in a folder only this account
// can write (the runtime folder when it is the account's, else the cache),
// never /tmp; each lock file goes when it is let go; and a resident whose
// port lock cannot be had says why and ends with 1, serving nothing.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "mw_process.h"
#include "stand_in.h"
#include "support/disk_io.h"
#include "support/shared_file.h"

using testing_mw::MwRun;
using testing_mw::MwWorld;
using testing_mw::ResidentGuard;

namespace {

std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) names.insert(entry.path().filename());
  return names;
}

// Waits (bounded) until the condition holds.
bool Within(int ms, const std::function<bool()>& condition) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

}  // namespace

TEST(LockFolder, AResidentWithoutARuntimeFolderKeepsItsLocksInTheCacheAndRemovesThem) {
  MwWorld world;
  world.UnsetEnvironment("XDG_RUNTIME_DIR");
  world.UnsetEnvironment("XDG_CACHE_HOME");
  const std::string home = world.Environment("HOME");
  const std::string claude = home + "/claude-config";
  world.SetEnvironment("CLAUDE_CONFIG_DIR", claude);
  const std::string locks = home + "/.cache/Marrowin/locks";

  const std::uint16_t port = testing_client::FreePort();
  ResidentGuard guard(port, world.conf());
  const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t resident = world.Start(world.Args(port, {"boot"}), dup(devNull), dup(devNull), devNull);
  ASSERT_GT(resident, 0);
  ASSERT_TRUE(Within(60000, [&] { return ProbeResident(port) == kProbeSameVersion; }));

  const std::string claim = "Marrowin_resident_daemon_" + std::to_string(port) + ".lock";
  EXPECT_EQ(NamesIn(locks), std::set<std::string>{claim});
  struct stat folder {};
  ASSERT_EQ(stat(locks.c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);

  MwRun run = world.Run(port, {"enroll", world.work()});
  EXPECT_EQ(run.out.rfind("OK: enrolled", 0), 0u) << run.out << run.err;
  run = world.Run(port, {"fsmk:file notes.md <content>one</content>"});
  EXPECT_EQ(run.out.rfind("OK: created file notes.md", 0), 0u) << run.out << run.err;
  // A write under the shared file's lock and one under the configuration
  // lock: each lock file goes when the write is done.
  run = world.Run(port, {"claude.md.append", "global", "kept-line", "--apply", "--no-color"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  std::string md;
  ASSERT_TRUE(ReadFileBytes(claude + "/CLAUDE.md", md));
  EXPECT_NE(md.find("kept-line"), std::string::npos) << md;
  run = world.Run(port, {"claude.loadout.add", "notes", "--apply", "--no-color"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(NamesIn(locks), std::set<std::string>{claim});

  ASSERT_TRUE(testing_mw::StopResident(port, world.conf()));
  int status = 0;
  EXPECT_TRUE(Within(30000, [&] { return waitpid(resident, &status, WNOHANG) == resident; }));
  EXPECT_EQ(NamesIn(locks), std::set<std::string>{});
  // Where these locks were once taken: nothing of this test's there (other
  // programs on the machine may use /tmp meanwhile).
  for (const std::string& name : {claim, SharedFileLockName(claude + "/CLAUDE.md") + ".lock"})
    EXPECT_FALSE(std::filesystem::exists("/tmp/" + name)) << name;
}

// The port's lock cannot be had (its folder open to others, a link in its
// place, a FIFO at the lock's name): "boot" and the interactive road say so
// in one line and end with 1; nothing listens on the port and no lock is
// taken anywhere else.
TEST(LockFolder, AResidentWhosePortLockCannotBeHadSaysWhyAndEnds) {
  struct Case {
    const char* what;
    // Spoils the lock folder; `lock` is the port lock's file name in it.
    std::function<void(const std::string& folder, const std::string& lock, const std::string& away)> spoil;
    bool namesTheFile;  // else the folder
    const char* why;
  };
  const std::vector<Case> cases = {
      {"folder open to others",
       [](const std::string& folder, const std::string&, const std::string&) {
         ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
         ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
       },
       false, "is open to other accounts (mode 0777)"},
      {"folder a link",
       [](const std::string& folder, const std::string&, const std::string& away) {
         ASSERT_EQ(symlink(away.c_str(), folder.c_str()), 0);
       },
       false, "is not a folder (a link or a file is there)"},
      {"lock a FIFO",
       [](const std::string& folder, const std::string& lock, const std::string&) {
         ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
         ASSERT_EQ(mkfifo((folder + "/" + lock).c_str(), 0600), 0);
       },
       true, "is not a regular file"},
  };
  for (const Case& c : cases) {
    for (const char* road : {"boot", "serve"}) {
      MwWorld world;
      testing_files::TempFolder away;
      const std::uint16_t port = testing_client::FreePort();
      ResidentGuard guard(port, world.conf());  // stops a resident that should never have started
      const std::string folder = world.run() + "/Marrowin";
      const std::string lock = "Marrowin_resident_daemon_" + std::to_string(port) + ".lock";
      c.spoil(folder, lock, away.path());
      const MwRun run = world.Run(port, {road}, testing_mw::Input::kNull, "", 30000);
      const std::string what = std::string(c.what) + " (" + road + ")";
      ASSERT_TRUE(run.finished) << what;
      EXPECT_EQ(run.exitCode, 1) << what << "\n" << run.out << run.err;
      const std::string shown = c.namesTheFile ? "lock " + folder + "/" + lock : "lock folder " + folder;
      EXPECT_EQ(run.err, "Marrowin: cannot claim port " + std::to_string(port) + ": " + shown + " " + c.why + "\n")
          << what;
      EXPECT_EQ(run.out, "") << what;
      EXPECT_EQ(ProbeResident(port), kProbeNothing) << what;
      EXPECT_TRUE(std::filesystem::is_empty(away.path())) << what;
      EXPECT_FALSE(std::filesystem::exists(world.Environment("HOME") + "/.cache")) << what << ": no other folder";
    }
  }
}

// The data root's own lock cannot be had (a FIFO at ".resident.lock"): the
// resident says so and ends with 1, rather than writing the root as if it
// owned it; a line on the local road meanwhile is not held up by the FIFO.
TEST(LockFolder, AResidentWhoseDataRootLockCannotBeHadSaysWhyAndEnds) {
  MwWorld world;
  const std::uint16_t port = testing_client::FreePort();
  ResidentGuard guard(port, world.conf());
  const std::string lock = world.conf() + "/.resident.lock";
  ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0);
  const MwRun run = world.Run(port, {"boot"}, testing_mw::Input::kNull, "", 30000);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_EQ(run.err, "Marrowin: cannot claim the data root " + world.conf() + ": lock " + lock +
                         " is not a regular file\n");
  EXPECT_EQ(ProbeResident(port), kProbeNothing);

  const MwRun local = world.Run(0, {"enroll", world.work()}, testing_mw::Input::kNull, "", 30000);
  ASSERT_TRUE(local.finished) << "held up by the FIFO";
  EXPECT_EQ(local.out.rfind("OK: enrolled", 0), 0u) << local.out << local.err;
}

// Every lock of one data root that cannot be opened (a FIFO at its name, a
// file where its folder goes) stops the write it guards, and the answer
// says which lock and why; nothing is written unlocked. On the local road.
TEST(LockFolder, ADataRootLockThatCannotBeOpenedStopsItsWriteAndSaysWhy) {
  struct Case {
    const char* what;
    const char* planted;  // below the data root; a name ending in "/" is a folder, made a file
    std::vector<std::string> before;  // a line run first (WORK: the work folder)
    std::string line;
    std::string says;       // in the answer (CONF: the data root)
    std::string untouched;  // must not appear (CONF, WORK as above)
  };
  const std::vector<Case> cases = {
      {"mirror", "config/.mirrorlocks/", {"enroll", "WORK"}, "fsmk:file n.md <content>x</content>",
       "ERROR: cannot lock the mirror: cannot open lock CONF/config/.mirrorlocks/", "WORK/n.md"},
      {"watcher", "config/.watchlocks/", {}, "enroll WORK",
       "NOT watching (cannot watch WORK: cannot open lock CONF/config/.watchlocks/", ""},
      {"enrolment list", "config/.versioncontroldirs.cfg.lock", {}, "enroll WORK",
       "WARNING: could not update CONF/config/versioncontroldirs.cfg", "CONF/config/versioncontroldirs.cfg"},
      {"work lanes", ".Marrowin/worklanes.dat.lock", {}, "work.add write the notes",
       "WARNING: CONF/.Marrowin/worklanes.dat is left untouched because its lock cannot be taken (lock "
       "CONF/.Marrowin/worklanes.dat.lock is not a regular file)",
       "CONF/.Marrowin/worklanes.dat"},
      {"memory context", ".contexts/notes/context.lock", {}, "memory.addmemo me, {notes}, plans, k, note, hello",
       "(cannot lock the context (lock CONF/.contexts/notes/context.lock is not a regular file))",
       "CONF/.contexts/notes/data.mem"},
  };
  for (const Case& c : cases) {
    MwWorld world;
    const auto fill = [&](std::string text) {
      for (const char* word : {"CONF", "WORK"}) {
        const std::string value = std::string(word) == "CONF" ? world.conf() : world.work();
        for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + value.size()))
          text.replace(at, 4, value);
      }
      return text;
    };
    std::string planted = world.conf() + "/" + c.planted;
    const bool folder = planted.back() == '/';
    if (folder) planted.pop_back();
    std::filesystem::create_directories(std::filesystem::path(planted).parent_path());
    if (folder) {
      std::ofstream(planted) << "";
    } else {
      ASSERT_EQ(mkfifo(planted.c_str(), 0600), 0) << c.what;
    }
    if (!c.before.empty()) {
      std::vector<std::string> before;
      for (const std::string& word : c.before) before.push_back(fill(word));
      world.Run(0, before, testing_mw::Input::kNull, "", 30000);
    }
    const MwRun run = world.Run(0, {fill(c.line)}, testing_mw::Input::kNull, "", 30000);
    ASSERT_TRUE(run.finished) << c.what;
    EXPECT_NE((run.out + run.err).find(fill(c.says)), std::string::npos) << c.what << "\n" << run.out << run.err;
    if (!c.untouched.empty()) {
      EXPECT_FALSE(std::filesystem::exists(fill(c.untouched))) << c.what;
    }
  }
}

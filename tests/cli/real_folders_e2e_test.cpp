// Only real folders become stores, and only real files are watched: the
// machine's live state (/proc, /sys, /dev, /run, and any pseudo file system
// wherever it is mounted, links followed) is refused with its reason on
// every road that enrols or watches: the enrol and watch words of the real
// mw and the start-up re-enrolment of a list an older version wrote. A
// refusal leaves the enrolled list, the watches and the active store as
// they were. Residents run on a free loopback port with a data root of
// their own and are stopped at the end (ResidentGuard).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../server/test_server.h"
#include "mw_process.h"
#include "support/disk_io.h"

using testing_mw::MwRun;
using testing_mw::MwWorld;
using testing_mw::ResidentGuard;

namespace {

const std::string kNotFiles = ": it holds the machine's live state, not files to version";

bool Mentions(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

class RealFolders : public ::testing::Test {
 protected:
  RealFolders() {
    std::filesystem::create_directories(project_);
    std::ofstream(project_ + "/a.txt") << "alpha\n";
  }

  // One `mw <words>` run against this test's resident; its exit status
  // must be what its answer says.
  MwRun Mw(const std::vector<std::string>& words) {
    MwRun run = world_.Run(port_, words);
    EXPECT_TRUE(run.finished) << words.front() << "\n" << run.err;
    EXPECT_EQ(run.exitCode, testing_mw::StatusOfAnswer(run)) << words.front() << "\n" << run.err;
    return run;
  }
  std::string Answer(const std::vector<std::string>& words) { return testing_mw::AnswerOf(Mw(words)); }

  // Each (words, path shown, where) is refused with exit 1 and the reason,
  // and leaves the enrolled list, the watches and the active store alone.
  struct Refused {
    std::vector<std::string> words;
    std::string shown;  // the path as the reply names it
    std::string why;    // "lies in the system folder /proc" or "is on a pseudo file system (proc)"
  };
  void ExpectRefused(const std::vector<Refused>& rows) {
    const std::string listBefore = ReadTextFile(world_.conf() + "/config/versioncontroldirs.cfg");
    for (const Refused& row : rows) {
      const MwRun run = Mw(row.words);
      const std::string ending = row.words.front() == "watch" ? "; nothing watched\n" : "; nothing enrolled\n";
      EXPECT_EQ(run.exitCode, 1) << row.shown;
      EXPECT_EQ(testing_mw::WithoutNotices(run.err), "ERROR: " + row.shown + " " + row.why + kNotFiles + ending)
          << row.words.back();
    }
    EXPECT_EQ(ReadTextFile(world_.conf() + "/config/versioncontroldirs.cfg"), listBefore);
    EXPECT_EQ(Answer({"watches"}).rfind("OK: 0 watched file(s)", 0), 0u);
    const std::string stores = Answer({"fsstat:stores"});
    EXPECT_EQ(stores.rfind("OK: 1 store(s) under version control", 0), 0u) << stores;
    EXPECT_TRUE(Mentions(stores, "  * " + project_ + "\t")) << stores;  // still the active one
    EXPECT_EQ(Answer({"dir"}).rfind("OK: 1 file(s) in " + project_ + "  ", 0), 0u);
  }

  MwWorld world_;
  std::uint16_t port_ = testing_server::FreePort();
  ResidentGuard guard_{port_, world_.conf()};
  const std::string project_ = world_.work() + "/project";
};

TEST_F(RealFolders, TheSystemFoldersAreRefusedByNameLinksFollowed) {
  ASSERT_EQ(Answer({"enroll", project_}).rfind("OK: enrolled " + project_, 0), 0u);
  const std::string link = world_.work() + "/p";
  ASSERT_EQ(::symlink("/proc", link.c_str()), 0);
  std::vector<Refused> rows = {
      {{"enroll", "/proc"}, "/proc", "lies in the system folder /proc"},
      {{"enroll", "/sys"}, "/sys", "lies in the system folder /sys"},
      {{"enroll", "/dev"}, "/dev", "lies in the system folder /dev"},
      {{"enroll", "/run"}, "/run", "lies in the system folder /run"},
      {{"enroll", "/proc/self", "mode=cachewt"}, "/proc/self", "lies in the system folder /proc"},
      {{"enroll", link}, link, "lies in the system folder /proc"},
      {{"enroll", "p"}, link, "lies in the system folder /proc"},  // relative to the caller's folder
      {{"watch", "/proc/self/environ"}, "/proc/self/environ", "lies in the system folder /proc"},
      {{"watch", link + "/self/environ"}, link + "/self/environ", "lies in the system folder /proc"},
  };
  // tmpfs under /dev is refused by its folder.
  if (std::filesystem::is_directory("/dev/shm"))
    rows.push_back({{"enroll", "/dev/shm"}, "/dev/shm", "lies in the system folder /dev"});
  if (std::filesystem::is_directory("/sys/fs/cgroup")) {
    rows.push_back({{"enroll", "/sys/fs/cgroup"}, "/sys/fs/cgroup", "lies in the system folder /sys"});
  }
  ExpectRefused(rows);
}

// Pseudo file systems mounted at ordinary folders, where no name gives them
// away, are refused, and one mounted inside an enrolled folder is never
// walked: the resident runs in a mount namespace of its own (made by the
// first line's unshare), so nothing here is mounted for the machine and
// every mount ends with the resident.
TEST_F(RealFolders, PseudoFileSystemsAreRefusedWhereverTheyAreMounted) {
  const std::string mounts = world_.work() + "/mnt";
  const char* const kinds[][2] = {
      {"proc", "proc"}, {"sysfs", "sysfs"}, {"devtmpfs", "devtmpfs"}, {"cgroup2", "cgroup2"}, {"tmpfs", "tmpfs"}};
  std::string script = "set -e;";
  for (const auto& kind : kinds) {
    std::filesystem::create_directories(mounts + "/" + kind[0]);
    // Each mount that took leaves a mark the test can see from outside.
    script += " if mount -t " + std::string(kind[1]) + " " + kind[1] + " " + mounts + "/" + kind[0] + " 2>/dev/null;" +
              " then touch " + mounts + "/" + kind[0] + ".mounted; fi;";
  }
  // And one inside the project: the project's own files are versioned, the
  // processes below it are never walked.
  std::filesystem::create_directories(project_ + "/live");
  script += " mount -t proc proc " + project_ + "/live; exec \"$@\"";
  std::vector<std::string> first = {"/usr/bin/unshare", "--mount", "--propagation", "private",
                                    "/bin/sh",          "-c",      script,          "sh"};
  const std::vector<std::string> enrol = world_.Args(port_, {"enroll", project_});
  first.insert(first.end(), enrol.begin(), enrol.end());
  if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "unshare is not installed";
  const MwRun started = world_.RunArgs(first);
  if (!std::filesystem::exists(mounts + "/proc.mounted")) {
    GTEST_SKIP() << "no mount namespace of its own can be made here (not root, or no CAP_SYS_ADMIN): " << started.err;
  }
  ASSERT_EQ(testing_mw::AnswerOf(started).rfind("OK: enrolled " + project_ + " \xe2\x80\x94 1 file(s) ingested", 0), 0u)
      << testing_mw::AnswerOf(started);

  const std::string link = world_.work() + "/via";
  ASSERT_EQ(::symlink((mounts + "/proc").c_str(), link.c_str()), 0);
  std::vector<Refused> rows = {
      {{"enroll", mounts + "/proc"}, mounts + "/proc", "is on a pseudo file system (proc)"},
      {{"enroll", link}, link, "is on a pseudo file system (proc)"},
      {{"watch", mounts + "/proc/self/environ"}, mounts + "/proc/self/environ", "is on a pseudo file system (proc)"},
  };
  for (const auto& kind : kinds) {
    const std::string name = kind[0];
    if (name == "proc" || name == "tmpfs" || !std::filesystem::exists(mounts + "/" + name + ".mounted")) continue;
    // devtmpfs tells statfs it is tmpfs: only the mount table names it.
    rows.push_back({{"enroll", mounts + "/" + name}, mounts + "/" + name, "is on a pseudo file system (" + name + ")"});
  }
  ExpectRefused(rows);

  // tmpfs is a real file system: a folder of files on it is enrolled.
  if (!std::filesystem::exists(mounts + "/tmpfs.mounted")) GTEST_SKIP() << "tmpfs could not be mounted";
  const std::string tmpfs = mounts + "/tmpfs";
  const std::string enrolled = Answer({"enroll", tmpfs});
  EXPECT_EQ(enrolled.rfind("OK: enrolled " + tmpfs + " \xe2\x80\x94 0 file(s) ingested", 0), 0u) << enrolled;
  EXPECT_EQ(Answer({"fsmk:file", "t.txt", "<content>on tmpfs</content>"}),
            "OK: created file t.txt v1 (in " + tmpfs + ")\n");
  EXPECT_EQ(Answer({"fs:cat", tmpfs + "/t.txt"}), "on tmpfs");
}

// A list written by an older version that let such folders in: each is
// skipped at start-up and stays in the file; the real folder comes back.
TEST_F(RealFolders, AListedLiveFolderIsSkippedAtStartUp) {
  const std::string link = world_.work() + "/p";
  ASSERT_EQ(::symlink("/proc", link.c_str()), 0);
  std::filesystem::create_directories(world_.conf() + "/config");
  const std::string list = "/proc\n/dev :: watch=off\n" + link + "\n" + project_ + "\n";
  std::ofstream(world_.conf() + "/config/versioncontroldirs.cfg") << list;

  const std::string stores = Answer({"fsstat:stores"});  // starts the resident; waits for its stores
  EXPECT_TRUE(Mentions(stores, "  * " + project_ + "\t")) << stores;
  for (const std::string& live : {std::string("/proc\t"), std::string("/dev\t"), link + "\t"}) {
    EXPECT_FALSE(Mentions(stores, live)) << stores;
  }
  EXPECT_EQ(ReadTextFile(world_.conf() + "/config/versioncontroldirs.cfg"), list);
}

}  // namespace

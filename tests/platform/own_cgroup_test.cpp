// A resident's own cgroup: where a process's cgroups are found, how one is
// ended with everything in it (jobs that forked twice, left their session
// and cleared their environment; a cgroup below it), which leftovers a
// start ends and which it never touches, and a child let go of leaving it.
#include "platform/own_cgroup.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/cgroup_end.h"
#include "platform/detached_process.h"
#include "platform/marked_processes.h"
#include "cgroup_fixture.h"
#include "process_scan.h"
#include "temp_folder.h"

namespace {

using platform::CgroupKind;
using platform::CgroupPlace;

// Mount lines as /proc/self/mountinfo gives them.
constexpr const char* kHybridMounts =
    "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "37 31 0:34 / /sys/fs/cgroup/freezer rw,relatime - cgroup cgroup rw,freezer\n"
    "39 31 0:36 / /sys/fs/cgroup/pids rw,relatime - cgroup cgroup rw,pids\n"
    "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
constexpr const char* kDesktopMounts =
    "35 24 0:30 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:9 - cgroup2 cgroup2 rw,nsdelegate\n";
// A container's view: the hierarchy mounted from its own part of the tree.
constexpr const char* kContainerMounts =
    "700 650 0:30 /docker/abc /sys/fs/cgroup ro,nosuid master:9 - cgroup2 cgroup2 rw\n";
constexpr const char* kBlankMounts =
    "41 31 0:38 / /run/my\\040cgroups rw,relatime - cgroup2 cgroup2 rw\n";

struct PlacesRow {
  const char* name;
  const char* mounts;
  const char* cgroups;
  std::vector<CgroupPlace> places;
};

void PrintTo(const PlacesRow& row, std::ostream* out) { *out << row.name; }

class CgroupPlaces : public ::testing::TestWithParam<PlacesRow> {};

TEST_P(CgroupPlaces, FindsTheFoldersOfThisProcess) {
  const PlacesRow& row = GetParam();
  const std::vector<CgroupPlace> found = platform::FindCgroupPlaces(row.mounts, row.cgroups);
  ASSERT_EQ(found.size(), row.places.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].kind, row.places[i].kind) << i;
    EXPECT_EQ(found[i].folder, row.places[i].folder) << i;
  }
}

const PlacesRow kPlacesRows[] = {
    {"HybridAtTheRoots", kHybridMounts, "8:pids:/\n6:freezer:/\n4:memory:/x/y\n0::/\n",
     {{CgroupKind::kUnified, "/sys/fs/cgroup/unified"}, {CgroupKind::kFreezer, "/sys/fs/cgroup/freezer"}}},
    {"HybridBelowTheRoots", kHybridMounts, "6:freezer:/a b/c\n0::/user.slice/s:1.scope\n",
     {{CgroupKind::kUnified, "/sys/fs/cgroup/unified/user.slice/s:1.scope"},
      {CgroupKind::kFreezer, "/sys/fs/cgroup/freezer/a b/c"}}},
    {"PureUnified", kDesktopMounts, "0::/user.slice/user-1000.slice/user@1000.service/app.slice/t.scope\n",
     {{CgroupKind::kUnified, "/sys/fs/cgroup/user.slice/user-1000.slice/user@1000.service/app.slice/t.scope"}}},
    {"ContainerRoot", kContainerMounts, "0::/docker/abc\n", {{CgroupKind::kUnified, "/sys/fs/cgroup"}}},
    {"ContainerBelow", kContainerMounts, "0::/docker/abc/job\n", {{CgroupKind::kUnified, "/sys/fs/cgroup/job"}}},
    {"MountOfAnotherPart", kContainerMounts, "0::/docker/abcd\n", {}},
    {"UnifiedNotMounted", "37 31 0:34 / /sys/fs/cgroup/freezer rw - cgroup cgroup rw,freezer\n", "6:freezer:/\n0::/\n",
     {{CgroupKind::kFreezer, "/sys/fs/cgroup/freezer"}}},
    {"FreezerNotOurs", kHybridMounts, "8:pids:/\n", {}},
    {"EscapedMountPoint", kBlankMounts, "0::/x\n", {{CgroupKind::kUnified, "/run/my cgroups/x"}}},
};

INSTANTIATE_TEST_SUITE_P(Rows, CgroupPlaces, ::testing::ValuesIn(kPlacesRows),
                         [](const ::testing::TestParamInfo<PlacesRow>& info) { return std::string(info.param.name); });

// A tag no other test's processes carry.
std::string CgroupTag(int row) { return "7" + std::to_string(getpid() % 100000) + std::to_string(row) + "1"; }

class CgroupEnding : public ::testing::TestWithParam<CgroupKind> {};

TEST_P(CgroupEnding, EndsEveryJobBelowAndRemovesTheFolders) {
  testing_cgroup::TestCgroup parent(GetParam());
  if (parent.path().empty()) GTEST_SKIP() << "this account can make no cgroup of that kind here";
  const std::string ended = parent.path() + "/ended";
  const std::string inner = ended + "/inner";
  ASSERT_EQ(mkdir(ended.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(inner.c_str(), 0755), 0);
  const std::string tag = CgroupTag(static_cast<int>(GetParam()));
  ASSERT_EQ(testing_cgroup::StartLeavingJobs(ended, 5, tag), "");
  ASSERT_EQ(testing_cgroup::StartLeavingJobs(inner, 3, tag), "");
  ASSERT_EQ(testing_cgroup::RunningWith("sleep " + tag).size(), 8u);

  EXPECT_TRUE(platform::EndCgroup(ended.c_str(), GetParam(), 10000));
  EXPECT_TRUE(testing_cgroup::RunningWith("sleep " + tag).empty());
  EXPECT_FALSE(std::filesystem::exists(ended));
  EXPECT_TRUE(std::filesystem::exists(parent.path()));
  // Gone already: nothing to do.
  EXPECT_TRUE(platform::EndCgroup(ended.c_str(), GetParam(), 1000));
}

INSTANTIATE_TEST_SUITE_P(Kinds, CgroupEnding, ::testing::Values(CgroupKind::kUnified, CgroupKind::kFreezer),
                         [](const ::testing::TestParamInfo<CgroupKind>& info) {
                           return std::string(info.param == CgroupKind::kUnified ? "Unified" : "Freezer");
                         });

// "Marrowin-<pid>-<start>" of a process that has ended.
std::string DeadName(const std::string& prefix) {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  const unsigned long long start = platform::StartTimeOf(child);
  waitpid(child, nullptr, 0);
  return prefix + std::to_string(child) + "-" + std::to_string(start);
}

// One leftover that a start looks at. Its folder is a cgroup below the
// test's own holding two jobs, or (outsideMount) a plain folder holding a
// file; its record names it as `recorded` says.
enum class LeftoverName { kDead, kLive, kOtherPrefix };
enum class LeftoverRecord { kNone, kPath, kDotDot, kThroughLink };

struct LeftoverRow {
  const char* name;
  LeftoverName named;
  LeftoverRecord recorded;
  bool beside = false;        // the start also looks at the folders beside it
  bool guardHolds = false;    // a flock on its folder
  bool otherAccount = false;  // its folder belongs to uid 65534
  bool outsideMount = false;
  bool ended = false;
  bool recordKept = false;
};

void PrintTo(const LeftoverRow& row, std::ostream* out) { *out << row.name; }

class Leftovers : public ::testing::TestWithParam<LeftoverRow> {};

TEST_P(Leftovers, AreEndedOnlyWhenTheirsAndDead) {
  const LeftoverRow& row = GetParam();
  testing_cgroup::TestCgroup parent(CgroupKind::kUnified);
  if (parent.path().empty()) GTEST_SKIP() << "this account can make no cgroup here";
  if (row.otherAccount && geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another account";
  testing_files::TempFolder temp;
  const std::string records = temp / "records";
  ASSERT_EQ(mkdir(records.c_str(), 0700), 0);

  std::string name;
  switch (row.named) {
    case LeftoverName::kDead: name = DeadName(platform::kOwnCgroupPrefix); break;
    case LeftoverName::kLive:
      name = platform::kOwnCgroupPrefix + std::to_string(getpid()) + "-" + std::to_string(platform::OwnStartTime());
      break;
    case LeftoverName::kOtherPrefix: name = DeadName("Other-"); break;
  }
  const std::string home = row.outsideMount ? temp.path() : parent.path();
  const std::string folder = home + "/" + name;
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string tag = CgroupTag(100 + static_cast<int>(std::hash<std::string>{}(row.name) % 900));
  if (row.outsideMount) {
    std::ofstream(folder + "/kept") << "kept";
  } else {
    ASSERT_EQ(testing_cgroup::StartLeavingJobs(folder, 2, tag), "");
  }
  if (row.otherAccount) {
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  }
  const int held = row.guardHolds ? open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (row.guardHolds) {
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  }

  // A record is named after its resident, as the resident names its cgroup.
  const std::string recordName = row.named == LeftoverName::kOtherPrefix ? DeadName(platform::kOwnCgroupPrefix) : name;
  const std::string record = records + "/" + recordName;
  switch (row.recorded) {
    case LeftoverRecord::kNone: break;
    case LeftoverRecord::kPath: std::ofstream(record) << folder << "\n"; break;
    case LeftoverRecord::kDotDot:
      ASSERT_EQ(mkdir((home + "/sub").c_str(), 0755), 0);
      std::ofstream(record) << home << "/sub/../" << name << "\n";
      break;
    case LeftoverRecord::kThroughLink:
      ASSERT_EQ(symlink(home.c_str(), (temp / "link").c_str()), 0);
      std::ofstream(record) << temp / "link" << "/" << name << "\n";
      break;
  }

  std::vector<CgroupPlace> beside;
  if (row.beside) beside.push_back({CgroupKind::kUnified, parent.path()});
  platform::EndLeftoverCgroups(records, beside);

  if (row.ended) {
    EXPECT_TRUE(testing_cgroup::RunningWith("sleep " + tag).empty());
    EXPECT_FALSE(std::filesystem::exists(folder));
  } else if (row.outsideMount) {
    EXPECT_TRUE(std::filesystem::exists(folder + "/kept"));
  } else {
    EXPECT_EQ(testing_cgroup::RunningWith("sleep " + tag).size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(folder));
  }
  if (row.recorded != LeftoverRecord::kNone) {
    EXPECT_EQ(std::filesystem::exists(record), row.recordKept);
  }
  if (held >= 0) close(held);
}

const LeftoverRow kLeftoverRows[] = {
    // name                named               recorded                beside guard  other  outside ended  kept
    {"RecordedDead", LeftoverName::kDead, LeftoverRecord::kPath, false, false, false, false, true, false},
    {"BesideDead", LeftoverName::kDead, LeftoverRecord::kNone, true, false, false, false, true, false},
    {"RecordedLive", LeftoverName::kLive, LeftoverRecord::kPath, true, false, false, false, false, true},
    {"GuardHoldsIt", LeftoverName::kDead, LeftoverRecord::kPath, true, true, false, false, false, true},
    {"OtherPrefix", LeftoverName::kOtherPrefix, LeftoverRecord::kPath, true, false, false, false, false, false},
    {"DotDot", LeftoverName::kDead, LeftoverRecord::kDotDot, false, false, false, false, false, false},
    {"ThroughLink", LeftoverName::kDead, LeftoverRecord::kThroughLink, false, false, false, false, false, false},
    {"OtherAccount", LeftoverName::kDead, LeftoverRecord::kPath, true, false, true, false, false, false},
    {"OutsideTheMount", LeftoverName::kDead, LeftoverRecord::kPath, false, false, false, true, false, false},
};

INSTANTIATE_TEST_SUITE_P(Rows, Leftovers, ::testing::ValuesIn(kLeftoverRows),
                         [](const ::testing::TestParamInfo<LeftoverRow>& info) {
                           return std::string(info.param.name);
                         });

// A process that entered its own cgroup starts a program for someone else
// (the person's browser): the program runs outside that cgroup, and once
// the process is gone its cgroup is a leftover its record leads to.
TEST(OwnCgroup, AProgramLetGoLeavesTheCgroupAndTheRecordLeadsToIt) {
  if (!testing_cgroup::MachineLetsMakeCgroup()) GTEST_SKIP() << "this account can make no cgroup here";
  testing_files::TempFolder temp;
  const std::string records = temp / "records";
  const std::string tag = CgroupTag(200);
  int report[2];
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  const pid_t starter = fork();
  if (starter == 0) {
    const char said[2] = {static_cast<char>(platform::EnterOwnCgroup(records)),
                          static_cast<char>(platform::SpawnDetached({"/bin/sleep", tag}, ""))};
    (void)!write(report[1], said, sizeof said);
    _exit(0);
  }
  close(report[1]);
  char said[2] = {0, 0};
  EXPECT_EQ(read(report[0], said, sizeof said), 2);
  close(report[0]);
  waitpid(starter, nullptr, 0);
  ASSERT_TRUE(said[0]) << "the process made no cgroup of its own";
  ASSERT_TRUE(said[1]);

  std::vector<std::filesystem::path> recorded;
  for (const auto& entry : std::filesystem::directory_iterator(records)) recorded.push_back(entry.path());
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].filename().string().rfind(std::string(platform::kOwnCgroupPrefix) + std::to_string(starter) + "-", 0), 0u);
  std::string cgroup = testing_proc::ReadAll(recorded[0]);
  ASSERT_FALSE(cgroup.empty());
  cgroup.pop_back();
  EXPECT_EQ((std::filesystem::status(records).permissions() & std::filesystem::perms::all),
            std::filesystem::perms::owner_all);
  EXPECT_EQ((std::filesystem::status(recorded[0]).permissions() & std::filesystem::perms::all),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  ASSERT_TRUE(testing_proc::Eventually([&] { return testing_cgroup::RunningWith("sleep " + tag).size() == 1; },
                                       std::chrono::seconds(30)));
  const int program = testing_cgroup::RunningWith("sleep " + tag)[0];
  const std::vector<CgroupPlace> mine = testing_cgroup::PlacesOf(getpid());
  const std::vector<CgroupPlace> its = testing_cgroup::PlacesOf(program);
  ASSERT_FALSE(its.empty());
  EXPECT_EQ(its[0].folder, mine[0].folder) << "the program let go stayed in " << cgroup;

  platform::EndLeftoverCgroups(records, {});
  EXPECT_FALSE(std::filesystem::exists(cgroup));
  EXPECT_FALSE(std::filesystem::exists(recorded[0]));
  EXPECT_EQ(testing_cgroup::RunningWith("sleep " + tag).size(), 1u) << "the program let go was ended";
  kill(program, SIGKILL);
}

}  // namespace

// The fsvctl: family over a real primary store: check-out queue, check-in
// rules, revert, diff, log, open and the timeline.
#include <algorithm>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/event_hooks.h"
#include "tests/fscommands/fs_fixture.h"
#include "vcstore/diff.h"

namespace {

using FsvctlTest = FsFixture;

TEST_F(FsvctlTest, ASecondSeatWaitsInTheQueueAndIsGrantedOnRelease) {
  std::vector<std::string> grants;
  InstallLockGrantHook([&grants](const std::string& holder, const std::string& path) {
    grants.push_back(holder + " " + path);
  });
  Create("a.txt", "one\n");

  EXPECT_EQ(As("alice", "fsvctl:checkout <path>a.txt</path>"), "OK: checked out a.txt");
  const std::string queued = "ERROR: file is locked (alice) \xe2\x80\x94 queued for the lock (position 1)";
  EXPECT_EQ(As("bob", "fsvctl:checkout <path>a.txt</path>"), queued);
  EXPECT_EQ(As("bob", "fsvctl:checkout <path>a.txt</path>"), queued);  // queued once
  EXPECT_EQ(primary_->waitQueues["a.txt"].size(), 1u);

  // bob does not hold the lock: his check-in is refused and changes nothing.
  EXPECT_EQ(As("bob", Checkin("a.txt", "bob's\n")), "ERROR: file is locked (alice)");
  EXPECT_EQ(Run("fsvctl:open <path>a.txt</path>"), "one\n");

  EXPECT_EQ(As("alice", Checkin("a.txt", "alice's\n")), "OK: checked in a.txt v2");
  EXPECT_EQ(primary_->LockHolderOf("a.txt"), "bob");
  EXPECT_EQ(grants, std::vector<std::string>{"bob a.txt"});
  EXPECT_EQ(As("bob", "fsvctl:checkout <path>a.txt</path>"), "OK: checked out a.txt");
  EXPECT_EQ(As("bob", Checkin("a.txt", "bob's\n")), "OK: checked in a.txt v3");
  EXPECT_EQ(primary_->LockHolderOf("a.txt"), "");
  EXPECT_EQ(Run("fsvctl:checkout <path>none.txt</path>"), "ERROR: no such file: none.txt");
  InstallLockGrantHook(nullptr);
}

TEST_F(FsvctlTest, CheckinRules) {
  Create("a.txt", "one\n");
  // Only the exact text "true" forces a check-in over another seat's lock.
  ASSERT_EQ(As("alice", "fsvctl:checkout <path>a.txt</path>"), "OK: checked out a.txt");
  EXPECT_EQ(As("bob", Checkin("a.txt", "x") + "<dirty>TRUE</dirty>"), "ERROR: file is locked (alice)");
  EXPECT_EQ(As("bob", Checkin("a.txt", "x") + "<dirty>yes</dirty>"), "ERROR: file is locked (alice)");
  EXPECT_EQ(As("bob", Checkin("a.txt", "forced\n") + "<dirty>true</dirty>"),
            "OK: checked in a.txt v2  [dirty check-in over alice's lock \xe2\x80\x94 merge required (both parties)]");
  EXPECT_EQ(primary_->dirtySet.count("a.txt"), 1u);

  Create("b.txt", "same\n");
  EXPECT_EQ(Run(Checkin("b.txt", "same\n")), "OK: checked in b.txt v1");  // unchanged: no version
  EXPECT_EQ(Run("fsvctl:checkin <path>b.txt</path><content>a</content>b</content>"), "OK: checked in b.txt v2");
  EXPECT_EQ(Run("fs:cat b.txt"), "a");
  EXPECT_EQ(Run("fsvctl:checkin <path>b.txt</path>"), "OK: checked in b.txt v3");  // no content: empty file
  EXPECT_EQ(Run("fs:cat b.txt"), "");
  EXPECT_EQ(PrimaryDisk("b.txt"), "");
}

// Saves of several seats at once (their syncs wait with the interpreter let
// go, so they interleave): every one is answered with its own version
// number, and that version holds exactly the bytes its seat saved, on a
// file they share as on files of their own.
TEST_F(FsvctlTest, SavesAtOnceEachGetTheirOwnVersion) {
  constexpr int kSeats = 8;
  constexpr int kSaves = 10;
  Create("shared.txt", "start\n");
  for (int s = kSeats / 2; s < kSeats; ++s) Create("own" + std::to_string(s) + ".txt", "start\n");
  std::vector<std::vector<std::string>> replies(kSeats);
  std::vector<std::thread> seats;
  for (int s = 0; s < kSeats; ++s) {
    seats.emplace_back([&, s] {
      const std::string path = s < kSeats / 2 ? "shared.txt" : "own" + std::to_string(s) + ".txt";
      for (int k = 0; k < kSaves; ++k) {
        replies[s].push_back(Run(Checkin(path, "seat " + std::to_string(s) + " save " + std::to_string(k) + "\n"),
                                 "seat" + std::to_string(s)));
      }
    });
  }
  for (std::thread& seat : seats) seat.join();

  std::vector<int> sharedVersions;
  for (int s = 0; s < kSeats; ++s) {
    const std::string path = s < kSeats / 2 ? "shared.txt" : "own" + std::to_string(s) + ".txt";
    for (int k = 0; k < kSaves; ++k) {
      std::smatch told;
      const std::string& reply = replies[s][k];
      ASSERT_TRUE(std::regex_match(reply, told, std::regex("OK: checked in " + path + " v(\\d+)"))) << reply;
      const int version = std::stoi(told[1]);
      if (s < kSeats / 2) {
        sharedVersions.push_back(version);
      } else {
        EXPECT_EQ(version, k + 2) << reply;
      }
      EXPECT_EQ(Run("fsvctl:open <path>" + path + "</path><version>" + std::to_string(version) + "</version>"),
                "seat " + std::to_string(s) + " save " + std::to_string(k) + "\n");
    }
  }
  std::sort(sharedVersions.begin(), sharedVersions.end());
  std::vector<int> expected(kSeats / 2 * kSaves);
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<int>(i) + 2;
  EXPECT_EQ(sharedVersions, expected);
}

TEST_F(FsvctlTest, RevertToVersionOneIsANewVersion) {
  Create("a.txt", "one\n");
  ASSERT_EQ(Run(Checkin("a.txt", "two\n")), "OK: checked in a.txt v2");

  EXPECT_EQ(Run("fsvctl:revert <path>a.txt</path><version>1</version>"), "OK: reverted a.txt to v1 (now v3)");
  EXPECT_EQ(Run("fs:cat a.txt"), "one\n");
  EXPECT_EQ(PrimaryDisk("a.txt"), "one\n");
  // The same bytes again add nothing.
  EXPECT_EQ(Run("fsvctl:revert <path>a.txt</path><version>1</version>"), "OK: reverted a.txt to v1 (now v3)");

  EXPECT_EQ(Run("fsvctl:revert <path>a.txt</path>"), "ERROR: no such version");
  EXPECT_EQ(Run("fsvctl:revert <path>a.txt</path><version>9</version>"), "ERROR: no such version");
  EXPECT_EQ(Run("fs:cat a.txt"), "one\n");

  // Another seat's lock refuses the revert and keeps the working bytes.
  ASSERT_EQ(As("bob", "fsvctl:checkout <path>a.txt</path>"), "OK: checked out a.txt");
  EXPECT_EQ(As("cli", "fsvctl:revert <path>a.txt</path><version>2</version>"), "ERROR: file is locked (bob)");
  EXPECT_EQ(Run("fsvctl:open <path>a.txt</path>"), "one\n");
}

TEST_F(FsvctlTest, DiffOfTwoVersionsAndOfTwoFiles) {
  Create("a.txt", "same\nold\n");
  ASSERT_EQ(Run(Checkin("a.txt", "same\nnew\n")), "OK: checked in a.txt v2");
  Create("b.txt", "same\nb\n");

  const std::string report = RenderFileDiff("a.txt", 1, "same\nold\n", "a.txt", 2, "same\nnew\n");
  EXPECT_NE(report.find("[-] old"), std::string::npos);
  EXPECT_EQ(Run("fsvctl:diff <path>a.txt</path><a>1</a><b>2</b>"), report);
  EXPECT_EQ(Run("fsvctl:diff <path>a.txt</path><a>1</a>"), report);  // b defaults to the current version
  EXPECT_EQ(Run("fsvctl:diff <path>a.txt</path><a>7</a>"), "ERROR: no v7 of a.txt (fsvctl:log shows the chain)");
  EXPECT_EQ(Run("fsvctl:diff <path>a.txt</path><a>1</a><b>-2</b>"),
            "ERROR: no v-2 of a.txt (fsvctl:log shows the chain)");
  EXPECT_EQ(Run("fsvctl:diff <path>a.txt</path>"),
            "ERROR: usage  fsvctl:diff <path>x</path><a>N</a>[<b>M</b>]   (version numbers; fsvctl:log shows the "
            "chain)");

  EXPECT_EQ(Run("fsvctl:diff <a>a.txt</a><b>b.txt</b>"),
            RenderFileDiff("a.txt", 2, "same\nnew\n", "b.txt", 1, "same\nb\n"));
  EXPECT_EQ(Run("fsvctl:diff <a>a.txt</a><b>zz.txt</b>"), "ERROR: no such file: zz.txt");
}

TEST_F(FsvctlTest, LogOpenAndTimeline) {
  EXPECT_EQ(Run("fsvctl:timeline"), "TIMELINE (store)  (no recorded history)");
  Create("a.txt", "one\n");
  ASSERT_EQ(Run(Checkin("a.txt", "two!\n")), "OK: checked in a.txt v2");
  ASSERT_EQ(Run("fs:rm a.txt").rfind("OK: ", 0), 0u);

  const std::string log = Run("fsvctl:log <path>a.txt</path>");
  const std::regex shape(
      "LOG a\\.txt  \\(3 versions\\)\n"
      "  v1  cli  \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  4b\n"
      "  v2  cli  \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  5b\n"
      "  v3  cli  \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  0b\n");
  EXPECT_TRUE(std::regex_match(log, shape)) << log;

  EXPECT_EQ(Run("fsvctl:open <path>a.txt</path><version>1</version>"), "one\n");
  EXPECT_EQ(Run("fsvctl:read <path>a.txt</path><version>2</version>"), "two!\n");
  EXPECT_EQ(Run("fsvctl:open <path>a.txt</path><version>0</version>"),
            "ERROR: no v0 of a.txt (fsvctl:log shows the chain)");

  // Lines are sorted as text, so events of one second come in verb order;
  // a version with bytes ends in their digest.
  const std::string timeline = Run("fsvctl:timeline");
  ASSERT_EQ(timeline.rfind("TIMELINE (store)\n", 0), 0u) << timeline;
  EXPECT_EQ(std::count(timeline.begin(), timeline.end(), '\n'), 4);
  for (const char* event :
       {"create\tcli\t1\tdigest=[0-9a-f]{16}\n", "modify\tcli\t2\tdigest=[0-9a-f]{16}\n", "delete\tcli\t3\n"}) {
    const std::regex line(std::string("\n\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\ta\\.txt\t") + event);
    EXPECT_TRUE(std::regex_search(timeline, line)) << event << timeline;
  }
}

// A cache write-through store keeps no versions, and the verbs say so.
TEST_F(FsvctlTest, CacheStoresWriteThroughWithoutVersions) {
  const std::string root = work_ / "cache";
  VcStore& cached = Enroll(root, true);
  VcPolicy policy;
  policy.cachewt = true;
  policy.watch = false;
  cached.SetPolicy(policy);
  cached.availableMemory = [] { return ~std::uint64_t{0}; };
  WriteFileBytes(root + "/c.txt", "disk\n");

  EXPECT_EQ(Run(Checkin("c.txt", "new\n")),
            "OK: wrote through c.txt \xe2\x80\x94 cache write-through store (mode=cachewt), no version recorded");
  EXPECT_EQ(Disk(root + "/c.txt"), "new\n");
  EXPECT_EQ(Run("fsvctl:log <path>c.txt</path>"),
            "LOG c.txt  \xe2\x80\x94 cache write-through store (mode=cachewt): no version chain kept");
  EXPECT_EQ(Run("fsvctl:revert <path>c.txt</path><version>1</version>"),
            "ERROR: c.txt is in a cache write-through store (mode=cachewt) \xe2\x80\x94 no version history to revert "
            "to");
}

}  // namespace

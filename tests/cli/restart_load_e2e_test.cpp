// A resident restarted over an enrolled tree, end to end with the real mw:
// a working file taken on trust from what the last stop recorded must still
// be read when it changed while no resident ran, however the change hides
// (same size, the modification time put back, a new file renamed over it);
// and the port answers its health probe while the stores load, saying so,
// while a line on a store waits until the store is in.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "../server/test_server.h"
#include "mw_process.h"
#include "outside_write.h"
#include "resident_pid.h"
#include "restarted_resident.h"
#include "shared_mapping.h"
#include "platform/named_lock.h"

namespace {

void RestartWrite(const std::string& path, const std::string& bytes) { ASSERT_TRUE(testing_mw::WriteInPlace(path, bytes)) << path; }

bool RestartContains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

struct timespec ModifiedAt(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mtim;
}

// Puts the file's modification time back to `when` (as touch -d does); its
// change time moves on, which no user can set.
void SetModified(const std::string& path, const struct timespec& when) {
  const struct timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class RestartLoadE2E : public testing_mw::RestartedResidentTest {
 protected:
  // Files older than the watcher's doubt window, enrolled and recorded at the
  // stop: each then loads on trust unless its bytes changed.
  void EnrolSettledTree(const std::string& project, const std::vector<std::pair<std::string, std::string>>& files) {
    std::filesystem::create_directories(project + "/sub");
    for (const auto& [name, bytes] : files) RestartWrite(project + "/" + name, bytes);
    // The behaviour under test: a read more than 2 s after the last change,
    // whose status alone would seem to prove the bytes unchanged later.
    std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    const std::string enrolled = Mw({"enroll", project, "watch=on"});
    if (RestartContains(enrolled, " of RAM but only ")) GTEST_SKIP() << "too little free memory here";
    ASSERT_EQ(enrolled.rfind("OK: enrolled " + project, 0), 0u) << enrolled;
    StopResident();
  }
  std::string RecordPath() {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(world_.conf() + "/.versioncontrol")) {
      if (entry.path().filename() == ".load-record") return entry.path();
    }
    return std::string();
  }
  std::string RecordText() {
    const std::string path = RecordPath();
    if (path.empty()) return std::string();
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(RestartLoadE2E, EditsMadeWhileDownAreVersionedHoweverTheyHide) {
  const std::string project = world_.work() + "/project";
  EnrolSettledTree(project, {{"same.txt", "kept 1\n"},
                             {"size.txt", "aaaa 1\n"},
                             {"touched.txt", "bbbb 1\n"},
                             {"swapped.txt", "cccc 1\n"},
                             {"sub/deep.txt", "dddd 1\n"}});
  // The stop recorded every file: what the next load may trust.
  const std::string record = RecordText();
  for (const char* name : {"same.txt", "size.txt", "touched.txt", "swapped.txt", "sub/deep.txt"}) {
    EXPECT_TRUE(RestartContains(record, std::string("\n") + name + "\t")) << name << "\n" << record;
  }

  // Edits while no resident runs, each keeping the size.
  RestartWrite(project + "/size.txt", "aaaa 2\n");
  const struct timespec touchedAt = ModifiedAt(project + "/touched.txt");
  RestartWrite(project + "/touched.txt", "bbbb 2\n");
  SetModified(project + "/touched.txt", touchedAt);
  const struct timespec swappedAt = ModifiedAt(project + "/swapped.txt");
  RestartWrite(project + "/swapped.new", "cccc 2\n");
  SetModified(project + "/swapped.new", swappedAt);
  std::filesystem::rename(project + "/swapped.new", project + "/swapped.txt");
  RestartWrite(project + "/sub/deep.txt", "dddd 2\n");

  struct Case {
    const char* name;
    const char* now;
    const char* before;
  };
  const Case cases[] = {
      {"size.txt", "aaaa 2\n", "aaaa 1\n"},       // same size, a new modification time
      {"touched.txt", "bbbb 2\n", "bbbb 1\n"},    // same size and modification time: the change time tells
      {"swapped.txt", "cccc 2\n", "cccc 1\n"},    // renamed over it with the old time: a new inode
      {"sub/deep.txt", "dddd 2\n", "dddd 1\n"},   // below a folder
  };
  for (const Case& c : cases) {
    const std::string path = project + "/" + c.name;
    const std::string log = Mw({"fsvctl:log", "<path>" + path + "</path>"});
    EXPECT_TRUE(RestartContains(log, "(2 versions)")) << c.name << "\n" << log;
    EXPECT_TRUE(RestartContains(log, "\n  v2  external  ")) << c.name << "\n" << log;
    EXPECT_EQ(Mw({"fsvctl:open", "<path>" + path + "</path>"}), c.now) << c.name;
    EXPECT_EQ(Mw({"fsvctl:open", "<path>" + path + "</path><version>1</version>"}), c.before) << c.name;
  }
  // The file nobody touched comes back as it was, without a new version.
  const std::string kept = Mw({"fsvctl:log", "<path>" + project + "/same.txt</path>"});
  EXPECT_TRUE(RestartContains(kept, "(1 versions)")) << kept;
  EXPECT_EQ(Mw({"fsvctl:open", "<path>" + project + "/same.txt</path>"}), "kept 1\n");

  // A record that does not hold any more (every edit above) is never taken
  // again: one more restart shows the same chains, nothing doubled or lost.
  StopResident();
  for (const Case& c : cases) {
    const std::string log = Mw({"fsvctl:log", "<path>" + project + "/" + c.name + "</path>"});
    EXPECT_TRUE(RestartContains(log, "(2 versions)")) << c.name << "\n" << log;
    EXPECT_EQ(Mw({"fsvctl:open", "<path>" + project + "/" + c.name + "</path>"}), c.now) << c.name;
  }
}

TEST_F(RestartLoadE2E, AMalformedOrForeignRecordOnlyCostsReads) {
  const std::string project = world_.work() + "/project";
  EnrolSettledTree(project, {{"a.txt", "alpha 1\n"}, {"sub/b.txt", "beta 1\n"}});
  ASSERT_FALSE(RecordText().empty());
  const struct timespec at = ModifiedAt(project + "/a.txt");
  RestartWrite(project + "/a.txt", "alpha 2\n");
  SetModified(project + "/a.txt", at);
  // An older writer's line without the keys the trust needs (one that gives
  // the edited file's status as it is now), unknown keys, a line cut short,
  // and a well-formed line naming other bytes of the same size.
  struct stat now {};
  ASSERT_EQ(::lstat((project + "/a.txt").c_str(), &now), 0);
  auto ns = [](const struct timespec& t) { return std::to_string(t.tv_sec * 1000000000LL + t.tv_nsec); };
  std::ofstream(RecordPath(), std::ios::app)
      << "a.txt\tsize=8\tcolour=blue\n"
      << "a.txt\tsize=8\tmtime=" << ns(now.st_mtim) << "\tctime=" << ns(now.st_ctim) << "\tino=" << now.st_ino
      << "\tread=-9223372036854775807\tversion=1\n"
      << "a.txt\tsize=8\tdigest=0123456789abcdef\tversion=1\n"
      << "sub/b.txt\tsize=7\tmtime=1";
  const std::string log = Mw({"fsvctl:log", "<path>" + project + "/a.txt</path>"});
  EXPECT_TRUE(RestartContains(log, "\n  v2  external  ")) << log;
  EXPECT_EQ(Mw({"fsvctl:open", "<path>" + project + "/a.txt</path>"}), "alpha 2\n");
  EXPECT_EQ(Mw({"fsvctl:open", "<path>" + project + "/sub/b.txt</path>"}), "beta 1\n");
}

// A record far too long to be one (here a sparse file of 8 GiB planted
// while down) is no record: the resident starts and reads every file.
TEST_F(RestartLoadE2E, AHugeRecordIsNoRecord) {
  const std::string project = world_.work() + "/project";
  EnrolSettledTree(project, {{"kept.txt", "kept 1\n"}, {"sub/edited.txt", "eeee 1\n"}});
  const std::string recordPath = RecordPath();
  ASSERT_FALSE(recordPath.empty());
  std::filesystem::resize_file(recordPath, 8ULL << 30);
  const struct timespec at = ModifiedAt(project + "/sub/edited.txt");
  RestartWrite(project + "/sub/edited.txt", "eeee 2\n");
  SetModified(project + "/sub/edited.txt", at);
  const std::string log = Mw({"fsvctl:log", "<path>" + project + "/sub/edited.txt</path>"});
  EXPECT_TRUE(RestartContains(log, "(2 versions)")) << log;
  EXPECT_EQ(Mw({"fsvctl:open", "<path>" + project + "/sub/edited.txt</path>"}), "eeee 2\n");
  EXPECT_EQ(Mw({"fsvctl:open", "<path>" + project + "/kept.txt</path>"}), "kept 1\n");
  // The load wrote a fresh record over it.
  EXPECT_LT(std::filesystem::file_size(recordPath), 1u << 20);
}

// The record is written after a load too, not only at a clean stop: a
// resident killed with SIGKILL leaves one, and it still never hides an edit
// made while no resident ran.
TEST_F(RestartLoadE2E, AKilledResidentLeavesARecordThatStillCatchesEditsWhileDown) {
  const std::string project = world_.work() + "/project";
  std::filesystem::create_directories(project + "/sub");
  RestartWrite(project + "/kept.txt", "kept 1\n");
  RestartWrite(project + "/sub/edited.txt", "eeee 1\n");
  // The behaviour under test: a read more than 2 s after the last change,
  // whose status alone would seem to prove the bytes unchanged later.
  std::this_thread::sleep_for(std::chrono::milliseconds(2300));
  const std::string enrolled = Mw({"enroll", project, "watch=on"});
  if (RestartContains(enrolled, " of RAM but only ")) GTEST_SKIP() << "too little free memory here";
  ASSERT_EQ(enrolled.rfind("OK: enrolled " + project, 0), 0u) << enrolled;
  const std::string record = RecordText();
  for (const char* name : {"kept.txt", "sub/edited.txt"}) {
    EXPECT_TRUE(RestartContains(record, std::string("\n") + name + "\t")) << name << "\n" << record;
  }

  const pid_t resident = testing_mw::ResidentPid(world_.conf(), port_);
  ASSERT_GT(resident, 0);
  ASSERT_EQ(::kill(resident, SIGKILL), 0);
  for (int i = 0; i < 3000 && (::kill(resident, 0) == 0 || ProbeResident(port_) != kProbeNothing); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(ProbeResident(port_), kProbeNothing);

  const struct timespec at = ModifiedAt(project + "/sub/edited.txt");
  RestartWrite(project + "/sub/edited.txt", "eeee 2\n");
  SetModified(project + "/sub/edited.txt", at);
  const std::string log = Mw({"fsvctl:log", "<path>" + project + "/sub/edited.txt</path>"});
  EXPECT_TRUE(RestartContains(log, "(2 versions)")) << log;
  EXPECT_TRUE(RestartContains(log, "\n  v2  external  ")) << log;
  EXPECT_EQ(Mw({"fsvctl:open", "<path>" + project + "/sub/edited.txt</path>"}), "eeee 2\n");
  const std::string kept = Mw({"fsvctl:log", "<path>" + project + "/kept.txt</path>"});
  EXPECT_TRUE(RestartContains(kept, "(1 versions)")) << kept;
}

// A write through a shared mapping to a page already dirty changes the
// bytes and nothing the status shows: the restart still finds it, by the
// bytes, and versions it; the mirror copy then holds the new bytes.
TEST_F(RestartLoadE2E, AWriteThroughASharedMappingThatKeepsEveryStampIsVersioned) {
  const std::string project = world_.work() + "/project";
  const std::string path = project + "/mapped.txt";
  std::filesystem::create_directories(project);
  RestartWrite(path, "mapped 1\n");
  testing_mw::SharedMapping mapping(path);
  ASSERT_TRUE(mapping.ok());
  mapping.Put(7, '2');  // the page's first write: the times move now
  // The behaviour under test: the enrol's read lies clearly after every
  // stamp the file shows, so that the status alone would vouch for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(2300));
  const std::string enrolled = Mw({"enroll", project, "watch=on"});
  if (RestartContains(enrolled, " of RAM but only ")) GTEST_SKIP() << "too little free memory here";
  ASSERT_EQ(enrolled.rfind("OK: enrolled " + project, 0), 0u) << enrolled;
  EXPECT_EQ(Mw({"fsvctl:open", "<path>" + path + "</path>"}), "mapped 2\n");
  struct stat before {};
  ASSERT_EQ(::lstat(path.c_str(), &before), 0);
  mapping.Put(7, '3');  // the same page, still dirty: no stamp moves
  struct stat after {};
  ASSERT_EQ(::lstat(path.c_str(), &after), 0);
  if (after.st_ctim.tv_nsec != before.st_ctim.tv_nsec || after.st_ctim.tv_sec != before.st_ctim.tv_sec) {
    std::printf("note: the kernel wrote the page back in between; the change time moved\n");
  }
  StopResident();

  const std::string log = Mw({"fsvctl:log", "<path>" + path + "</path>"});
  EXPECT_TRUE(RestartContains(log, "(2 versions)")) << log;
  EXPECT_TRUE(RestartContains(log, "\n  v2  external  ")) << log;
  EXPECT_EQ(Mw({"fsvctl:open", "<path>" + path + "</path>"}), "mapped 3\n");
  EXPECT_EQ(Mw({"fsvctl:open", "<path>" + path + "</path><version>1</version>"}), "mapped 2\n");
  std::string mirrored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(world_.conf() + "/.versioncontrol")) {
    if (entry.path().filename() == "mapped.txt" && entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      mirrored.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  EXPECT_EQ(mirrored, "mapped 3\n");
}

// A stop rewrites the record only when something the next load decides on
// changed while the resident ran: a restart that changed nothing keeps the
// file as it was (not even replaced), a check-in gets the file a new line.
TEST_F(RestartLoadE2E, AStopRewritesTheRecordOnlyAfterAChange) {
  const std::string project = world_.work() + "/project";
  EnrolSettledTree(project, {{"a.txt", "alpha 1\n"}, {"sub/b.txt", "beta 1\n"}});
  auto recordInode = [this] {
    struct stat st {};
    return ::lstat(RecordPath().c_str(), &st) == 0 ? st.st_ino : 0;
  };
  auto lineOf = [this](const std::string& name) {
    const std::string text = RecordText();
    const std::size_t at = text.find("\n" + name + "\t");
    return at == std::string::npos ? std::string() : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
  };
  const ino_t written = recordInode();
  const std::string before = RecordText();
  ASSERT_NE(written, 0u);
  ASSERT_TRUE(RestartContains(lineOf("a.txt"), "\tversion=1")) << before;

  // Loaded on trust, read by a verb, stopped: nothing changed.
  EXPECT_EQ(Mw({"fsvctl:open", "<path>" + project + "/a.txt</path>"}), "alpha 1\n");
  StopResident();
  EXPECT_EQ(recordInode(), written);
  EXPECT_EQ(RecordText(), before);

  // A version made while up: the stop writes it down.
  const std::string checkin = Mw({"fsvctl:checkin", "<path>" + project + "/a.txt</path><content>alpha 2</content>"});
  ASSERT_EQ(checkin.rfind("OK", 0), 0u) << checkin;
  StopResident();
  EXPECT_NE(recordInode(), written);
  EXPECT_FALSE(RestartContains(lineOf("a.txt"), "\tversion=1")) << RecordText();
  EXPECT_TRUE(RestartContains(lineOf("sub/b.txt"), "\tversion=1")) << RecordText();
  // And the next load still shows both versions.
  const std::string log = Mw({"fsvctl:log", "<path>" + project + "/a.txt</path>"});
  EXPECT_TRUE(RestartContains(log, "(2 versions)")) << log;
  EXPECT_EQ(Mw({"fsvctl:open", "<path>" + project + "/a.txt</path>"}), "alpha 2");
}

TEST_F(RestartLoadE2E, HealthSaysLoadingWhileALineOnTheStoreWaitsForIt) {
  const std::string project = world_.work() + "/project";
  std::filesystem::create_directories(project);
  RestartWrite(project + "/a.txt", "alpha 1\n");
  const std::string enrolled = Mw({"enroll", project, "watch=on"});
  if (RestartContains(enrolled, " of RAM but only ")) GTEST_SKIP() << "too little free memory here";
  ASSERT_EQ(enrolled.rfind("OK: enrolled " + project, 0), 0u) << enrolled;
  StopResident();
  // A file made while down gets its first mirror copy at the next load,
  // under the mirror's lock: holding that lock holds the load.
  RestartWrite(project + "/new.txt", "new 1\n");
  std::vector<platform::FileLock> held;
  for (const auto& entry : std::filesystem::directory_iterator(world_.conf() + "/config/.mirrorlocks")) {
    held.push_back(platform::FileLock::Acquire(entry.path(), platform::LockWait::Block));
    ASSERT_TRUE(held.back().Held()) << entry.path();
  }
  ASSERT_FALSE(held.empty());

  std::atomic<bool> answered{false};
  std::future<std::string> line = std::async(std::launch::async, [&] {
    std::string out = Mw({"fsvctl:log", "<path>" + project + "/new.txt</path>"});
    answered = true;
    return out;
  });
  // The port answers while the load waits, and says it is loading.
  testing_server::Answer health;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (health.status.empty() && std::chrono::steady_clock::now() < deadline) {
    health = testing_server::Request(port_, "GET", "/health");
    if (health.status.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(health.status, "200 OK");
  EXPECT_TRUE(RestartContains(health.body, "\"loading\":true")) << health.body;
  // A short look for an answer that must not come: the store is not in.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(answered.load());

  held.clear();
  const std::string log = line.get();
  EXPECT_TRUE(RestartContains(log, "LOG " + project + "/new.txt  (1 versions)")) << log;
  health = testing_server::Request(port_, "GET", "/health");
  EXPECT_EQ(health.status, "200 OK");
  EXPECT_FALSE(RestartContains(health.body, "loading")) << health.body;
}

}  // namespace

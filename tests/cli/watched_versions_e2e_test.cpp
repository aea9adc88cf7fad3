// A watched file's versions by number, end to end with the real mw: version
// N is its archived copy N, so a copy removed from the archive folder (while
// the resident runs or while it is down) leaves exactly that version
// unreadable and every other one its own bytes, before and after restarts
// and later changes; open, read, diff and revert reach every version, and a
// version that does not exist is an error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "outside_write.h"
#include "restarted_resident.h"

namespace {

std::string WatchedRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WatchedHas(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

std::string WatchedBytes(int version) { return "w" + std::to_string(version) + "\n"; }

class WatchedVersionsE2E : public testing_mw::RestartedResidentTest {
 protected:
  void SetUp() override {
    std::ofstream(file_, std::ios::binary) << WatchedBytes(1);
    const std::string watched = Mw({"watch", file_});
    ASSERT_EQ(watched.rfind("OK: watching " + file_, 0), 0u) << watched;
    for (int v = 2; v <= 4; ++v) Change(WatchedBytes(v), v);
  }

  std::string Log() { return Mw({"fsvctl:log", "<path>" + file_ + "</path>"}); }
  testing_mw::MwRun Open(int version) {
    return world_.Run(port_, {"fsvctl:open", "<path>" + file_ + "</path><version>" + std::to_string(version) + "</version>"});
  }
  // Writes the file and waits until the watch took the bytes in as its
  // version `count`.
  void Change(const std::string& bytes, int count) {
    ASSERT_TRUE(testing_mw::WriteInPlace(file_, bytes));
    std::string log;
    ASSERT_TRUE(testing_proc::Eventually(
        [&] { return WatchedHas(log = Log(), "(" + std::to_string(count) + " versions)"); },
        std::chrono::milliseconds(60000)))
        << log;
  }
  std::string ArchiveFolder() const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(world_.conf())) {
      if (entry.is_directory() && entry.path().filename() == ".rc.txt.oldversions") return entry.path();
    }
    return std::string();
  }
  // Versions 1..count: `bytes[v-1]`, or unreadable where empty.
  void ExpectVersions(const std::vector<std::string>& bytes, const std::string& when) {
    SCOPED_TRACE(when);
    EXPECT_TRUE(WatchedHas(Log(), "(" + std::to_string(bytes.size()) + " versions)")) << Log();
    for (std::size_t v = 1; v <= bytes.size(); ++v) {
      const testing_mw::MwRun opened = Open(static_cast<int>(v));
      if (bytes[v - 1].empty()) {
        EXPECT_EQ(opened.exitCode, 1) << "v" << v;
        EXPECT_TRUE(WatchedHas(opened.err, "cannot be read")) << "v" << v << ": " << opened.err;
      } else {
        EXPECT_EQ(opened.out, bytes[v - 1]) << "v" << v << ": " << opened.err;
        EXPECT_EQ(opened.exitCode, 0) << "v" << v;
      }
    }
  }

  std::string file_ = world_.work() + "/rc.txt";
};

TEST_F(WatchedVersionsE2E, ALostCopyLeavesExactlyItsVersionWithoutBytes) {
  const std::string archive = ArchiveFolder();
  ASSERT_FALSE(archive.empty());
  // Removed while the watch runs.
  ASSERT_TRUE(std::filesystem::remove(archive + "/rc.txt.xx2"));
  ExpectVersions({"w1\n", "", "w3\n", "w4\n"}, "copy 2 removed");
  Change(WatchedBytes(5), 5);
  ExpectVersions({"w1\n", "", "w3\n", "w4\n", "w5\n"}, "after the next change");
  StopResident();
  ExpectVersions({"w1\n", "", "w3\n", "w4\n", "w5\n"}, "after a restart");
  // Removed while no resident runs.
  StopResident();
  ASSERT_TRUE(std::filesystem::remove(archive + "/rc.txt.xx3"));
  ExpectVersions({"w1\n", "", "", "w4\n", "w5\n"}, "copy 3 removed while down");
  Change(WatchedBytes(6), 6);
  StopResident();
  ExpectVersions({"w1\n", "", "", "w4\n", "w5\n", "w6\n"}, "after a change and a restart");
}

TEST_F(WatchedVersionsE2E, OpenReadDiffAndRevertReachEveryVersionAndNoOther) {
  struct Row {
    std::vector<std::string> words;
    int exitCode;
    std::string answer;  // what the answer begins with
  };
  const std::string path = "<path>" + file_ + "</path>";
  const Row rows[] = {
      {{"fsvctl:open", path + "<version>1</version>"}, 0, "w1\n"},
      {{"fsvctl:open", path + "<version>7</version>"}, 1, "ERROR: no v7 of " + file_},
      {{"read rc.txt 1"}, 0, "w1\n"},
      {{"read rc.txt v3"}, 0, "w3\n"},
      {{"read rc.txt v9"}, 1, "ERROR: no v9 of rc.txt"},
      {{"fsvctl:diff", path + "<a>1</a><b>3</b>"}, 0, "=== FILE DIFF ==="},
      {{"fsvctl:diff", path + "<a>1</a><b>9</b>"}, 1, "ERROR: no v9 of " + file_},
      {{"revert rc.txt to 9"}, 1, "ERROR: no v9 of rc.txt"},
      {{"fsvctl:revert", path + "<version>0</version>"}, 1, "ERROR: no v0 of " + file_},
  };
  for (const Row& row : rows) {
    const testing_mw::MwRun run = world_.Run(port_, row.words);
    const std::string answer = testing_mw::AnswerOf(run);
    EXPECT_EQ(answer.rfind(row.answer, 0), 0u) << row.words.front() << "\n" << answer;
    EXPECT_EQ(run.exitCode, row.exitCode) << row.words.front() << "\n" << answer;
  }
  EXPECT_EQ(WatchedRead(file_), WatchedBytes(4));  // no refused revert wrote anything
  EXPECT_TRUE(WatchedHas(Log(), "(4 versions)"));

  const std::string reverted = Mw({"revert rc.txt to 1"});
  EXPECT_EQ(reverted.rfind("OK: reverted rc.txt to v1 (now v5)", 0), 0u) << reverted;
  EXPECT_EQ(WatchedRead(file_), WatchedBytes(1));
  ExpectVersions({"w1\n", "w2\n", "w3\n", "w4\n", "w1\n"}, "reverted to v1");
  // A change the watch may not have taken yet is a version before the
  // revert's, whoever takes it first.
  ASSERT_TRUE(testing_mw::WriteInPlace(file_, WatchedBytes(6)));
  const std::string again = Mw({"fsvctl:revert", path + "<version>2</version>"});
  EXPECT_EQ(again.rfind("OK: reverted " + file_ + " to v2 (now v7)", 0), 0u) << again;
  EXPECT_EQ(WatchedRead(file_), WatchedBytes(2));
  StopResident();
  ExpectVersions({"w1\n", "w2\n", "w3\n", "w4\n", "w1\n", "w6\n", "w2\n"}, "after a restart");
}

// A stray dropped at the next number while the index cannot be written:
// it is never shown as a version, and a revert that would step over it
// fails and writes nothing until the index can be written again; then the
// stray's number is passed over and every version keeps its bytes.
TEST_F(WatchedVersionsE2E, AStrayAtTheNextNumberIsNoVersionAndAnUnwritableIndexFailsTheRevert) {
  const std::string archive = ArchiveFolder();
  ASSERT_FALSE(archive.empty());
  std::filesystem::rename(archive + "/.index", archive + "/index.kept");
  ASSERT_TRUE(std::filesystem::create_directory(archive + "/.index"));  // no append reaches it, not even root's
  std::ofstream(archive + "/rc.txt.xx4", std::ios::binary) << "dropped at the next number\n";
  ExpectVersions({"w1\n", "w2\n", "w3\n", "w4\n"}, "a stray at the next number");
  const testing_mw::MwRun refused = world_.Run(port_, {"revert rc.txt to 1"});
  EXPECT_EQ(refused.exitCode, 1) << refused.out;
  EXPECT_EQ(refused.err.rfind("ERROR: ", 0), 0u) << refused.err;
  EXPECT_EQ(WatchedRead(file_), WatchedBytes(4));
  std::filesystem::remove(archive + "/.index");
  std::filesystem::rename(archive + "/index.kept", archive + "/.index");
  const std::string reverted = Mw({"revert rc.txt to 1"});
  EXPECT_EQ(reverted.rfind("OK: reverted rc.txt to v1 (now v6)", 0), 0u) << reverted;
  const testing_mw::MwRun passed = Open(4);
  EXPECT_EQ(passed.exitCode, 1);
  EXPECT_EQ(passed.err.rfind("ERROR: no v4 of ", 0), 0u) << passed.err;
  for (int start = 1; start <= 2; ++start) {
    EXPECT_EQ(Open(5).out, "w4\n");
    EXPECT_EQ(Open(6).out, "w1\n");
    EXPECT_EQ(Open(3).out, "w3\n");
    EXPECT_EQ(Open(4).exitCode, 1);
    StopResident();
  }
}

}  // namespace

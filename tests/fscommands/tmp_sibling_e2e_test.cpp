// A user's file named like a temp file ("<name>.tmp$") beside a versioned
// file, as a user meets it: the real mw binary forwarding to a resident on a
// free loopback port. Every verb that writes the file leaves the sibling
// with its bytes, never versions it, and leaves no temp file of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/disk_io.h"
#include "tests/cli/mw_process.h"
#include "tests/server/test_server.h"

namespace {

using testing_mw::MwRun;
using testing_mw::MwWorld;
using testing_mw::ResidentGuard;

std::uint16_t SiblingTestPort() {
  std::uint16_t port = testing_server::FreePort();
  while (port == 9999) port = testing_server::FreePort();
  return port;
}

class TmpSiblingE2E : public ::testing::Test {
 protected:
  // What mw answered to one command line given as words.
  std::string Mw(const std::vector<std::string>& words) {
    MwRun run = world_.Run(port_, words);
    EXPECT_TRUE(run.finished) << words.front() << "\n" << run.err;
    return testing_mw::AnswerOf(run);
  }
  static std::string Bytes(const std::string& path) {
    std::string bytes;
    return ReadFileBytes(path, bytes) ? bytes : std::string("<missing>");
  }
  // Every name below the folder (links not followed) that ends in ".tmp$",
  // relative to it.
  static std::vector<std::string> TempLikeNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".tmp$")) names.push_back(std::filesystem::relative(entry.path(), folder).string());
    }
    return names;
  }

  MwWorld world_;
  std::uint16_t port_ = SiblingTestPort();
  ResidentGuard guard_{port_, world_.conf()};
};

TEST_F(TmpSiblingE2E, AUsersTmpSiblingSurvivesEveryVerbOnItsFile) {
  const std::string root = world_.work() + "/root";
  std::filesystem::create_directories(root);
  ASSERT_TRUE(WriteFileBytes(root + "/e1.txt", "one"));
  ASSERT_TRUE(WriteFileBytes(root + "/e1.txt.tmp$", "mine"));
  const std::string enrolled = Mw({"enroll", root, "mode=vc"});
  if (enrolled.find(" of RAM but only ") != std::string::npos) GTEST_SKIP() << "too little free memory here";
  ASSERT_EQ(enrolled.rfind("OK: ", 0), 0u) << enrolled;
  // Verbs name the file relative to the enrolled folder.
  const std::string file = "e1.txt";

  const struct {
    const char* verb;
    std::vector<std::string> lines;
    const char* reply;    // the beginning of the last line's answer
    const char* working;  // e1.txt afterwards
  } rows[] = {
      {"check-in", {"fsvctl:checkin <path>" + file + "</path><content>two</content>"}, "OK: checked in", "two"},
      {"delete and restore", {"fs:rm " + file, "fs:restore " + file}, "OK: restored", "two"},
      {"revert", {"fsvctl:revert <path>" + file + "</path><version>1</version>"}, "OK: reverted", "one"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.verb);
    std::string reply;
    for (const std::string& line : row.lines) reply = Mw({line});
    EXPECT_EQ(reply.rfind(row.reply, 0), 0u) << reply;
    EXPECT_EQ(Bytes(root + "/" + file), row.working);
    EXPECT_EQ(Bytes(root + "/e1.txt.tmp$"), "mine");
    EXPECT_EQ(TempLikeNames(root), std::vector<std::string>{"e1.txt.tmp$"});
    EXPECT_EQ(TempLikeNames(world_.conf()), std::vector<std::string>{});
  }
  // The sibling is the user's file, never one of the store's.
  const std::string log = Mw({"fsvctl:log <path>e1.txt.tmp$</path>"});
  EXPECT_EQ(log.rfind("ERROR: ", 0), 0u) << log;
}

}  // namespace

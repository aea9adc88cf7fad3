// A file deleted outside the system, by a user at a shell, is seen deleted
// by the very next verb that names it, before the watcher has met the
// delete: fs:restore brings it back, fs:cat refuses it, and history, the
// listing and grep agree. Through the real mw against a resident on a free
// loopback port.
#include <gtest/gtest.h>
#include <unistd.h>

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

class OutsideDeletes : public ::testing::Test {
 protected:
  MwRun Line(const std::vector<std::string>& words) {
    const MwRun run = world_.Run(port_, words);
    EXPECT_TRUE(run.finished) << words.front();
    return run;
  }
  std::string Answer(const std::vector<std::string>& words) { return testing_mw::AnswerOf(Line(words)); }

  MwWorld world_;
  std::uint16_t port_ = testing_server::FreePort();
  ResidentGuard guard_{port_, world_.conf()};
};

TEST_F(OutsideDeletes, TheNextVerbSeesTheDelete) {
  const std::string root = world_.work() + "/project";
  std::filesystem::create_directories(root);
  ASSERT_TRUE(WriteFileBytes(root + "/f.txt", "keep me\n"));
  ASSERT_TRUE(WriteFileBytes(root + "/c.txt", "quokka\n"));
  const std::string enrolled = Answer({"enroll", root});
  if (enrolled.find(" of RAM but only ") != std::string::npos) GTEST_SKIP() << "too little free memory here";
  ASSERT_EQ(enrolled.rfind("OK: ", 0), 0u) << enrolled;
  world_.SetStartFolder(root);

  // Deleted at the shell and restored at once, again and again: each time
  // the file is back with its bytes.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(::unlink((root + "/f.txt").c_str()), 0);
    EXPECT_EQ(Answer({"fs:restore", "f.txt"}), "OK: restored f.txt\n");
    std::string bytes;
    EXPECT_TRUE(ReadFileBytes(root + "/f.txt", bytes));
    EXPECT_EQ(bytes, "keep me\n");
  }
  const std::string history = Answer({"fsvctl:log <path>f.txt</path>"});
  EXPECT_NE(history.find("(9 versions)"), std::string::npos) << history;

  // A deleted file is not read as if it were there.
  ASSERT_NE(Answer({"grep", "-l", "quokka"}).find("c.txt"), std::string::npos);
  ASSERT_EQ(::unlink((root + "/c.txt").c_str()), 0);
  const MwRun cat = Line({"fs:cat", "c.txt"});
  EXPECT_EQ(cat.exitCode, 1);
  EXPECT_EQ(testing_mw::AnswerOf(cat).rfind("ERROR: ", 0), 0u) << testing_mw::AnswerOf(cat);
  const std::string log = Answer({"fsvctl:log <path>c.txt</path>"});
  EXPECT_NE(log.find("(2 versions)"), std::string::npos) << log;
  const std::string listing = Answer({"dir"});
  EXPECT_NE(listing.find("  t  v2\tc.txt\n"), std::string::npos) << listing;
  EXPECT_EQ(Answer({"grep", "-l", "quokka"}).find("c.txt"), std::string::npos);

  // A folder standing where the file was counts as its delete too.
  ASSERT_TRUE(WriteFileBytes(root + "/d.txt", "d\n"));
  EXPECT_EQ(Answer({"fs:cat", "d.txt"}), "d\n");
  ASSERT_EQ(::unlink((root + "/d.txt").c_str()), 0);
  std::filesystem::create_directories(root + "/d.txt");
  EXPECT_EQ(Line({"fs:cat", "d.txt"}).exitCode, 1);
}

}  // namespace

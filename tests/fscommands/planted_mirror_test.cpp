// What someone plants in the store's mirror while no resident runs (a link
// at the mirror folder itself, at a folder of it, at the asides folder or
// at an aside) is never read by the next load as the store's own: no forged
// history line and no planted copy shows as a version, nothing is written
// through the link, and once the real folder is back every version is
// there. Driven through the real mw and a resident on a free loopback port
// with a temporary data root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/disk_io.h"
#include "tests/cli/mw_process.h"
#include "tests/server/test_server.h"

namespace {

namespace fs = std::filesystem;
using testing_mw::MwRun;
using testing_mw::MwWorld;
using testing_mw::ResidentGuard;

const char kMirrorLogName[] = ".directory_evolution_log";

// Every name below the folder with its bytes ("" for a folder).
std::map<std::string, std::string> MirrorSnapshot(const std::string& folder) {
  std::map<std::string, std::string> seen;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string bytes;
    if (entry.is_regular_file()) ReadFileBytes(entry.path(), bytes);
    seen[entry.path().string()] = bytes;
  }
  return seen;
}

class PlantedMirrorTest : public ::testing::Test {
 protected:
  std::string Mw(const std::string& line) {
    const MwRun run = world_.Run(port_, {line});
    EXPECT_TRUE(run.finished) << line << "\n" << run.err;
    return testing_mw::AnswerOf(run);
  }
  // The store's mirror folder (.versioncontrol/<key>): the one holding the
  // folder `d` with its log.
  std::string MirrorBase() const {
    for (const auto& entry : fs::recursive_directory_iterator(world_.conf() + "/.versioncontrol")) {
      if (entry.path().filename() == kMirrorLogName && entry.path().parent_path().filename() == "d")
        return entry.path().parent_path().parent_path().string();
    }
    return "";
  }

  MwWorld world_;
  std::uint16_t port_ = testing_server::FreePort();
  ResidentGuard guard_{port_, world_.conf()};
};

TEST_F(PlantedMirrorTest, TheLoadReadsNothingThroughALinkPlantedInTheMirror) {
  ASSERT_EQ(Mw("fsmk:file <path>d/x.txt</path><content><![CDATA[real1\n]]></content>"),
            "OK: created file d/x.txt v1\n");
  ASSERT_EQ(Mw("fsvctl:checkin <path>d/x.txt</path><content><![CDATA[real2\n]]></content>"),
            "OK: checked in d/x.txt v2\n");
  const std::string base = MirrorBase();
  ASSERT_FALSE(base.empty());

  // Elsewhere, folders shaped like the mirror, its folder `d` and an aside
  // of `d`: forged lines beside planted copies of d/x.txt and of a path the
  // store never had (d/forged.txt).
  const std::string outside = world_.work() + "/outside";
  const std::string forged = "2030-01-01 00:00:00\td/x.txt\tsave\tmallory\t9\n"
                             "2030-01-01 00:00:00\td/forged.txt\tcreate\tmallory\t1\n";
  for (const std::string& folder : {outside + "/base/d", outside + "/d", outside + "/asides/1"}) {
    ASSERT_TRUE(fs::create_directories(folder));
    ASSERT_TRUE(WriteFileBytes(folder + "/" + kMirrorLogName, forged));
    ASSERT_TRUE(WriteFileBytes(folder + "/x.txt", "planted\n"));
    ASSERT_TRUE(WriteFileBytes(folder + "/forged.txt", "planted\n"));
  }
  ASSERT_TRUE(WriteFileBytes(outside + "/asides/1.path", "d\n"));
  ASSERT_TRUE(WriteFileBytes(outside + "/asides/1/" + kMirrorLogName,
                             "2030-01-01 00:00:00\tx.txt\tsave\tmallory\t9\n"
                             "2030-01-01 00:00:00\tforged.txt\tcreate\tmallory\t1\n"));
  const auto before = MirrorSnapshot(outside);

  struct Case {
    const char* what;
    std::string at;      // the entry replaced by a link (what stood there is kept outside meanwhile)
    std::string target;  // where the link points
    bool note;           // an aside's note "d" is written beside the link
  };
  const std::string asides = base + "/.asides";
  const Case cases[] = {
      {"mirror folder", base, outside + "/base", false},
      {"folder of the mirror", base + "/d", outside + "/d", false},
      {"asides folder", asides, outside + "/asides", false},
      {"aside", asides + "/9", outside + "/asides/1", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(testing_mw::StopResident(port_, world_.conf()));
    const std::string kept = world_.work() + "/kept" + std::to_string(++n);
    const bool moved = fs::exists(fs::symlink_status(c.at));
    if (moved) { ASSERT_EQ(::rename(c.at.c_str(), kept.c_str()), 0); }
    fs::create_directories(fs::path(c.at).parent_path());
    ASSERT_EQ(::symlink(c.target.c_str(), c.at.c_str()), 0);
    if (c.note) { ASSERT_TRUE(WriteFileBytes(c.at + ".path", "d\n")); }

    // The next load (the resident starts for this command) over the plant.
    const std::string log = Mw("fsvctl:log <path>d/x.txt</path>");
    EXPECT_EQ(log.find("mallory"), std::string::npos) << log;
    EXPECT_EQ(log.find("2030"), std::string::npos) << log;
    EXPECT_EQ(Mw("fs:cat d/x.txt"), "real2\n");
    for (int v = 1; v <= 3; ++v) {
      EXPECT_NE(Mw("fsvctl:open <path>d/x.txt</path><version>" + std::to_string(v) + "</version>"), "planted\n")
          << v;
    }
    const std::string other = Mw("fsvctl:log <path>d/forged.txt</path>");
    EXPECT_EQ(other.find("mallory"), std::string::npos) << other;
    EXPECT_NE(Mw("fsvctl:open <path>d/forged.txt</path><version>1</version>"), "planted\n");
    EXPECT_EQ(MirrorSnapshot(outside), before);

    // The real folder back: every version as it was. (A link at a folder
    // of the mirror may have been moved aside by the load, and a fresh
    // folder made in its place: that one goes.)
    ASSERT_TRUE(testing_mw::StopResident(port_, world_.conf()));
    if (fs::is_symlink(c.at)) {
      ASSERT_EQ(::unlink(c.at.c_str()), 0);
    } else if (fs::exists(c.at)) {
      ASSERT_EQ(::rename(c.at.c_str(), (kept + ".made").c_str()), 0);
    }
    if (c.note) { ASSERT_EQ(::unlink((c.at + ".path").c_str()), 0); }
    if (moved) { ASSERT_EQ(::rename(kept.c_str(), c.at.c_str()), 0); }
    const std::string back = Mw("fsvctl:log <path>d/x.txt</path>");
    EXPECT_EQ(back.find("mallory"), std::string::npos) << back;
    EXPECT_EQ(Mw("fsvctl:open <path>d/x.txt</path><version>1</version>"), "real1\n");
    EXPECT_EQ(Mw("fsvctl:open <path>d/x.txt</path><version>2</version>"), "real2\n");
    EXPECT_EQ(Mw("fs:cat d/x.txt"), "real2\n");
    EXPECT_EQ(MirrorSnapshot(outside), before);
  }
}

}  // namespace

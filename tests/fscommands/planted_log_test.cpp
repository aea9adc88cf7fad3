// What someone plants at a history log's name in the data root (a hard link
// that shares the log with a file elsewhere or with an archived copy, a
// symbolic link, a FIFO) never leads the resident's lines into another file
// and never stalls it; saves go on and keep their lines. What is planted at
// a folder on the way (the store's mirror folder, the chat's log folder)
// is never written through: the write is refused and goes on once the
// folder is back. Driven through the real mw and a resident on a free
// loopback port with a temporary data root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "support/disk_io.h"
#include "support/paths.h"
#include "tests/cli/mw_process.h"
#include "tests/server/test_server.h"

namespace {

namespace fs = std::filesystem;
using testing_mw::MwRun;
using testing_mw::MwWorld;
using testing_mw::ResidentGuard;

const char kLogName[] = ".directory_evolution_log";

class PlantedLogTest : public ::testing::Test {
 protected:
  std::string Mw(const std::string& line) {
    const MwRun run = world_.Run(port_, {line});
    EXPECT_TRUE(run.finished) << line << "\n" << run.err;
    EXPECT_EQ(run.exitCode, testing_mw::StatusOfAnswer(run)) << line << "\n" << run.err;
    return testing_mw::AnswerOf(run);
  }
  static std::string Checkin(const std::string& path, const std::string& content) {
    return "fsvctl:checkin <path>" + path + "</path><content><![CDATA[" + content + "]]></content>";
  }
  // The folder of the store's own copies that holds the log of the working
  // tree's folder `sub`.
  std::string MirrorFolder(const std::string& sub) const {
    for (const auto& entry : fs::recursive_directory_iterator(world_.conf() + "/.versioncontrol")) {
      if (entry.path().filename() == kLogName && entry.path().parent_path().filename() == sub)
        return entry.path().parent_path().string();
    }
    return "";
  }
  static std::string Bytes(const std::string& path) {
    std::string bytes;
    return ReadFileBytes(path, bytes) ? bytes : std::string("<missing>");
  }

  MwWorld world_;
  std::uint16_t port_ = testing_server::FreePort();
  ResidentGuard guard_{port_, world_.conf()};
};

TEST_F(PlantedLogTest, NoLineGoesThroughWhatWasPlantedAtALogAndNothingStalls) {
  const std::string outside = world_.work() + "/outside.txt";
  struct Case {
    const char* folder;
    bool shared;  // a shared log is given a file of its own; a link or a FIFO is set aside
    // Plants at the log; returns the file whose bytes must stay as they are.
    std::function<std::string(const std::string& log, const std::string& mirror)> plant;
  };
  const Case cases[] = {
      {"shared", true,
       [&](const std::string& log, const std::string&) {
         EXPECT_EQ(::unlink(outside.c_str()), 0);
         EXPECT_EQ(::link(log.c_str(), outside.c_str()), 0);
         return outside;
       }},
      {"archived", true,
       [&](const std::string& log, const std::string& mirror) {
         // The log replaced by a second name of the archived copy of version 1.
         std::string copy;
         for (const auto& entry : fs::recursive_directory_iterator(mirror))
           if (entry.is_regular_file() && entry.path().filename() != kLogName && Bytes(entry.path()) == "one\n")
             copy = entry.path().string();
         EXPECT_FALSE(copy.empty());
         EXPECT_EQ(::unlink(log.c_str()), 0);
         EXPECT_EQ(::link(copy.c_str(), log.c_str()), 0);
         return copy;
       }},
      {"symbolic", false,
       [&](const std::string& log, const std::string&) {
         EXPECT_EQ(::unlink(log.c_str()), 0);
         EXPECT_EQ(::symlink(outside.c_str(), log.c_str()), 0);
         return outside;
       }},
      {"fifo", false,
       [&](const std::string& log, const std::string&) {
         EXPECT_EQ(::unlink(log.c_str()), 0);
         EXPECT_EQ(::mkfifo(log.c_str(), 0600), 0);
         return outside;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string path = std::string(c.folder) + "/x.txt";
    // A line a planted log would hand over if it were read through.
    ASSERT_TRUE(WriteFileBytes(outside, "2030-01-01 00:00:00\t" + path + "\tsave\tmallory\t9\n"));
    ASSERT_EQ(Mw("fsmk:file <path>" + path + "</path><content><![CDATA[one\n]]></content>"),
              "OK: created file " + path + " v1\n");
    ASSERT_EQ(Mw(Checkin(path, "two\n")), "OK: checked in " + path + " v2\n");
    const std::string mirror = MirrorFolder(c.folder);
    ASSERT_FALSE(mirror.empty());
    const std::string log = mirror + "/" + kLogName;
    const std::string kept = c.plant(log, mirror);
    const std::string keptBytes = Bytes(kept);
    struct stat planted {};
    ASSERT_EQ(::lstat(log.c_str(), &planted), 0);
    const std::string plantedBytes = S_ISREG(planted.st_mode) ? Bytes(log) : "";

    EXPECT_EQ(Mw(Checkin(path, "three\n")), "OK: checked in " + path + " v3\n");
    struct stat now {};
    ASSERT_EQ(::lstat(log.c_str(), &now), 0);
    EXPECT_TRUE(S_ISREG(now.st_mode));
    EXPECT_EQ(now.st_nlink, 1u);
    EXPECT_NE(now.st_ino, planted.st_ino);
    const std::string lines = Bytes(log);
    EXPECT_EQ(lines.substr(0, plantedBytes.size()), plantedBytes);
    EXPECT_NE(lines.find("\t3\tdigest=", plantedBytes.size()), std::string::npos) << lines;
    if (!c.shared) {  // what was planted is kept aside, as it was
      std::string aside;
      for (const auto& entry : fs::directory_iterator(mirror))
        if (entry.path().filename().string().rfind(std::string(kLogName) + ".planted-", 0) == 0) aside = entry.path();
      struct stat setAside {};
      ASSERT_EQ(::lstat(aside.c_str(), &setAside), 0);
      EXPECT_EQ(setAside.st_ino, planted.st_ino);
    }
    EXPECT_EQ(Bytes(kept), keptBytes);
    EXPECT_EQ(Mw("fs:cat " + path), "three\n");
    EXPECT_EQ(Mw("fsvctl:open <path>" + path + "</path><version>1</version>"), "one\n");
    const std::string timeline = Mw("fsvctl:timeline <path>" + std::string(c.folder) + "</path>");
    EXPECT_EQ(timeline.find("mallory"), std::string::npos) << timeline;
    ASSERT_EQ(::unlink(outside.c_str()), 0);
  }

  // After a restart every version is still there, and a log that is a FIFO
  // stalls neither the load nor a save.
  ASSERT_TRUE(testing_mw::StopResident(port_, world_.conf()));
  const std::string fifoLog = MirrorFolder("fifo") + "/" + kLogName;
  ASSERT_EQ(::unlink(fifoLog.c_str()), 0);
  ASSERT_EQ(::mkfifo(fifoLog.c_str(), 0600), 0);
  EXPECT_NE(Mw("fsvctl:log <path>shared/x.txt</path>").find("(3 versions)"), std::string::npos);
  for (const char* folder : {"shared", "archived", "symbolic", "fifo"}) {
    EXPECT_EQ(Mw("fs:cat " + std::string(folder) + "/x.txt"), "three\n") << folder;
  }
  EXPECT_EQ(Mw(Checkin("fifo/x.txt", "four\n")), "OK: checked in fifo/x.txt v4\n");
  EXPECT_NE(Bytes(fifoLog).find("\t4\tdigest="), std::string::npos);
}

// Every name below the folder with its bytes ("" for a folder).
std::map<std::string, std::string> LogSnapshot(const std::string& folder) {
  std::map<std::string, std::string> seen;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string bytes;
    if (entry.is_regular_file()) ReadFileBytes(entry.path(), bytes);
    seen[entry.path().string()] = bytes;
  }
  return seen;
}

TEST_F(PlantedLogTest, NothingGoesThroughWhatWasPlantedAtAFolderOnTheWay) {
  ASSERT_EQ(Mw("fsmk:file <path>d/x.txt</path><content><![CDATA[v1\n]]></content>"), "OK: created file d/x.txt v1\n");
  const std::string base = fs::path(MirrorFolder("d")).parent_path().string();
  ASSERT_FALSE(base.empty());
  const std::string chatlogs = world_.conf() + "/.Marrowin/chatlogs";
  testing_server::Request(port_, "GET", "/roster?channel=first");
  ASSERT_TRUE(fs::is_directory(chatlogs));
  // A folder elsewhere shaped like the ones replaced, with a forged log.
  const std::string outside = world_.work() + "/outside";
  const std::string gone = world_.work() + "/gone";
  ASSERT_TRUE(fs::create_directories(outside + "/d"));
  ASSERT_TRUE(WriteFileBytes(outside + "/d/" + kLogName, "2030-01-01 00:00:00\td/x.txt\tsave\tmallory\t9\n"));
  const auto before = LogSnapshot(outside);

  struct Plant {
    const char* what;
    std::function<int(const std::string& at)> make;
  };
  const Plant plants[] = {
      {"link", [&](const std::string& at) { return ::symlink(outside.c_str(), at.c_str()); }},
      {"dangling link", [&](const std::string& at) { return ::symlink(gone.c_str(), at.c_str()); }},
      {"fifo", [](const std::string& at) { return ::mkfifo(at.c_str(), 0600); }},
  };
  int version = 1;
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.what);
    // The store's mirror folder: the save is refused with the reason and
    // changes nothing; with the folder back, saves go on.
    ASSERT_EQ(::rename(base.c_str(), (base + ".real").c_str()), 0);
    ASSERT_EQ(plant.make(base), 0);
    const MwRun refused = world_.Run(port_, {Checkin("d/x.txt", "refused\n")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("'" + base + "' is a link or no folder"), std::string::npos) << refused.err;
    EXPECT_EQ(Mw("fs:cat d/x.txt"), "v" + std::to_string(version) + "\n");
    ASSERT_EQ(::unlink(base.c_str()), 0);
    ASSERT_EQ(::rename((base + ".real").c_str(), base.c_str()), 0);
    ++version;
    const std::string bytes = "v" + std::to_string(version) + "\n";
    EXPECT_EQ(Mw(Checkin("d/x.txt", bytes)), "OK: checked in d/x.txt v" + std::to_string(version) + "\n");

    // The chat's log folder: a new channel's log is never made through it.
    const std::string channel = "c" + std::to_string(version);
    ASSERT_EQ(::rename(chatlogs.c_str(), (chatlogs + ".real").c_str()), 0);
    ASSERT_EQ(plant.make(chatlogs), 0);
    testing_server::Request(port_, "GET", "/roster?channel=" + channel);
    EXPECT_FALSE(fs::exists(fs::symlink_status(chatlogs + ".real/" + channel + ".log")));
    ASSERT_EQ(::unlink(chatlogs.c_str()), 0);
    ASSERT_EQ(::rename((chatlogs + ".real").c_str(), chatlogs.c_str()), 0);
    testing_server::Request(port_, "GET", "/roster?channel=" + channel + "b");
    EXPECT_TRUE(fs::is_regular_file(chatlogs + "/" + channel + "b.log"));

    EXPECT_EQ(LogSnapshot(outside), before);
    EXPECT_FALSE(fs::exists(fs::symlink_status(gone)));
  }
  const std::string log = Mw("fsvctl:log <path>d/x.txt</path>");
  EXPECT_NE(log.find("(4 versions)"), std::string::npos) << log;
  EXPECT_EQ(log.find("mallory"), std::string::npos) << log;
  EXPECT_EQ(Mw("fsvctl:open <path>d/x.txt</path><version>1</version>"), "v1\n");

  // Planted while no resident runs: the next one reads nothing of the
  // planted folder as its history, and writes nothing into it.
  ASSERT_TRUE(testing_mw::StopResident(port_, world_.conf()));
  ASSERT_EQ(::rename(base.c_str(), (base + ".real").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), base.c_str()), 0);
  const std::string reloaded = Mw("fsvctl:log <path>d/x.txt</path>");
  EXPECT_EQ(reloaded.find("mallory"), std::string::npos) << reloaded;
  EXPECT_EQ(Mw("fs:cat d/x.txt"), "v4\n");
  EXPECT_EQ(LogSnapshot(outside), before);
}

}  // namespace

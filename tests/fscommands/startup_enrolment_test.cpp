// Start-up re-enrolment: the resident's thread road with its progress lines,
// and the MCP road through enrolment; a console destroyed and built again
// finds its enrolled directories with their history.
#include "fscommands/file_watch.h"
#include "fscommands/startup_enrolment.h"
#include "support/text.h"
#include "tests/fscommands/enrol_fixture.h"
#include "vcstore/loader.h"
#include "vcstore/store.h"

namespace {

class StartupEnrolmentTest : public EnrolFixture {
 protected:
  // A new console over a new primary store, as a restarted process builds
  // them; the enrolled stores and watches of the old one are gone.
  void Restart() {
    console_.reset();
    primary_.reset();
    primary_ = std::make_unique<VcStore>("cli");
    primary_->setRelativePath("fs");
    console_ = std::make_unique<Console>(primary_.get());
    console_->guided = false;
  }

  std::vector<std::string> CacheAll() {
    std::vector<std::string> lines;
    std::thread road = StartVersionControl(*console_, [&lines](const std::string& line) { lines.push_back(line); });
    road.join();
    return lines;
  }
};

TEST_F(StartupEnrolmentTest, NothingEnrolledGivesTwoLines) {
  EXPECT_EQ(CacheAll(), (std::vector<std::string>{"[vc] caching 0 enrolled directories...", "[vc] version control ready."}));
  EXPECT_EQ(RestoreEnrollments(*console_), "");
}

TEST_F(StartupEnrolmentTest, TheThreadRoadBringsBackStoresWithTheirHistory) {
  const std::string root = Tree("kept", {{"a.txt", "one\n"}});
  ASSERT_TRUE(HasPrefix(Run("enroll " + root + " scope=all"), "OK: enrolled ")) << Run("enroll " + root);
  ASSERT_EQ(Run(Checkin("a.txt", "two\n")), "OK: checked in a.txt v2");
  // Entries written by hand: one gone, one with a bad policy text (applied
  // up to its bad flag), one with no policy at all.
  const std::string loose = Tree("loose", {{"b.bin", "b"}});
  const std::string plain = Tree("plain", {{"c.txt", "c"}});
  AppendFileBytes(DataVcDirsConfigPath(), "# hand-written\n" + work_ / "gone" + "\n" + loose +
                                              " :: watch=off ext=none colour=red\n" + plain + "\n");

  Restart();
  EXPECT_EQ(CacheAll(), (std::vector<std::string>{
                            "[vc] caching 4 enrolled directories...",
                            "[vc] (1/4) caching " + root + " ...",
                            "[vc]     " + root + " -> cached (1 file(s))",
                            "[vc] (2/4) caching " + work_ / "gone" + " ...",
                            "[vc]     skipped " + work_ / "gone" + " (no such directory)",
                            "[vc] (3/4) caching " + loose + " ...",
                            "[vc]     " + loose + " -> cached (1 file(s))",
                            "[vc] (4/4) caching " + plain + " ...",
                            "[vc]     " + plain + " -> cached (1 file(s))",
                            "[vc] version control ready.",
                        }));
  ASSERT_EQ(console_->enrolledStores.size(), 3u);
  EXPECT_EQ(console_->activeStore, console_->enrolledStores[2].get());
  EXPECT_EQ(FormatPolicy(console_->enrolledStores[1]->policy), "scope=all ext=none watch=off max=209715200");
  EXPECT_EQ(FormatPolicy(console_->enrolledStores[2]->policy), "scope=all ext=allbut:default watch=on max=209715200");

  EXPECT_EQ(Run("enroll " + root), "OK: " + root + " is already enrolled \xe2\x80\x94 now the active directory");
  EXPECT_EQ(Run("fs:cat a.txt"), "two\n");
  EXPECT_EQ(Run("fsvctl:open <path>a.txt</path><version>1</version>"), "one\n");

  // A second run finds everything cached already.
  const std::vector<std::string> again = CacheAll();
  EXPECT_EQ(again[2], "[vc]     " + root + " already cached");
  EXPECT_EQ(console_->enrolledStores.size(), 3u);
}

TEST_F(StartupEnrolmentTest, TheMcpRoadEnrolsEachEntryWithItsChecks) {
  const std::string root = Tree("mcp", {{"a.txt", "one\n"}});
  ASSERT_TRUE(SaveEnrolledDirs(root, "SCOPE=Edited"));
  AppendFileBytes(DataVcDirsConfigPath(), work_ / "gone" + "\n");
  const std::string file = Tree("single", {{"notes.md", "n\n"}}) + "/notes.md";
  ASSERT_TRUE(SaveWatchedFiles(file, true));

  const std::string report = RestoreEnrollments(*console_);
  const std::vector<std::string> lines = SplitLinesRaw(report);
  ASSERT_GE(lines.size(), 3u) << report;
  EXPECT_TRUE(HasPrefix(lines[0], "[versioncontroldirs] " + root + " :: SCOPE=Edited -> OK: enrolled " + root)) << report;
  EXPECT_NE(report.find("[versioncontroldirs] " + work_ / "gone" + " -> ERROR: no such directory: " + work_ / "gone" +
                        "\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("[watchedfiles] " + file + " -> OK: watching " + file), std::string::npos) << report;
  // The policy text is rewritten in its canonical form; the watch list is not touched.
  EXPECT_EQ(ListFile(), root + " :: scope=edited ext=allbut:default watch=on max=209715200\n" + work_ / "gone" + "\n");
  EXPECT_EQ(Disk(WatchedFilesPath()), file + "\n");
  EXPECT_EQ(console_->fileWatches.size(), 1u);
}

// Entries an older version let in: the machine's live state is skipped
// with its reason on both roads, and stays in the files untouched.
TEST_F(StartupEnrolmentTest, LiveStateListedBeforeIsNeverLoaded) {
  const std::string kept = Tree("kept", {{"a.txt", "one\n"}});
  const std::string list =
      "/proc\n/sys/kernel :: watch=off\n" + kept + " :: scope=all ext=allbut:default watch=on max=209715200\n";
  MakeDirectories(ParentPath(DataVcDirsConfigPath()));
  WriteFileBytes(DataVcDirsConfigPath(), list);
  ASSERT_TRUE(SaveWatchedFiles("/proc/self/environ", true));
  const std::string why = " (lies in the system folder ";
  const std::string notFiles = ": it holds the machine's live state, not files to version)";

  EXPECT_EQ(CacheAll(), (std::vector<std::string>{
                            "[vc] caching 3 enrolled directories...",
                            "[vc] (1/3) caching /proc ...",
                            "[vc]     skipped /proc" + why + "/proc" + notFiles,
                            "[vc] (2/3) caching /sys/kernel ...",
                            "[vc]     skipped /sys/kernel" + why + "/sys" + notFiles,
                            "[vc] (3/3) caching " + kept + " ...",
                            "[vc]     " + kept + " -> cached (1 file(s))",
                            "[vc] version control ready.",
                        }));
  ASSERT_EQ(console_->enrolledStores.size(), 1u);
  EXPECT_TRUE(console_->fileWatches.empty());

  Restart();
  const std::string report = RestoreEnrollments(*console_);
  EXPECT_NE(report.find("[versioncontroldirs] /proc -> ERROR: /proc lies in the system folder /proc: it holds the "
                        "machine's live state, not files to version; nothing enrolled\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("[watchedfiles] /proc/self/environ -> ERROR: /proc/self/environ lies in the system folder "
                        "/proc: it holds the machine's live state, not files to version; nothing watched\n"),
            std::string::npos)
      << report;
  EXPECT_EQ(console_->enrolledStores.size(), 1u);
  EXPECT_TRUE(console_->fileWatches.empty());
  EXPECT_EQ(ListFile(), list);
  EXPECT_EQ(Disk(WatchedFilesPath()), "/proc/self/environ\n");
}

}  // namespace

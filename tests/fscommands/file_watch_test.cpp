// Single-file watches: the checks of watch, the archive of prior bytes as
// the file changes, disappears and comes back, the listing, unwatch, and the
// watched-files list that brings a watch back at the next start.
#include "fscommands/file_watch.h"
#include "fscommands/startup_enrolment.h"
#include "support/roots.h"
#include "support/text.h"
#include "tests/fscommands/enrol_fixture.h"
#include "vcstore/mirror.h"

namespace {

class FileWatchTest : public EnrolFixture {
 protected:
  // Where the watch of the file keeps its archived versions.
  std::string ArchiveOf(const std::string& file) const {
    return DataRoot() + "/.versioncontrol/" + SafeFileKey(ParentPath(file)) + "/." + BaseName(file) + ".oldversions/" +
           BaseName(file) + ".xx";
  }
  std::string Mirror(const std::string& file) const {
    return DataRoot() + "/.versioncontrol/" + SafeFileKey(ParentPath(file)) + "/" + BaseName(file);
  }
};

TEST_F(FileWatchTest, ChangesArchiveThePriorBytes) {
  const std::string folder = Tree("outside", {{"notes.md", "one\n"}});
  const std::string file = folder + "/notes.md";
  EXPECT_EQ(Run("watch " + file), "OK: watching " + file +
                                      " \xe2\x80\x94 live events on this ONE file; every change archives the prior "
                                      "bytes\n  mirror: " + Mirror(file) + "\n  listed in: " + WatchedFilesPath());
  EXPECT_EQ(Disk(WatchedFilesPath()), file + "\n");
  EXPECT_EQ(Disk(Mirror(file)), "one\n");
  EXPECT_EQ(Run("watch " + file), "OK: already watching " + file);

  ASSERT_TRUE(WriteFileBytes(file, "two\n"));
  EXPECT_TRUE(Eventually([&] { return Disk(ArchiveOf(file) + "1") == "one\n"; }));
  EXPECT_TRUE(Eventually([&] { return Disk(Mirror(file)) == "two\n"; }));
  // The same bytes again archive nothing.
  ASSERT_TRUE(WriteFileBytes(file, "two\n"));
  ASSERT_TRUE(WriteFileBytes(file, "three\n"));
  EXPECT_TRUE(Eventually([&] { return Disk(ArchiveOf(file) + "2") == "two\n"; }));
  EXPECT_EQ(Run("watches"), "OK: 1 watched file(s)\n  live " + file + "  (2 archived version(s))\n");

  // Deleted: its final bytes are archived once and it is listed as gone.
  ASSERT_TRUE(RemoveFile(file));
  EXPECT_TRUE(Eventually([&] { return Disk(ArchiveOf(file) + "3") == "three\n"; }));
  EXPECT_TRUE(Eventually([&] { return Run("watches").find("  gone " + file) != std::string::npos; }));
  // Back with other bytes: they become the baseline without a new version.
  ASSERT_TRUE(WriteFileBytes(file, "four\n"));
  EXPECT_TRUE(Eventually([&] { return Run("watches").find("  live " + file + "  (3 ") != std::string::npos; }));
  EXPECT_TRUE(Eventually([&] { return Disk(Mirror(file)) == "four\n"; }));
  EXPECT_EQ(Disk(ArchiveOf(file) + "4"), "<missing>");
  EXPECT_EQ(Disk(ParentPath(ArchiveOf(file)) + "/" + kArchiveIndexName), "1 4\n2 4\n3 6\n");

  EXPECT_EQ(Run("unwatch " + file), "OK: unwatched " + file + " (mirror history kept)");
  EXPECT_EQ(Disk(WatchedFilesPath()), "");
  EXPECT_EQ(Run("unwatch " + file), "OK: was not watching " + file);
  EXPECT_EQ(Run("watches"), "OK: 0 watched file(s)\n  watch <file> subscribes to one file; EnrollVersionControl <dir> "
                            "watches a whole tree");
  ASSERT_TRUE(WriteFileBytes(file, "five\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(Disk(ArchiveOf(file) + "4"), "<missing>");
  EXPECT_EQ(Disk(ParentPath(ArchiveOf(file)) + "/" + kArchiveIndexName), "1 4\n2 4\n3 6\n");
  EXPECT_EQ(Disk(ArchiveOf(file) + "3"), "three\n");
}

TEST_F(FileWatchTest, RefusalsAndCoveredFiles) {
  const std::string folder = Tree("checks", {{"a.txt", "a"}});
  EXPECT_EQ(Run("watch " + folder), "ERROR: " + folder +
                                        " is a directory \xe2\x80\x94 watch takes ONE file; EnrollVersionControl "
                                        "watches trees");
  EXPECT_EQ(Run("watch " + folder + "/none"), "ERROR: no such file: " + folder + "/none");
  MakeDirectories(DataConfigDir());
  WriteFileBytes(DataConfigDir() + "/x.cfg", "x");
  EXPECT_EQ(Run("watch " + DataConfigDir() + "/x.cfg"), "ERROR: refusing to watch inside the tool's own .Marrowin home");
  ASSERT_TRUE(HasPrefix(Run("enroll " + folder), "OK: enrolled "));
  EXPECT_EQ(Run("watch " + folder + "/a.txt"),
            "OK: already covered \xe2\x80\x94 " + folder + "/a.txt lives in the enrolled store " + folder);
  EXPECT_EQ(Run("unwatch"), "OK: was not watching ");
  EXPECT_TRUE(console_->fileWatches.empty());
}

TEST_F(FileWatchTest, AWatchComesBackAtTheNextStart) {
  const std::string file = Tree("again", {{"todo.txt", "a\n"}}) + "/todo.txt";
  ASSERT_TRUE(HasPrefix(Run("watch " + file), "OK: watching "));
  // A new console, as at a restart: the list re-arms the watch without
  // being rewritten.
  console_.reset();
  console_ = std::make_unique<Console>(primary_.get());
  AppendFileBytes(WatchedFilesPath(), "# mine\n");
  std::thread road = StartVersionControl(*console_, nullptr);
  road.join();
  ASSERT_EQ(console_->fileWatches.size(), 1u);
  EXPECT_EQ(Disk(WatchedFilesPath()), file + "\n# mine\n");
  ASSERT_TRUE(WriteFileBytes(file, "b\n"));
  EXPECT_TRUE(Eventually([&] { return Disk(ArchiveOf(file) + "1") == "a\n"; }));
  EXPECT_EQ(Run("unwatch " + file), "OK: unwatched " + file + " (mirror history kept)");
  EXPECT_EQ(Disk(WatchedFilesPath()), "# mine\n");
}

// A change made while no watch ran (the resident was down, or the file was
// unwatched) keeps the bytes the last watch accepted: they are archived when
// the watch comes back, once, and never over an archived version that holds
// them already.
TEST_F(FileWatchTest, BytesAcceptedBeforeAnOutageAreArchivedWhenTheWatchComesBack) {
  struct Row {
    const char* name;
    const char* watchedEdit;  // written while watched; nullptr deletes the file
    const char* downEdit;     // written while no watch runs; nullptr leaves it
    std::vector<std::string> archived;
    const char* mirror;
  };
  const Row rows[] = {
      {"changed", "two\n", "three\n", {"one\n", "two\n"}, "three\n"},
      {"unchanged", "two\n", nullptr, {"one\n"}, "two\n"},
      {"remade", nullptr, "again\n", {"one\n"}, "again\n"},
  };
  for (const bool restart : {true, false}) {
    for (const Row& row : rows) {
      const std::string label = std::string(row.name) + (restart ? " across a restart" : " across an unwatch");
      const std::string file = Tree(label, {{"f.txt", "one\n"}}) + "/f.txt";
      ASSERT_TRUE(HasPrefix(Run("watch " + file), "OK: watching ")) << label;
      if (row.watchedEdit != nullptr) {
        ASSERT_TRUE(WriteFileBytes(file, row.watchedEdit));
        ASSERT_TRUE(Eventually([&] { return Disk(Mirror(file)) == row.watchedEdit; })) << label;
      } else {
        ASSERT_TRUE(RemoveFile(file));
        ASSERT_TRUE(Eventually([&] { return Run("watches").find("  gone " + file) != std::string::npos; })) << label;
      }
      if (restart) {
        console_.reset();
      } else {
        ASSERT_EQ(Run("unwatch " + file), "OK: unwatched " + file + " (mirror history kept)");
      }
      if (row.downEdit != nullptr) {
        ASSERT_TRUE(WriteFileBytes(file, row.downEdit));
      }
      if (restart) {
        console_ = std::make_unique<Console>(primary_.get());
        StartVersionControl(*console_, nullptr).join();
      } else {
        ASSERT_TRUE(HasPrefix(Run("watch " + file), "OK: watching ")) << label;
      }
      for (std::size_t n = 0; n < row.archived.size(); ++n) {
        EXPECT_EQ(Disk(ArchiveOf(file) + std::to_string(n + 1)), row.archived[n]) << label << " version " << n + 1;
      }
      EXPECT_EQ(Disk(ArchiveOf(file) + std::to_string(row.archived.size() + 1)), "<missing>") << label;
      EXPECT_EQ(Disk(Mirror(file)), row.mirror) << label;
      EXPECT_EQ(Run("unwatch " + file), "OK: unwatched " + file + " (mirror history kept)");
    }
  }
}

// The copies a watch archives are noted in the folder's index, as a
// store's are: a removed newest copy leaves its number taken, so the next
// copy never stands in for the version that was lost.
TEST_F(FileWatchTest, ARemovedCopyKeepsItsNumber) {
  const std::string mirror = Mirror(work_ / "outside/kept.md");
  const std::string archive = ArchiveOf(work_ / "outside/kept.md");
  for (const char* bytes : {"one\n", "two\n", "three\n"}) ASSERT_TRUE(WriteNextArchiveVersion(mirror, bytes));
  ASSERT_TRUE(RemoveFile(archive + "3"));
  ASSERT_TRUE(WriteNextArchiveVersion(mirror, "four\n"));
  EXPECT_EQ(Disk(archive + "3"), "<missing>");
  EXPECT_EQ(Disk(archive + "4"), "four\n");
  EXPECT_EQ(Disk(ParentPath(archive) + "/" + kArchiveIndexName), "1 4\n2 4\n3 6\n4 5\n");
}

}  // namespace

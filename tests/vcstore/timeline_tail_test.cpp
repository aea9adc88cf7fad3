// The newest lines a store keeps of its timeline must be the ones a walk of
// every log gives (ReadTimeline): in order, ties and odd lines included,
// after saves, deletes and moves, with saves made while the tail is built,
// and after a mirror folder went aside, and as a restart's load keeps them
// from the logs it read.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "tests/vcstore/store_fixture.h"
#include "vcstore/loader.h"

namespace {

class TimelineTailTest : public StoreTest {
 protected:
  // The newest `limit` lines a walk of the logs gives, ascending.
  std::vector<std::string> Walked(std::size_t limit) const {
    std::vector<std::string> lines;
    for (std::string& line : SplitLinesRaw(ReadTimeline(*store_, ""))) {
      if (!line.empty()) lines.push_back(std::move(line));
    }
    if (lines.size() > limit) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(limit));
    return lines;
  }
  std::vector<std::string> Kept(std::size_t limit) const {
    std::vector<std::string> lines;
    EXPECT_TRUE(store_->timeline.Newest(MirrorBase(*store_), limit, lines)) << "limit " << limit;
    return lines;
  }
  void ExpectSameWindows(const char* when) const {
    for (const std::size_t limit : {std::size_t{1}, std::size_t{25}, std::size_t{200}, TimelineTail::kCapacity}) {
      EXPECT_EQ(Kept(limit), Walked(limit)) << when << ", limit " << limit;
    }
  }
  // Logs written straight into the mirror: `folders` folders of `lines`
  // lines each, stamps within a few minutes of each other so that many lines
  // share a second and differ only further on.
  void WriteOldLogs(int folders, int lines) const {
    const std::string base = MirrorBase(*store_);
    unsigned seed = 7;
    for (int f = 0; f < folders; ++f) {
      const std::string folder = base + "/old" + std::to_string(f % 7) + "/f" + std::to_string(f);
      ASSERT_TRUE(MakeDirectories(folder));
      std::string text;
      for (int i = 0; i < lines; ++i) {
        seed = seed * 1103515245u + 12345u;
        const unsigned second = (seed >> 16) % 180;
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "2025-03-01 10:%02u:%02u", second / 60, second % 60);
        text += std::string(stamp) + "\told" + std::to_string(f) + "/n" + std::to_string(i % 5) + ".txt\tmodify\tcli\t" +
                std::to_string(i) + (i % 97 == 0 ? "\r\n" : "\n");
      }
      ASSERT_TRUE(WriteFileBytes(folder + "/" + DirectoryEvolutionLogName, text));
    }
  }
};

TEST_F(TimelineTailTest, KeepsTheWalksNewestLinesThroughSavesDeletesAndMoves) {
  WriteOldLogs(60, 30);  // 1,800 lines: more than the tail keeps
  const std::string base = MirrorBase(*store_);
  // Odd lines take their place in the order as a walk reads them: a blank
  // line, a line of no fields, one carriage return of two kept, a log whose
  // last line has no line feed; the log of a folder whose name begins with
  // "." is no part of the timeline.
  ASSERT_TRUE(MakeDirectories(base + "/.asides/1"));
  ASSERT_TRUE(WriteFileBytes(base + "/.asides/1/" + DirectoryEvolutionLogName, "9999-12-31 23:59:59\thidden\n"));
  ASSERT_TRUE(WriteFileBytes(base + "/" + DirectoryEvolutionLogName,
                             "2025-03-01 10:02:59\tz\n\n\r\n2025-03-01 10:02:59\tz\n2025-03-01 10:02:59\tcr\r\r\n"
                             "2030-01-01 00:00:00\tcut"));
  store_->timeline.Build(base);
  ExpectSameWindows("built");

  std::vector<mrw::File*> files;
  for (int i = 0; i < 12; ++i) files.push_back(Create("new/d" + std::to_string(i % 3) + "/f" + std::to_string(i), "1"));
  for (int round = 2; round < 5; ++round) {
    for (mrw::File* file : files) ASSERT_TRUE(Save(file, std::to_string(round))) << store_->lastError;
  }
  ASSERT_TRUE(store_->TombstoneFile(files[0]));
  ASSERT_TRUE(store_->MoveVersionedFile(files[1], "moved/there.txt")) << store_->lastError;
  ASSERT_TRUE(store_->MoveVersionedFile(files[2], "new/d0/f0")) << store_->lastError;  // onto the deleted one
  ExpectSameWindows("after saves, a delete and moves");
  const std::vector<std::string> newest = Kept(200);
  EXPECT_EQ(newest.back(), "2030-01-01 00:00:00\tcut");  // a line of years ahead stays the newest
  EXPECT_EQ(std::count_if(newest.begin(), newest.end(),
                          [](const std::string& line) { return line.find("\tnew/d0/f0\tmove\t") != std::string::npos; }),
            1);
}

TEST_F(TimelineTailTest, CountsEverySaveMadeWhileItIsBuiltOnce) {
  WriteOldLogs(400, 4);
  // A few saves before, then saves into folders the build has read, has
  // yet to read and that appear after their parent was listed.
  std::vector<mrw::File*> files;
  for (int i = 0; i < 6; ++i) files.push_back(Create("old" + std::to_string(i) + "/f" + std::to_string(i * 50) + "/w.txt", "0"));
  for (int attempt = 0; attempt < 3; ++attempt) {
    store_->timeline.MarkStale();
    std::atomic<bool> built{false};
    std::thread builder([&] {
      store_->timeline.Build(MirrorBase(*store_));
      built = true;
    });
    int saves = 0;
    while (!built || saves < 6) {
      mrw::File* file = files[static_cast<std::size_t>(saves) % files.size()];
      ASSERT_TRUE(Save(file, std::to_string(attempt) + "/" + std::to_string(saves))) << store_->lastError;
      if (saves % 5 == 0) Create("fresh" + std::to_string(attempt) + "/n" + std::to_string(saves) + "/x.txt", "x");
      ++saves;
    }
    builder.join();
    ExpectSameWindows("saved while built");
  }
}

// The load keeps the newest lines of the logs it read for the chains (not
// those of an aside), with the lines it writes itself for what changed
// while no store watched: the tail is built without walking the mirror.
TEST_F(TimelineTailTest, ALoadKeepsTheNewestLinesOfTheLogsItRead) {
  WriteOldLogs(60, 30);
  std::vector<mrw::File*> files;
  for (int i = 0; i < 6; ++i) files.push_back(Create("kept/d" + std::to_string(i % 2) + "/f" + std::to_string(i), "1"));
  const std::string base = MirrorBase(*store_);
  ASSERT_TRUE(MakeDirectories(base + "/.asides/1"));
  ASSERT_TRUE(WriteFileBytes(base + "/.asides/1.path", "kept/d0\n"));
  ASSERT_TRUE(WriteFileBytes(base + "/.asides/1/" + DirectoryEvolutionLogName, "9999-12-31 23:59:59\thidden\n"));
  store_.reset();
  ASSERT_TRUE(WriteFileBytes(Work("kept/d1/f1"), "edited while down"));
  ASSERT_TRUE(WriteFileBytes(Work("kept/made while down.txt"), "new"));

  store_ = std::make_unique<VcStore>("alice");
  store_->setDiskRoot(work_.path());
  ASSERT_TRUE(LoadEnrolledDirectory(*store_));
  ExpectSameWindows("loaded");
  const std::vector<std::string> newest = Kept(TimelineTail::kCapacity);
  EXPECT_TRUE(std::any_of(newest.begin(), newest.end(),
                          [](const std::string& line) { return line.find("\tkept/d1/f1\t") != std::string::npos; }));
  mrw::File* edited = store_->FindFile("kept/d1/f1");
  ASSERT_NE(edited, nullptr);
  ASSERT_TRUE(Save(edited, "after the load")) << store_->lastError;
  ExpectSameWindows("saved after the load");
}

// A file whose path was a folder: the folder's mirror goes aside with its
// logs, whose lines leave the timeline.
TEST_F(TimelineTailTest, BuildsAnewWhenAFolderOfTheMirrorGoesAside) {
  mrw::File* inner = Create("swap/inner.txt", "in");
  ASSERT_TRUE(store_->TombstoneFile(inner));
  store_->timeline.Build(MirrorBase(*store_));
  ASSERT_EQ(::rmdir(Work("swap").c_str()), 0);
  Create("swap", "file now");
  ASSERT_EQ(ReadTimeline(*store_, "").find("swap/inner.txt"), std::string::npos) << "the folder stayed in place";
  std::vector<std::string> lines;
  EXPECT_FALSE(store_->timeline.Newest(MirrorBase(*store_), 25, lines));
  store_->timeline.Build(MirrorBase(*store_));
  ExpectSameWindows("after the aside");
}

}  // namespace

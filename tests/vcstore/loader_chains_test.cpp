// What the load's folder listings answer: every entry of a large folder by
// its kind, a name it lacks as none, and a folder that changed once it was
// let go of as it stands now; readers that share their large listings
// answer alike, the wide and the small folders. And the mirror's lines as
// the load reads them: a log long enough to be parsed in pieces keeps each
// path's lines in the order they were appended, and every log of a deep
// mirror is found (a large mirror's read into slabs, let go with the
// lines), its folders kept as listed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/time.h"
#include "vcstore/history.h"
#include "vcstore/loader_chains.h"
#include "vcstore/shared_bytes.h"

namespace {

class LoadReadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mw_load_reading_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Folder(const std::string& name) {
    const std::string path = dir_ + "/" + name;
    std::filesystem::create_directories(path);
    return path;
  }
  std::string dir_;
};

TEST_F(LoadReadingTest, EveryEntryOfAWideFolderIsFoundByItsKind) {
  const std::string wide = Folder("wide");
  constexpr int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i) std::ofstream(wide + "/f" + std::to_string(i) + ".txt") << i;
  std::filesystem::create_directory(wide + "/.f7.txt.archive");
  std::filesystem::create_symlink("f1.txt", wide + "/link");
  ASSERT_EQ(::mkfifo((wide + "/pipe").c_str(), 0600), 0);

  FolderListings listings;
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_EQ(listings.KindOf(wide, "f" + std::to_string(i) + ".txt"), platform::FileKind::File) << i;
    // Names that share all but their end with a listed one.
    ASSERT_EQ(listings.KindOf(wide, "f" + std::to_string(i) + ".tx"), platform::FileKind::None) << i;
    ASSERT_EQ(listings.KindOf(wide, "f" + std::to_string(i + kFiles) + ".txt"), platform::FileKind::None) << i;
  }
  EXPECT_EQ(listings.KindOf(wide, ".f7.txt.archive"), platform::FileKind::Dir);
  EXPECT_EQ(listings.KindOf(wide, "link"), platform::FileKind::Link);
  EXPECT_EQ(listings.KindOf(wide, "pipe"), platform::FileKind::Other);
  EXPECT_EQ(listings.KindOf(wide, ""), platform::FileKind::None);
  EXPECT_EQ(listings.KindOf(dir_ + "/gone", "f1.txt"), platform::FileKind::None);
}

TEST_F(LoadReadingTest, AFolderListedAgainAfterOthersShowsItsNewEntries) {
  const std::string first = Folder("first");
  std::ofstream(first + "/old") << "x";
  FolderListings listings;
  EXPECT_EQ(listings.KindOf(first, "old"), platform::FileKind::File);
  std::ofstream(first + "/new") << "x";
  // Enough other folders that the first one's listing is let go of.
  for (int i = 0; i < 8; ++i) {
    const std::string other = Folder("other" + std::to_string(i));
    std::ofstream(other + "/n" + std::to_string(i)) << "x";
    EXPECT_EQ(listings.KindOf(other, "n" + std::to_string(i)), platform::FileKind::File);
    EXPECT_EQ(listings.KindOf(other, "old"), platform::FileKind::None);
  }
  EXPECT_EQ(listings.KindOf(first, "new"), platform::FileKind::File);
  EXPECT_EQ(listings.KindOf(first, "old"), platform::FileKind::File);
}

TEST_F(LoadReadingTest, ReadersSharingTheirListingsAnswerAlikeForWideAndSmallFolders) {
  std::vector<std::string> folders;
  for (int f = 0; f < 3; ++f) {
    folders.push_back(Folder("wide" + std::to_string(f)));
    for (std::size_t i = 0; i < SharedListings::kSharedFrom + 100; ++i) {
      std::ofstream(folders.back() + "/f" + std::to_string(i)) << i;
    }
    folders.push_back(Folder("small" + std::to_string(f)));
    std::ofstream(folders.back() + "/f1") << "x";
  }
  SharedListings shared;
  std::vector<int> wrong(8, 0);
  std::vector<std::thread> readers;
  for (std::size_t r = 0; r < wrong.size(); ++r) {
    readers.emplace_back([&, r] {
      FolderListings listings(&shared);
      // Every reader goes through every folder, as through a wide tree,
      // and back to the first ones.
      for (int round = 0; round < 2; ++round) {
        for (const std::string& folder : folders) {
          const bool wide = folder.find("wide") != std::string::npos;
          for (std::size_t i = r; i < (wide ? SharedListings::kSharedFrom + 100 : 2); i += wrong.size()) {
            const bool stands = wide || i == 1;
            wrong[r] += listings.KindOf(folder, "f" + std::to_string(i)) !=
                        (stands ? platform::FileKind::File : platform::FileKind::None);
          }
          wrong[r] += listings.KindOf(folder, "absent") != platform::FileKind::None;
        }
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  for (std::size_t r = 0; r < wrong.size(); ++r) EXPECT_EQ(wrong[r], 0) << "reader " << r;
}

TEST_F(LoadReadingTest, ALongLogKeepsEveryPathsLinesInTheirOrder) {
  const std::string sub = Folder("mirror/sub");
  const DateTimeField when = MakeDateTimeField(LocalDateTime{2026, 12, 16, 10, 0, 0});
  std::string log;
  constexpr std::uint32_t kPaths = 6000;
  // Each path's versions far apart in the log: its later lines lie in later
  // pieces than its first.
  for (std::uint32_t version = 1; version <= 3; ++version) {
    for (std::uint32_t i = 0; i < kPaths; ++i) {
      log += FormatHistoryLine("sub/p" + std::to_string(i), version == 1 ? "create" : "modify", "someone", version, when);
    }
  }
  ASSERT_GT(log.size(), 3u * 256 * 1024);
  std::ofstream(sub + "/" + DirectoryEvolutionLogName, std::ios::binary) << log;
  std::ofstream(dir_ + "/mirror/" + DirectoryEvolutionLogName, std::ios::binary)
      << FormatHistoryLine("top", "create", "someone", 1, when);

  MirrorLines lines = ReadMirrorLines(dir_ + "/mirror");
  std::size_t paths = 0;
  lines.ForEachPath([&paths](std::string_view) { ++paths; });
  EXPECT_EQ(paths, kPaths + 1);
  ASSERT_NE(lines.Find("top"), nullptr);
  for (std::uint32_t i = 0; i < kPaths; ++i) {
    const MirrorLines::PlacedLines* found = lines.Find("sub/p" + std::to_string(i));
    ASSERT_NE(found, nullptr) << i;
    ASSERT_EQ(found->size(), 3u) << i;
    for (std::uint32_t v = 0; v < 3; ++v) ASSERT_EQ((*found)[v].event.version, v + 1) << i;
    ASSERT_EQ((*found)[2].event.verb, "modify") << i;
  }
  // Near misses of logged paths name none.
  for (const char* missing : {"sub/p6000", "sub/p", "sub/p00", "ub/p1", "top/", "", "sub"}) {
    EXPECT_EQ(lines.Find(missing), nullptr) << missing;
  }
}

// The logs of a mirror many folders deep (hundreds of them: read into
// slabs, which go with the lines) are all read, those below a folder whose
// name begins with "." never, nor a log that is a link or a FIFO; every
// folder walked is kept with its entries by kind, and one at or below a
// "*.tmp$" folder says so.
TEST_F(LoadReadingTest, EveryLogOfADeepMirrorIsReadAndItsFoldersKept) {
  const DateTimeField when = MakeDateTimeField(LocalDateTime{2026, 12, 16, 10, 0, 0});
  const std::string mirror = dir_ + "/mirror";
  std::vector<std::string> rels;
  for (int top = 0; top < 48; ++top) {
    std::string rel = "t" + std::to_string(top);
    for (int depth = 0; depth < 12; ++depth, rel += "/d" + std::to_string(depth)) rels.push_back(rel);
  }
  rels.push_back("t0/x.tmp$/in");
  for (const std::string& rel : rels) {
    std::ofstream(Folder("mirror/" + rel) + "/" + DirectoryEvolutionLogName, std::ios::binary)
        << FormatHistoryLine(rel + "/f", "create", "someone", 1, when);
    std::ofstream(mirror + "/" + rel + "/f") << rel;
  }
  std::ofstream(Folder("mirror/t1/.hidden") + "/" + DirectoryEvolutionLogName, std::ios::binary)
      << FormatHistoryLine("t1/.hidden/f", "create", "someone", 1, when);
  // A log that is a link (to a log elsewhere) or a FIFO is never read.
  const std::string elsewhere = Folder("elsewhere") + "/" + DirectoryEvolutionLogName;
  std::ofstream(elsewhere, std::ios::binary) << FormatHistoryLine("linked/f", "create", "someone", 1, when);
  ASSERT_EQ(::symlink(elsewhere.c_str(), (Folder("mirror/linked") + "/" + DirectoryEvolutionLogName).c_str()), 0);
  ASSERT_EQ(::mkfifo((Folder("mirror/fifo") + "/" + DirectoryEvolutionLogName).c_str(), 0600), 0);

  const SharedBytes::SlabCounts before = SharedBytes::Slabs();
  MirrorLines lines = ReadMirrorLines(mirror);
  EXPECT_GT(SharedBytes::Slabs().live, before.live);
  EXPECT_EQ(lines.Find("linked/f"), nullptr);
  std::size_t paths = 0;
  lines.ForEachPath([&paths](std::string_view) { ++paths; });
  EXPECT_EQ(paths, rels.size());
  EXPECT_EQ(lines.Find("t1/.hidden/f"), nullptr);
  ASSERT_NE(lines.folders(), nullptr);
  EXPECT_EQ(lines.folders()->Find(mirror + "/t1/.hidden"), nullptr);
  for (const std::string& rel : rels) {
    ASSERT_NE(lines.Find(rel + "/f"), nullptr) << rel;
    const MirrorFolders::Folder* folder = lines.folders()->Find(mirror + "/" + rel);
    ASSERT_NE(folder, nullptr) << rel;
    EXPECT_EQ(folder->rel, rel);
    EXPECT_EQ(folder->KindOf("f"), platform::FileKind::File) << rel;
    EXPECT_EQ(folder->KindOf(DirectoryEvolutionLogName), platform::FileKind::File) << rel;
    EXPECT_EQ(folder->KindOf("g"), platform::FileKind::None) << rel;
    EXPECT_EQ(folder->belowTemporary, rel.find(".tmp$") != std::string::npos) << rel;
  }
  EXPECT_EQ(lines.folders()->Find(mirror + "/t0")->KindOf("d1"), platform::FileKind::Dir);
  const std::size_t listed = lines.folders()->folders().size();
  lines.Release();
  EXPECT_EQ(SharedBytes::Slabs().live, before.live);

  // The walk's threads keep the folders they list where they kept them for
  // the set before: a read after that set was let go keeps every folder
  // in its own.
  MirrorLines again = ReadMirrorLines(mirror);
  ASSERT_NE(again.folders(), nullptr);
  EXPECT_EQ(again.folders()->folders().size(), listed);
  for (const std::string& rel : rels) {
    const MirrorFolders::Folder* folder = again.folders()->Find(mirror + "/" + rel);
    ASSERT_NE(folder, nullptr) << rel;
    EXPECT_EQ(folder->KindOf("f"), platform::FileKind::File) << rel;
  }
  again.Release();
}

}  // namespace

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "platform/files.h"
#include "tests/vcstore/store_fixture.h"
#include "vcstore/loader.h"
#include "vcstore/version_bytes.h"

namespace {

class CopyLinks : public StoreTest {
 protected:
  CopyLinks() {
    VcPolicy policy;
    policy.watch = false;
    store_ = CreateVcStore(work_.path(), policy, "alice");
  }
  static struct stat Info(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
  }
  static bool SameFile(const std::string& a, const std::string& b) {
    const struct stat x = Info(a);
    const struct stat y = Info(b);
    return x.st_ino == y.st_ino && x.st_dev == y.st_dev;
  }
  // Every version's bytes, oldest first ("-" for a tombstone).
  static std::vector<std::string> Chain(const mrw::File& file) {
    std::vector<std::string> chain;
    for (const VersionRecord& record : file.history) {
      std::string bytes;
      chain.push_back(record.tombstone ? "-" : ReadVersionBytes(record, bytes) ? bytes : "<unreadable>");
    }
    return chain;
  }
  void Reload() {
    VcPolicy policy;
    policy.watch = false;
    store_ = CreateVcStore(work_.path(), policy, "bob");
    ASSERT_NE(store_, nullptr);
  }
};

// A revert and a restore repeat bytes a copy already holds: the new mirror
// copy is that copy under a second name. Later saves, a delete, an edit
// while no store runs and a reload leave every older version as it was.
TEST_F(CopyLinks, EqualCopiesAreOneFileAndLaterSavesKeepEveryVersion) {
  mrw::File* file = Create("a.txt", "one\n");
  Save(file, "two\n");
  Save(file, "one\n");  // a revert to v1
  EXPECT_TRUE(SameFile(Mirror("a.txt"), Archive("a.txt", 1)));
  Save(file, "three\n");
  EXPECT_TRUE(SameFile(Archive("a.txt", 3), Archive("a.txt", 1)));
  EXPECT_EQ(Info(Mirror("a.txt")).st_nlink, 1u);
  ASSERT_TRUE(store_->TombstoneFile(file));
  ASSERT_TRUE(store_->UndeleteFile(file));
  // The tombstone went to the archive; the restored copy is that file.
  EXPECT_TRUE(SameFile(Mirror("a.txt"), Archive("a.txt", 4)));
  Save(file, "four\n");
  EXPECT_EQ(Read(Archive("a.txt", 1)), "one\n");
  EXPECT_EQ(Read(Archive("a.txt", 2)), "two\n");
  EXPECT_EQ(Read(Archive("a.txt", 3)), "one\n");
  EXPECT_EQ(Read(Archive("a.txt", 4)), "three\n");
  EXPECT_EQ(Read(Archive("a.txt", 5)), "three\n");
  EXPECT_EQ(Read(Mirror("a.txt")), "four\n");
  const std::vector<std::string> chain = Chain(*file);
  EXPECT_EQ(chain, (std::vector<std::string>{"one\n", "two\n", "one\n", "three\n", "-", "three\n", "four\n"}));

  // Edited in place while no store runs: a new version, nothing older changes.
  store_.reset();
  {
    const int fd = ::open(Work("a.txt").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "more\n", 5), 5);
    ::close(fd);
  }
  Reload();
  std::vector<std::string> expected = chain;
  expected.push_back("four\nmore\n");
  EXPECT_EQ(Chain(*store_->FindFile("a.txt")), expected);
  EXPECT_EQ(Read(Archive("a.txt", 1)), "one\n");
  EXPECT_EQ(Read(Archive("a.txt", 3)), "one\n");
}

// Only a regular file holding exactly the bytes is ever linked: a link, a
// pipe or changed bytes planted where the archived copy was get a copy of
// their own written instead, and what they point at is left alone.
TEST_F(CopyLinks, PlantedEntriesAreNeverLinked) {
  const std::string outside = data_ / "outside.txt";
  ASSERT_TRUE(WriteFileBytes(outside, "one\n"));
  struct Planted {
    const char* what;
    std::function<void(const std::string&)> plant;
  };
  const std::vector<Planted> cases = {
      {"link", [&](const std::string& at) { ASSERT_EQ(::symlink(outside.c_str(), at.c_str()), 0); }},
      {"pipe", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }},
      {"other bytes", [](const std::string& at) { ASSERT_TRUE(WriteFileBytes(at, "ONE\n")); }},
  };
  for (const Planted& planted : cases) {
    const std::string path = std::string("p-") + (planted.what[0] == 'o' ? "other" : planted.what) + ".txt";
    mrw::File* file = Create(path, "one\n");
    Save(file, "two\n");
    ASSERT_TRUE(RemoveFile(Archive(path, 1)));
    planted.plant(Archive(path, 1));
    Save(file, "one\n");
    EXPECT_EQ(Info(Mirror(path)).st_nlink, 1u) << planted.what;
    EXPECT_TRUE(S_ISREG(Info(Mirror(path)).st_mode)) << planted.what;
    EXPECT_EQ(Read(Mirror(path)), "one\n") << planted.what;
  }
  EXPECT_EQ(Read(outside), "one\n");
  EXPECT_EQ(Info(outside).st_nlink, 1u);
}

// A commit killed after its mirror copy was linked under the temporary name
// leaves that name as a second name of an archived copy. Neither the next
// save of the path nor a load's first copy of another path writes through
// such a name (nor through a planted link there).
TEST_F(CopyLinks, ALeftoverTemporaryNameIsNeverWrittenThrough) {
  mrw::File* file = Create("a.txt", "one\n");
  Save(file, "two\n");
  ASSERT_TRUE(platform::LinkPath(Archive("a.txt", 1), TemporaryPathFor(Mirror("a.txt"))).ok());
  Save(file, "three\n");
  EXPECT_EQ(Read(Archive("a.txt", 1)), "one\n");
  EXPECT_EQ(Read(Mirror("a.txt")), "three\n");

  // New files met by a load, their first copies' temporary names taken.
  const std::string outside = data_ / "outside.txt";
  ASSERT_TRUE(WriteFileBytes(outside, "outside\n"));
  const std::string archived = Archive("a.txt", 1);
  const std::string bTemp = TemporaryPathFor(Mirror("b.txt"));
  const std::string cTemp = TemporaryPathFor(Mirror("c.txt"));
  store_.reset();
  ASSERT_TRUE(WriteFileBytes(Work("b.txt"), "bee\n"));
  ASSERT_TRUE(WriteFileBytes(Work("c.txt"), "sea\n"));
  ASSERT_TRUE(platform::LinkPath(archived, bTemp).ok());
  ASSERT_EQ(::symlink(outside.c_str(), cTemp.c_str()), 0);
  Reload();
  EXPECT_EQ(Read(Archive("a.txt", 1)), "one\n");
  EXPECT_EQ(Read(outside), "outside\n");
  for (const auto& [path, bytes] : {std::pair{"b.txt", "bee\n"}, std::pair{"c.txt", "sea\n"}}) {
    EXPECT_TRUE(S_ISREG(Info(Mirror(path)).st_mode)) << path;
    EXPECT_EQ(Info(Mirror(path)).st_nlink, 1u) << path;
    EXPECT_EQ(Read(Mirror(path)), bytes) << path;
  }
  EXPECT_EQ(Chain(*store_->FindFile("a.txt")), (std::vector<std::string>{"one\n", "two\n", "three\n"}));
}

}  // namespace

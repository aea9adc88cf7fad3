// Each way the store once lost a version, as a row: the steps, then the
// chain that must be shown, identical before and after a restart.
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "tests/vcstore/store_fixture.h"
#include "vcstore/loader.h"
#include "vcstore/watcher.h"

namespace fs = std::filesystem;

namespace {

class NoLoss : public StoreTest {
 public:
  // The steps of a row reach the store through these.
  using StoreTest::Create;
  using StoreTest::Save;
  using StoreTest::Work;
  VcStore& store() { return *store_; }
  mrw::File* File(const std::string& path) { return store_->FindFile(path); }

  // A store of the same root made afresh, as the next start makes it.
  void Restart() {
    store_.reset();
    VcPolicy policy;
    policy.watch = false;
    store_ = CreateVcStore(work_.path(), policy, "alice");
    ASSERT_NE(store_, nullptr);
  }
  void Down() { store_.reset(); }
  void Up() { Restart(); }

  // "v<N> <author> <bytes or deleted>" per version, and each version's time.
  std::vector<std::string> Chain(const std::string& path) {
    std::vector<std::string> chain;
    const mrw::File* file = store_->FindFile(path);
    if (file == nullptr) return {"<none>"};
    for (const VersionRecord& record : file->history) {
      std::string line = "v";
      line += std::to_string(record.version);
      line += ' ';
      line += AuthorText(record.author);
      line += ' ';
      line += record.tombstone ? std::string("deleted") : record.bytes;
      chain.push_back(std::move(line));
    }
    return chain;
  }
  std::vector<DateTimeField> Times(const std::string& path) {
    std::vector<DateTimeField> times;
    if (const mrw::File* file = store_->FindFile(path)) {
      for (const VersionRecord& record : file->history) times.push_back(record.dateTime);
    }
    return times;
  }
  void Write(const std::string& rel, const std::string& bytes) {
    ASSERT_TRUE(MakeDirectories(ParentPath(Work(rel))));
    ASSERT_TRUE(WriteFileBytes(Work(rel), bytes));
  }
};

struct Reproduction {
  const char* name;
  std::string path;  // the path whose chain is checked
  std::function<void(NoLoss&)> steps;
  std::vector<std::string> chain;
};

std::string Named(std::size_t length) {
  std::string name(length - 4, 'n');
  name += ".txt";
  return name;
}

TEST_F(NoLoss, EveryReproductionKeepsItsChainAcrossARestart) {
  const std::vector<Reproduction> rows = {
      {"edit while down", "a.txt",
       [](NoLoss& r) {
         r.Create("a.txt", "one");
         r.Down();
         r.Write("a.txt", "two");
         r.Up();
       },
       {"v1 alice one", "v2 external two"}},
      {"delete while down", "d.txt",
       [](NoLoss& r) {
         r.Create("d.txt", "kept");
         r.Down();
         ASSERT_TRUE(RemoveFile(r.Work("d.txt")));
         r.Up();
       },
       {"v1 alice kept", "v2 external deleted"}},
      {"revive by check-in, delete again", "r.txt",
       [](NoLoss& r) {
         mrw::File* file = r.Create("r.txt", "first");
         ASSERT_TRUE(r.store().TombstoneFile(file));
         ASSERT_TRUE(r.Save(file, "second"));
         ASSERT_TRUE(r.store().TombstoneFile(file));
       },
       {"v1 alice first", "v2 alice deleted", "v3 alice second", "v4 alice deleted"}},
      {"revive by move, delete again", "m.txt",
       [](NoLoss& r) {
         mrw::File* old = r.Create("m.txt", "old m");
         ASSERT_TRUE(r.store().TombstoneFile(old));
         mrw::File* mover = r.Create("x.txt", "x1");
         ASSERT_TRUE(r.Save(mover, "x2"));
         ASSERT_TRUE(r.store().MoveVersionedFile(mover, "m.txt")) << r.store().lastError;
         ASSERT_TRUE(r.store().TombstoneFile(r.File("m.txt")));
       },
       {"v1 alice x1", "v2 alice x2", "v3 alice deleted"}},
      {"undelete, edit, delete, undelete", "u.txt",
       [](NoLoss& r) {
         mrw::File* file = r.Create("u.txt", "1");
         ASSERT_TRUE(r.store().TombstoneFile(file));
         ASSERT_TRUE(r.store().UndeleteFile(file));
         ASSERT_TRUE(r.Save(file, "2"));
         ASSERT_TRUE(r.store().TombstoneFile(file));
         ASSERT_TRUE(r.store().UndeleteFile(file));
       },
       {"v1 alice 1", "v2 alice deleted", "v3 alice 1", "v4 alice 2", "v5 alice deleted", "v6 alice 2"}},
      {"file becomes a folder", "p",
       [](NoLoss& r) {
         r.Create("p", "plain");
         ASSERT_TRUE(RemoveFile(r.Work("p")));
         r.Write("p/q.txt", "inside");
         WatcherPass(r.store());
       },
       {"v1 alice plain", "v2 external deleted"}},
      {"folder becomes a file", "p/q.txt",
       [](NoLoss& r) {
         r.Create("p/q.txt", "inside");
         fs::remove_all(r.Work("p"));
         r.Write("p", "plain again");
         WatcherPass(r.store());
       },
       {"v1 alice inside", "v2 external deleted"}},
      {"245-byte name", Named(245),
       [](NoLoss& r) {
         mrw::File* file = r.Create(Named(245), "a");
         ASSERT_TRUE(r.Save(file, "b"));
         ASSERT_TRUE(r.store().TombstoneFile(file));
       },
       {"v1 alice a", "v2 alice b", "v3 alice deleted"}},
      {"248-byte name", Named(248),
       [](NoLoss& r) {
         mrw::File* file = r.Create(Named(248), "a");
         ASSERT_TRUE(r.Save(file, "b"));
         ASSERT_TRUE(r.store().TombstoneFile(file));
         ASSERT_TRUE(r.store().UndeleteFile(file));
       },
       {"v1 alice a", "v2 alice b", "v3 alice deleted", "v4 alice b"}},
      {"252-byte name", Named(252),
       [](NoLoss& r) {
         mrw::File* file = r.Create(Named(252), "a");
         ASSERT_TRUE(r.Save(file, "b")) << r.store().lastError;
         r.Write(Named(252), "outside");
         WatcherPass(r.store());
       },
       {"v1 alice a", "v2 alice b", "v3 external outside"}},
      {"outside save just before a check-in", "s.txt",
       [](NoLoss& r) {
         mrw::File* file = r.Create("s.txt", "mine");
         r.Write("s.txt", "saved by an editor");
         ASSERT_TRUE(r.Save(file, "checked in"));
       },
       {"v1 alice mine", "v2 external saved by an editor", "v3 alice checked in"}},
      {"move onto an unversioned .log file", "keep.txt",
       [](NoLoss& r) {
         mrw::File* file = r.Create("keep.txt", "k");
         r.Write("build.log", "not versioned");
         EXPECT_FALSE(r.store().MoveVersionedFile(file, "build.log"));
         EXPECT_TRUE(HasPrefix(r.store().lastError, "destination 'build.log'")) << r.store().lastError;
         EXPECT_FALSE(r.store().MoveVersionedFile(file, ".hidden.txt"));
         EXPECT_FALSE(r.store().MoveVersionedFile(file, "x.tombstone"));
         std::string bytes;
         ASSERT_TRUE(ReadFileBytes(r.Work("build.log"), bytes));
         EXPECT_EQ(bytes, "not versioned");
       },
       {"v1 alice k"}},
      {"a write that fails is reported and loses nothing", "f.txt",
       [](NoLoss& r) {
         mrw::File* file = r.Create("f.txt", "safe");
         // The temporary file's name taken by a folder: the disk refuses.
         ASSERT_TRUE(MakeDirectories(r.Work("f.txt.tmp$")));
         EXPECT_FALSE(r.Save(file, "lost?"));
         EXPECT_EQ(r.store().lastError, "temp write failed");
         file->workingBytes = "safe";
         fs::remove_all(r.Work("f.txt.tmp$"));
       },
       {"v1 alice safe"}},
      {"a read-only working file stays read-only", "ro.txt",
       [](NoLoss& r) {
         mrw::File* file = r.Create("ro.txt", "fixed");
         ASSERT_EQ(::chmod(r.Work("ro.txt").c_str(), 0444), 0);
         EXPECT_FALSE(r.Save(file, "changed"));
         EXPECT_TRUE(HasPrefix(r.store().lastError, "read-only file: ")) << r.store().lastError;
         file->workingBytes = "fixed";
       },
       {"v1 alice fixed"}},
  };
  for (const Reproduction& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(work_.path());
    fs::create_directories(work_.path());
    fs::remove_all(data_.path());
    fs::create_directories(data_.path());
    Restart();
    row.steps(*this);
    if (HasFatalFailure()) return;
    EXPECT_EQ(Chain(row.path), row.chain);
    const std::vector<DateTimeField> times = Times(row.path);
    Restart();
    EXPECT_EQ(Chain(row.path), row.chain) << "after a restart";
    EXPECT_EQ(Times(row.path), times) << "after a restart";
    Restart();
    EXPECT_EQ(Chain(row.path), row.chain) << "after a second restart";
  }
}

}  // namespace

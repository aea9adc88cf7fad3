// Each way the store once lost a version, as a row: the steps, then the
// chain that must be shown, identical before and after a restart.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <set>

#include "tests/vcstore/store_fixture.h"
#include "tests/platform/file_size_cap.h"
#include "platform/deferred_syncs.h"
#include "vcstore/archive_numbers.h"
#include "vcstore/loader.h"
#include "vcstore/version_bytes.h"
#include "vcstore/watcher.h"

namespace fs = std::filesystem;

namespace {

using testing_files::FileSizeCap;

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
      std::string bytes;
      line += record.tombstone ? std::string("deleted") : ReadVersionBytes(record, bytes) ? bytes : "(unreadable)";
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
  // An outside change of kind: whatever stands at the path goes.
  void Clear(const std::string& rel) { fs::remove_all(Work(rel)); }
  void Link(const std::string& rel, const std::string& target) {
    Clear(rel);
    fs::create_symlink(target, Work(rel));
  }
  std::string Outside() const { return outside_.path(); }
  std::string MirrorOf(const std::string& rel) const { return MirrorPathFor(*store_, rel); }

  testing_files::TempFolder outside_;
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
      // A move onto a deleted file continues that file's chain: its own
      // versions, its delete, then the moved bytes; the source keeps its own.
      {"revive by move, delete again", "m.txt",
       [](NoLoss& r) {
         mrw::File* old = r.Create("m.txt", "old m");
         ASSERT_TRUE(r.store().TombstoneFile(old));
         mrw::File* mover = r.Create("x.txt", "x1");
         ASSERT_TRUE(r.Save(mover, "x2"));
         ASSERT_TRUE(r.store().MoveVersionedFile(mover, "m.txt")) << r.store().lastError;
         ASSERT_TRUE(r.store().TombstoneFile(r.File("m.txt")));
       },
       {"v1 alice old m", "v2 alice deleted", "v3 alice x2", "v4 alice deleted"}},
      {"moved onto a deleted file: the source", "S.txt",
       [](NoLoss& r) {
         mrw::File* dead = r.Create("D.txt", "d1");
         ASSERT_TRUE(r.Save(dead, "d2"));
         ASSERT_TRUE(r.store().TombstoneFile(dead));
         ASSERT_TRUE(r.store().MoveVersionedFile(r.Create("S.txt", "s1"), "D.txt")) << r.store().lastError;
       },
       {"v1 alice s1", "v2 alice deleted"}},
      {"moved onto a deleted file: the destination", "D.txt",
       [](NoLoss& r) {
         mrw::File* dead = r.Create("D.txt", "d1");
         ASSERT_TRUE(r.Save(dead, "d2"));
         ASSERT_TRUE(r.store().TombstoneFile(dead));
         ASSERT_TRUE(r.store().MoveVersionedFile(r.Create("S.txt", "s1"), "D.txt")) << r.store().lastError;
         // A deleted source has nothing to give: refused, nothing changes.
         mrw::File* gone = r.Create("G.txt", "g1");
         ASSERT_TRUE(r.store().TombstoneFile(gone));
         ASSERT_TRUE(r.store().TombstoneFile(r.File("D.txt")));
         EXPECT_FALSE(r.store().MoveVersionedFile(gone, "D.txt"));
         EXPECT_TRUE(HasPrefix(r.store().lastError, "source 'G.txt' is deleted")) << r.store().lastError;
       },
       {"v1 alice d1", "v2 alice d2", "v3 alice deleted", "v4 alice s1", "v5 alice deleted"}},
      {"copied onto a deleted file", "D.txt",
       [](NoLoss& r) {
         mrw::File* dead = r.Create("D.txt", "d1");
         ASSERT_TRUE(r.Save(dead, "d2"));
         ASSERT_TRUE(r.store().TombstoneFile(dead));
         ASSERT_TRUE(r.Save(dead, "copied in"));
       },
       {"v1 alice d1", "v2 alice d2", "v3 alice deleted", "v4 alice copied in"}},
      // Names the walks never list are refused at every door; nothing of
      // them reaches the disk, and a deleted file's tombstone stays put.
      {"names the walks hide", "dir",
       [](NoLoss& r) {
         ASSERT_TRUE(r.store().TombstoneFile(r.Create("dir", "the dir file")));
         mrw::File* keep = r.Create("keep.txt", "k");
         for (const char* name : {"notes.tombstone/keep.txt", "w.tmp$/y.txt", ".hidden/z.txt", "dir.tombstone/x.txt",
                                  "a/.b/c.txt", "x.oldversions/y.txt"}) {
           SCOPED_TRACE(name);
           mrw::File fresh;
           fresh.name = name;
           fresh.workingBytes = "refused";
           EXPECT_FALSE(r.store().CreateVersionedFile(&fresh));
           EXPECT_NE(r.store().lastError.find("is a name the store never versions"), std::string::npos)
               << r.store().lastError;
           mrw::File loose = fresh;
           EXPECT_FALSE(r.store().CheckInFile(&loose, false));
           EXPECT_FALSE(r.store().MoveVersionedFile(keep, name));
           EXPECT_NE(r.store().lastError.find("is a name the store never versions"), std::string::npos);
           EXPECT_FALSE(fs::exists(r.Work(name)));
           EXPECT_FALSE(r.store().pathIndex.Contains(name));
         }
         EXPECT_EQ(r.Chain("keep.txt"), std::vector<std::string>{"v1 alice k"});
       },
       {"v1 alice the dir file", "v2 alice deleted"}},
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
         // Writes capped at one byte: the disk refuses.
         {
           const FileSizeCap cap(1);
           EXPECT_FALSE(r.Save(file, "lost?"));
         }
         EXPECT_EQ(r.store().lastError, "vc temp write failed");
         file->workingBytes = "safe";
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
      // A file that became a folder and a file again: the folder of its
      // folder days goes aside in the mirror, both keep every version.
      {"file, folder, file again", "swap",
       [](NoLoss& r) {
         r.Create("swap", "A1");
         r.Clear("swap");
         r.Write("swap/inner.txt", "inner");
         WatcherPass(r.store());
         r.Clear("swap");
         r.Write("swap", "B2");
         WatcherPass(r.store());
         ASSERT_TRUE(r.Save(r.File("swap"), "CLI3")) << r.store().lastError;
       },
       {"v1 alice A1", "v2 external deleted", "v3 external B2", "v4 alice CLI3"}},
      {"the folder's file of those days", "swap/inner.txt",
       [](NoLoss& r) {
         r.Create("swap", "A1");
         r.Clear("swap");
         r.Write("swap/inner.txt", "inner");
         WatcherPass(r.store());
         r.Clear("swap");
         r.Write("swap", "B2");
         WatcherPass(r.store());
         ASSERT_TRUE(r.Save(r.File("swap"), "CLI3"));
         r.Clear("swap");
         r.Write("swap/inner.txt", "back");
         WatcherPass(r.store());
       },
       {"v1 external inner", "v2 external deleted", "v3 external back"}},
      // A restore where a folder of the file's folder days still held its
      // mirror slot, then an outside write and a kill: the restored bytes
      // keep their version, the outside write is the next one.
      {"restore over a stale folder, outside write, kill", "swap",
       [](NoLoss& r) {
         mrw::File* inner = r.Create("swap/inner.txt", "in");
         ASSERT_TRUE(r.store().MoveVersionedFile(inner, "moved/m1.txt")) << r.store().lastError;
         r.Clear("swap");
         r.Write("swap", "F");
         WatcherPass(r.store());
         ASSERT_TRUE(r.store().TombstoneFile(r.File("swap")));
         ASSERT_TRUE(r.store().UndeleteFile(r.File("swap"))) << r.store().lastError;
         r.Down();
         r.Write("swap", "W");
         r.Up();
       },
       {"v1 external F", "v2 alice deleted", "v3 alice F", "v4 external W"}},
      // A folder replaced by a link to a folder outside: every file below
      // it is deleted at once, whatever the link leads to.
      {"folder replaced by a link", "dir/a.txt",
       [](NoLoss& r) {
         r.Create("dir/a.txt", "x");
         ASSERT_TRUE(WriteFileBytes(r.Outside() + "/a.txt", "outside"));
         r.Link("dir", r.Outside());
         WatcherPass(r.store());
       },
       {"v1 alice x", "v2 external deleted"}},
      {"file replaced by a link, then back", "l.txt",
       [](NoLoss& r) {
         r.Create("l.txt", "x");
         ASSERT_TRUE(WriteFileBytes(r.Outside() + "/l.txt", "outside"));
         r.Link("l.txt", r.Outside() + "/l.txt");
         WatcherPass(r.store());
         r.Clear("l.txt");
         r.Write("l.txt", "y");
         WatcherPass(r.store());
       },
       {"v1 alice x", "v2 external deleted", "v3 external y"}},
      // Restores and check-ins onto a path another kind holds are refused
      // and change nothing.
      {"restore onto a folder or a link", "p",
       [](NoLoss& r) {
         mrw::File* file = r.Create("p", "plain");
         ASSERT_TRUE(r.store().TombstoneFile(file));
         r.Write("p/q.txt", "inside");
         EXPECT_FALSE(r.store().UndeleteFile(file));
         EXPECT_TRUE(HasPrefix(r.store().lastError, "restore failed: a folder stands at")) << r.store().lastError;
         r.Link("p", r.Outside());
         EXPECT_FALSE(r.store().UndeleteFile(file));
         EXPECT_TRUE(HasPrefix(r.store().lastError, "restore failed: a link stands")) << r.store().lastError;
         EXPECT_FALSE(r.Save(file, "over the link"));
         r.Clear("p");
       },
       {"v1 alice plain", "v2 alice deleted"}},
      // A file a move carried in has its copies with the source; deleted
      // in place, its working file becomes a second copy (its tombstone),
      // which a later version archives in the chain: that copy is the
      // carried version's, never a version of its own.
      {"moved in, deleted, created again, source restored", "m.txt",
       [](NoLoss& r) {
         mrw::File* file = r.Create("d.txt", "d1");
         ASSERT_TRUE(r.Save(file, "d2"));
         ASSERT_TRUE(r.store().MoveVersionedFile(file, "n.txt")) << r.store().lastError;
         ASSERT_TRUE(r.store().MoveVersionedFile(r.File("n.txt"), "m.txt")) << r.store().lastError;
         ASSERT_TRUE(r.store().TombstoneFile(r.File("m.txt"))) << r.store().lastError;
         r.Create("m.txt", "new");
         ASSERT_TRUE(r.store().UndeleteFile(r.File("n.txt"))) << r.store().lastError;
         r.Down();
         r.Write("m.txt", "down");
         r.Up();
       },
       {"v1 alice d1", "v2 alice d2", "v3 alice deleted", "v4 alice new", "v5 external down"}},
      {"moved in, deleted, another file moved onto it, deleted", "m.txt",
       [](NoLoss& r) {
         ASSERT_TRUE(r.store().MoveVersionedFile(r.Create("d.txt", "d1"), "m.txt")) << r.store().lastError;
         ASSERT_TRUE(r.store().TombstoneFile(r.File("m.txt"))) << r.store().lastError;
         mrw::File* other = r.Create("e.txt", "e1");
         ASSERT_TRUE(r.Save(other, "e2"));
         ASSERT_TRUE(r.store().MoveVersionedFile(other, "m.txt")) << r.store().lastError;
         ASSERT_TRUE(r.store().TombstoneFile(r.File("m.txt"))) << r.store().lastError;
         ASSERT_TRUE(r.store().UndeleteFile(r.File("m.txt"))) << r.store().lastError;
       },
       {"v1 alice d1", "v2 alice deleted", "v3 alice e2", "v4 alice deleted", "v5 alice e2"}},
      // A kill between that tombstone and its marker line: the copy is a
      // version of its own, then the delete; nothing renumbered.
      {"moved in, killed while its delete is half done", "m.txt",
       [](NoLoss& r) {
         ASSERT_TRUE(r.store().MoveVersionedFile(r.Create("d.txt", "d1"), "m.txt")) << r.store().lastError;
         const std::string tombstone = TombstonePathOf(r.MirrorOf("m.txt"));
         r.Down();
         ASSERT_TRUE(MakeDirectories(ParentPath(tombstone)));
         fs::rename(r.Work("m.txt"), tombstone);
         r.Up();
       },
       {"v1 alice d1", "v2 external d1", "v3 external deleted"}},
      {"moved in, deleted outside, created again", "m.txt",
       [](NoLoss& r) {
         mrw::File* file = r.Create("d.txt", "d1");
         ASSERT_TRUE(r.store().MoveVersionedFile(file, "m.txt")) << r.store().lastError;
         ASSERT_TRUE(RemoveFile(r.Work("m.txt")));
         WatcherPass(r.store());
         r.Create("m.txt", "new");
       },
       {"v1 alice d1", "v2 external deleted", "v3 alice new"}},
      {"a restore that cannot write its copy changes nothing", "g.txt",
       [](NoLoss& r) {
         mrw::File* file = r.Create("g.txt", "kept");
         ASSERT_TRUE(r.store().TombstoneFile(file));
         // Writes capped at one byte, as a full disk would stop them.
         {
           const FileSizeCap cap(1);
           EXPECT_FALSE(r.store().UndeleteFile(file));
         }
         EXPECT_EQ(r.store().lastError, "restore failed: temp write failed");
         EXPECT_FALSE(fs::exists(r.Work("g.txt")));
       },
       {"v1 alice kept", "v2 alice deleted"}},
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

TEST_F(NoLoss, AThousandVersionsAreAllListedAndReadableAfterARestart) {
  Restart();
  std::vector<std::string> expected;
  {
    platform::DeferredSyncs batch;  // one flush for the lot: the test is about reading them back
    mrw::File* file = Create("long.txt", "c1");
    for (int v = 2; v <= 1000; ++v) ASSERT_TRUE(Save(file, std::string("c") + std::to_string(v))) << v;
  }
  for (int v = 1; v <= 1000; ++v) expected.push_back(std::string("v") + std::to_string(v) + " alice c" + std::to_string(v));
  EXPECT_EQ(Chain("long.txt"), expected);
  testing::internal::CaptureStderr();
  Restart();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Chain("long.txt"), expected);
  // RAM holds the newest versions; the older ones are read when asked for.
  std::size_t onDisk = 0;
  for (const VersionRecord& record : File("long.txt")->history) onDisk += record.onDisk.empty() ? 0 : 1;
  EXPECT_EQ(onDisk, 1000u - kArchivedVersionsInRam - 1);
}

// Files of the mirror holding bytes (archived versions, tombstones, mirror
// copies; not logs, indexes, notes or temporary files), each counted once
// however many names (second names of equal copies) it has.
std::size_t DistinctCopiesIn(const std::string& mirror) {
  std::set<std::uintmax_t> inodes;
  for (const auto& entry : fs::recursive_directory_iterator(mirror)) {
    const std::string name = entry.path().filename();
    if (!entry.is_regular_file() || name == DirectoryEvolutionLogName || name == kArchiveIndexName ||
        HasSuffix(name, ".path") || HasSuffix(name, ".tmp$") || name == ".load-record") {
      continue;
    }
    struct stat st{};
    if (::stat(entry.path().c_str(), &st) == 0) inodes.insert(st.st_ino);
  }
  return inodes.size();
}

// The first move carries the chain to the new name; every later one lands
// on the other name's delete and continues that name's chain with the
// moved bytes (a second name of a copy it holds), so each move adds a
// version and a name, never a copy of a chain.
TEST_F(NoLoss, MovesBackAndForthKeepOneCopyPerVersion) {
  Restart();
  mrw::File* file = Create("a.txt", "1");
  for (int v = 2; v <= 10; ++v) ASSERT_TRUE(Save(file, std::to_string(v)));
  for (int move = 0; move < 50; ++move) {
    const std::string from = move % 2 == 0 ? "a.txt" : "b.txt";
    const std::string to = move % 2 == 0 ? "b.txt" : "a.txt";
    ASSERT_TRUE(store().MoveVersionedFile(File(from), to)) << move << ": " << store().lastError;
  }
  std::vector<std::string> a;
  for (int v = 1; v <= 10; ++v) a.push_back(std::string("v") + std::to_string(v) + " alice " + std::to_string(v));
  std::vector<std::string> b = a;
  // a: deleted by moves 1, 3, ..., 49, back by moves 2, 4, ..., 50; b the
  // other way round, ending deleted.
  for (int turn = 0; turn < 25; ++turn) {
    a.push_back("v" + std::to_string(a.size() + 1) + " alice deleted");
    a.push_back("v" + std::to_string(a.size() + 1) + " alice 10");
    if (turn > 0) b.push_back("v" + std::to_string(b.size() + 1) + " alice 10");
    b.push_back("v" + std::to_string(b.size() + 1) + " alice deleted");
  }
  EXPECT_EQ(Chain("a.txt"), a);
  EXPECT_EQ(Chain("b.txt"), b);
  const std::size_t copies = DistinctCopiesIn(MirrorBase(store()));
  EXPECT_LE(copies, 12u);
  Restart();
  EXPECT_EQ(Chain("a.txt"), a);
  EXPECT_EQ(Chain("b.txt"), b);
  EXPECT_EQ(DistinctCopiesIn(MirrorBase(store())), copies);
}

}  // namespace

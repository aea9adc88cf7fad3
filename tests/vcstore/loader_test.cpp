#include "tests/vcstore/store_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>

#include <sys/stat.h>

#include "platform/files.h"
#include "support/bytes_digest.h"
#include "vcstore/ingest_progress.h"
#include "vcstore/load_record.h"
#include "vcstore/loader.h"
#include "vcstore/policy.h"
#include "vcstore/tree_scan.h"
#include "vcstore/version_bytes.h"

namespace {

class Loader : public StoreTest {
 protected:
  void Put(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(MakeDirectories(ParentPath(path)));
    ASSERT_TRUE(WriteFileBytes(path, bytes));
  }
  // Writes "<rel>'s archived version N" as archive N of the file.
  void PutArchives(const std::string& rel, const std::vector<int>& numbers) {
    for (int n : numbers) Put(Archive(rel, n), rel + " v" + std::to_string(n));
  }
  mrw::File* Loaded(const std::string& rel) {
    mrw::File* file = store_->FindFile(rel);
    EXPECT_NE(file, nullptr) << rel;
    return file;
  }
};

TEST_F(Loader, RebuildsEachChainFromItsArchivesAndStampsTheCurrentVersion) {
  Put(Work("a.txt"), "current a");
  PutArchives("a.txt", {1, 2});
  Put(Work("src/gap.txt"), "current gap");
  PutArchives("src/gap.txt", {1, 2, 5});
  Put(Work("unreadable.txt"), "current");
  ASSERT_TRUE(MakeDirectories(Archive("unreadable.txt", 4)));  // listed, but cannot be read as a file
  Put(Work("turnlog-a.md"), "log");  // no mirror: its only archive folder would lie beside it
  Put(Work(".turnlog-a.md.oldversions/turnlog-a.md.xx1"), "old log");
  // Archives kept beside the working file count when the mirror has none.
  Put(Work("side.txt"), "current side");
  Put(Work(".side.txt.oldversions/side.txt.xx1"), "side v1");
  Put(Work("sub/deep/side.txt"), "current deep side");
  Put(Work("sub/deep/.side.txt.oldversions/side.txt.xx1"), "deep side v1");
  Put(Work("sub/deep/.side.txt.oldversions/side.txt.xx2"), "deep side v2");
  // An archive folder counts only beside its own file, not one of the same
  // name in another folder.
  Put(Work("lone.txt"), "lone");
  Put(Work("other/.lone.txt.oldversions/lone.txt.xx1"), "not lone's");

  testing::internal::CaptureStderr();
  ASSERT_TRUE(LoadEnrolledDirectory(*store_));
  const std::string warnings = testing::internal::GetCapturedStderr();
  const mrw::File* a = Loaded("a.txt");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Versions(*a), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(a->history[0].bytes, "a.txt v1");
  EXPECT_EQ(a->history[1].bytes, "a.txt v2");
  // Versions no log line names are by "loaded", at their copy's own time,
  // never a zero date.
  EXPECT_EQ(AuthorText(a->history[0].author), "loaded");
  EXPECT_NE(a->history[0].dateTime[0], 0u);
  EXPECT_EQ(a->history[2].bytes, "current a");
  EXPECT_EQ(AuthorText(a->history[2].author), "loaded");
  EXPECT_NE(a->history[2].dateTime[0], 0u);
  EXPECT_EQ(a->versionNumber, 3u);
  EXPECT_EQ(a->workingBytes, "current a");

  EXPECT_EQ(Versions(*Loaded("src/gap.txt")), (std::vector<std::uint32_t>{1, 2, 5, 6}));
  // A slot that is not a file keeps its place and number, with a warning.
  const mrw::File* unreadable = Loaded("unreadable.txt");
  EXPECT_EQ(Versions(*unreadable), (std::vector<std::uint32_t>{4, 5}));
  EXPECT_TRUE(unreadable->history[0].unreadable);
  EXPECT_EQ(warnings, "warning: version 4 of 'unreadable.txt' cannot be read ('" + Archive("unreadable.txt", 4) +
                          "' is not a readable file); it keeps its place in the chain\n");
  EXPECT_EQ(Versions(*Loaded("turnlog-a.md")), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(Versions(*Loaded("side.txt")), (std::vector<std::uint32_t>{1, 2}));
  const mrw::File* deep = Loaded("sub/deep/side.txt");
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(Versions(*deep), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(deep->history[1].bytes, "deep side v2");
  EXPECT_EQ(Versions(*Loaded("lone.txt")), (std::vector<std::uint32_t>{1}));
}

// RAM holds the newest 64 archived versions; the older ones stay listed and
// are read from their archives when asked for.
TEST_F(Loader, KeepsTheNewest64ArchivedVersionsInRam) {
  Put(Work("long.txt"), "now");
  std::vector<int> numbers;
  for (int n = 1; n <= 70; ++n) numbers.push_back(n);
  PutArchives("long.txt", numbers);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(LoadEnrolledDirectory(*store_));
  const std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_EQ(warnings,
            "warning: 'long.txt' has 70 archived versions; loading the most recent 64 into RAM (older remain on disk)\n");
  const mrw::File* file = Loaded("long.txt");
  ASSERT_EQ(file->history.size(), 71u);
  EXPECT_EQ(file->history.front().version, 1u);
  EXPECT_EQ(file->versionNumber, 71u);
  for (std::size_t i = 0; i < 71; ++i) {
    SCOPED_TRACE(i);
    const VersionRecord& record = file->history[i];
    EXPECT_EQ(record.onDisk.empty(), i >= 6);
    std::string bytes;
    ASSERT_TRUE(ReadVersionBytes(record, bytes));
    EXPECT_EQ(bytes, i == 70 ? std::string("now") : "long.txt v" + std::to_string(i + 1));
  }
}

TEST_F(Loader, ReportsWhatItTookInAndWhatThePolicyRefused) {
  Put(Work("a.txt"), "12345");
  PutArchives("a.txt", {1});  // "a.txt v1": 8 bytes
  Put(Work("sub/b.txt"), "xy");
  Put(Work("A.LOG"), "1234");
  Put(Work("sub/b.log"), "1");
  Put(Work("Makefile.exe"), "12");
  Put(Work("tool.exe"), "123");
  store_->policy.extMode = 1;  // only the listed extensions
  store_->policy.exts = {".txt"};
  Put(Work("Makefile"), "");

  struct Ingest {
    std::string path;
    std::uint64_t bytes, sum, n, total;
  };
  std::vector<Ingest> ingested;
  InstallIngestHook([&](const std::string& dir, const std::string& path, std::uint64_t bytes, std::uint64_t sum,
                        std::uint64_t n, std::uint64_t total) {
    EXPECT_EQ(dir, work_.path());
    ingested.push_back(Ingest{path, bytes, sum, n, total});
  });
  ASSERT_TRUE(LoadEnrolledDirectory(*store_));
  InstallIngestHook(nullptr);

  const IngestReport& report = store_->ingest;
  EXPECT_EQ(report.filesIngested, 2u);
  EXPECT_EQ(report.currentBytes, 7u);
  EXPECT_EQ(report.historyBytes, 8u + 5u + 2u);
  EXPECT_EQ(report.filesExcluded, 5u);
  EXPECT_EQ(report.excludedBytes, 4u + 1u + 2u + 3u + 0u);
  using Tally = std::vector<std::pair<std::string, std::uint64_t>>;
  EXPECT_EQ(report.excludedByExtension, (Tally{{".exe", 2}, {".log", 2}, {"(no ext)", 1}}));
  EXPECT_EQ(report.excludedPaths.size(), 5u);
  EXPECT_TRUE(VectorContains(report.excludedPaths, "sub/b.log"));
  EXPECT_EQ(store_->FindFile("A.LOG"), nullptr);

  // The first and the last ingested file are told (here every one), with
  // its history bytes and the running sum; positions count every walked
  // file, refused ones included.
  ASSERT_EQ(ingested.size(), 2u);
  for (const Ingest& call : ingested) {
    EXPECT_EQ(call.bytes, call.path == "a.txt" ? 13u : 2u) << call.path;
    EXPECT_EQ(call.total, 7u);
    EXPECT_GE(call.n, 1u);
    EXPECT_LE(call.n, 7u);
  }
  EXPECT_EQ(ingested[0].sum, ingested[0].bytes);
  EXPECT_EQ(ingested[1].sum, 15u);
  EXPECT_LT(ingested[0].n, ingested[1].n);
}

// The last event says the walk is done even when the files walked last were
// refused: the root's files are walked before its subfolder's.
TEST_F(Loader, TheLastProgressEventCountsFilesRefusedAtTheEnd) {
  Put(Work("a.txt"), "a");
  Put(Work("sub/b.exe"), "refused");
  Put(Work("sub/c.exe"), "refused");
  store_->policy.extMode = 1;
  store_->policy.exts = {".txt"};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> told;  // n, total
  InstallIngestHook([&](const std::string&, const std::string&, std::uint64_t, std::uint64_t, std::uint64_t n,
                        std::uint64_t total) { told.emplace_back(n, total); });
  ASSERT_TRUE(LoadEnrolledDirectory(*store_));
  InstallIngestHook(nullptr);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.front().first, 1u);
  EXPECT_EQ(told.back(), std::make_pair(std::uint64_t{3}, std::uint64_t{3}));
}

// A large load tells its listeners how far it got a few times, not once a
// file: the first file, the last one with the load's whole sum, and between
// them at most one a gap. Refused files count in the total but never fire.
TEST_F(Loader, ProgressOfALargeLoadComesNowAndThenAndAlwaysEnds) {
  constexpr int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i) Put(Work("d" + std::to_string(i % 30) + "/f" + std::to_string(i) + ".txt"), "x");
  Put(Work("d0/zz.exe"), "refused");
  store_->policy.extMode = 1;
  store_->policy.exts = {".txt"};
  struct ProgressCall {
    std::string path;
    std::uint64_t sum, n, total;
  };
  std::vector<ProgressCall> calls;
  InstallIngestHook([&](const std::string&, const std::string& path, std::uint64_t, std::uint64_t sum,
                        std::uint64_t n, std::uint64_t total) { calls.push_back(ProgressCall{path, sum, n, total}); });
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(LoadEnrolledDirectory(*store_));
  const auto tookMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
  InstallIngestHook(nullptr);

  ASSERT_EQ(store_->ingest.filesIngested, static_cast<std::uint64_t>(kFiles));
  ASSERT_GE(calls.size(), 2u);
  EXPECT_LE(calls.size(), 2u + static_cast<std::size_t>(tookMs / kIngestProgressGapMs)) << tookMs << " ms";
  EXPECT_EQ(calls.back().sum, store_->ingest.historyBytes);
  EXPECT_EQ(calls.back().n, calls.back().total);
  EXPECT_NE(store_->FindFile(calls.back().path), nullptr) << calls.back().path;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].total, static_cast<std::uint64_t>(kFiles + 1));
    if (i > 0) {
      EXPECT_LT(calls[i - 1].n, calls[i].n);
    }
  }
}

TEST_F(Loader, ScopeAllGivesEveryLoadedFileAMirrorCopyAndKeepsADifferingOne) {
  Put(Work("new.txt"), "fresh");
  Put(Work("kept.txt"), "working bytes");
  Put(Mirror("kept.txt"), "mirror bytes");
  Put(Work("turnlog-1.md"), "log");
  ASSERT_TRUE(LoadEnrolledDirectory(*store_));
  EXPECT_EQ(Read(Mirror("new.txt")), "fresh");
  // A copy that differs from its working file is a version of its own: it
  // is archived, and the working bytes follow it as an outside edit.
  EXPECT_EQ(Read(Mirror("kept.txt")), "working bytes");
  EXPECT_EQ(Read(Archive("kept.txt", 1)), "mirror bytes");
  const mrw::File* kept = Loaded("kept.txt");
  ASSERT_EQ(kept->history.size(), 2u);
  EXPECT_EQ(kept->history[0].bytes, "mirror bytes");
  EXPECT_EQ(AuthorText(kept->history[1].author), "external");
  EXPECT_EQ(Mirror("turnlog-1.md"), "");
  EXPECT_FALSE(PathExists(Mirror("new.txt") + ".tmp$"));
}

TEST_F(Loader, ScopeEditedWritesNoMirrorCopy) {
  Put(Work("new.txt"), "fresh");
  store_->policy.scope = 1;
  ASSERT_TRUE(LoadEnrolledDirectory(*store_));
  EXPECT_NE(store_->FindFile("new.txt"), nullptr);
  EXPECT_FALSE(PathExists(Mirror("new.txt")));
}

TEST_F(Loader, BringsBackDeletedFilesFromTheirTombstones) {
  Put(Mirror("src/old.c") + TombstoneSuffix, "last content");
  PutArchives("src/old.c", {1, 2});
  Put(Work("src/live.c"), "live");
  Put(Mirror("src/live.c") + TombstoneSuffix, "stale tombstone");
  Put(Mirror("bin/tool.exe") + TombstoneSuffix, "refused by the policy");
  ASSERT_TRUE(LoadEnrolledDirectory(*store_));

  const mrw::File* old = Loaded("src/old.c");
  ASSERT_NE(old, nullptr);
  EXPECT_TRUE(IsTombstoned(*old));
  EXPECT_EQ(Versions(*old), (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(old->history[2].bytes, "last content");
  EXPECT_EQ(old->history[3].bytes, "");
  EXPECT_EQ(old->workingBytes, "last content");
  EXPECT_EQ(old->versionNumber, 4u);
  EXPECT_EQ(Loaded("src/live.c")->workingBytes, "live");
  EXPECT_FALSE(IsTombstoned(*Loaded("src/live.c")));
  EXPECT_EQ(store_->FindFile("bin/tool.exe"), nullptr);
  // Tombstones are not ingested files.
  EXPECT_EQ(store_->ingest.filesIngested, 1u);
}

// The mirror's own listing runs on several threads once many folders wait:
// a tombstone in any folder, however deep, brings its deleted file back,
// and what the mirror holds beside its copies (names beginning with a dot,
// unfinished ".tmp$" copies, links) never does.
TEST_F(Loader, TombstonesInEveryFolderComeBackAndPlantedNamesDoNot) {
  std::vector<std::string> deleted;
  for (int top = 0; top < 6; ++top) {
    for (int below = 0; below < 6; ++below) {
      const std::string folder = "t" + std::to_string(top) + "/b" + std::to_string(below);
      deleted.push_back(folder + "/gone.txt");
      Put(Mirror(deleted.back()) + TombstoneSuffix, "bytes of " + deleted.back());
      Put(Work(folder + "/kept.txt"), "kept");
    }
  }
  Put(Mirror("t0/b0/.hidden.txt") + TombstoneSuffix, "dot name");
  Put(Mirror("t1/b1/unfinished.txt.tmp$"), "half a copy");
  Put(Mirror("t2/b2/target.bin"), "behind a link");
  std::filesystem::create_symlink(Mirror("t2/b2/target.bin"), Mirror("t2/b2/linked.txt") + TombstoneSuffix);
  ASSERT_TRUE(LoadEnrolledDirectory(*store_));

  for (const std::string& path : deleted) {
    const mrw::File* file = Loaded(path);
    ASSERT_NE(file, nullptr) << path;
    EXPECT_TRUE(IsTombstoned(*file)) << path;
    EXPECT_EQ(file->workingBytes, "bytes of " + path);
  }
  for (const char* planted : {"t0/b0/.hidden.txt", "t1/b1/unfinished.txt.tmp$", "t1/b1/unfinished.txt",
                              "t2/b2/linked.txt"}) {
    EXPECT_EQ(store_->FindFile(planted), nullptr) << planted;
  }
  EXPECT_EQ(store_->ingest.filesIngested, 36u);
}

TEST_F(Loader, EdgeRootsAndModes) {
  VcStore noRoot("alice");
  EXPECT_FALSE(LoadEnrolledDirectory(noRoot));
  EXPECT_EQ(noRoot.lastError, "no disk root (enroll a directory, or setRelativePath/setDiskRoot)");
  EXPECT_EQ(CreateVcStore("", VcPolicy(), "alice"), nullptr);

  Put(Work("a.txt"), "x");
  store_->policy.cachewt = true;
  EXPECT_TRUE(LoadEnrolledDirectory(*store_));
  EXPECT_TRUE(store_->pathIndex.empty());

  VcStore missing("alice");
  missing.setDiskRoot(work_ / "not/yet");
  EXPECT_TRUE(LoadEnrolledDirectory(missing));
  EXPECT_TRUE(IsDirectory(work_ / "not/yet"));
  EXPECT_TRUE(missing.pathIndex.empty());
}

TEST_F(Loader, SeedFirstVersionsOnlyForFilesWithoutHistory) {
  mrw::Directory folder;
  auto fresh = std::make_unique<mrw::File>();
  fresh->workingBytes = "new";
  auto old = std::make_unique<mrw::File>();
  old->history.push_back(VersionRecord{4, {}, {}, "old", false});
  old->versionNumber = 4;
  auto nested = std::make_unique<mrw::Directory>();
  nested->children.push_back(std::make_unique<mrw::File>());
  folder.children.push_back(std::move(fresh));
  folder.children.push_back(std::move(old));
  folder.children.push_back(std::move(nested));
  SeedFirstVersions(&folder, std::string(50, 'q'));
  SeedFirstVersions(nullptr, "x");

  const mrw::File* seeded = mrw::AsFile(folder.children[0].get());
  EXPECT_EQ(Versions(*seeded), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(seeded->history[0].bytes, "new");
  EXPECT_EQ(AuthorText(seeded->author()), std::string(39, 'q'));
  EXPECT_EQ(Versions(*mrw::AsFile(folder.children[1].get())), (std::vector<std::uint32_t>{4}));
  const auto* inner = static_cast<mrw::Directory*>(folder.children[2].get());
  EXPECT_EQ(mrw::AsFile(inner->children[0].get())->versionNumber, 1u);

  std::vector<std::string> lines;
  EmitBootLine(nullptr, "dropped");
  EmitBootLine([&](const std::string& line) { lines.push_back(line); }, "[vc] caching 2 enrolled directories...");
  EXPECT_EQ(lines, (std::vector<std::string>{"[vc] caching 2 enrolled directories..."}));
}

// What a reload must bring back of a file: its content versions in order
// (a version that repeats the one before it may fold into it: the disk keeps
// bytes, not version records), whether it is deleted, its working bytes.
struct Kept {
  std::vector<std::string> contents;
  bool deleted = false;
  std::string working;
  bool operator==(const Kept&) const = default;
};

Kept KeptOf(const mrw::File& file) {
  Kept kept;
  for (const VersionRecord& record : file.history) {
    if (record.tombstone) continue;
    if (kept.contents.empty() || kept.contents.back() != record.bytes) kept.contents.push_back(record.bytes.str());
  }
  kept.deleted = IsTombstoned(file);
  kept.working = file.workingBytes;
  return kept;
}

void PrintTo(const Kept& kept, std::ostream* os) {
  *os << (kept.deleted ? "deleted " : "live ") << "working=" << kept.working << " contents=";
  for (const std::string& c : kept.contents) *os << "[" << c << "]";
}

TEST_F(Loader, EveryVersionAndTombstoneMadeThroughTheStoreSurvivesAReload) {
  VcPolicy policy;
  policy.watch = false;
  store_ = CreateVcStore(work_.path(), policy, "alice");
  ASSERT_NE(store_, nullptr);

  mrw::File* edited = Create("edited.txt", "e1");
  Save(edited, "e2");
  Save(edited, "e3");
  mrw::File* deleted = Create("dir/deleted.txt", "d1");
  Save(deleted, "d2");
  ASSERT_TRUE(store_->TombstoneFile(deleted));
  mrw::File* revived = Create("revived.txt", "r1");
  Save(revived, "r2");
  ASSERT_TRUE(store_->TombstoneFile(revived));
  ASSERT_TRUE(store_->UndeleteFile(revived));
  Save(revived, "r3");
  mrw::File* moved = Create("from.txt", "m1");
  Save(moved, "m2");
  ASSERT_TRUE(store_->MoveVersionedFile(moved, "to/moved.txt"));
  Save(store_->FindFile("to/moved.txt"), "m3");

  std::map<std::string, Kept> before;
  std::map<std::string, std::vector<std::uint32_t>> versionsBefore;
  for (const std::string& path : store_->ListPaths()) {
    before[path] = KeptOf(*store_->FindFile(path));
    versionsBefore[path] = Versions(*store_->FindFile(path));
  }
  ASSERT_EQ(before.size(), 5u);

  store_ = CreateVcStore(work_.path(), policy, "bob");
  ASSERT_NE(store_, nullptr);
  std::map<std::string, Kept> after;
  for (const std::string& path : store_->ListPaths()) after[path] = KeptOf(*store_->FindFile(path));
  EXPECT_EQ(after, before);
  // Chains written only by check-ins and deletes come back with their numbers.
  for (const char* path : {"edited.txt", "dir/deleted.txt", "from.txt"}) {
    EXPECT_EQ(Versions(*store_->FindFile(path)), versionsBefore[path]) << path;
  }
}

// A restart takes a working file whose bytes are the recorded ones as its
// recorded version without reading the mirror copy; anything that makes the
// record doubtful sends the load back to reading and comparing.
class LoaderRecord : public Loader {
 protected:
  // A store over the working folder as a restart makes it.
  std::unique_ptr<VcStore> Restarted(const char* author) {
    auto store = std::make_unique<VcStore>(author);
    store->setDiskRoot(work_.path());
    VcPolicy policy;
    policy.watch = false;
    store->SetPolicy(policy);
    EXPECT_TRUE(LoadEnrolledDirectory(*store));
    return store;
  }
  // Whether the load took every file on the record's word (the store
  // marks its record stale when it read any file the record did not vouch for).
  static bool TookAllOnTrust(const VcStore& store) { return !store.loadRecordStale; }
};

TEST_F(LoaderRecord, TrustsAnUnchangedTreeAndNeverACutCopyOrAnOlderStore) {
  // A path that begins with "#" and one with a control byte are written
  // escaped and read back as themselves.
  for (const char* name : {"a.txt", "#lead.txt", "tab\tname.txt", "sub/cut.txt", "sub/edited.txt"}) {
    Put(Work(name), std::string("bytes of ") + name);
  }
  std::unique_ptr<VcStore> first = Restarted("first");
  EXPECT_FALSE(TookAllOnTrust(*first));  // met for the first time: every file read
  ASSERT_TRUE(WriteLoadRecord(*first));

  // Edited while down: the next load reads it, and its stop records the new
  // status. The older store, merely destroyed after it, records nothing.
  Put(Work("sub/edited.txt"), "edited while down");
  std::unique_ptr<VcStore> second = Restarted("second");
  EXPECT_FALSE(TookAllOnTrust(*second));
  StopRegisteredStore(*second);
  second.reset();
  first.reset();
  std::unique_ptr<VcStore> third = Restarted("third");
  EXPECT_TRUE(TookAllOnTrust(*third));
  EXPECT_EQ(third->FindFile("#lead.txt")->workingBytes, "bytes of #lead.txt");
  EXPECT_EQ(Versions(*third->FindFile("sub/edited.txt")), (std::vector<std::uint32_t>{1, 2}));
  ASSERT_TRUE(WriteLoadRecord(*third));
  third.reset();

  // A mirror copy cut short while down is read and compared, not trusted:
  // it does not hold the bytes its version was saved with, which the
  // working file still holds, so that version is the working bytes and the
  // copy is written again from them; no version is added.
  const std::string copy = Mirror("sub/cut.txt");
  ASSERT_EQ(Read(copy), "bytes of sub/cut.txt");
  ASSERT_TRUE(WriteFileBytes(copy, "bytes"));
  std::unique_ptr<VcStore> fourth = Restarted("fourth");
  EXPECT_FALSE(TookAllOnTrust(*fourth));
  const mrw::File* cut = fourth->FindFile("sub/cut.txt");
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(Versions(*cut), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(cut->history[0].bytes, "bytes of sub/cut.txt");
  EXPECT_EQ(cut->workingBytes, "bytes of sub/cut.txt");
  EXPECT_EQ(Read(copy), "bytes of sub/cut.txt");
}

// A restart of a tree many reading chunks long takes its unchanged files in
// while the others are still read: a file edited while down, early or late
// in the walk, still becomes its next version, a file deleted while down
// comes back deleted, and the progress keeps the walk's order to its end.
TEST_F(LoaderRecord, ARestartOfManyFilesKeepsEveryEditAndDeleteMadeWhileDown) {
  constexpr int kFiles = 1200;
  auto name = [](int i) { return "d" + std::to_string(i % 12) + "/f" + std::to_string(i) + ".txt"; };
  for (int i = 0; i < kFiles; ++i) Put(Work(name(i)), "bytes of " + name(i));
  std::unique_ptr<VcStore> first = Restarted("first");
  StopRegisteredStore(*first);
  first.reset();

  for (const int edited : {3, 1100}) Put(Work(name(edited)), "edited while down");
  for (const bool withDelete : {false, true}) {
    SCOPED_TRACE(withDelete ? "a file deleted while down" : "edits only");
    if (withDelete) {
      ASSERT_TRUE(RemoveFile(Work(name(700))));
    }
    std::vector<std::uint64_t> places;
    InstallIngestHook([&](const std::string&, const std::string&, std::uint64_t, std::uint64_t, std::uint64_t n,
                          std::uint64_t) { places.push_back(n); });
    std::unique_ptr<VcStore> again = Restarted("again");
    InstallIngestHook(nullptr);
    const int walked = withDelete ? kFiles - 1 : kFiles;
    EXPECT_EQ(again->ingest.filesIngested, static_cast<std::uint64_t>(walked));
    ASSERT_FALSE(places.empty());
    EXPECT_TRUE(std::is_sorted(places.begin(), places.end()));
    EXPECT_EQ(places.back(), static_cast<std::uint64_t>(walked));
    for (const int i : {0, 3, 500, 1100, 1199}) {
      const mrw::File* file = again->FindFile(name(i));
      ASSERT_NE(file, nullptr) << name(i);
      const bool edited = i == 3 || i == 1100;
      EXPECT_EQ(Versions(*file), edited ? (std::vector<std::uint32_t>{1, 2}) : (std::vector<std::uint32_t>{1}))
          << name(i);
      EXPECT_EQ(file->workingBytes, edited ? "edited while down" : "bytes of " + name(i));
    }
    const mrw::File* deleted = again->FindFile(name(700));
    if (withDelete) {
      ASSERT_NE(deleted, nullptr);
      EXPECT_TRUE(deleted->history.back().tombstone);
      EXPECT_EQ(deleted->workingBytes, "bytes of " + name(700));
    } else {
      EXPECT_EQ(Versions(*deleted), (std::vector<std::uint32_t>{1}));
    }
  }
  // The next restart finds the delete by its tombstone alone.
  std::unique_ptr<VcStore> third = Restarted("third");
  EXPECT_EQ(third->ingest.filesIngested, static_cast<std::uint64_t>(kFiles - 1));
  const mrw::File* deleted = third->FindFile(name(700));
  ASSERT_NE(deleted, nullptr);
  EXPECT_TRUE(deleted->history.back().tombstone);
  EXPECT_EQ(third->FindFile(name(701))->workingBytes, "bytes of " + name(701));
}

// A restart whose reading threads start while the walk still lists the
// tree (thousands of files in hundreds of folders, odd names, links, a
// pipe, refused names among them) reports and versions as the walk's order
// says: the refused paths it lists are the first ones in that order, the
// progress keeps it, and every change made while down (same-size rewrites
// with their time put back, early and late in the walk, a new file, a
// deleted one) is found; the restart after that takes every file on the
// record's word.
TEST_F(LoaderRecord, ARestartThatReadsWhileItWalksKeepsTheWalksOrderAndFindsEveryChange) {
  namespace fs = std::filesystem;
  // More files than the pass waits for before it starts its threads.
  constexpr int kFiles = 4800;
  for (int i = 0; i < kFiles; ++i) {
    const std::string folder = "t" + std::to_string(i % 7) + "/m" + std::to_string(i % 31) + "/d" + std::to_string(i % 97);
    const std::string rel = folder + "/f" + std::to_string(i) + (i % 13 == 0 ? ".log" : ".txt");
    if (i < 7 * 31 * 97) fs::create_directories(Work(folder));
    ASSERT_TRUE(platform::WriteWholeFile(Work(rel), "bytes of " + rel));
  }
  for (const char* odd : {"t0/tab\tname.txt", "t1/ lead space.txt", "t2/#hash.txt", "t3/back\\slash.txt", "t4/\xff.txt"}) {
    Put(Work(odd), std::string("bytes of ") + odd);
  }
  fs::create_directory_symlink(Work("t1"), Work("t5/alias"));
  fs::create_symlink(Work("t2/#hash.txt"), Work("t6/link.txt"));
  ASSERT_EQ(::mkfifo(Work("t3/pipe.txt").c_str(), 0644), 0);

  // The walk's order, and the paths the policy refuses, in it.
  auto walkOrder = [this](std::vector<std::string>& admitted, std::vector<std::string>& refused) {
    admitted.clear();
    refused.clear();
    for (const ScannedFile& file : ListVisibleTree(work_.path()).files) {
      (PolicyAdmits(VcPolicy(), file.path) ? admitted : refused).push_back(file.path);
    }
  };
  std::vector<std::string> admitted;
  std::vector<std::string> refused;
  walkOrder(admitted, refused);
  ASSERT_GT(refused.size(), kExcludedPathsListed);
  const std::vector<std::string> listedRefused(refused.begin(), refused.begin() + kExcludedPathsListed);
  auto load = [&](const char* author, std::size_t ingested) {
    SCOPED_TRACE(author);
    std::vector<std::uint64_t> places;
    InstallIngestHook([&](const std::string&, const std::string&, std::uint64_t, std::uint64_t, std::uint64_t n,
                          std::uint64_t) { places.push_back(n); });
    std::unique_ptr<VcStore> store = Restarted(author);
    InstallIngestHook(nullptr);
    EXPECT_EQ(store->ingest.filesIngested, ingested);
    EXPECT_EQ(store->ingest.filesExcluded, refused.size());
    EXPECT_EQ(store->ingest.excludedPaths, listedRefused);
    EXPECT_TRUE(std::is_sorted(places.begin(), places.end()));
    EXPECT_FALSE(places.empty());
    if (!places.empty()) {
      EXPECT_EQ(places.back(), admitted.size() + refused.size());
    }
    for (const std::string& path : refused) EXPECT_EQ(store->FindFile(path), nullptr) << path;
    for (const char* never : {"t5/alias/t1", "t6/link.txt", "t3/pipe.txt"}) EXPECT_EQ(store->FindFile(never), nullptr);
    return store;
  };

  std::unique_ptr<VcStore> first = load("first", admitted.size());
  for (const std::string& path : admitted) {
    const mrw::File* file = first->FindFile(path);
    ASSERT_NE(file, nullptr) << path;
    EXPECT_EQ(file->workingBytes, "bytes of " + path);
    EXPECT_EQ(Versions(*file), (std::vector<std::uint32_t>{1})) << path;
  }
  StopRegisteredStore(*first);
  first.reset();

  // Made while down.
  const std::vector<std::string> rewritten = {admitted[5], admitted[admitted.size() / 2], admitted[admitted.size() - 5]};
  for (const std::string& path : rewritten) {
    const fs::file_time_type before = fs::last_write_time(Work(path));
    Put(Work(path), "BYTES OF " + path);
    fs::last_write_time(Work(path), before);
  }
  const std::string deleted = admitted[100];
  ASSERT_TRUE(RemoveFile(Work(deleted)));
  Put(Work("t3/m1/new.txt"), "made while down");
  walkOrder(admitted, refused);

  std::unique_ptr<VcStore> second = load("second", admitted.size());
  EXPECT_FALSE(TookAllOnTrust(*second));
  for (const std::string& path : rewritten) {
    const mrw::File* file = second->FindFile(path);
    ASSERT_NE(file, nullptr) << path;
    EXPECT_EQ(Versions(*file), (std::vector<std::uint32_t>{1, 2})) << path;
    EXPECT_EQ(file->workingBytes, "BYTES OF " + path);
  }
  ASSERT_NE(second->FindFile(deleted), nullptr);
  EXPECT_TRUE(second->FindFile(deleted)->history.back().tombstone);
  ASSERT_NE(second->FindFile("t3/m1/new.txt"), nullptr);
  EXPECT_EQ(Versions(*second->FindFile("t3/m1/new.txt")), (std::vector<std::uint32_t>{1}));
  StopRegisteredStore(*second);
  second.reset();

  std::unique_ptr<VcStore> third = load("third", admitted.size());
  EXPECT_TRUE(TookAllOnTrust(*third));
  EXPECT_EQ(third->FindFile(rewritten[1])->workingBytes, "BYTES OF " + rewritten[1]);
}

// Lines that are no record, read as such: the file is read and compared;
// a line vouches only for the bytes it names.
TEST_F(LoaderRecord, ParsesOnlyCompleteWellFormedLinesAndVouchesOnlyForTheirBytes) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(BytesDigest("x")));
  const std::string good = std::string("\tsize=1\tdigest=") + hex + "\tversion=1";
  struct Case {
    std::string line;
    bool entry;
  };
  const Case cases[] = {
      {"a.txt" + good + "\n", true},
      {"\\x23b.txt" + good + "\n", true},                                   // an escaped leading "#"
      {"#c.txt" + good + "\n", false},                                     // a comment
      {"d.txt" + good + "\tcolour=blue\tmtime=5\n", true},                 // unknown keys
      {"e.txt" + good, false},                                              // cut short
      {"f.txt\tsize=1\tmtime=5\tctime=6\tino=7\tread=100\tversion=1\n", false},  // status only: an older writer
      {"g.txt\tsize=1\tdigest=12\tversion=1\n", false},                    // a digest cut short
      {"h.txt\tsize=1\tdigest=zzzzzzzzzzzzzzzz\tversion=1\n", false},
      {"i.txt\tsize=x\tdigest=" + std::string(hex) + "\tversion=1\n", false},
      {"j.txt\tsize=1\tdigest=" + std::string(hex) + "\tversion=0\n", false},
      {"k\\x4.txt" + good + "\n", false},                                   // a broken escape
  };
  for (const Case& c : cases) {
    LoadRecord parsed = ParseLoadRecord(c.line);
    LoadRecord moved = std::move(parsed);  // the paths stay where the record keeps them
    const std::string path = c.line.substr(0, c.line.find('\t'));
    const std::string plain = path == "\\x23b.txt" ? "#b.txt" : path;
    EXPECT_EQ(moved.Find(plain) != nullptr, c.entry) << c.line;
  }

  // Only the bytes the line names are vouched for: the same size is not
  // enough, nor is the path alone.
  TrustedBytes trusted;
  trusted.record = ParseLoadRecord("a.txt" + good + "\n");
  EXPECT_NE(trusted.Vouching("a.txt", "x"), nullptr);
  EXPECT_EQ(trusted.Vouching("a.txt", "y"), nullptr);
  EXPECT_EQ(trusted.Vouching("a.txt", "xx"), nullptr);
  EXPECT_EQ(trusted.Vouching("b.txt", "x"), nullptr);
}

// A record of many lines in no order: every path is found with its own
// entry (the last line of one written twice), and names that differ by a
// byte, a prefix or an extension are not.
TEST_F(LoaderRecord, FindsEveryPathOfALargeRecordInAnyOrder) {
  constexpr int kPaths = 5000;
  auto path = [](int i) { return "d" + std::to_string(i % 37) + "/sub/file_" + std::to_string(i) + ".txt"; };
  auto line = [](const std::string& p, int version) {
    return p + "\tsize=" + std::to_string(p.size()) + "\tdigest=" + std::string(16, '0') + "\tversion=" +
           std::to_string(version) + "\n";
  };
  std::string text;
  for (int i = kPaths; i-- > 0;) text += line(path((i * 7919) % kPaths), 1);
  text += line(path(42), 9);  // written again: this line counts
  const LoadRecord record = ParseLoadRecord(text);
  for (int i = 0; i < kPaths; ++i) {
    const LoadRecordEntry* entry = record.Find(path(i));
    ASSERT_NE(entry, nullptr) << path(i);
    EXPECT_EQ(entry->size, path(i).size());
    EXPECT_EQ(entry->version, i == 42 ? 9u : 1u) << path(i);
  }
  for (const std::string& absent : {path(1) + "x", path(1).substr(1), std::string("d1/sub/file_1.tx"),
                                    std::string("d1/sub/file_") + std::to_string(kPaths) + ".txt", std::string()}) {
    EXPECT_EQ(record.Find(absent), nullptr) << absent;
  }
  EXPECT_EQ(ParseLoadRecord("").Find("a"), nullptr);
}

// The record read from its folder: whole, as written; one a byte longer
// than the bound is none (said on standard error), its pages never read.
TEST_F(LoaderRecord, ARecordIsReadWholeUpToItsBound) {
  const std::string folder = work_ / "mirror";
  ASSERT_TRUE(MakeDirectories(folder));
  const std::string record = JoinPath(folder, ".load-record");
  std::string text = "# header\n";
  for (int i = 0; i < 3000; ++i) {
    text += "f" + std::to_string(i) + "\tsize=1\tdigest=" + std::string(16, '0') + "\tversion=" + std::to_string(i + 1) + "\n";
  }
  ASSERT_TRUE(WriteFileBytes(record, text));
  const LoadRecord read = ReadLoadRecord(folder);
  for (int i : {0, 1500, 2999}) {
    const LoadRecordEntry* entry = read.Find("f" + std::to_string(i));
    ASSERT_NE(entry, nullptr) << i;
    EXPECT_EQ(entry->version, static_cast<std::uint32_t>(i + 1));
  }
  std::filesystem::resize_file(record, kLongestLoadRecord + 1);  // sparse: the lines above stay
  testing::internal::CaptureStderr();
  const LoadRecord tooLong = ReadLoadRecord(folder);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(tooLong.Find("f0"), nullptr);
  EXPECT_NE(said.find("longer than"), std::string::npos) << said;
}

}  // namespace

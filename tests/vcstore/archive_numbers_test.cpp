// Archived copies are matched to their versions by number: a copy gone from
// the mirror leaves exactly its own version without bytes, every other
// version keeps its own, and a load with nothing changed adds nothing. The
// load keeps older versions' bytes in RAM only within its byte budget.
#include "tests/vcstore/store_fixture.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "vcstore/archive_numbers.h"
#include "vcstore/history_ram.h"
#include "vcstore/loader.h"
#include "vcstore/loader_chains.h"
#include "vcstore/outside_edits.h"
#include "vcstore/version_bytes.h"

namespace {

class ArchiveNumbers : public StoreTest {
 protected:
  void Open() {
    VcPolicy policy;
    policy.watch = false;
    store_ = CreateVcStore(work_.path(), policy, "alice");
    ASSERT_NE(store_, nullptr);
  }
  // Each version as "vN bytes" ("vN -" for a tombstone, "vN ?" unreadable
  // without any copy named).
  std::vector<std::string> Shown(const std::string& path) {
    std::vector<std::string> shown;
    const mrw::File* file = store_->FindFile(path);
    if (file == nullptr) return shown;
    for (const VersionRecord& record : file->history) {
      std::string bytes;
      std::string line = "v" + std::to_string(record.version) + " ";
      if (record.tombstone) {
        line += "-";
      } else if (record.unreadable) {
        line += record.onDisk.empty() ? "?" : "?" + record.onDisk.path();
      } else {
        line += ReadVersionBytes(record, bytes) ? bytes : "<cannot read>";
      }
      shown.push_back(line);
    }
    return shown;
  }
  std::string Log() { return Read(JoinPath(MirrorBase(*store_), DirectoryEvolutionLogName)); }
  // Archived copy N of the path, also while no store is open.
  std::string CopyAt(const std::string& rel, int n) const {
    VcStore probe("probe");
    probe.setDiskRoot(work_.path());
    return JoinPath(ArchiveDirFor(probe, rel), BaseName(rel) + ".xx" + std::to_string(n));
  }
};

// Six versions of a.txt, one of them a delete and a restore (the tombstone
// joins the archive chain as copy 3), then one copy removed while no store
// runs. Each row: which archived copy goes, which version loses its bytes.
TEST_F(ArchiveNumbers, ARemovedCopyLeavesExactlyItsVersionWithoutBytes) {
  struct Row {
    int removed;           // archived copy N
    std::uint32_t version;  // the version it held
  };
  const Row rows[] = {{1, 1}, {2, 2}, {3, 3}, {4, 5}};  // 4: the newest copy, known only from the index
  for (const Row& row : rows) {
    SCOPED_TRACE("copy " + std::to_string(row.removed));
    std::filesystem::remove_all(work_.path());
    std::filesystem::remove_all(data_.path());
    std::filesystem::create_directories(work_.path());
    Open();
    mrw::File* file = Create("a.txt", "c1");
    Save(file, "c2");
    Save(file, "c3");
    ASSERT_TRUE(store_->TombstoneFile(file));  // v4
    ASSERT_TRUE(store_->UndeleteFile(file));   // v5: c3 again
    file = store_->FindFile("a.txt");
    Save(file, "c6");  // v6
    const std::vector<std::string> full = {"v1 c1", "v2 c2", "v3 c3", "v4 -", "v5 c3", "v6 c6"};
    ASSERT_EQ(Shown("a.txt"), full);
    store_.reset();
    ASSERT_TRUE(RemoveFile(CopyAt("a.txt", row.removed)));

    testing::internal::CaptureStderr();
    Open();
    const std::string warnings = testing::internal::GetCapturedStderr();
    std::vector<std::string> expected = full;
    expected[row.version - 1] = "v" + std::to_string(row.version) + " ?";
    EXPECT_EQ(Shown("a.txt"), expected);
    EXPECT_NE(warnings.find("version " + std::to_string(row.version) + " of 'a.txt' cannot be read (no copy"),
              std::string::npos)
        << warnings;
    // Nothing changed: a second load adds no version and no line.
    const std::string log = Log();
    store_.reset();
    Open();
    EXPECT_EQ(Shown("a.txt"), expected);
    EXPECT_EQ(Log(), log);
    // The next save takes a number never used before: the hole stays a hole.
    Save(store_->FindFile("a.txt"), "c7");
    EXPECT_EQ(Read(Archive("a.txt", row.removed)), "<missing>");
    store_.reset();
    Open();
    expected.push_back("v7 c7");
    EXPECT_EQ(Shown("a.txt"), expected);
  }
}

// Stores from before the index load as they did: copies numbered 1..N with
// no index match the version lines in order.
TEST_F(ArchiveNumbers, AStoreWithoutIndexLoadsAsBefore) {
  Open();
  mrw::File* file = Create("b.txt", "b1");
  Save(file, "b2");
  Save(file, "b3");
  store_.reset();
  ASSERT_TRUE(RemoveFile(JoinPath(ParentPath(CopyAt("b.txt", 1)), kArchiveIndexName)));
  Open();
  EXPECT_EQ(Shown("b.txt"), (std::vector<std::string>{"v1 b1", "v2 b2", "v3 b3"}));
  Save(store_->FindFile("b.txt"), "b4");
  EXPECT_EQ(Read(Archive("b.txt", 3)), "b3");
  EXPECT_EQ(HighestIndexedArchive(ParentPath(Archive("b.txt", 1))), 3);
}

// Something dropped into the archive folder while the store runs, at the
// number the next save would take or one past it: the saves step over it,
// the index marks its number passed over, and the next load sets it aside
// and keeps every version on its own bytes.
TEST_F(ArchiveNumbers, AnEntryDroppedInWhileRunningIsPassedOver) {
  struct Row {
    const char* file;
    int ahead;  // past the next number
    std::function<void(const std::string&)> drop;
  };
  const Row rows[] = {
      {"f0.txt", 0, [](const std::string& at) { ASSERT_TRUE(WriteFileBytes(at, "stray")); }},
      {"f1.txt", 1, [](const std::string& at) { ASSERT_TRUE(WriteFileBytes(at, "stray")); }},
      {"p0.txt", 0, [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"l1.txt", 1, [](const std::string& at) { std::filesystem::create_symlink("/nonexistent", at); }},
      {"d0.txt", 0, [](const std::string& at) { ASSERT_TRUE(std::filesystem::create_directory(at)); }},
  };
  Open();
  for (const Row& row : rows) {
    mrw::File* file = Create(row.file, "1");
    Save(file, "2");
    Save(file, "3");  // copies 1 and 2 stand: 3 comes next
    const std::string stray = CopyAt(row.file, 3 + row.ahead);
    row.drop(stray);
    Save(file, "4");
    Save(file, "5");
  }
  const std::vector<std::string> five{"v1 1", "v2 2", "v3 3", "v4 4", "v5 5"};
  for (int load = 1; load <= 2; ++load) {
    store_.reset();
    testing::internal::CaptureStderr();
    Open();
    testing::internal::GetCapturedStderr();
    for (const Row& row : rows) {
      EXPECT_EQ(Shown(row.file), five) << row.file << ", load " << load;
      // Kept, out of the numbers.
      const std::string stray = CopyAt(row.file, 3 + row.ahead);
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(stray))) << row.file;
      EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(SetAsideName(stray)))) << row.file;
    }
  }
  for (const Row& row : rows) {
    const ArchiveIndex index = ReadArchiveIndex(ParentPath(CopyAt(row.file, 1)));
    EXPECT_EQ(index.passedOver, std::vector<std::int32_t>{3 + row.ahead}) << row.file;
    EXPECT_EQ(index.highest, 5) << row.file;
  }
}

// A number passed over, then the archive folder or its index removed while
// the store runs: the saves after it write the mark again, so the next load
// gives each later copy to its own version (not to the one before it), and
// exactly the versions whose copies went are unreadable. The mark is known
// from this run's own step over the stray, or from the index a load read.
TEST_F(ArchiveNumbers, AMarkPassedOverOutlivesItsIndex) {
  struct Row {
    const char* file;
    bool reload;        // a load between the stray and the damage
    bool wholeFolder;   // else the index alone
  };
  const Row rows[] = {{"a.txt", false, true}, {"b.txt", true, true}, {"c.txt", false, false}, {"d.txt", true, false}};
  auto fiveSteppingOverAStray = [this](const Row& row) {
    mrw::File* file = Create(row.file, "1");
    Save(file, "2");
    Save(file, "3");
    ASSERT_TRUE(WriteFileBytes(CopyAt(row.file, 3), "stray"));
    Save(file, "4");  // v3's copy steps over the stray
    Save(file, "5");
  };
  Open();
  for (const Row& row : rows) {
    if (row.reload) fiveSteppingOverAStray(row);
  }
  store_.reset();
  testing::internal::CaptureStderr();
  Open();
  testing::internal::GetCapturedStderr();
  for (const Row& row : rows) {
    if (!row.reload) fiveSteppingOverAStray(row);
  }
  for (const Row& row : rows) {
    const std::string folder = ParentPath(CopyAt(row.file, 1));
    if (row.wholeFolder) {
      ASSERT_GT(std::filesystem::remove_all(folder), 0u);
    } else {
      ASSERT_TRUE(RemoveFile(JoinPath(folder, kArchiveIndexName)));
    }
    Save(store_->FindFile(row.file), "6");
    Save(store_->FindFile(row.file), "7");
  }
  store_.reset();
  testing::internal::CaptureStderr();
  Open();
  testing::internal::GetCapturedStderr();
  for (const Row& row : rows) {
    std::vector<std::string> expected;
    for (int v = 1; v <= 7; ++v) {
      expected.push_back("v" + std::to_string(v) + (row.wholeFolder && v <= 4 ? " ?" : " " + std::to_string(v)));
    }
    EXPECT_EQ(Shown(row.file), expected) << row.file;
  }
}

// A number passed over, then the index removed while no store runs: the
// copies no longer line up with the versions by position, so the load gives
// each version the copy holding the bytes its line names, writes the mark
// again and sets the stray aside; the next load finds the chain in order.
// A copy gone as well leaves exactly its own version without bytes.
TEST_F(ArchiveNumbers, AMarkPassedOverIsFoundAgainAfterItsIndexWentWhileDown) {
  struct Row {
    const char* file;
    int skip;            // the archived number a stray took
    bool loadBetween;    // a load with the index sets the stray aside first
    const char* stray;   // its bytes
    int goneCopy;        // an archived copy removed with the index (0: none)
  };
  const Row rows[] = {
      {"second.txt", 2, false, "stray", 0}, {"middle.txt", 3, false, "stray", 0}, {"last.txt", 4, false, "stray", 0},
      {"aside.txt", 3, true, "stray", 0},   {"gone.txt", 3, false, "stray", 5},   {"twin.txt", 3, false, "2", 0},
      {"twinlater.txt", 2, false, "4", 0},
  };
  Open();
  for (const Row& row : rows) {
    mrw::File* file = Create(row.file, "1");
    for (int v = 2; v <= 5; ++v) {
      if (v == row.skip + 1) {
        ASSERT_TRUE(WriteFileBytes(CopyAt(row.file, row.skip), row.stray));
      }
      Save(file, std::to_string(v));
    }
  }
  const auto reopen = [this] {
    store_.reset();
    testing::internal::CaptureStderr();
    Open();
    return testing::internal::GetCapturedStderr();
  };
  bool anyBetween = false;
  for (const Row& row : rows) anyBetween = anyBetween || row.loadBetween;
  if (anyBetween) reopen();
  store_.reset();
  for (const Row& row : rows) {
    const std::string folder = ParentPath(CopyAt(row.file, 1));
    if (!row.loadBetween) {
      // Only the rows loaded between keep the stray set aside; the others
      // are as a stop left them.
      const std::string aside = SetAsideName(CopyAt(row.file, row.skip));
      if (std::filesystem::exists(aside)) {
        std::filesystem::rename(aside, CopyAt(row.file, row.skip));
      }
    }
    ASSERT_TRUE(RemoveFile(JoinPath(folder, kArchiveIndexName))) << row.file;
    if (row.goneCopy != 0) {
      ASSERT_TRUE(RemoveFile(CopyAt(row.file, row.goneCopy)));
    }
  }
  for (int load = 1; load <= 2; ++load) {
    const std::string warnings = reopen();
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.file) + ", load " + std::to_string(load));
      std::vector<std::string> expected;
      for (int v = 1; v <= 5; ++v) {
        const int copy = v < row.skip ? v : v + 1;
        expected.push_back("v" + std::to_string(v) + (copy == row.goneCopy ? " ?" : " " + std::to_string(v)));
      }
      EXPECT_EQ(Shown(row.file), expected);
      const ArchiveIndex index = ReadArchiveIndex(ParentPath(CopyAt(row.file, 1)));
      EXPECT_EQ(index.passedOver, std::vector<std::int32_t>{row.skip});
      EXPECT_EQ(index.highest, 5);
      EXPECT_FALSE(std::filesystem::exists(CopyAt(row.file, row.skip)));
      EXPECT_TRUE(std::filesystem::exists(SetAsideName(CopyAt(row.file, row.skip))));
    }
    EXPECT_NE(warnings.find("version 4 of 'gone.txt' cannot be read"), std::string::npos) << warnings;
    EXPECT_EQ(warnings.find("of 'middle.txt' cannot be read"), std::string::npos) << warnings;
  }
  // The saves after it go on above every number the chain made.
  Save(store_->FindFile("middle.txt"), "6");
  EXPECT_EQ(Read(CopyAt("middle.txt", 6)), "5");
}

// A line a crash cut after its blank, closed by the next append's mark,
// never reads as a number passed over.
TEST_F(ArchiveNumbers, ACutLineNeverReadsAsPassedOver) {
  const std::string dir = JoinPath(work_.path(), "archive");
  ASSERT_TRUE(MakeDirectories(dir));
  ASSERT_TRUE(WriteFileBytes(JoinPath(dir, kArchiveIndexName), "1 3\n2 none\n3 -\n4 \n"));
  const ArchiveIndex index = ReadArchiveIndex(dir);
  EXPECT_EQ(index.passedOver, std::vector<std::int32_t>{2});
  EXPECT_EQ(index.highest, 2);
}

// A stray name with a huge number in the archive folder costs no more than
// the path's lines: the load stays small and the versions keep their bytes.
TEST_F(ArchiveNumbers, AHugeStrayNumberIsBounded) {
  Open();
  mrw::File* file = Create("c.txt", "k1");
  Save(file, "k2");
  store_.reset();
  ASSERT_TRUE(WriteFileBytes(JoinPath(ParentPath(CopyAt("c.txt", 1)), "c.txt.xx2000000000"), "stray"));
  testing::internal::CaptureStderr();
  Open();
  testing::internal::GetCapturedStderr();
  const std::vector<std::string> shown = Shown("c.txt");
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown[0], "v1 k1");
  EXPECT_LT(shown.size(), 10u);
}

class HistoryRam : public ArchiveNumbers {
 protected:
  void Configure(const std::string& text) {
    ASSERT_TRUE(MakeDirectories(ParentPath(MainConfigPath())));
    ASSERT_TRUE(WriteFileBytes(MainConfigPath(), text));
  }
  // A file of 10 versions of 100 bytes each: "<n>" padded with dots.
  void MakeChain(const std::string& path) {
    mrw::File* file = Create(path, Padded(1));
    for (int n = 2; n <= 10; ++n) Save(file, Padded(n));
  }
  static std::string Padded(int n) {
    std::string bytes = std::to_string(n);
    bytes.resize(100, '.');
    return bytes;
  }
  // Which versions the load holds in RAM (the rest read from disk).
  std::vector<std::uint32_t> InRam(const std::string& path) {
    std::vector<std::uint32_t> held;
    for (const VersionRecord& record : store_->FindFile(path)->history) {
      if (record.onDisk.empty() && !record.unreadable) held.push_back(record.version);
    }
    return held;
  }
  void ExpectEveryVersionReads(const std::string& path) {
    std::vector<std::string> expected;
    for (int n = 1; n <= 10; ++n) expected.push_back("v" + std::to_string(n) + " " + Padded(n));
    EXPECT_EQ(Shown(path), expected);
  }
};

TEST_F(HistoryRam, SizesReadAsTheSettingsSpellThem) {
  struct Row {
    const char* text;
    bool ok;
    std::uint64_t bytes;
  };
  const Row rows[] = {{"0", true, 0},          {"123", true, 123},          {" 4k", true, 4096},
                      {"64MiB", true, 64 << 20}, {"2 GB", true, 2ull << 30}, {"1t", false, 0},
                      {"-1", false, 0},        {"", false, 0},              {"99999999999999999999g", false, 0}};
  for (const Row& row : rows) {
    std::uint64_t bytes = 0;
    EXPECT_EQ(ReadHistoryRamSize(row.text, bytes), row.ok) << row.text;
    if (row.ok) {
      EXPECT_EQ(bytes, row.bytes) << row.text;
    }
  }
}

// The per-file budget: the newest archived versions that fit; older ones
// are read from their copies, byte for byte the same.
TEST_F(HistoryRam, ThePerFileBudgetKeepsOnlyTheNewestThatFit) {
  Open();
  MakeChain("big.txt");
  store_.reset();
  Configure("vc.historyramperfile = 250\n");
  Open();
  // 9 archived versions of 100 bytes: 2 fit in 250; the current one (v10)
  // is the file itself.
  EXPECT_EQ(InRam("big.txt"), (std::vector<std::uint32_t>{8, 9, 10}));
  ExpectEveryVersionReads("big.txt");
  store_.reset();
  Configure("vc.historyramperfile = 0\n");
  Open();
  EXPECT_EQ(InRam("big.txt"), (std::vector<std::uint32_t>{10}));
  ExpectEveryVersionReads("big.txt");
}

// The budget of all loads together: what one store holds is given back
// when it goes.
TEST_F(HistoryRam, TheTotalBudgetIsSharedAndGivenBack) {
  Open();
  MakeChain("one.txt");
  MakeChain("two.txt");
  store_.reset();
  const std::uint64_t before = LoadedHistoryRam().Held();
  Configure("vc.historyram = " + std::to_string(before + 300) + "\n");
  Open();
  // 18 archived versions of 100 bytes compete for 300 bytes: 3 are held.
  const std::size_t held = InRam("one.txt").size() + InRam("two.txt").size() - 2;
  EXPECT_EQ(held, 3u);
  EXPECT_EQ(LoadedHistoryRam().Held(), before + 300);
  ExpectEveryVersionReads("one.txt");
  ExpectEveryVersionReads("two.txt");
  store_.reset();
  EXPECT_EQ(LoadedHistoryRam().Held(), before);
}

}  // namespace

namespace {

// While a store runs, each new version (a check-in or an outside edit the
// watcher folds in) keeps the previous one's bytes only within the budget:
// older versions leave them in their archived copies and read back the same.
TEST_F(HistoryRam, NewVersionsKeepTheBudgetWhileTheStoreRuns) {
  Configure("vc.historyramperfile = 250\n");
  const std::uint64_t before = LoadedHistoryRam().Held();
  Open();
  mrw::File* file = Create("run.txt", Padded(1));
  for (int n = 2; n <= 6; ++n) Save(file, Padded(n));
  for (int n = 7; n <= 10; ++n) ASSERT_TRUE(RecordOutsideChange(*store_, *file, Padded(n))) << store_->lastError;
  EXPECT_EQ(InRam("run.txt"), (std::vector<std::uint32_t>{8, 9, 10}));
  EXPECT_EQ(LoadedHistoryRam().Held(), before + 200);
  ExpectEveryVersionReads("run.txt");
  // A version read from its copy restores as the one held did.
  const VersionRecord* third = FindVersion(*file, 3);
  ASSERT_NE(third, nullptr);
  std::string bytes;
  ASSERT_TRUE(ReadVersionBytes(*third, bytes));
  ASSERT_TRUE(Save(file, bytes)) << store_->lastError;
  EXPECT_EQ(Read(Work("run.txt")), Padded(3));
  store_.reset();
  EXPECT_EQ(LoadedHistoryRam().Held(), before);
}

// A copy that no longer holds the version's bytes is never trusted: the
// version stays in RAM.
TEST_F(HistoryRam, AChangedCopyKeepsItsVersionInRam) {
  Configure("vc.historyramperfile = 150\n");
  Open();
  mrw::File* file = Create("kept.txt", Padded(1));
  Save(file, Padded(2));
  ASSERT_TRUE(WriteFileBytes(CopyAt("kept.txt", 1), Padded(7)));  // same size, other bytes
  Save(file, Padded(3));
  Save(file, Padded(4));
  EXPECT_EQ(InRam("kept.txt"), (std::vector<std::uint32_t>{1, 3, 4}));
  for (std::uint32_t v = 1; v <= 4; ++v) {
    std::string bytes;
    ASSERT_TRUE(ReadVersionBytes(*FindVersion(*file, v), bytes));
    EXPECT_EQ(bytes, Padded(static_cast<int>(v)));
  }
}

// A folder diff and a dump see the bytes of versions dropped from RAM as
// the held ones: compared with the same file with every version held, each
// row's folder diff finds the trees identical only when the bytes agree,
// and the dumps are byte for byte the same. A copy gone is said, never
// passed off as empty content.
TEST_F(HistoryRam, FolderDiffsAndDumpsReadDroppedVersions) {
  Configure("vc.historyramperfile = 150\n");
  Open();
  mrw::File* file = Create("d.txt", Padded(1));
  for (int n = 2; n <= 5; ++n) Save(file, Padded(n));
  ASSERT_EQ(InRam("d.txt"), (std::vector<std::uint32_t>{4, 5}));
  auto allHeld = [&] {
    auto held = std::make_unique<mrw::File>(*file);
    for (VersionRecord& record : held->history) {
      std::string bytes;
      EXPECT_TRUE(ReadVersionBytes(record, bytes)) << record.version;
      record.bytes = std::move(bytes);
      record.onDisk = CopyOnDisk();
      record.ramCharged = false;
    }
    return held;
  };
  auto folderOf = [](std::unique_ptr<mrw::File> child) {
    mrw::Directory folder;
    folder.name = "f";
    folder.children.push_back(std::move(child));
    return folder;
  };
  struct Row {
    const char* name;
    int changedVersion;  // 0: none; else that held version gets other bytes
    bool identical;
  };
  const Row rows[] = {{"same bytes", 0, true}, {"a dropped version differs", 2, false}};
  for (const Row& row : rows) {
    std::unique_ptr<mrw::File> held = allHeld();
    if (row.changedVersion != 0) held->history[static_cast<std::size_t>(row.changedVersion - 1)].bytes = Padded(9);
    const mrw::Directory a = folderOf(std::make_unique<mrw::File>(*file));
    const mrw::Directory b = folderOf(std::move(held));
    std::unique_ptr<mrw::iFileSystemObj> diff = a.diff(&b);
    const std::string summary = mrw::AsFile(static_cast<mrw::Directory&>(*diff).children[0].get())->workingBytes.str();
    EXPECT_EQ(summary.find("trees are identical") != std::string::npos, row.identical) << row.name << "\n" << summary;
  }
  EXPECT_EQ(file->serialize(), allHeld()->serialize());
  // v1's copy gone: both readers say so.
  ASSERT_TRUE(RemoveFile(CopyAt("d.txt", 1)));
  const mrw::Directory a = folderOf(std::make_unique<mrw::File>(*file));
  const mrw::Directory b = folderOf(std::make_unique<mrw::File>(*file));
  std::unique_ptr<mrw::iFileSystemObj> diff = a.diff(&b);
  const std::string summary = mrw::AsFile(static_cast<mrw::Directory&>(*diff).children[0].get())->workingBytes.str();
  EXPECT_NE(summary.find("[unreadable] d.txt (unreadable v1: its copy"), std::string::npos) << summary;
  EXPECT_NE(file->serialize().find("(unreadable v1: its copy"), std::string::npos);
}

}  // namespace

#include <sys/stat.h>
#include <unistd.h>

#include "tests/vcstore/store_fixture.h"
#include "vcstore/checkout_log.h"
#include "vcstore/loader.h"

namespace {

using Locks = StoreTest;

std::vector<std::string> CheckoutLines(const std::string& dataRoot) {
  std::vector<std::string> lines;
  std::string bytes;
  if (!ReadFileBytes(dataRoot + "/checkouts.jsonl", bytes)) return lines;
  for (std::string& line : SplitLinesRaw(bytes)) {
    if (line.empty()) continue;
    // Drop the time: ,"at":N}
    const size_t at = line.find(",\"at\":");
    EXPECT_NE(at, std::string::npos) << line;
    EXPECT_EQ(line.back(), '}');
    lines.push_back(line.substr(0, at));
  }
  return lines;
}

TEST_F(Locks, WaitersAreGrantedFirstComeFirstServed) {
  HookRecorder hooks;
  mrw::File* file = Create("a.txt", "v1");
  bool queued = true;
  EXPECT_TRUE(store_->CheckOutFile(file, queued, "leaf-a"));
  EXPECT_FALSE(queued);
  for (const char* who : {"B", "C", "B"}) {
    store_->author = who;
    EXPECT_FALSE(store_->CheckOutFile(file, queued, "leaf"));
    EXPECT_TRUE(queued);
    EXPECT_EQ(store_->lastError.rfind("file is locked (alice) — queued for the lock (position ", 0), 0u);
  }
  EXPECT_EQ(store_->waitQueues["a.txt"], (std::deque<std::string>{"B", "C"}));
  // The holder asking again keeps it.
  store_->author = "alice";
  EXPECT_TRUE(store_->CheckOutFile(file, queued, "again"));
  EXPECT_TRUE(Save(file, "v2"));
  EXPECT_EQ(store_->LockHolderOf("a.txt"), "B");
  store_->author = "B";
  EXPECT_TRUE(Save(file, "v3"));
  EXPECT_EQ(store_->LockHolderOf("a.txt"), "C");
  store_->author = "C";
  EXPECT_TRUE(Save(file, "v4"));
  EXPECT_EQ(store_->LockHolderOf("a.txt"), "");
  EXPECT_EQ(store_->waitQueues.count("a.txt"), 0u);
  EXPECT_EQ(hooks.grants, (std::vector<std::string>{"B a.txt", "C a.txt"}));
  EXPECT_EQ(CheckoutLines(data_.path()),
            (std::vector<std::string>{R"({"leafId":"leaf-a","path":"a.txt")", R"({"leafId":"","path":"a.txt")",
                                      R"({"leafId":"","path":"a.txt")"}));
}

TEST_F(Locks, ToggleUnlocksWithoutGrantingAndTransferMovesTheLock) {
  mrw::File* file = Create("a.txt", "v1");
  EXPECT_TRUE(store_->ToggleLock(file));
  EXPECT_EQ(store_->LockHolderOf("a.txt"), "alice");
  store_->waitQueues["a.txt"] = {"B", "C"};
  store_->author = "B";
  EXPECT_FALSE(store_->ToggleLock(file));
  EXPECT_EQ(store_->lastError, "file is locked (alice)");
  store_->author = "alice";
  EXPECT_FALSE(store_->ToggleLock(file));
  EXPECT_EQ(store_->lastError, "");
  EXPECT_EQ(store_->LockHolderOf("a.txt"), "");
  // D takes the free lock at once; D's check-in grants it to B.
  store_->author = "D";
  bool queued = false;
  EXPECT_TRUE(store_->CheckOutFile(file, queued, ""));
  EXPECT_TRUE(Save(file, "v2"));
  EXPECT_EQ(store_->LockHolderOf("a.txt"), "B");

  // A move that expects another holder changes nothing.
  const struct {
    const char* path;
    const char* onlyFrom;
    const char* error;
  } refused[] = {{"a.txt", "D", "file is locked (B)"}, {"free.txt", "B", "file is not locked"}};
  for (const auto& r : refused) {
    EXPECT_FALSE(store_->TransferLock(r.path, "C", {.onlyFrom = r.onlyFrom, .kept = true})) << r.path;
    EXPECT_EQ(store_->lastError, r.error);
  }
  EXPECT_EQ(store_->LockHolderOf("a.txt"), "B");
  EXPECT_EQ(store_->LockHolderOf("free.txt"), "");

  EXPECT_TRUE(store_->TransferLock("a.txt", "C", {.onlyFrom = "B", .kept = true}));
  EXPECT_EQ(store_->LockHolderOf("a.txt"), "C");
  EXPECT_EQ(store_->waitQueues.count("a.txt"), 0u);
  EXPECT_TRUE(store_->TransferLock("free.txt", "E"));
  EXPECT_EQ(store_->LockHolderOf("free.txt"), "E");
  // The check-out by D and the grant to B, then the kept move, which
  // carries its holder and store and no leaf id (the tick passes it over);
  // the plain move writes nothing.
  const std::string store = ",\"store\":\"" + work_.path() + "\"}";
  const auto lines = CheckoutLines(data_.path());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], R"({"leafId":"","path":"a.txt")");
  EXPECT_NE(Read(data_ / "checkouts.jsonl").find(",\"holder\":\"C\"" + store + "\n"), std::string::npos);
}

// A lock a kept transfer moved belongs to its holder after a restart: the
// next load of the store reads it back from the check-out log, unless it was
// let go (by a check-in, a toggle, a forced check-in) or moved on since. A
// plain transfer lives as long as the process.
TEST_F(Locks, MovedLocksComeBackAtTheNextLoadUntilLetGo) {
  mrw::File* kept = Create("kept.txt", "1");
  mrw::File* checkedIn = Create("in.txt", "1");
  mrw::File* toggled = Create("toggled.txt", "1");
  mrw::File* forced = Create("forced.txt", "1");
  Create("twice.txt", "1");
  bool queued = false;
  ASSERT_TRUE(store_->CheckOutFile(kept, queued, "t/leaf1"));  // an ordinary check-out is not kept
  const LockMove keep{.onlyFrom = {}, .kept = true};
  for (const char* path : {"kept.txt", "in.txt", "forced.txt", "twice.txt", "cr.txt"})
    store_->TransferLock(path, "crew-s1", keep);
  store_->TransferLock("toggled.txt", "alice", keep);  // the store's own author
  store_->TransferLock("ghost.txt", "ghost");          // a plain move of a free path
  // A torn last line (a writer killed mid-write) is passed over, and the
  // next line is written on a line of its own.
  AppendFileBytes(data_ / "checkouts.jsonl", R"({"leafId":"","path":"torn.txt","at":1,"holder":"crew-s1","st)");
  store_->TransferLock("twice.txt", "crew-o1");  // a plain move carries a kept lock on
  // A holder the log cannot name lets go of the line before it.
  store_->TransferLock("cr.txt", "crew-o1\r", keep);
  // Names the log escapes read back as they were.
  const std::string odd = "q\"uote\\back\nline.txt";
  store_->TransferLock(odd, "crew-\"s2\"", keep);
  store_->author = "crew-s1";
  EXPECT_TRUE(Save(checkedIn, "2"));
  store_->author = "alice";
  EXPECT_FALSE(store_->ToggleLock(toggled));
  EXPECT_EQ(store_->lastError, "");
  // A forced check-in over the moved lock hands it to the waiter, as an
  // ordinary grant.
  store_->waitQueues["forced.txt"] = {"bob"};
  EXPECT_TRUE(Save(forced, "2", /*force=*/true));
  EXPECT_EQ(store_->LockHolderOf("forced.txt"), "bob");

  VcStore other("alice");
  other.setDiskRoot(data_ / "elsewhere");
  other.TransferLock("kept.txt", "stranger", keep);  // another store's path of the same name

  VcStore again("alice");
  again.setDiskRoot(work_.path());
  ASSERT_TRUE(LoadEnrolledDirectory(again));
  EXPECT_EQ(again.lockTable, (std::unordered_map<std::string, std::string>{
                                {"kept.txt", "crew-s1"}, {"twice.txt", "crew-o1"}, {odd, "crew-\"s2\""}}));
  // Still moved locks: letting go of one after the restart is written too.
  again.author = "crew-s1";
  EXPECT_TRUE(again.CheckInFile(again.FindFile("kept.txt"), false));
  VcStore third("alice");
  third.setDiskRoot(work_.path());
  ASSERT_TRUE(LoadEnrolledDirectory(third));
  EXPECT_EQ(third.lockTable,
            (std::unordered_map<std::string, std::string>{{"twice.txt", "crew-o1"}, {odd, "crew-\"s2\""}}));
}

// A FIFO or a link planted at the log's name neither stalls a load nor a
// transfer, and gives no lock.
TEST_F(Locks, APlantedLogIsNeitherWaitedOnNorFollowed) {
  WriteFileBytes(data_ / "elsewhere.jsonl",
                 "{\"leafId\":\"\",\"path\":\"a.txt\",\"at\":1,\"holder\":\"x\",\"store\":\"" + work_.path() + "\"}\n");
  for (const char* kind : {"fifo", "link"}) {
    SCOPED_TRACE(kind);
    RemoveFile(data_ / "checkouts.jsonl");
    if (std::string(kind) == "fifo") {
      ASSERT_EQ(mkfifo((data_ / "checkouts.jsonl").c_str(), 0600), 0);
    } else {
      ASSERT_EQ(symlink((data_ / "elsewhere.jsonl").c_str(), (data_ / "checkouts.jsonl").c_str()), 0);
    }
    VcStore loaded("alice");
    loaded.setDiskRoot(work_.path());
    ASSERT_TRUE(LoadEnrolledDirectory(loaded));
    EXPECT_TRUE(loaded.lockTable.empty());
    EXPECT_TRUE(loaded.TransferLock("a.txt", "crew-s1", {.onlyFrom = {}, .kept = true}));
    EXPECT_EQ(loaded.LockHolderOf("a.txt"), "crew-s1");
  }
}

// A read that fails part way is told from the end of the log: the lines
// before it are only the start of the story (a lock they give may have been
// let go further on).
TEST(CheckoutLogReading, AReadErrorIsNoEndOfTheLog) {
  const struct {
    std::vector<std::string> blocks;  // "" ends the file
    bool error;                       // after the blocks
    bool whole;
    std::vector<std::string> lines;
  } cases[] = {
      {{"one\ntw", "o\nthr", ""}, false, true, {"one", "two"}},  // a torn last line is no record
      {{"one\ntw", "o\n"}, true, false, {"one", "two"}},
      {{}, true, false, {}},
  };
  for (const auto& c : cases) {
    size_t next = 0;
    std::vector<std::string> taken;
    const bool whole = ForEachWholeLine(
        [&](char* buffer, std::size_t size) -> long {
          if (next == c.blocks.size()) return c.error ? -1 : 0;
          const std::string& block = c.blocks[next++];
          EXPECT_LE(block.size(), size);
          block.copy(buffer, block.size());
          return static_cast<long>(block.size());
        },
        [&](const std::string& line) { taken.push_back(line); });
    EXPECT_EQ(whole, c.whole);
    EXPECT_EQ(taken, c.lines);
  }
}

TEST_F(Locks, NullNodesAreNoObject) {
  bool queued = true;
  EXPECT_FALSE(store_->CheckOutFile(nullptr, queued, ""));
  EXPECT_FALSE(queued);
  EXPECT_EQ(store_->lastError, "no object");
  store_->lastError.clear();
  EXPECT_FALSE(store_->ToggleLock(nullptr));
  EXPECT_EQ(store_->lastError, "no object");
}

TEST_F(Locks, CheckoutFieldsAreEscaped) {
  EXPECT_EQ(EscapeCheckoutField("a\"b\\c\nd\re\tf\xC3\xA9"), "a\\\"b\\\\c\\nde\tf\xC3\xA9");
  AppendCheckoutRecord("leaf\"1", "dir\\x.txt");
  EXPECT_EQ(CheckoutLines(data_.path()), (std::vector<std::string>{R"({"leafId":"leaf\"1","path":"dir\\x.txt")"}));
}

TEST_F(Locks, TighterPolicyDropsUnlockedFilesAndReportsLockedOnes) {
  Create("a.exe.txt", "1");
  mrw::File prototype;
  for (const char* path : {"tool.exe", "held.exe"}) {
    // Written under a policy that admits everything.
    store_->policy.extMode = 0;
    prototype.name = path;
    prototype.workingBytes = "MZ";
    ASSERT_TRUE(store_->CreateVersionedFile(&prototype));
  }
  store_->lockTable["held.exe"] = "bob";
  store_->waitQueues["tool.exe"] = {"carol"};
  VcPolicy only;
  only.extMode = 1;
  only.exts = DefaultExtensionList(1);
  store_->SetPolicy(only);
  EXPECT_EQ(store_->ReconcileStrandedLocks(), 1u);
  EXPECT_FALSE(store_->pathIndex.Contains("tool.exe"));
  EXPECT_EQ(store_->waitQueues.count("tool.exe"), 0u);
  EXPECT_TRUE(store_->pathIndex.Contains("held.exe"));
  EXPECT_TRUE(store_->pathIndex.Contains("a.exe.txt"));
  EXPECT_EQ(store_->lastError, "1 locked file(s) no longer policy-admitted; CheckIn them before tightening policy");
  EXPECT_EQ(LogLines("").back(), "held.exe\treconcile-stranded-lock\talice\t1");
  // Disk traces stay.
  EXPECT_EQ(Read(Work("tool.exe")), "MZ");
}

}  // namespace

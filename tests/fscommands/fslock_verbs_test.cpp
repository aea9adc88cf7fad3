// The fslock: family: status lines, the toggle's three outcomes, and who may
// hand a lock to another seat.
#include "support/caller_context.h"
#include "tests/fscommands/fs_fixture.h"

namespace {

using FslockTest = FsFixture;

void Hold(VcStore& store, const std::string& path, const std::string& seat, std::deque<std::string> waiters = {},
          bool dirty = false) {
  std::lock_guard<std::recursive_mutex> hold(store.lock);
  store.lockTable[path] = seat;
  if (!waiters.empty()) store.waitQueues[path] = std::move(waiters);
  if (dirty) store.dirtySet.insert(path);
}

TEST_F(FslockTest, StatusReportsHolderQueueAndMergeFlagInOneLine) {
  Create("a.txt", "a\n");
  Create("free.txt", "f\n");
  Create("dir name/b.txt", "b\n");
  Hold(*primary_, "a.txt", "alice", {"bob", "carol"}, true);
  const struct {
    const char* line;
    const char* reply;
  } cases[] = {
      {"fslock:status a.txt", "OK: a.txt  LOCKED by alice  (queued: 2)  [merge required]"},
      {"fslock:who free.txt", "OK: free.txt  unlocked"},
      {"fslock:check <path>dir name/b.txt</path>", "OK: dir name/b.txt  unlocked"},
      {"fslock:state nope.txt", "ERROR: no such node: nope.txt"},
      {"fslock:status", "ERROR: usage  fslock:status <path>"},
      {"fslock:Status a.txt", "ERROR: unknown fslock op 'Status' (status|toggle|transfer)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.line), c.reply) << c.line;
}

// status resolves loosely: an enrolled store's file is found by its name,
// while toggle looks only at the active store.
TEST_F(FslockTest, StatusResolvesLooselyToggleTakesTheActiveStorePath) {
  VcStore& project = Enroll(work_ / "proj");
  Create("src/x.cpp", "x\n", &project);
  Hold(project, "src/x.cpp", "bob");
  EXPECT_EQ(Run("fslock:status src/x.cpp"), "OK: src/x.cpp  LOCKED by bob");
  EXPECT_EQ(Run("fslock:status " + work_ / "proj/src/x.cpp"), "OK: " + work_ / "proj/src/x.cpp" + "  LOCKED by bob");
  EXPECT_EQ(Run("fslock:toggle src/x.cpp"), "ERROR: no such node: src/x.cpp");
}

TEST_F(FslockTest, ToggleFlipsTheAuthorsLockAndRefusesAnotherSeats) {
  Create("a.txt", "a\n");
  EXPECT_EQ(Run("fslock:unlock a.txt"), "OK: locked a.txt");  // every alias flips
  EXPECT_EQ(primary_->LockHolderOf("a.txt"), "cli");
  EXPECT_EQ(Run("fslock:lock a.txt"), "OK: unlocked a.txt");
  EXPECT_EQ(primary_->LockHolderOf("a.txt"), "");

  // Unlocking hands the lock to nobody, even with a seat waiting.
  Hold(*primary_, "a.txt", "cli", {"bob"});
  EXPECT_EQ(Run("fslock:toggle a.txt"), "OK: unlocked a.txt");
  EXPECT_EQ(primary_->LockHolderOf("a.txt"), "");

  Hold(*primary_, "a.txt", "bob");
  EXPECT_EQ(Run("fslock:toggle a.txt"), "ERROR: file is locked (bob)");
  EXPECT_EQ(primary_->LockHolderOf("a.txt"), "bob");
  EXPECT_EQ(Run("fslock:toggle nope.txt"), "ERROR: no such node: nope.txt");
  EXPECT_EQ(Run("fslock:toggle ../a.txt").rfind("ERROR: invalid store path '../a.txt'", 0), 0u);

  // A folder node locks like a file.
  ASSERT_EQ(Run("fsmk:dir docs"), "OK: created dir docs");
  EXPECT_EQ(Run("fslock:toggle docs"), "OK: locked docs");
}

// A seat may move a lock only off a free path, its own, or the store
// author's (the holder of every toggle); the console and the command line
// may move any lock.
TEST_F(FslockTest, TransferMovesOnlyFreeOrOwnLocksUnlessTheHumanAsks) {
  Create("a.txt", "a\n");
  Create("b.txt", "b\n");
  const struct {
    const char* caller;
    const char* holderBefore;  // "" for a free path
    const char* reply;
    const char* holderAfter;
  } cases[] = {
      {"mallory", "", "OK: transferred lock on a.txt to carol", "carol"},
      {"alice", "alice", "OK: transferred lock on a.txt to carol", "carol"},
      {"mallory", "alice", "ERROR: file is locked (alice)", "alice"},
      {"mallory", "cli", "OK: transferred lock on a.txt to carol", "carol"},  // the author's: a toggle's lock
      {"console", "alice", "OK: transferred lock on a.txt to carol", "carol"},
      {"cli", "alice", "OK: transferred lock on a.txt to carol", "carol"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard<std::recursive_mutex> hold(primary_->lock);
      primary_->lockTable.erase("a.txt");
      if (c.holderBefore[0] != '\0') primary_->lockTable["a.txt"] = c.holderBefore;
    }
    EXPECT_EQ(Run("fslock:transfer a.txt carol", c.caller), c.reply) << c.caller << " " << c.holderBefore;
    EXPECT_EQ(primary_->LockHolderOf("a.txt"), c.holderAfter) << c.caller << " " << c.holderBefore;
  }

  // The seat that took a lock with toggle may hand it on.
  EXPECT_EQ(Run("fslock:toggle b.txt", "alice"), "OK: locked b.txt");
  EXPECT_EQ(Run("fslock:transfer b.txt bob", "alice"), "OK: transferred lock on b.txt to bob");
  EXPECT_EQ(primary_->LockHolderOf("b.txt"), "bob");

  // The new holder leaves the wait queue; the others keep their order.
  Hold(*primary_, "b.txt", "alice", {"bob", "carol", "dave"});
  EXPECT_EQ(Run("fslock:transfer b.txt carol", "alice"), "OK: transferred lock on b.txt to carol");
  EXPECT_EQ(Run("fslock:status b.txt"), "OK: b.txt  LOCKED by carol  (queued: 2)");
  EXPECT_EQ(primary_->waitQueues.at("b.txt"), (std::deque<std::string>{"bob", "dave"}));

  // The seat is the last word: a path may hold blanks.
  Create("my notes.txt", "n\n");
  EXPECT_EQ(Run("fslock:transfer my notes.txt  carol ", "cli"), "OK: transferred lock on my notes.txt to carol");
  EXPECT_EQ(primary_->LockHolderOf("my notes.txt"), "carol");
  // An in-process actor moves a seat's lock by its capability, never by a
  // name it could claim; narrowed to one seat's locks, it takes no other.
  // Only its moves are kept over a restart (and those they carry on).
  EXPECT_EQ(Run("fslock:transfer my notes.txt dave", "tickengine"), "ERROR: file is locked (carol)");
  EXPECT_EQ(primary_->movedLocks.count("my notes.txt"), 0u);
  {
    CallerContext::AnySeatScope capability("bob");
    EXPECT_EQ(Run("fslock:transfer my notes.txt dave", "tickengine"), "ERROR: file is locked (carol)");
    EXPECT_EQ(Run("fslock:transfer a.txt dave", "tickengine"), "ERROR: file is locked (carol)");
  }
  {
    CallerContext::AnySeatScope capability("carol");
    EXPECT_EQ(Run("fslock:transfer my notes.txt dave", "tickengine"), "OK: transferred lock on my notes.txt to dave");
  }
  EXPECT_EQ(primary_->movedLocks.count("my notes.txt"), 1u);
  EXPECT_EQ(primary_->movedLocks.count("b.txt"), 0u);

  EXPECT_EQ(Run("fslock:transfer a.txt"), "ERROR: usage  fslock:transfer <path> <toSeat>");
  EXPECT_EQ(Run("fslock:transfer nope.txt bob"), "ERROR: no such node: nope.txt");
  EXPECT_EQ(Run("fslock:transfer /etc/passwd bob").rfind("ERROR: invalid store path", 0), 0u);
}

}  // namespace

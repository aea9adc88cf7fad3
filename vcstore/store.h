// One versioned store: a root folder on disk, the RAM tree of every file under
// it with its whole history, the admission policy, the check-out locks with
// their wait queues, the files that need a merge, the recency stamps of cache
// mode, the watcher's state, the author stamped on every change, and the
// last-error text through which every operation reports.
//
// Failures are values: an operation that fails replaces `lastError` and
// returns false (or null); some successes clear it, a check-in may leave a
// merge warning in it. Read it right after the call, inside the same hold of
// `lock` when other threads use the store.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/named_lock.h"
#include "vcstore/node.h"
#include "vcstore/path_index.h"
#include "vcstore/policy.h"
#include "vcstore/timeline_tail.h"
#include "vcstore/watch_state.h"

namespace platform {
class FolderChanges;
}

// What the last load ingested and left out (filled by the loader).
struct IngestReport {
  std::uint64_t filesIngested = 0;
  std::uint64_t currentBytes = 0;   // working bytes of the ingested files
  std::uint64_t historyBytes = 0;   // bytes of all their history records
  std::uint64_t filesExcluded = 0;  // walked but refused by the policy
  std::uint64_t excludedBytes = 0;
  std::vector<std::pair<std::string, std::uint64_t>> excludedByExtension;  // "(no ext)" for none
  std::vector<std::string> excludedPaths;                                  // the first 200
  // LiveEntryNote (support/live_state.h) of each file or folder the walk
  // skipped because a pseudo file system is mounted there, in byte order.
  std::vector<std::string> liveSkipped;
};

// How a transfer (VcStore::TransferLock) treats the path's present holder
// and the check-out log.
struct LockMove {
  // Not empty: the lock moves only while this holder holds the path.
  std::string onlyFrom;
  // The move goes to the check-out log, so it outlives the process (a
  // crew's escalation). A lock that was kept so stays kept when any
  // transfer moves it on; any other transfer lives as long as the process.
  bool kept = false;
};

// Paths are compared byte for byte everywhere (no case or separator folding);
// keys use "/" between components.
class VcStore {
 public:
  explicit VcStore(std::string author);
  // Stops the watcher, then drops everything in RAM. Writes nothing: every
  // change reached the disk when it was made.
  ~VcStore();
  VcStore(const VcStore&) = delete;
  VcStore& operator=(const VcStore&) = delete;

  // ---- Set before the store is shared, never changed afterwards (no lock).
  // Tells this store from any other of the process, also one made later at
  // the same address.
  const std::uint64_t serial;
  std::string diskRoot;      // absolute root of an enrolled directory
  std::string relativePath;  // root of the primary store, relative to the data root
  void setDiskRoot(std::string root) { diskRoot = std::move(root); }
  void setRelativePath(std::string path) { relativePath = std::move(path); }
  // The disk root when set; else the data root (recomputed at each call)
  // joined with the relative path; else "" (a store without disk).
  std::string GetDiskRoot() const;
  std::string DiskRootOf() const { return GetDiskRoot(); }
  // The free physical memory reading of cache mode's RAM budget; empty means
  // the machine's (AvailablePhysicalMemory). Tests inject their own.
  std::function<std::uint64_t()> availableMemory;

  // ---- Watcher state (watcher.cpp). `running` and `syncState` are atomics
  // read without any lock. The thread handle, the notifier, the watch lock
  // and the follower mark belong to WatchBeforeLoad, StartWatcher and StopWatcher, which take
  // `lock` and touch them only while no watcher thread runs (after joining
  // it); a follower's thread takes the watch lock itself when the root's
  // owner lets go of it. The thread lets go of the watch lock itself as it
  // ends, whatever ends it, and never blocks on `lock`, so joining it under
  // `lock` is safe.
  std::atomic<bool> running{false};
  std::atomic<std::uint32_t> syncState{0};  // 1 while a watcher pass runs
  // How the running watcher learns of changes; written by StartWatcher,
  // StopWatcher and the thread (a follower that takes over).
  std::atomic<WatchMode> watchMode{WatchMode::Off};
  std::thread watcherThread;
  std::unique_ptr<platform::FolderChanges> changes;  // the running thread's notifications
  platform::FileLock watchLock;  // held while this store owns the root's watching
  bool follower = false;         // another store or process watched the root when StartWatcher ran
  bool watchedBeforeLoad = false;  // WatchBeforeLoad watched the tree; the next StartWatcher runs no pass
  WatchTiming watchTiming;       // set before StartWatcher

  // The newest lines of the mirror's history logs (timeline_tail.h): its
  // own locks, taken under `lock` by the appends of this store, and by a
  // build that holds no lock of the store. Mutable: an append through a
  // const store notes its lines.
  mutable TimelineTail timeline;

  // The store lock: taken by every operation below for its whole run.
  // Recursive, so a caller may hold it across several operations to make
  // them one step. VersionHook and LockGrantHook fire while it is held.
  std::recursive_mutex lock;
  // Commands waiting for `lock` (TakeStoreLock counts itself here until it
  // holds the lock). A watcher pass that sees a waiter lets go of the lock
  // after the file it is recording and takes it again once the waiters are
  // in, so a command waits for one file's record, not for a pass's hold.
  std::atomic<std::uint32_t> lockWaiters{0};

  // ---- Guarded by `lock`.
  VcPolicy policy;
  IngestReport ingest;
  std::unordered_map<std::string, std::uint64_t> lruStamps;  // cache mode: path -> last use
  std::uint64_t lruCounter = 0;                              // cache mode: raised before each stamp
  // Every node of the store by its path (its name); the index owns the
  // nodes. A pointer handed out stays valid only while the caller holds
  // `lock` (a later operation may replace, drop or, in cache mode, evict the
  // node).
  PathIndex pathIndex;
  // Raised (NoteFilesChanged) whenever a path enters, leaves or gets a new
  // node in pathIndex, and whenever a file's newest record turns to or from
  // a tombstone. Readers that keep a list of the live files and their nodes
  // between holds of `lock` (grep's file list) trust it only while this
  // stays what it was when they listed.
  std::uint64_t filesEpoch = 0;
  void NoteFilesChanged() { ++filesEpoch; }
  std::unordered_map<std::string, std::string> lockTable;               // path -> holder
  std::unordered_map<std::string, std::deque<std::string>> waitQueues;  // path -> waiters, oldest first, never empty
  // Paths whose holder came from a kept transfer: their lock-move lines in
  // the check-out log bring the holder back at the next load, and a line is
  // written when such a lock leaves its holder.
  std::unordered_set<std::string> movedLocks;
  std::unordered_set<std::string> dirtySet;  // "merge required" paths; only ever added to
  std::string author;                        // stamped on every version; the lock holder this store speaks for
  // While not empty, stamped on new versions instead of `author` (an
  // approved emit records the person who approved it); locks still belong
  // to `author`. Set and cleared by one caller inside one hold of `lock`.
  std::string stampAs;
  std::string lastError;
  WatcherMemory watcherMemory;               // filled by the loader and the watcher passes
  // Archived bytes the loads of this store keep in RAM, charged to the
  // process's budget (history_ram.h) and given back when the store goes.
  std::uint64_t historyRamCharged = 0;
  bool loadRecordStale = false;  // the last load read files its load record did not vouch for
  // The digest (LoadRecordDigest) of the record the store last wrote, or of
  // the state a load left when the record it read vouched for every file:
  // while the state's digest stays the same, a stop writes nothing.
  std::uint64_t loadRecordDigest = 0;
  bool loadRecordDigestKnown = false;

  // ---- Policy (store.cpp).
  // Replaces the whole policy; stops the watcher when the new one does not
  // watch. Never starts one and never reconciles locks: callers do.
  void SetPolicy(const VcPolicy& newPolicy);

  // ---- Lookups (store.cpp).
  // The node under base + "/" + rel (rel alone when base is empty), or null.
  // In cache mode a hit stamps the path and a miss loads it from disk.
  mrw::iFileSystemObj* ResolveNode(const std::string& rel, const std::string& base = std::string());
  // The file under the path (deleted ones too), or null for none or a folder.
  mrw::File* FindFile(const std::string& path);
  // Every key of the path index, in no particular order.
  std::vector<std::string> ListPaths();

  // ---- Check-in and locks (checkin.cpp, locks.cpp). Each works on the node
  // it is given, whether or not the path index holds it; the lock key is
  // always the node's name.
  // Records the working bytes as a new version and writes it through to the
  // working tree and the mirror; releases the path's lock and grants it to
  // the oldest waiter. See checkin.cpp for the rules.
  bool CheckInFile(mrw::iFileSystemObj* node, bool force);
  // Unversioned write of the working bytes to the working tree (temporary
  // file, then a replacing move).
  bool WriteThrough(mrw::iFileSystemObj* node);
  // True when the store's author now holds the lock (also when it held it).
  // When another author holds it, the store's author joins the wait queue
  // once, `queued` is set, and the result is false with the reason in
  // `lastError`.
  bool CheckOutFile(mrw::iFileSystemObj* node, bool& queued, const std::string& leafId);
  bool CheckOutFileNoLeaf(mrw::iFileSystemObj* node);
  // Expects `lock` held: drops the path's lock and grants it to the oldest
  // waiter (a checkouts.jsonl line and LockGrantHook).
  void ReleaseLock(const std::string& path);
  // True when this call took the lock; false with `lastError` empty when it
  // released it (no grant); false with `lastError` set when refused.
  bool ToggleLock(mrw::iFileSystemObj* node);
  // Makes the holder the path's holder and takes it out of the wait queue;
  // true. False, with nothing changed and the reason in `lastError`, when
  // the move's `onlyFrom` does not hold the path.
  bool TransferLock(const std::string& path, const std::string& newHolder, const LockMove& move = {});
  // At load: every lock the check-out log says a transfer moved, and that
  // was not let go since, held again by its holder.
  void LoadMovedLocks();
  std::string LockHolderOf(const std::string& path);
  // After a tighter policy: drops unlocked nodes the policy refuses and
  // returns their number; locked ones stay with a history line and a message.
  // Disk traces are not touched. When the store watches, one watcher pass
  // then takes in the files the new policy admits.
  std::uint64_t ReconcileStrandedLocks();

  // ---- Creation, tombstones, moves and restores (lifecycle.cpp).
  // Enters a copy of the prototype (name = path, working bytes = content) as
  // version 1; over an existing file the content continues its history.
  bool CreateVersionedFile(const mrw::iFileSystemObj* prototype);
  // Moves the last working copy aside, then appends a tombstone version.
  // False, with nothing changed, when the copy could not be moved.
  bool TombstoneFile(mrw::iFileSystemObj* node);
  // Expects `lock` held: the path's last copy becomes its tombstone file
  // (the mirror copy, or the working file when the last version has no copy
  // of its own here) and the working file leaves the tree. False, with the
  // reason in `lastError`, when a move failed or there is no disk root.
  bool TombstoneOnDisk(const std::string& path);
  // The file with its whole history under a new path; the old path ends in a
  // tombstone. No copy moves or is made: the working file is renamed, and
  // the new path's log carries the chain with a marker naming the source,
  // whose archives keep the bytes. A move that cannot be done changes nothing.
  // A move onto a deleted file continues that file's chain instead: the
  // moved bytes are its next version (verb "move"), after its own versions
  // and its delete, and the source keeps its chain, ending in a delete.
  // Carrying the source's chain there too would copy one chain into the
  // other at every move back and forth, so chains would grow without bound;
  // every version stays reachable under the path that made it.
  bool MoveVersionedFile(mrw::iFileSystemObj* node, const std::string& destination);
  // Makes the newest content version current again as a new version,
  // written whole or not at all.
  bool UndeleteFile(mrw::iFileSystemObj* node);
  // Throws away unrecorded changes: the last record becomes the working copy.
  bool RestoreWorkingCopy(mrw::iFileSystemObj* node);

 private:
  // MoveVersionedFile's road onto a deleted file (a mirrored store or one
  // without disk), with the lock held and both ends checked.
  bool MoveOntoDeleted(mrw::File& file, mrw::File& occupant);
};

// Who makes a version and when, put on its record (a file's current author
// and time are its newest record's).
struct VersionStamp {
  InternedAuthor author;
  DateTimeField dateTime{};
};
// The author and the local time for a version about to be made: the
// store's stampAs while set (an approved emit's approver), else the caller
// acting on this thread (CallerContext::ActingAuthor) when there is one,
// else the store's author.
VersionStamp StampFile(const VcStore& store);
// The author "external" and the local time, for changes found on disk.
VersionStamp StampExternal();

// Takes the store lock for a command: at once when it is free, else counted
// in `lockWaiters` while it waits, so that a watcher pass hands it over.
std::unique_lock<std::recursive_mutex> TakeStoreLock(VcStore& store);

// Expects `lock` held: the watcher reads the file under the path again at its
// next look, whatever its status on disk says (File::lastRead).
void ForgetLastRead(VcStore& store, const std::string& path);

// Every node's bytes, in ascending byte order of the path keys, after the
// count of keys; under the store lock.
std::string SerializeStore(VcStore& store);

// Stops and joins the watcher thread, lets go of the root's watch lock and
// clears the follower mark (watcher.cpp). From the watcher thread itself (a
// hook body) it only asks the thread to end; the thread lets go of the lock
// as it ends.
void StopWatcher(VcStore& store);

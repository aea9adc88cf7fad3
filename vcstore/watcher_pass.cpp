// The watcher's passes: a full walk (start-up, lost notifications, a renamed
// folder), a look at the paths notifications named, and the slow safety
// sweep. Each compares what it meets on disk with the store's path index;
// changes found become versions by "external": new files, changed bytes,
// files that reappear after a delete, and deleted files (tombstones).
//
// The disk work (walks, status calls, reads) runs without the store lock;
// the lock is taken to weigh a batch against RAM and to record versions, and
// let go every few milliseconds, and after the file being recorded as soon
// as a command waits for it, so that commands on the store keep answering. Recording a version writes its mirror copy and archive under
// the lock, one file at a time.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "platform/deferred_syncs.h"
#include "platform/files.h"
#include "platform/inotify.h"
#include "platform/safe_open.h"
#include "support/live_state.h"
#include "support/paths.h"
#include "support/text.h"
#include "vcstore/data_root_claim.h"
#include "vcstore/mirror.h"
#include "vcstore/outside_edits.h"
#include "vcstore/shares.h"
#include "vcstore/store.h"
#include "vcstore/tree_scan.h"
#include "vcstore/versioning.h"
#include "vcstore/watcher.h"
#include "vcstore/watcher_pass.h"

namespace {

// Longest hold of the store lock while a pass records; commands wait for at
// most about this long (plus the file being recorded).
constexpr std::int64_t kHoldNs = 3'000'000;
// Longest wait of a pass for waiting commands to take the lock it let go.
constexpr std::int64_t kHandOverNs = 20'000'000;
// Files weighed, read and recorded as one batch: bounds the bytes read ahead.
constexpr std::size_t kBatch = 256;

std::int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Who runs a pass: the watcher thread; a start (or another caller of
// WatcherPass) on its own thread; or a command taking in what the watcher
// was told, beside the thread's own passes, whose mark of a running pass
// (syncState) it leaves to the thread.
enum class Runner { kThread, kCaller, kCommand };

// The store lock as a pass holds it: taken and let go around each batch,
// and let go for a moment after kHoldNs while recording. On the watcher
// thread a take gives up when the watcher is asked to end; a caller that
// already holds the lock (a start, a policy change) keeps it throughout.
//
// The mirror copies, archives and tombstones recorded for one batch are made
// durable together when the batch is done, outside the lock, with one fsync
// per file and folder after all were written instead of two or three waits
// for the disk per version. A power cut before that can lose those
// versions' copies, never the working files they were made from: the next
// load takes those in again as outside edits.
class PassHold {
 public:
  PassHold(VcStore& store, bool onThread) : store_(store), onThread_(onThread) {}
  ~PassHold() { Release(); }  // syncs_ flushes what is left after the lock is let go
  PassHold(const PassHold&) = delete;
  PassHold& operator=(const PassHold&) = delete;

  bool Take() {
    if (held_) return true;
    if (onThread_) {
      if (!HoldStoreUnlessStopped(store_)) return false;
    } else {
      store_.lock.lock();
    }
    held_ = true;
    since_ = SteadyNs();
    return true;
  }
  void Release() {
    if (!held_) return;
    store_.lock.unlock();
    held_ = false;
  }
  // Makes what the batch recorded durable; call it without the lock.
  void Flush() { syncs_.Flush(); }
  // Between two files: hands the lock over at once to a command that waits
  // for it (on the watcher thread, whose hold is the only one), and lets
  // others in for a moment once it was held long enough.
  bool Breathe() {
    if (!held_) return true;
    if (onThread_ && store_.lockWaiters.load() > 0) {
      Release();
      LetWaitersIn();
      return Take();
    }
    if (SteadyNs() - since_ < kHoldNs) return true;
    Release();
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    return Take();
  }

 private:
  platform::DeferredSyncs syncs_;  // this thread's syncs while the pass lives
  VcStore& store_;
  const bool onThread_;
  bool held_ = false;
  std::int64_t since_ = 0;

  // Without the lock: waits until every waiting command has taken it (a
  // waiter counts itself out once it holds it), so that a woken command not
  // yet given a processor is not overtaken; for at most kHandOverNs, so a
  // stream of commands cannot hold the pass up for good.
  void LetWaitersIn() {
    const std::int64_t until = SteadyNs() + kHandOverNs;
    while (store_.lockWaiters.load() > 0 && store_.running.load() && SteadyNs() < until) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
};

// One file met on disk, on its way through a batch.
struct Candidate {
  ScannedFile scanned;
  // Weighed under the lock: whether the file is to be read, and what the
  // store held at its path then (a record made meanwhile sends it back).
  bool read = false;
  bool known = false;
  std::uint32_t version = 0;
  // Read without the lock.
  bool readOk = false;
  std::int64_t readAtNs = 0;
  std::string bytes;
};

// Under the lock: a file is read unless the policy refuses it, a folder
// node holds its path, or (outside a full comparison) it is a live file
// whose status cannot hide a change since its last read.
void Weigh(VcStore& store, Candidate& c, bool fullComparison, std::int64_t doubtNs) {
  const std::string& path = c.scanned.path;
  ++store.watcherMemory.filesWeighed;
  if (!PolicyAdmits(store.policy, path)) return;
  if (const mrw::iFileSystemObj* indexed = store.pathIndex.Find(path)) {
    const mrw::File* file = mrw::AsFile(indexed);
    if (file == nullptr) return;  // a folder node: nothing to compare
    c.known = true;
    c.version = file->versionNumber;
    if (!fullComparison && !IsTombstoned(*file)) {
      if (StatusShowsNoChange(file->lastRead, c.scanned, doubtNs)) return;
    }
  }
  c.read = true;
}

// Without the lock: only a regular file is read, never through a link and
// never waiting on a pipe swapped in since the status was taken.
void ReadCandidate(const std::string& root, Candidate& c) {
  c.readAtNs = WallClockNs();
  c.readOk = platform::ReadRegularUnder(root, c.scanned.path, c.bytes) == platform::RegularRead::Ok;
}

// Under the lock: what was read becomes a version, and what the watcher may
// trust next time is noted. A path the store changed since it was weighed
// is looked at again later.
void TakeIn(VcStore& store, Candidate& c) {
  const std::string& path = c.scanned.path;
  mrw::iFileSystemObj* indexed = store.pathIndex.Find(path);
  mrw::File* file = mrw::AsFile(indexed);
  if (indexed != nullptr && file == nullptr) return;
  if ((file != nullptr) != c.known || (file != nullptr && file->versionNumber != c.version)) {
    store.watcherMemory.recheck.insert(path);
    return;
  }
  if (!c.readOk) {
    if (file != nullptr) file->lastRead = SeenOnDisk();
    return;  // gone or unreadable: its next notification brings it back
  }
  bool matchesRam = true;
  if (file == nullptr) {
    matchesRam = RecordNewOutsideFile(store, path, std::move(c.bytes));
  } else if (IsTombstoned(*file)) {
    matchesRam = RecordOutsideRestore(store, *file, std::move(c.bytes));
  } else if (c.bytes != file->workingBytes) {
    matchesRam = RecordOutsideChange(store, *file, std::move(c.bytes));
  }
  // Not recorded (a copy or the line could not be written): tried again later.
  if (!matchesRam) store.watcherMemory.recheck.insert(path);
  c.bytes = std::string();
  // The record may have made or replaced the node.
  file = mrw::AsFile(store.pathIndex.Find(path));
  if (file == nullptr) return;
  if (matchesRam && c.scanned.statusKnown) {
    file->lastRead = c.scanned.status;
    file->lastRead.readAtNs = c.readAtNs;
  } else {
    file->lastRead = SeenOnDisk();
  }
}

// Weighs, reads and records the files in batches, in the order given.
// False when the watcher was asked to end.
bool FoldFiles(VcStore& store, PassHold& hold, const std::string& root, std::vector<ScannedFile>& files,
               bool fullComparison) {
  const std::int64_t doubtNs = std::int64_t{store.watchTiming.statusDoubtMs} * 1000000;
  for (std::size_t begin = 0; begin < files.size(); begin += kBatch) {
    const std::size_t end = std::min(files.size(), begin + kBatch);
    std::vector<Candidate> batch(end - begin);
    for (std::size_t i = begin; i < end; ++i) batch[i - begin].scanned = std::move(files[i]);
    if (!hold.Take()) return false;
    for (Candidate& c : batch) Weigh(store, c, fullComparison, doubtNs);
    hold.Release();
    std::vector<Candidate*> toRead;
    for (Candidate& c : batch) {
      if (c.read) toRead.push_back(&c);
    }
    if (toRead.empty()) continue;
    RunInShares(toRead.size(), 32, [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) ReadCandidate(root, *toRead[i]);
    });
    if (!hold.Take()) return false;
    for (Candidate* c : toRead) {
      TakeIn(store, *c);
      if (!hold.Breathe()) return false;
    }
    hold.Release();
    hold.Flush();
  }
  return true;
}

bool Exists(const std::string& path) { return platform::Lstat(path).kind != platform::FileKind::None; }

// Whether this process may record into the mirror now (one writer per data
// root); a pass that may not records nothing and leaves the paths it was
// told of for later.
bool MayRecord(VcStore& store) { return DataRootWriteRefusal().empty() || MirrorBase(store).empty(); }

// Under the lock, deletes first: each live admitted file of the list whose
// path no longer holds a regular file is tombstoned, unless a replacement is
// being written (its temporary companion exists). A file that exists is never
// moved out of the working tree; a folder, link or pipe standing where the
// file was counts as its delete, and going first lets a folder that replaced
// a file take the file's place in the mirror.
bool TombstoneGone(VcStore& store, PassHold& hold, const std::string& root, const std::vector<std::string>& paths) {
  if (paths.empty()) return true;
  if (!hold.Take()) return false;
  for (const std::string& path : paths) {
    mrw::File* file = mrw::AsFile(store.pathIndex.Find(path));
    if (file == nullptr || IsTombstoned(*file) || !PolicyAdmits(store.policy, path)) continue;
    // Existence is checked as the verbs check it, never through a link: a
    // folder replaced by a link to another folder deletes every file below
    // it, whatever the link leads to.
    if (platform::InspectUnderRoot(root, path) == platform::RootedKind::File) continue;
    if (!RecordOutsideDelete(store, *file)) store.watcherMemory.recheck.insert(path);
    if (!hold.Breathe()) return false;
  }
  hold.Release();
  hold.Flush();
  return true;
}

// Under the lock: the live admitted files of the store, at `prefix` and
// below it (everywhere when empty), that `met` does not hold and that do not
// lie in a folder that could not be listed.
std::vector<std::string> UnmetFiles(const VcStore& store, const std::string& prefix,
                                    const std::unordered_set<std::string_view>& met, const TreeScan& gaps) {
  std::vector<std::string> unmet;
  if (UnseenByScan(gaps, std::string())) return unmet;  // the root itself: nothing is known to be gone
  const std::string below = prefix.empty() ? std::string() : prefix + "/";
  for (const mrw::iFileSystemObj& node : store.pathIndex) {
    const std::string& path = node.name;
    if (!prefix.empty() && path != prefix && !HasPrefix(path, below)) continue;
    if (met.count(path) != 0) continue;
    const mrw::File* file = mrw::AsFile(&node);
    if (file == nullptr || IsTombstoned(*file) || !PolicyAdmits(store.policy, path) || UnseenByScan(gaps, path)) {
      continue;
    }
    unmet.push_back(path);
  }
  return unmet;
}

// A whole walk of the tree.
void FullPass(VcStore& store, Runner runner, bool fullComparison) {
  const std::string root = store.GetDiskRoot();
  if (root.empty() || !MayRecord(store)) return;
  const bool marks = runner != Runner::kCommand;
  if (marks) store.syncState.store(1);
  TreeScan scan = ScanVisibleTree(root);
  std::unordered_set<std::string_view> walked;
  walked.reserve(scan.files.size());
  for (const ScannedFile& scanned : scan.files) walked.insert(scanned.path);
  PassHold hold(store, runner == Runner::kThread);
  if (hold.Take()) {
    ++store.watcherMemory.walks;
    const std::vector<std::string> unmet = UnmetFiles(store, std::string(), walked, scan);
    walked.clear();
    if (TombstoneGone(store, hold, root, unmet)) FoldFiles(store, hold, root, scan.files, fullComparison);
  }
  if (marks) store.syncState.store(0);
}

// Under the lock: a live file of the store whose path holds no regular file
// any more (deleted, or a folder, link or pipe put in its place, as a pass
// counts it) is recorded deleted now, as a pass would record it. Nothing is
// taken for deleted while the root itself is not a folder here (unmounted,
// moved away: nothing is known to be gone), while a folder on the way cannot
// be opened (unseen, not gone), or below a pseudo file system mounted in the
// tree.
void TakeInMissingFile(VcStore& store, const std::string& root, const std::string& path) {
  mrw::File* file = mrw::AsFile(store.pathIndex.Find(path));
  if (file == nullptr || IsTombstoned(*file) || !PolicyAdmits(store.policy, path)) return;
  if (platform::Stat(root).kind != platform::FileKind::Dir) return;
  const platform::RootedKind kind = platform::InspectUnderRoot(root, path);
  if (kind == platform::RootedKind::File || kind == platform::RootedKind::BadFolder) return;
  if (LiveEntries(root).Covers(path)) return;
  if (!RecordOutsideDelete(store, *file)) store.watcherMemory.recheck.insert(path);
}

void PathsPass(VcStore& store, Runner runner, const std::vector<std::string>& paths,
               const std::vector<std::string>& folders) {
  const std::string root = store.GetDiskRoot();
  if (root.empty()) return;
  PassHold hold(store, runner == Runner::kThread);
  std::vector<std::string> named = paths;
  if (!hold.Take()) return;
  if (!MayRecord(store)) {
    for (const std::string& path : paths) store.watcherMemory.recheck.insert(path);
    for (const std::string& folder : folders) store.watcherMemory.recheck.insert(folder);
    return;
  }
  for (const std::string& again : store.watcherMemory.recheck) named.push_back(again);
  store.watcherMemory.recheck.clear();
  hold.Release();
  if (named.empty() && folders.empty()) return;
  const bool marks = runner != Runner::kCommand;
  if (marks) store.syncState.store(1);
  // What a pseudo file system is mounted on is neither read nor taken for
  // deleted: one read of the mount table for all the paths of the pass.
  TreeScan gaps;
  gaps.live = LiveEntries(root);

  std::vector<ScannedFile> files;
  std::vector<std::string> gone;
  std::unordered_set<std::string> looked;
  auto look = [&](ScannedFile scanned) {
    if (!looked.insert(scanned.path).second) return;
    if (scanned.statusKnown) {
      files.push_back(std::move(scanned));
    } else {
      gone.push_back(scanned.path);  // missing, or no longer a regular file
    }
  };
  for (const std::string& path : named) {
    if (VisiblePath(path) && !gaps.live.Covers(path)) look(StatOne(root, path));
  }
  // A folder made or deleted: its subtree is walked, and what the store held
  // below it and the walk did not meet is looked at for deletion.
  std::vector<std::string> subtrees;
  for (const std::string& folder : folders) {
    if (!VisiblePath(folder) || gaps.live.Covers(folder)) continue;
    subtrees.push_back(folder);
    if (platform::Lstat(JoinPath(root, folder)).kind != platform::FileKind::Dir) continue;
    TreeScan sub = ScanVisibleSubtree(root, folder, gaps.live);
    for (ScannedFile& scanned : sub.files) look(std::move(scanned));
    gaps.unlistedFolders.insert(gaps.unlistedFolders.end(), sub.unlistedFolders.begin(), sub.unlistedFolders.end());
  }
  if (hold.Take()) {
    std::unordered_set<std::string_view> met;
    for (const ScannedFile& scanned : files) met.insert(scanned.path);
    for (const std::string& folder : subtrees) {
      // The folder's own path may have held a file: a folder now stands there.
      gone.push_back(folder);
      for (std::string& path : UnmetFiles(store, folder, met, gaps)) gone.push_back(std::move(path));
    }
    if (TombstoneGone(store, hold, root, gone)) FoldFiles(store, hold, root, files, false);
  }
  if (marks) store.syncState.store(0);
}

}  // namespace

void WatcherPass(VcStore& store, bool fullComparison) { FullPass(store, Runner::kCaller, fullComparison); }

void WatcherThreadPass(VcStore& store, bool fullComparison) { FullPass(store, Runner::kThread, fullComparison); }

void WatcherPathsPass(VcStore& store, const std::vector<std::string>& paths, const std::vector<std::string>& folders) {
  PathsPass(store, Runner::kThread, paths, folders);
}

void FoldInToldChanges(VcStore& store, const platform::TreeChanges& told) {
  if (!told.changed) return;
  if (told.rescan) {
    FullPass(store, Runner::kCommand, false);
  } else {
    PathsPass(store, Runner::kCommand, told.paths, told.folders);
  }
}

void WatcherSweepStep(VcStore& store, SafetySweep& sweep) {
  const std::string root = store.GetDiskRoot();
  if (root.empty() || !MayRecord(store)) return;
  const WatchTiming& timing = store.watchTiming;
  const std::int64_t now = SteadyClockMs();
  PassHold hold(store, true);
  if (!sweep.running) {
    if (sweep.startedMs != 0 && now - sweep.startedMs < timing.sweepMs) return;
    if (!hold.Take()) return;
    sweep.storeFiles = std::max<std::uint64_t>(1, store.pathIndex.size());
    hold.Release();
    sweep.running = true;
    sweep.startedMs = now;
    sweep.folders.assign(1, std::string());
    sweep.met.clear();
    sweep.unlisted.clear();
    sweep.live = LiveEntries(root);
  }
  // Spread so that a round takes about sweepMs: the steps come once a quiet
  // tick (waitMs * quietWaits).
  const std::uint64_t tickMs = std::max(1, timing.waitMs * timing.quietWaits);
  const std::uint64_t budget =
      std::max<std::uint64_t>(64, sweep.storeFiles * tickMs / std::max(1, timing.sweepMs) + 1);
  std::vector<ScannedFile> files;
  while (!sweep.folders.empty() && files.size() < budget) {
    const std::string folder = std::move(sweep.folders.back());
    sweep.folders.pop_back();
    std::vector<std::string> subfolders;
    if (!ScanOneFolder(root, folder, files, subfolders, sweep.live) &&
        (folder.empty() || Exists(JoinPath(root, folder)))) {
      sweep.unlisted.push_back(folder);
    }
    // Reversed, so that the folders are entered in the order listed.
    for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) sweep.folders.push_back(std::move(*it));
  }
  store.syncState.store(1);
  for (const ScannedFile& scanned : files) sweep.met.push_back(scanned.path);
  if (FoldFiles(store, hold, root, files, false) && sweep.folders.empty()) {
    sweep.running = false;
    TreeScan gaps;
    gaps.unlistedFolders = std::move(sweep.unlisted);
    gaps.live = sweep.live;
    std::unordered_set<std::string_view> met(sweep.met.begin(), sweep.met.end());
    if (hold.Take()) {
      const std::vector<std::string> unmet = UnmetFiles(store, std::string(), met, gaps);
      TombstoneGone(store, hold, root, unmet);
    }
    sweep.met.clear();
    sweep.unlisted.clear();
  }
  store.syncState.store(0);
}

void TakeInPendingChange(VcStore& store, const std::string& path) {
  const WatchMode mode = store.watchMode.load();
  if (mode != WatchMode::Events && mode != WatchMode::TimedPasses) return;
  std::lock_guard<std::recursive_mutex> hold(store.lock);
  const std::string root = store.GetDiskRoot();
  if (root.empty() || store.policy.cachewt || !IsSafeRelativePath(path) || !VisiblePath(path) || !MayRecord(store)) {
    return;
  }
  Candidate c;
  c.scanned = StatOne(root, path);
  if (!c.scanned.statusKnown) {
    TakeInMissingFile(store, root, path);
    return;
  }
  const std::int64_t doubtNs = std::int64_t{store.watchTiming.statusDoubtMs} * 1000000;
  Weigh(store, c, false, doubtNs);
  if (!c.read) return;
  // The mount table is read only for a file about to be read: a pseudo file
  // system mounted on it (or above it) shows the machine's live state, and
  // the store keeps what it holds.
  if (LiveEntries(root).Covers(path)) return;
  ReadCandidate(root, c);
  TakeIn(store, c);
}

bool HoldStoreUnlessStopped(VcStore& store) {
  while (!store.lock.try_lock()) {
    if (!store.running.load()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

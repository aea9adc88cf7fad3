// Cooperative check-out locks: one holder per path, other authors wait in a
// first-come-first-served queue, and every check-in hands the lock to the
// oldest waiter. A lock moved by a kept transfer is written to the check-out
// log, with its end, so that the store's next load holds it again.
#include <algorithm>

#include "support/event_hooks.h"
#include "vcstore/checkout_log.h"
#include "vcstore/history.h"
#include "vcstore/store.h"
#include "vcstore/watcher.h"

namespace {

// Expects the store lock held: a moved lock leaving its holder ends its line
// in the log, so the next load does not bring it back.
void ForgetMovedLock(VcStore& store, const std::string& path) {
  if (store.movedLocks.erase(path) != 0) AppendLockMoveRecord(store.GetDiskRoot(), path, std::string());
}

}  // namespace

bool VcStore::CheckOutFile(mrw::iFileSystemObj* node, bool& queued, const std::string& leafId) {
  std::lock_guard<std::recursive_mutex> hold(lock);
  queued = false;
  if (node == nullptr) {
    lastError = "no object";
    return false;
  }
  const std::string& path = node->name;
  auto held = lockTable.find(path);
  if (held == lockTable.end()) {
    lockTable.emplace(path, author);
    lastError.clear();
    AppendCheckoutRecord(leafId, path);
    return true;
  }
  if (held->second == author) {
    lastError.clear();
    return true;
  }
  // Another author holds it: wait in line once. This is not a check-out, so
  // the caller gets false and the reason.
  std::deque<std::string>& waiters = waitQueues[path];
  auto place = std::find(waiters.begin(), waiters.end(), author);
  if (place == waiters.end()) place = waiters.insert(waiters.end(), author);
  queued = true;
  lastError = "file is locked (" + held->second + ") — queued for the lock (position " +
              std::to_string(place - waiters.begin() + 1) + ")";
  return false;
}

bool VcStore::CheckOutFileNoLeaf(mrw::iFileSystemObj* node) {
  bool queued = false;
  return CheckOutFile(node, queued, std::string());
}

void VcStore::ReleaseLock(const std::string& path) {
  ForgetMovedLock(*this, path);
  lockTable.erase(path);
  auto line = waitQueues.find(path);
  if (line == waitQueues.end()) return;
  std::string next = std::move(line->second.front());
  line->second.pop_front();
  if (line->second.empty()) waitQueues.erase(line);
  lockTable[path] = next;
  AppendCheckoutRecord(std::string(), path);
  FireLockGrantHook(next, path);
}

bool VcStore::ToggleLock(mrw::iFileSystemObj* node) {
  std::lock_guard<std::recursive_mutex> hold(lock);
  if (node == nullptr) {
    lastError = "no object";
    return false;
  }
  auto held = lockTable.find(node->name);
  if (held == lockTable.end()) {
    lockTable.emplace(node->name, author);
    lastError.clear();
    return true;
  }
  if (held->second != author) {
    lastError = "file is locked (" + held->second + ")";
    return false;
  }
  // An unlock, not a release: the waiters keep waiting and nobody is granted.
  ForgetMovedLock(*this, node->name);
  lockTable.erase(held);
  lastError.clear();
  return false;
}

bool VcStore::TransferLock(const std::string& path, const std::string& newHolder, const LockMove& move) {
  std::lock_guard<std::recursive_mutex> hold(lock);
  if (!move.onlyFrom.empty()) {
    const std::string holder = LockHolderOf(path);
    if (holder != move.onlyFrom) {
      lastError = holder.empty() ? "file is not locked" : "file is locked (" + holder + ")";
      return false;
    }
  }
  lockTable[path] = newHolder;
  if (move.kept || movedLocks.count(path) != 0) {
    movedLocks.insert(path);
    AppendLockMoveRecord(GetDiskRoot(), path, newHolder);
  }
  auto line = waitQueues.find(path);
  if (line != waitQueues.end()) {
    std::deque<std::string>& waiters = line->second;
    waiters.erase(std::remove(waiters.begin(), waiters.end(), newHolder), waiters.end());
    if (waiters.empty()) waitQueues.erase(line);
  }
  lastError.clear();
  return true;
}

void VcStore::LoadMovedLocks() {
  std::optional<std::unordered_map<std::string, std::string>> holders = LoggedLockHolders(GetDiskRoot());
  if (!holders) return;
  std::lock_guard<std::recursive_mutex> hold(lock);
  for (auto& [path, holder] : *holders) {
    lockTable[path] = std::move(holder);
    movedLocks.insert(path);
  }
}

std::string VcStore::LockHolderOf(const std::string& path) {
  std::lock_guard<std::recursive_mutex> hold(lock);
  auto held = lockTable.find(path);
  return held == lockTable.end() ? std::string() : held->second;
}

std::uint64_t VcStore::ReconcileStrandedLocks() {
  std::lock_guard<std::recursive_mutex> hold(lock);
  std::uint64_t dropped = 0;
  std::vector<std::string> stranded;
  std::vector<std::string> refused;
  for (const mrw::iFileSystemObj& node : pathIndex) {
    if (PolicyAdmits(policy, node.name)) continue;
    (lockTable.count(node.name) != 0 ? stranded : refused).push_back(node.name);
  }
  for (const std::string& path : refused) {
    waitQueues.erase(path);
    pathIndex.Take(path);
    NoteFilesChanged();
    ++dropped;
  }
  for (const std::string& path : stranded) {
    const mrw::File* file = mrw::AsFile(pathIndex.Find(path));
    if (file != nullptr) {
      AppendHistoryLine(*this, path, "reconcile-stranded-lock", AuthorText(file->author()), file->versionNumber);
    } else {
      AppendHistoryLine(*this, path, "reconcile-stranded-lock", author, 0);
    }
  }
  if (!stranded.empty()) {
    lastError = std::to_string(stranded.size()) +
                " locked file(s) no longer policy-admitted; CheckIn them before tightening policy";
  }
  // Files the new policy admits join the store now rather than at the next
  // quiet second.
  if (running.load() && watchMode.load() != WatchMode::Follower) WatcherPass(*this);
  return dropped;
}

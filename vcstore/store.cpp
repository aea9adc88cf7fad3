#include "vcstore/store.h"

#include "vcstore/history_ram.h"

#include <algorithm>

#include "platform/inotify.h"
#include "support/caller_context.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/time.h"
#include "vcstore/cache.h"
#include "vcstore/serial.h"

namespace {
std::atomic<std::uint64_t> gStoreSerials{0};
}  // namespace

VcStore::VcStore(std::string authorName) : serial(++gStoreSerials), author(std::move(authorName)) {}

VcStore::~VcStore() {
  StopWatcher(*this);
  LoadedHistoryRam().Refund(historyRamCharged);
}

std::string VcStore::GetDiskRoot() const {
  if (!diskRoot.empty()) return diskRoot;
  if (!relativePath.empty()) return JoinPath(DataRoot(), relativePath);
  return std::string();
}

std::unique_lock<std::recursive_mutex> TakeStoreLock(VcStore& store) {
  std::unique_lock<std::recursive_mutex> hold(store.lock, std::try_to_lock);
  if (hold.owns_lock()) return hold;
  store.lockWaiters.fetch_add(1);
  hold.lock();
  store.lockWaiters.fetch_sub(1);
  return hold;
}

void VcStore::SetPolicy(const VcPolicy& newPolicy) {
  {
    std::lock_guard<std::recursive_mutex> hold(lock);
    policy = newPolicy;
  }
  if (!newPolicy.watch && running.load()) StopWatcher(*this);
}

mrw::iFileSystemObj* VcStore::ResolveNode(const std::string& rel, const std::string& base) {
  std::lock_guard<std::recursive_mutex> hold(lock);
  const std::string key = base.empty() ? rel : base + "/" + rel;
  if (mrw::iFileSystemObj* found = pathIndex.Find(key)) {
    TouchLru(*this, key);
    return found;
  }
  return policy.cachewt ? ReloadFromDisk(*this, key) : nullptr;
}

mrw::File* VcStore::FindFile(const std::string& path) {
  std::lock_guard<std::recursive_mutex> hold(lock);
  return mrw::AsFile(pathIndex.Find(path));
}

std::vector<std::string> VcStore::ListPaths() {
  std::lock_guard<std::recursive_mutex> hold(lock);
  std::vector<std::string> paths;
  paths.reserve(pathIndex.size());
  for (const mrw::iFileSystemObj& node : pathIndex) paths.push_back(node.name);
  return paths;
}

void ForgetLastRead(VcStore& store, const std::string& path) {
  mrw::File* file = mrw::AsFile(store.pathIndex.Find(path));
  if (file != nullptr) file->lastRead = SeenOnDisk();
}

namespace {

VersionStamp Stamp(const std::string& authorName) {
  return VersionStamp{MakeAuthorField(authorName), MakeDateTimeField(LocalDateTimeNow())};
}

}  // namespace

VersionStamp StampFile(const VcStore& store) {
  // An approver named for this run, else the caller acting on this thread,
  // else the store's own author.
  const std::string acting = CallerContext::ActingAuthor();
  return Stamp(!store.stampAs.empty() ? store.stampAs : !acting.empty() ? acting : store.author);
}

VersionStamp StampExternal() { return Stamp("external"); }

std::string SerializeStore(VcStore& store) {
  std::lock_guard<std::recursive_mutex> hold(store.lock);
  std::vector<const mrw::iFileSystemObj*> nodes;
  nodes.reserve(store.pathIndex.size());
  for (const mrw::iFileSystemObj& node : store.pathIndex) nodes.push_back(&node);
  std::sort(nodes.begin(), nodes.end(), [](const auto* a, const auto* b) { return a->name < b->name; });
  std::string out;
  PutU32(out, static_cast<std::uint32_t>(nodes.size()));
  for (const mrw::iFileSystemObj* node : nodes) PutLengthAndBytes(out, node->serialize());
  return out;
}


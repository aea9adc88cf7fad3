#include "vcstore/data_root_claim.h"

#include <mutex>

#include "platform/files.h"
#include "platform/named_lock.h"
#include "support/disk_io.h"
#include "support/roots.h"

namespace {

struct Claim {
  std::mutex mutex;
  DataRootRole role = DataRootRole::Unclaimed;  // guarded by mutex
  std::uint16_t port = 0;                       // the port this process serves
  platform::FileLock lock;                      // held while Owner
};

Claim& TheClaim() {
  static Claim claim;
  return claim;
}

std::string LockPath() { return DataRoot() + "/.resident.lock"; }

// Under the claim's mutex: takes the lock without waiting; Owner on success.
// False when another holds it, or (with the reason in `failure`) when the
// lock cannot be had at all: nobody can tell then who writes the root.
bool TryOwn(Claim& claim, std::string* failure = nullptr) {
  MakeDirectories(DataRoot());  // a failure shows as a lock that cannot be opened
  platform::FileLock lock = platform::FileLock::Acquire(LockPath(), platform::LockWait::Try);
  if (!lock.Held()) {
    if (failure != nullptr && !lock.Busy()) *failure = lock.Reason();
    return false;
  }
  lock.WriteNote(std::to_string(claim.port) + "\n");
  claim.lock = std::move(lock);
  claim.role = DataRootRole::Owner;
  return true;
}

}  // namespace

DataRootRole ClaimDataRoot(std::uint16_t port, std::string& failure) {
  Claim& claim = TheClaim();
  std::lock_guard<std::mutex> hold(claim.mutex);
  if (claim.role == DataRootRole::Owner) return claim.role;
  claim.port = port;
  failure.clear();
  if (!TryOwn(claim, &failure)) claim.role = failure.empty() ? DataRootRole::Follower : DataRootRole::Unclaimed;
  return claim.role;
}

bool TakeOverDataRoot() {
  Claim& claim = TheClaim();
  std::lock_guard<std::mutex> hold(claim.mutex);
  if (claim.role == DataRootRole::Owner) return true;
  return TryOwn(claim);
}

DataRootRole CurrentDataRootRole() {
  Claim& claim = TheClaim();
  std::lock_guard<std::mutex> hold(claim.mutex);
  return claim.role;
}

std::uint16_t DataRootOwnerPort() {
  std::string note;
  if (!platform::ReadWholeFile(LockPath(), note, platform::ReadOptions{true, true, 64}).ok()) return 0;
  unsigned long port = 0;
  for (char c : note) {
    if (c < '0' || c > '9') break;
    port = port * 10 + static_cast<unsigned long>(c - '0');
    if (port > 65535) return 0;
  }
  return static_cast<std::uint16_t>(port);
}

std::string DataRootWriteRefusal() {
  const DataRootRole role = CurrentDataRootRole();
  if (role == DataRootRole::Owner) return std::string();
  if (role == DataRootRole::Unclaimed && !platform::LockFileHeld(LockPath())) return std::string();
  return "this data root is served by the resident on port " + std::to_string(DataRootOwnerPort());
}

void ReleaseDataRoot() {
  Claim& claim = TheClaim();
  std::lock_guard<std::mutex> hold(claim.mutex);
  claim.lock.Release();
  claim.role = DataRootRole::Unclaimed;
}

#include "vcstore/data_root_claim.h"

#include <mutex>

#include "platform/files.h"
#include "platform/named_lock.h"
#include "platform/process.h"
#include "support/disk_io.h"
#include "support/roots.h"

namespace {

struct Claim {
  std::mutex mutex;
  DataRootRole role = DataRootRole::Unclaimed;  // guarded by mutex
  std::uint16_t port = 0;                       // the port this process serves
  platform::FileLock lock;                      // held while Owner
  std::string viewOnly;                         // why a viewer may not write; "" otherwise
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
  // An engine that serves no port names its process instead, for those it
  // keeps out, and keeps the port of the last resident the note named.
  std::string note = std::to_string(claim.port) + "\n";
  if (claim.port == 0) {
    const std::uint16_t last = DataRootLastResidentPort();
    note = "0 pid " + std::to_string(platform::OwnProcessId()) +
           (last == 0 ? std::string() : " after " + std::to_string(last)) + "\n";
  }
  lock.WriteNote(note);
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

namespace {

// The lock file's note; "" when it cannot be read.
std::string OwnerNote() {
  std::string note;
  if (!platform::ReadWholeFile(LockPath(), note, platform::ReadOptions{true, true, 64}).ok()) return std::string();
  return note;
}

}  // namespace

namespace {

// The port written in the note from `at` on (digits up to the first other
// character); 0 when none or out of range.
std::uint16_t PortAt(const std::string& note, std::size_t at) {
  unsigned long port = 0;
  for (; at < note.size() && note[at] >= '0' && note[at] <= '9'; ++at) {
    port = port * 10 + static_cast<unsigned long>(note[at] - '0');
    if (port > 65535) return 0;
  }
  return static_cast<std::uint16_t>(port);
}

}  // namespace

std::uint16_t DataRootOwnerPort() { return PortAt(OwnerNote(), 0); }

std::uint16_t DataRootLastResidentPort() {
  const std::string note = OwnerNote();
  if (const std::uint16_t port = PortAt(note, 0); port != 0) return port;
  const std::size_t after = note.find(" after ");
  return after == std::string::npos ? 0 : PortAt(note, after + 7);
}

void ViewDataRootOnly(const std::string& why) {
  Claim& claim = TheClaim();
  std::lock_guard<std::mutex> hold(claim.mutex);
  claim.lock.Release();
  claim.role = DataRootRole::Follower;
  claim.viewOnly = why;
}

std::string DataRootWriteRefusal() {
  {
    Claim& claim = TheClaim();
    std::lock_guard<std::mutex> hold(claim.mutex);
    if (!claim.viewOnly.empty()) return claim.viewOnly;
  }
  const DataRootRole role = CurrentDataRootRole();
  if (role == DataRootRole::Owner) return std::string();
  if (role == DataRootRole::Unclaimed && !platform::LockFileHeld(LockPath())) return std::string();
  return "this data root is served by " + DataRootHolderText();
}

std::string DataRootHolderText() {
  const std::string note = OwnerNote();
  const std::uint16_t port = DataRootOwnerPort();
  if (port != 0) return "the resident on port " + std::to_string(port);
  const std::string pidMark = "0 pid ";
  if (note.rfind(pidMark, 0) == 0) {
    std::string pid;
    for (std::size_t i = pidMark.size(); i < note.size() && note[i] >= '0' && note[i] <= '9'; ++i) pid += note[i];
    if (!pid.empty()) return "mw process " + pid + ", which serves no port";
  }
  return "another mw process";
}

void ReleaseDataRoot() {
  Claim& claim = TheClaim();
  std::lock_guard<std::mutex> hold(claim.mutex);
  claim.lock.Release();
  claim.role = DataRootRole::Unclaimed;
  claim.viewOnly.clear();
}

#include "cli/single_instance.h"

#include <mutex>
#include <string>

#include "memory/abstract_words.h"
#include "platform/named_lock.h"
#include "platform/signals.h"

namespace {

// The claim held by this process; guarded by gInstanceMutex.
std::mutex gInstanceMutex;
platform::FileLock gInstanceLock;

}  // namespace

ResidentClaim ClaimResidentInstance(std::uint32_t port) {
  platform::FileLock lock =
      platform::AcquireNamedLock("Marrowin_resident_daemon_" + std::to_string(port), platform::LockWait::Try);
  if (lock.Busy()) return {InstanceClaim::kHeldElsewhere, ""};
  if (!lock.Held()) return {InstanceClaim::kFailed, lock.Reason()};
  std::lock_guard<std::mutex> guard(gInstanceMutex);
  gInstanceLock = std::move(lock);
  return {InstanceClaim::kClaimed, ""};
}

void ReleaseResidentInstance() {
  std::lock_guard<std::mutex> guard(gInstanceMutex);
  gInstanceLock.Release();
}

void RunTrayLoop() {
  platform::WaitForShutdown();
  // The thesaurus cache is saved while the port is still claimed, so the
  // next resident on it loads what this one learnt.
  ShutDownAbstractWords();
  ReleaseResidentInstance();
}

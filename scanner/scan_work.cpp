#include "scanner/scan_work.h"

#include <mutex>
#include <system_error>
#include <thread>

#include "support/json.h"

std::atomic<std::uint8_t> ScanBusy{0};
std::atomic<bool> ScanEndWanted{false};

namespace {

std::atomic<bool> gStopping{false};

// Orders an admission (ScanBusy raised, ScanEndWanted lowered, the work
// numbered) against a cancel's raising of ScanEndWanted: a cancel that
// came while work ran is never undone by the next admission's lowering.
std::mutex gAdmission;
// The number of the last work admitted; changed under gAdmission only.
std::atomic<std::uint64_t> gAdmitted{0};

// Waits until the work numbered `work` no longer runs (nothing runs, or
// later work was admitted after it), at most until the deadline.
bool WaitEnded(std::uint64_t work, std::chrono::steady_clock::time_point deadline) {
  while (ScanBusy.load() != 0 && gAdmitted.load() == work) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

ScanAnswer ScanError(const std::string& status, const std::string& error) {
  return ScanAnswer{status, "{\"ok\":false,\"error\":\"" + JsonEscape(error) + "\"}"};
}

std::optional<ScanAnswer> ScanGuard(bool loopback) {
  if (!loopback)
    return ScanError("403 Forbidden", "scans are loopback-only (this endpoint refuses non-local peers)");
  std::lock_guard<std::mutex> lock(gAdmission);
  if (gStopping.load()) return ScanError("503 Service Unavailable", "the resident is shutting down");
  std::uint8_t idle = 0;
  if (!ScanBusy.compare_exchange_strong(idle, 1)) return ScanError("409 Conflict", "a scan is already running");
  gAdmitted.fetch_add(1);
  ScanEndWanted.store(false);
  return std::nullopt;
}

bool StartScanWork(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
    return true;
  } catch (const std::system_error&) {
    ScanBusy.store(0);
    return false;
  }
}

bool ScannerStopping() { return gStopping.load(); }

bool RequestScanCancel(std::chrono::milliseconds limit, bool& ended) {
  std::uint64_t work = 0;
  {
    std::lock_guard<std::mutex> lock(gAdmission);
    if (ScanBusy.load() == 0) return false;
    work = gAdmitted.load();
    ScanEndWanted.store(true);
  }
  ended = WaitEnded(work, std::chrono::steady_clock::now() + limit);
  return true;
}

void EndScanner(std::chrono::milliseconds limit) {
  std::uint64_t work = 0;
  {
    // No admission after this: ScanGuard reads gStopping under the lock.
    std::lock_guard<std::mutex> lock(gAdmission);
    gStopping.store(true);
    work = gAdmitted.load();
    ScanEndWanted.store(true);
  }
  WaitEnded(work, std::chrono::steady_clock::now() + limit);
}

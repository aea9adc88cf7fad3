#include "scanner/scan_work.h"

#include <system_error>
#include <thread>

#include "support/json.h"

std::atomic<std::uint8_t> ScanBusy{0};
std::atomic<bool> ScanEndWanted{false};

namespace {

std::atomic<bool> gStopping{false};

// Waits until no work runs, at most until the deadline.
bool WaitIdle(std::chrono::steady_clock::time_point deadline) {
  while (ScanBusy.load() != 0) {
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
  if (gStopping.load()) return ScanError("503 Service Unavailable", "the resident is shutting down");
  std::uint8_t idle = 0;
  if (!ScanBusy.compare_exchange_strong(idle, 1)) return ScanError("409 Conflict", "a scan is already running");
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
  if (ScanBusy.load() == 0) return false;
  ScanEndWanted.store(true);
  ended = WaitIdle(std::chrono::steady_clock::now() + limit);
  return true;
}

void EndScanner(std::chrono::milliseconds limit) {
  gStopping.store(true);
  ScanEndWanted.store(true);
  WaitIdle(std::chrono::steady_clock::now() + limit);
}

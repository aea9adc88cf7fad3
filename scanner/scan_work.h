// One piece of scanner work at a time: a scan or a refresh of the
// known-malware list. `ScanBusy` is 1 while it runs; it is set only by
// ScanGuard (under the admission lock, which also numbers the work) and
// cleared (store 0) by the work's own thread as its last act
// (ScanBusyRelease), or by the route that admitted it when that fails
// before the thread starts. Work threads are detached; the resident's end
// asks them to stop and waits for them (EndScanner). A cancel names the
// work that ran when it came by its number, so that work admitted in the
// meantime neither loses the cancel nor holds the canceller.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

extern std::atomic<std::uint8_t> ScanBusy;

// An answer of a scanner route: the status line and the JSON body.
struct ScanAnswer {
  std::string status = "200 OK";
  std::string body;
};

// {"ok":false,"error":<text>} with the status.
ScanAnswer ScanError(const std::string& status, const std::string& error);

// Admits one piece of work: nullopt when admitted (the caller now owns
// ScanBusy and must see it cleared), else the refusal to send: 403 for a
// peer outside loopback (ScanBusy untouched), 409 while other work runs,
// 503 once the resident is ending.
std::optional<ScanAnswer> ScanGuard(bool loopback);

// Runs the work on a detached thread of its own. False when no thread
// could be started: ScanBusy is then cleared here.
bool StartScanWork(std::function<void()> work);

// Clears ScanBusy when it dies: the first object of every work thread, so
// that every way out of the thread lets the next piece of work in.
class ScanBusyRelease {
 public:
  ScanBusyRelease() = default;
  ~ScanBusyRelease() { ScanBusy.store(0); }
  ScanBusyRelease(const ScanBusyRelease&) = delete;
  ScanBusyRelease& operator=(const ScanBusyRelease&) = delete;
};

// True once the resident is ending: running work stops at its next step
// (a walk between files, a download between pieces; a scanning program is
// ended with the resident's other programs).
bool ScannerStopping();

// Raised by RequestScanCancel (and by the resident's end) and lowered when
// ScanGuard admits the next work: the running work reads it between steps,
// a file being hashed between reads, a scanning program's run between
// reads of its output (it is then ended).
extern std::atomic<bool> ScanEndWanted;

// Asks the running work to end at once and waits for it (not for work
// admitted after it), at most `limit`. False when no work was running;
// `ended` tells whether it ended in time. Takes the admission lock briefly.
bool RequestScanCancel(std::chrono::milliseconds limit, bool& ended);

// The resident is ending: no more work is admitted, and running work is
// waited for, at most `limit`. Any thread.
void EndScanner(std::chrono::milliseconds limit);

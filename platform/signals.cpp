#include "platform/signals.h"

#include <csignal>

#include "platform/sticky_event.h"

namespace platform {

namespace {

// The shutdown event: made at the first use, never closed.
int EventFd() {
  static const int fd = NewStickyEvent();
  return fd;
}

volatile sig_atomic_t gSignalFd = -1;

void OnShutdownSignal(int) { SetStickyEvent(gSignalFd); }

}  // namespace

void IgnoreBrokenPipes() { SetSignalAction({SIGPIPE}, SIG_IGN); }

void InstallShutdownSignals() {
  gSignalFd = EventFd();
  // A write beyond the file size limit fails (EFBIG) like one on a full
  // disk, and is reported as such, instead of ending the process.
  SetSignalAction({SIGPIPE, SIGXFSZ}, SIG_IGN);
  SetSignalAction({SIGINT, SIGTERM}, OnShutdownSignal);
}

void RequestShutdown() { SetStickyEvent(EventFd()); }

bool ShutdownRequested() { return WaitForStickyEvent(EventFd(), 0); }

void WaitForShutdown() { WaitForStickyEvent(EventFd(), -1); }

bool WaitForShutdownFor(int timeoutMs) { return WaitForStickyEvent(EventFd(), timeoutMs); }

void ClearShutdown() { ClearStickyEvent(EventFd()); }

}  // namespace platform

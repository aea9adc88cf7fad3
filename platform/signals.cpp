#include "platform/signals.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

namespace {

// An eventfd that stays readable once written: every waiter polls it, none
// reads it, so one write wakes all of them. Made once, never closed; the
// signal handler only writes to it (write is async-signal-safe).
int EventFd() {
  static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

volatile sig_atomic_t gSignalFd = -1;

void OnShutdownSignal(int) {
  int saved = errno;
  if (gSignalFd >= 0) {
    std::uint64_t one = 1;
    ssize_t ignored = write(gSignalFd, &one, sizeof one);
    (void)ignored;
  }
  errno = saved;
}

bool PollEvent(int timeoutMs) {
  pollfd waiter{EventFd(), POLLIN, 0};
  for (;;) {
    int ready = poll(&waiter, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    return ready == 1;
  }
}

}  // namespace

void IgnoreBrokenPipes() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

void InstallShutdownSignals() {
  gSignalFd = EventFd();
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  // A write beyond the file size limit fails (EFBIG) like one on a full
  // disk, and is reported as such, instead of ending the process.
  sigaction(SIGXFSZ, &ignore, nullptr);
  struct sigaction shutdown {};
  shutdown.sa_handler = OnShutdownSignal;
  sigemptyset(&shutdown.sa_mask);
  shutdown.sa_flags = SA_RESTART;
  sigaction(SIGINT, &shutdown, nullptr);
  sigaction(SIGTERM, &shutdown, nullptr);
}

void RequestShutdown() {
  std::uint64_t one = 1;
  ssize_t ignored = write(EventFd(), &one, sizeof one);
  (void)ignored;
}

bool ShutdownRequested() { return PollEvent(0); }

void WaitForShutdown() { PollEvent(-1); }

bool WaitForShutdownFor(int timeoutMs) { return PollEvent(timeoutMs); }

void ClearShutdown() {
  std::uint64_t count = 0;
  ssize_t ignored = read(EventFd(), &count, sizeof count);
  (void)ignored;
}

}  // namespace platform

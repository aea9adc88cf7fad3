#include "platform/session_end.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <initializer_list>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

namespace {

// Written once by the first signal, never read: it stays readable, so
// every waiter sees it.
int SignalEvent() {
  static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

volatile sig_atomic_t gEventFd = -1;
volatile sig_atomic_t gSignal = 0;

void OnSessionEndSignal(int signal) {
  const int saved = errno;
  if (gSignal == 0) gSignal = signal;
  if (gEventFd >= 0) {
    std::uint64_t one = 1;
    const ssize_t ignored = write(gEventFd, &one, sizeof one);
    (void)ignored;
  }
  errno = saved;
}

}  // namespace

void InstallSessionEndSignals() {
  gEventFd = SignalEvent();
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  struct sigaction noted {};
  noted.sa_handler = OnSessionEndSignal;
  sigemptyset(&noted.sa_mask);
  noted.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &noted, nullptr);
}

int WaitForSessionEndSignal(int timeoutMs) {
  pollfd waiter{SignalEvent(), POLLIN, 0};
  int ready;
  do ready = poll(&waiter, 1, timeoutMs);
  while (ready < 0 && errno == EINTR);
  return ready == 1 ? static_cast<int>(gSignal) : 0;
}

bool StandardOutputGone() {
  // No event asked for: poll reports only the errors and hang-ups that
  // always come, which is what a closed reader gives the writing end.
  pollfd probe{STDOUT_FILENO, 0, 0};
  int ready;
  do ready = poll(&probe, 1, 0);
  while (ready < 0 && errno == EINTR);
  return ready == 1 && (probe.revents & (POLLERR | POLLHUP)) != 0;
}

}  // namespace platform

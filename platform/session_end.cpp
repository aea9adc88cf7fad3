#include "platform/session_end.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <unistd.h>

#include "platform/sticky_event.h"

namespace platform {

namespace {

// Set by the first signal and never cleared, so every waiter sees it.
int SignalEvent() {
  static const int fd = NewStickyEvent();
  return fd;
}

volatile sig_atomic_t gEventFd = -1;
volatile sig_atomic_t gSignal = 0;

void OnSessionEndSignal(int signal) {
  if (gSignal == 0) gSignal = signal;
  SetStickyEvent(gEventFd);
}

}  // namespace

void InstallSessionEndSignals() {
  gEventFd = SignalEvent();
  SetSignalAction({SIGPIPE}, SIG_IGN);
  SetSignalAction({SIGINT, SIGTERM, SIGHUP}, OnSessionEndSignal);
}

int WaitForSessionEndSignal(int timeoutMs) {
  return WaitForStickyEvent(SignalEvent(), timeoutMs) ? static_cast<int>(gSignal) : 0;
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

#include "platform/sticky_event.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

int NewStickyEvent() { return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

void SetStickyEvent(int fd) {
  if (fd < 0) return;
  const int saved = errno;
  const std::uint64_t one = 1;
  const ssize_t ignored = write(fd, &one, sizeof one);
  (void)ignored;
  errno = saved;
}

bool WaitForStickyEvent(int fd, int timeoutMs) {
  pollfd waiter{fd, POLLIN, 0};
  int ready;
  do ready = poll(&waiter, 1, timeoutMs);
  while (ready < 0 && errno == EINTR);
  return ready == 1;
}

void ClearStickyEvent(int fd) {
  std::uint64_t count = 0;
  const ssize_t ignored = read(fd, &count, sizeof count);
  (void)ignored;
}

void SetSignalAction(std::initializer_list<int> signals, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : signals) sigaction(signal, &action, nullptr);
}

}  // namespace platform

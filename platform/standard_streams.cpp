#include "platform/standard_streams.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// The first errno a write to standard output failed with (0: none), kept
// until the check before exit; a write that took nothing counts as EIO.
std::atomic<int> firstOutputError{0};

bool WriteAllTo(int descriptor, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(descriptor, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (descriptor == STDOUT_FILENO) {
        int none = 0;
        firstOutputError.compare_exchange_strong(none, n < 0 ? errno : EIO);
      }
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

bool WriteStandardOutput(std::string_view text) { return WriteAllTo(STDOUT_FILENO, text); }

void TakeStandardDescriptors() {
  for (int descriptor = 0; descriptor <= STDERR_FILENO; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one: the loop fills them in order.
    const int opened = ::open("/dev/null", O_RDONLY);
    if (opened >= 0 && opened != descriptor) ::close(opened);
  }
}

std::string StandardOutputError() {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int flushError = errno;
  int error = firstOutputError.load();
  if (error == 0 && !flushed) error = flushError != 0 ? flushError : EIO;
  // A reader that went away ("mw … | head") stopped reading by choice: as
  // for a program that SIGPIPE ends, nothing is said of it.
  if (error == EPIPE) return std::string();
  // A write of the C library that failed before this flush left only its
  // mark: the reason went with the errno of that moment. A pipe whose
  // reader has gone still says so.
  if (error == 0 && std::ferror(stdout) != 0) {
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    if (::poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0) return std::string();
    // A descriptor that cannot be written at all (a closed output taken
    // by TakeStandardDescriptors) fails every write the same way.
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    if (flags == -1 || (flags & O_ACCMODE) == O_RDONLY) return std::strerror(EBADF);
    return "some output could not be written";
  }
  return error == 0 ? std::string() : std::string(std::strerror(error));
}

bool WriteStandardError(std::string_view text) { return WriteAllTo(STDERR_FILENO, text); }

void EndProcess(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

bool ReadStandardInputLine(std::string& line) {
  line.clear();
  bool any = false;
  for (;;) {
    char c;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return any;
    any = true;
    if (c == '\n') return true;
    line += c;
  }
}

}  // namespace platform

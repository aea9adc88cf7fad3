#include "platform/standard_streams.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

bool WriteAllTo(int descriptor, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(descriptor, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

bool WriteStandardOutput(std::string_view text) { return WriteAllTo(STDOUT_FILENO, text); }

bool WriteStandardError(std::string_view text) { return WriteAllTo(STDERR_FILENO, text); }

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

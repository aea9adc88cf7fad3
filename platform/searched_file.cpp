#include "platform/searched_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

// Closes the descriptor on every way out.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

SearchedRead ReadSearchedFile(const std::string& path, std::uint64_t maxBytes, std::string& out, std::int64_t& mtimeNs,
                            std::uint64_t& size) {
  Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) return errno == ENXIO ? SearchedRead::kNotRegular : SearchedRead::kFailed;
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return SearchedRead::kFailed;
  if (!S_ISREG(info.st_mode)) return SearchedRead::kNotRegular;
  if (static_cast<std::uint64_t>(info.st_size) > maxBytes) return SearchedRead::kTooLarge;
  // Read straight into the caller's buffer: a reader that goes through
  // many files reuses one allocation.
  const std::size_t expected = static_cast<std::size_t>(info.st_size);
  out.resize(expected);
  std::size_t filled = 0;
  while (filled < expected) {
    const ssize_t got = ::read(file.fd, out.data() + filled, expected - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return SearchedRead::kFailed;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  out.resize(filled);
  // The size fstat gave is the snapshot read; only a file that reports no
  // size (as kernel pseudo-files do) is read on to its end, within the limit.
  if (expected == 0) {
    char more[4096];
    for (;;) {
      const ssize_t got = ::read(file.fd, more, sizeof more);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return SearchedRead::kFailed;
      if (got == 0) break;
      if (out.size() + static_cast<std::size_t>(got) > maxBytes) return SearchedRead::kTooLarge;
      out.append(more, static_cast<std::size_t>(got));
    }
  }
  mtimeNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  size = static_cast<std::uint64_t>(info.st_size);
  return SearchedRead::kOk;
}

}  // namespace platform

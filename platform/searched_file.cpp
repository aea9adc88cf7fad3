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

SearchedRead ReadSearchedFile(const std::string& path, std::uint64_t maxBytes, std::string& buffer,
                              std::size_t& length, std::int64_t& mtimeNs, std::uint64_t& size) {
  Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) return errno == ENXIO ? SearchedRead::kNotRegular : SearchedRead::kFailed;
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return SearchedRead::kFailed;
  if (!S_ISREG(info.st_mode)) return SearchedRead::kNotRegular;
  if (static_cast<std::uint64_t>(info.st_size) > maxBytes) return SearchedRead::kTooLarge;
  const std::size_t expected = static_cast<std::size_t>(info.st_size);
  if (buffer.size() < expected) buffer.resize(expected);
  std::size_t filled = 0;
  while (filled < expected) {
    const ssize_t got = ::read(file.fd, buffer.data() + filled, expected - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return SearchedRead::kFailed;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  // The size fstat gave is the snapshot read; only a file that reports no
  // size (as kernel pseudo-files do) is read on to its end, within the limit.
  if (expected == 0) {
    for (;;) {
      if (buffer.size() < filled + 4096) buffer.resize(filled + 4096);
      const ssize_t got = ::read(file.fd, buffer.data() + filled, 4096);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return SearchedRead::kFailed;
      if (got == 0) break;
      filled += static_cast<std::size_t>(got);
      if (filled > maxBytes) return SearchedRead::kTooLarge;
    }
  }
  length = filled;
  mtimeNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  size = static_cast<std::uint64_t>(info.st_size);
  return SearchedRead::kOk;
}

}  // namespace platform

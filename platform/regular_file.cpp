#include "platform/regular_file.h"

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

RegularRead ReadRegularFile(const std::string& path, std::uint64_t maxBytes, std::string& out, std::int64_t& mtimeNs,
                            std::uint64_t& size) {
  Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) return errno == ENXIO ? RegularRead::kNotRegular : RegularRead::kFailed;
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return RegularRead::kFailed;
  if (!S_ISREG(info.st_mode)) return RegularRead::kNotRegular;
  if (static_cast<std::uint64_t>(info.st_size) > maxBytes) return RegularRead::kTooLarge;
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(info.st_size));
  std::size_t filled = 0;
  while (true) {
    if (filled == bytes.size()) {
      // The file may have grown since fstat: read on until the end, within
      // the caller's limit.
      if (bytes.size() >= maxBytes) break;
      bytes.resize(bytes.size() + 64 * 1024 > maxBytes ? maxBytes : bytes.size() + 64 * 1024);
    }
    const ssize_t got = ::read(file.fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return RegularRead::kFailed;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  out.swap(bytes);
  mtimeNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  size = static_cast<std::uint64_t>(info.st_size);
  return RegularRead::kOk;
}

}  // namespace platform

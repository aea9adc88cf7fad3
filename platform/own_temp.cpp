#include "platform/own_temp.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <utility>

namespace platform {
namespace {

Status Failed(const char* call) { return Status{errno != 0 ? errno : EIO, call}; }

// 16 characters that differ between calls, threads and processes: the
// unique part of a temp name.
std::string TempMark() {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t value = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                        (static_cast<std::uint64_t>(::getpid()) << 40) ^ (counter.fetch_add(1) * 0x9e3779b97f4a7c15ULL);
  value ^= value >> 31;
  value *= 0xbf58476d1ce4e5b9ULL;
  value ^= value >> 29;
  static const char kDigits[] = "0123456789abcdef";
  std::string mark(16, '0');
  for (char& digit : mark) {
    digit = kDigits[value & 15];
    value >>= 4;
  }
  return mark;
}

// Whether an O_TMPFILE open failed only because the kernel or the file
// system does not offer it.
bool TmpfileUnsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// Whether an anonymous file can be given a name: linkat reaches it through
// /proc (the other road, AT_EMPTY_PATH, needs a privilege). Without /proc
// every temp file is made under a fresh name instead.
bool CanNameAnonymousFiles() {
  static const bool procFds = ::access("/proc/self/fd", X_OK) == 0;
  return procFds;
}

}  // namespace

std::string TempNameFor(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // 1 + 200 + 1 + 16 + 5 bytes stay below the longest name (255). The cut
  // falls before a UTF-8 character, never inside one, so the name stays
  // valid text wherever it is shown.
  std::size_t keep = std::min<std::size_t>(base.size(), 200);
  while (keep > 0 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
  return "." + base.substr(0, keep) + "." + TempMark() + ".tmp$";
}

OwnTemp::~OwnTemp() { Abandon(); }

OwnTemp::OwnTemp(OwnTemp&& other) noexcept
    : folder_(other.folder_),
      fd_(std::exchange(other.fd_, -1)),
      target_(std::move(other.target_)),
      name_(std::exchange(other.name_, {})) {}

OwnTemp& OwnTemp::operator=(OwnTemp&& other) noexcept {
  if (this != &other) {
    Abandon();
    folder_ = other.folder_;
    fd_ = std::exchange(other.fd_, -1);
    target_ = std::move(other.target_);
    name_ = std::exchange(other.name_, {});
  }
  return *this;
}

Status OwnTemp::Make(int folder, const std::string& target, unsigned mode) {
  Abandon();
  folder_ = folder;
  target_ = target;
  int fd = CanNameAnonymousFiles() ? ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode))
                                    : -1;
  if (fd < 0) {
    if (CanNameAnonymousFiles() && !TmpfileUnsupported(errno)) return Failed("open");
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
      name_ = TempNameFor(target);
      fd = ::openat(folder, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(mode));
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
      Status failed = Failed("open");
      name_.clear();  // no name tried is this writer's
      return failed;
    }
  }
  fd_ = fd;
  return {};
}

Status OwnTemp::Name() {
  if (fd_ < 0) return Status{EBADF, "link"};
  if (!name_.empty()) return {};
  const std::string viaProc = "/proc/self/fd/" + std::to_string(fd_);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = TempNameFor(target_);
    if (::linkat(AT_FDCWD, viaProc.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      name_ = std::move(name);
      return {};
    }
    if (errno != EEXIST) break;
  }
  return Failed("link");
}

Status OwnTemp::Close() {
  if (fd_ < 0) return {};
  if (::close(std::exchange(fd_, -1)) != 0) return Failed("close");
  return {};
}

void OwnTemp::Release() {
  name_.clear();
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

void OwnTemp::Abandon() {
  const int saved = errno;
  if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
  name_.clear();
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  errno = saved;
}

}  // namespace platform

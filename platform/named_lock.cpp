#include "platform/named_lock.h"

#include "platform/env.h"
#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {

FileLock::~FileLock() { Release(); }

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), busy_(other.busy_), reason_(std::move(other.reason_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
    busy_ = other.busy_;
    reason_ = std::move(other.reason_);
  }
  return *this;
}

void FileLock::Release() {
  // Closing the only descriptor of this open file releases the flock.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

FileLock FileLock::Acquire(const std::string& path, LockWait wait) {
  FileLock lock;
  int fd;
  do {
    // O_NONBLOCK: a FIFO or device planted at the name is never waited on.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    lock.reason_ = Status{errno, "open"}.Reason() + " (" + path + ")";
    return lock;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    lock.reason_ = "not a regular file (" + path + ")";
    ::close(fd);
    return lock;
  }
  int operation = LOCK_EX | (wait == LockWait::Try ? LOCK_NB : 0);
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == EWOULDBLOCK) {
      lock.busy_ = true;
    } else {
      lock.reason_ = Status{errno, "flock"}.Reason() + " (" + path + ")";
    }
    ::close(fd);
    return lock;
  }
  lock.fd_ = fd;
  return lock;
}

bool FileLock::WriteNote(const std::string& text) const {
  if (fd_ < 0 || ::ftruncate(fd_, 0) != 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool LockFileHeld(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  int rc;
  do {
    rc = ::flock(fd, LOCK_SH | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  const bool held = rc != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // lets go of the shared lock, if it was taken
  return held;
}

std::string NamedLockPath(const std::string& name) {
  std::string folder = GetEnv("XDG_RUNTIME_DIR").value_or("");
  if (folder.empty() || folder[0] != '/') folder = "/tmp";
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder + "/" + name + ".lock";
}

FileLock AcquireNamedLock(const std::string& name, LockWait wait) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    FileLock refused;
    refused.reason_ = "not a lock name: " + name;
    return refused;
  }
  return FileLock::Acquire(NamedLockPath(name), wait);
}

}  // namespace platform

#include "platform/named_lock.h"

#include "platform/files.h"
#include "platform/lock_folder.h"
#include "platform/retrying_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {
namespace {

// A taker starts again when the name was removed (or replaced) while it
// waited; each round means another holder came and went, so a bound is
// reached only when something else keeps replacing the file.
constexpr int kMostRounds = 1000;

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `name` in `folder` still stands for the open file `fd`.
bool NameStandsFor(int folder, const std::string& name, int fd) {
  struct stat named {}, opened {};
  return ::fstat(fd, &opened) == 0 && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         SameFile(named, opened);
}

}  // namespace

FileLock::~FileLock() { Release(); }

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      folder_(std::exchange(other.folder_, -1)),
      name_(std::move(other.name_)),
      busy_(other.busy_),
      reason_(std::move(other.reason_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
    folder_ = std::exchange(other.folder_, -1);
    name_ = std::move(other.name_);
    busy_ = other.busy_;
    reason_ = std::move(other.reason_);
  }
  return *this;
}

void FileLock::Release() {
  // A named lock's file goes while the lock is still held: whoever opened
  // it meanwhile finds the name gone once it has the lock, and starts again.
  if (fd_ >= 0 && folder_ >= 0 && NameStandsFor(folder_, name_, fd_)) ::unlinkat(folder_, name_.c_str(), 0);
  // Closing the only descriptor of this open file releases the flock.
  if (fd_ >= 0) ::close(fd_);
  if (folder_ >= 0) ::close(folder_);
  fd_ = folder_ = -1;
}

FileLock FileLock::Acquire(const std::string& path, LockWait wait) { return AcquireAt(AT_FDCWD, path, path, wait); }

FileLock FileLock::AcquireAt(int folder, const std::string& name, const std::string& shown, LockWait wait) {
  FileLock lock;
  const int operation = LOCK_EX | (wait == LockWait::Try ? LOCK_NB : 0);
  for (int round = 0; round < kMostRounds; ++round) {
    int fd;
    do {
      // O_NONBLOCK: a FIFO or device planted at the name is never waited on.
      fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      lock.reason_ = errno == ELOOP ? "lock " + shown + " is a link"
                                    : "cannot open lock " + shown + " (" + Status{errno, "open"}.Reason() + ")";
      return lock;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      lock.reason_ = "lock " + shown + " is not a regular file";
    } else if (info.st_uid != ::geteuid()) {
      lock.reason_ = "lock " + shown + " is owned by another account";
    }
    if (!lock.reason_.empty()) {
      ::close(fd);
      return lock;
    }
    int rc;
    do {
      rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      if (errno == EWOULDBLOCK) {
        lock.busy_ = true;
      } else {
        lock.reason_ = "cannot lock " + shown + " (" + Status{errno, "flock"}.Reason() + ")";
      }
      ::close(fd);
      return lock;
    }
    if (NameStandsFor(folder, name, fd)) {
      lock.fd_ = fd;
      return lock;
    }
    ::close(fd);  // its holder removed it while this one waited: the next file is the lock now
  }
  lock.reason_ = "lock " + shown + " was replaced again and again while it was being taken";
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
  // O_NONBLOCK: a FIFO planted at the name is never waited on.
  const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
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
  const std::string folder = LockFolderPath();
  return folder.empty() ? folder : folder + "/" + name + ".lock";
}

FileLock AcquireNamedLock(const std::string& name, LockWait wait) {
  FileLock refused;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    refused.reason_ = "not a lock name: " + name;
    return refused;
  }
  std::string folderPath;
  const int folder = OpenLockFolder(folderPath, refused.reason_);
  if (folder < 0) return refused;
  const std::string file = name + ".lock";
  FileLock lock = FileLock::AcquireAt(folder, file, folderPath + "/" + file, wait);
  if (!lock.Held()) {
    ::close(folder);
    return lock;
  }
  lock.folder_ = folder;
  lock.name_ = file;
  return lock;
}

}  // namespace platform

#include "platform/streamed_files.h"

#include "platform/retrying_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/beneath.h"

namespace platform {
namespace {

Status Failed(const char* call) { return Status{errno != 0 ? errno : EIO, call}; }

// Whether the name still leads (without following a link) to that file.
bool NameIsFile(const std::string& path, std::uint64_t device, std::uint64_t inode) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == device &&
         static_cast<std::uint64_t>(st.st_ino) == inode;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

RegularFileReader::~RegularFileReader() { Close(); }

RegularFileReader::RegularFileReader(RegularFileReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_), size_(other.size_) {}

RegularFileReader& RegularFileReader::operator=(RegularFileReader&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    error_ = other.error_;
    size_ = other.size_;
  }
  return *this;
}

void RegularFileReader::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

RegularRead RegularFileReader::Open(const std::string& path, bool followLinks) {
  Close();
  error_ = 0;
  const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | (followLinks ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    error_ = errno;
    if (error_ == ENOENT || error_ == ENOTDIR) return RegularRead::Missing;
    if (error_ == ELOOP) return RegularRead::Link;
    if (error_ == ENXIO) return RegularRead::NotRegular;  // a socket
    return RegularRead::Failed;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error_ = errno;
    ::close(fd);
    return RegularRead::Failed;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return RegularRead::NotRegular;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  fd_ = fd;
  size_ = static_cast<std::uint64_t>(st.st_size);
  return RegularRead::Ok;
}

long RegularFileReader::Read(char* buffer, std::size_t size) {
  if (fd_ < 0) {
    error_ = EBADF;
    return -1;
  }
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, size);
    if (got >= 0) return static_cast<long>(got);
    if (errno == EINTR) continue;
    error_ = errno;
    return -1;
  }
}

long RegularFileReader::ReadAt(std::uint64_t offset, char* buffer, std::size_t size) {
  if (fd_ < 0) {
    error_ = EBADF;
    return -1;
  }
  for (;;) {
    const ssize_t got = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<long>(got);
    if (errno == EINTR) continue;
    error_ = errno;
    return -1;
  }
}

StreamedReplacement::~StreamedReplacement() { Abandon(); }

StreamedReplacement::StreamedReplacement(StreamedReplacement&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      device_(other.device_),
      inode_(other.inode_) {}

StreamedReplacement& StreamedReplacement::operator=(StreamedReplacement&& other) noexcept {
  if (this != &other) {
    Abandon();
    fd_ = std::exchange(other.fd_, -1);
    target_ = std::move(other.target_);
    temp_ = std::move(other.temp_);
    device_ = other.device_;
    inode_ = other.inode_;
  }
  return *this;
}

StreamedReplacement StreamedReplacement::Begin(const std::string& target, const std::string& tempPath,
                                               unsigned mode, Status& status) {
  StreamedReplacement made;
  status = {};
  // Another round only after a foreign entry at the temp name was removed,
  // or another writer's file moved away between our open and our lock.
  for (int round = 0; round < 3; ++round) {
    // Below the guarded root no folder on the way is followed (beneath.h).
    PlacedPath at;
    if (status = PlacePath(tempPath, at); !status) return made;
    int fd;
    do fd = ::openat(at.folder(), at.name(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                     static_cast<mode_t>(mode));
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      // A link or a FIFO without a reader sits at the name: not ours, gone.
      if ((errno == ELOOP || errno == ENXIO || errno == EISDIR) && ::unlinkat(at.folder(), at.name(), 0) == 0) {
        continue;
      }
      status = Failed("open");
      return made;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      status = Failed("fstat");
      CloseKeepingErrno(fd);
      return made;
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      if (::unlinkat(at.folder(), at.name(), 0) == 0) continue;
      status = Failed("unlink");
      return made;
    }
    int rc;
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      status = Failed("flock");
      CloseKeepingErrno(fd);
      return made;
    }
    const auto device = static_cast<std::uint64_t>(st.st_dev);
    const auto inode = static_cast<std::uint64_t>(st.st_ino);
    if (!NameIsFile(tempPath, device, inode)) {
      ::close(fd);  // its writer committed or removed it meanwhile
      continue;
    }
    if (::ftruncate(fd, 0) != 0) {
      status = Failed("ftruncate");
      CloseKeepingErrno(fd);
      return made;
    }
    made.fd_ = fd;
    made.target_ = target;
    made.temp_ = tempPath;
    made.device_ = device;
    made.inode_ = inode;
    return made;
  }
  status = Status{EAGAIN, "open"};
  return made;
}

Status StreamedReplacement::Write(const char* data, std::size_t size) {
  if (fd_ < 0) return Status{EBADF, "write"};
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failed("write");
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Status StreamedReplacement::Commit() {
  if (fd_ < 0) return Status{EBADF, "commit"};
  auto fail = [this](const char* call) {
    Status failed = Failed(call);
    Abandon();
    return failed;
  };
  if (::fsync(fd_) != 0) return fail("fsync");
  // The lock belongs to the open file: a second descriptor keeps it while
  // the first is closed and its close checked.
  const int holder = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (holder < 0) return fail("dup");
  if (::close(std::exchange(fd_, holder)) != 0) return fail("close");
  if (const Status renamed = RenamePath(temp_, target_); !renamed) {
    Abandon();
    return renamed;
  }
  Status result;
  const int folder = OpenRetrying(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY);
  if (folder < 0 || ::fsync(folder) != 0) result = Failed("fsync");
  CloseKeepingErrno(folder);
  ::close(std::exchange(fd_, -1));
  return result;
}

void StreamedReplacement::Abandon() {
  if (fd_ < 0) return;
  if (NameIsFile(temp_, device_, inode_)) (void)RemoveFile(temp_);
  ::close(std::exchange(fd_, -1));
}

}  // namespace platform

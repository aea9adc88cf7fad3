#include "platform/streamed_files.h"

#include "platform/retrying_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/beneath.h"

namespace platform {
namespace {

Status Failed(const char* call) { return Status{errno != 0 ? errno : EIO, call}; }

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
    : folder_(std::exchange(other.folder_, -1)),
      target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      written_(std::exchange(other.written_, 0)),
      flushed_(std::exchange(other.flushed_, 0)) {}

StreamedReplacement& StreamedReplacement::operator=(StreamedReplacement&& other) noexcept {
  if (this != &other) {
    Abandon();
    folder_ = std::exchange(other.folder_, -1);
    target_ = std::move(other.target_);
    temp_ = std::move(other.temp_);
    written_ = std::exchange(other.written_, 0);
    flushed_ = std::exchange(other.flushed_, 0);
  }
  return *this;
}

StreamedReplacement StreamedReplacement::Begin(const std::string& target, unsigned mode, Status& status) {
  StreamedReplacement made;
  PlacedPath at;
  if (status = PlacePath(target, at); !status) return made;
  made.folder_ = OpenPlacedFolder(target, at);
  if (made.folder_ < 0) {
    status = Failed("open");
    return made;
  }
  made.target_ = target;
  if (status = made.temp_.Make(made.folder_, target, mode); !status) made.Abandon();
  return made;
}

Status StreamedReplacement::Write(const char* data, std::size_t size) {
  if (!temp_.Held()) return Status{EBADF, "write"};
  while (size > 0) {
    const ssize_t n = ::write(temp_.fd(), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failed("write");
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    written_ += static_cast<std::uint64_t>(n);
  }
  // The disk starts on each full stretch while the rest is still being
  // made, so Commit's fsync waits for the last stretch, not the whole file.
  // Only a start: the sync that makes the file durable is still Commit's.
  if (written_ - flushed_ >= kWritebackStretch) {
    ::sync_file_range(temp_.fd(), static_cast<off_t>(flushed_), static_cast<off_t>(written_ - flushed_),
                      SYNC_FILE_RANGE_WRITE);
    flushed_ = written_;
  }
  return {};
}

Status StreamedReplacement::Commit() {
  if (!temp_.Held()) return Status{EBADF, "commit"};
  auto fail = [this](Status failed) {
    Abandon();
    return failed;
  };
  if (::fsync(temp_.fd()) != 0) return fail(Failed("fsync"));
  if (Status named = temp_.Name(); !named) return fail(named);
  if (Status closed = temp_.Close(); !closed) return fail(closed);
  // The target is placed again: below the guarded root its folder is the
  // one the temp lies in, reached the same way.
  PlacedPath at;
  if (Status placed = PlacePath(target_, at); !placed) return fail(placed);
  if (::renameat(folder_, temp_.name().c_str(), at.folder(), at.name()) != 0) return fail(Failed("rename"));
  temp_.Release();
  const Status result = ::fsync(folder_) == 0 ? Status{} : Failed("fsync");
  ::close(std::exchange(folder_, -1));
  return result;
}

void StreamedReplacement::Abandon() {
  temp_.Abandon();
  if (folder_ >= 0) ::close(std::exchange(folder_, -1));
}

}  // namespace platform

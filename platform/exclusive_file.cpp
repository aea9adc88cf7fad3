#include "platform/exclusive_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/beneath.h"
#include "platform/own_temp.h"

namespace platform {

namespace {

Status Failure(const char* call, int error) {
  Status status;
  status.error = error;
  status.call = call;
  return status;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

Status CreateFileExclusively(const std::string& path, const std::string& bytes, unsigned mode) {
  const std::string folder = FolderOf(path);
  // The temp file and the new name are made inside the placed folder: below
  // the guarded root no folder on the way is followed (beneath.h).
  PlacedPath at;
  if (Status placed = PlacePath(path, at); !placed) return placed;
  const std::string tempPrefix = at.guarded() ? std::string() : folder + "/";
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = tempPrefix + TempNameFor(path);
    do fd = ::openat(at.folder(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno != EEXIST) return Failure("open", errno);
  }
  if (fd < 0) return Failure("open", EEXIST);
  auto abandon = [&](const char* call, int error) {
    ::close(fd);
    ::unlinkat(at.folder(), temp.c_str(), 0);
    return Failure(call, error);
  };
  // mkostemps makes the file 0600; archives take the usual mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, static_cast<mode_t>(mode) & ~mask) != 0) return abandon("fchmod", errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return abandon("write", errno);
    written += static_cast<std::size_t>(put);
  }
  if (::fsync(fd) != 0) return abandon("fsync", errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlinkat(at.folder(), temp.c_str(), 0);
    return Failure("close", error);
  }
  if (::renameat2(at.folder(), temp.c_str(), at.folder(), at.name(), RENAME_NOREPLACE) != 0) {
    const int error = errno;
    if (error != EINVAL && error != ENOSYS) {
      ::unlinkat(at.folder(), temp.c_str(), 0);
      return Failure("renameat2", error);
    }
    // A file system without the flag: link refuses an existing name too.
    if (::linkat(at.folder(), temp.c_str(), at.folder(), at.name(), 0) != 0) {
      const int linkError = errno;
      ::unlinkat(at.folder(), temp.c_str(), 0);
      return Failure("link", linkError);
    }
    ::unlinkat(at.folder(), temp.c_str(), 0);
  }
  return SyncDirectory(folder);
}

}  // namespace platform

#include "platform/lock_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/retrying_calls.h"

namespace platform {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY;
constexpr mode_t kPrivateFolder = 0700;

bool IsAbsolute(const std::optional<std::string>& value) { return value && !value->empty() && (*value)[0] == '/'; }

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// "<folder>/<name>", with no doubled slash below "/".
std::string Below(const std::string& folder, const char* name) {
  return (folder == "/" ? std::string() : folder) + "/" + name;
}

std::string OpenFailure(const std::string& path, const char* call) {
  return "cannot open lock folder " + path + " (" + Status{errno, call}.Reason() + ")";
}

// The runtime folder when it is this account's alone: absolute, a folder,
// owned by the effective user and writable by nobody else. -1 otherwise
// (unset, relative, missing, another account's, open to others).
int OpenOwnRuntimeFolder(std::string& path) {
  const std::optional<std::string> runtime = GetEnv("XDG_RUNTIME_DIR");
  if (!IsAbsolute(runtime)) return -1;
  const int fd = OpenRetrying(runtime->c_str(), kFolderFlags);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 022) != 0) {
    ::close(fd);
    return -1;
  }
  path = WithoutTrailingSlashes(*runtime);
  return fd;
}

// The account's cache folder; "" when neither XDG_CACHE_HOME, HOME nor the
// password database names an absolute one.
std::string CacheFolder() {
  const std::optional<std::string> cache = GetEnv("XDG_CACHE_HOME");
  if (IsAbsolute(cache)) return WithoutTrailingSlashes(*cache);
  const std::optional<std::string> home = GetEnv("HOME");
  const std::string base = IsAbsolute(home) ? *home : PasswordDatabaseHome();
  if (base.empty() || base[0] != '/') return std::string();
  return Below(WithoutTrailingSlashes(base), ".cache");
}

// Opens an absolute folder, making each missing level 0700 on the way.
// These levels are the account's own (its home, its cache) and may be links
// it made itself, so they are followed.
int OpenOrMakeFolder(const std::string& absolute, std::string& error) {
  int fd = OpenRetrying("/", kFolderFlags);
  const char* call = "open";
  std::size_t start = 1;
  while (fd >= 0 && start < absolute.size()) {
    std::size_t end = absolute.find('/', start);
    if (end == std::string::npos) end = absolute.size();
    const std::string level = absolute.substr(start, end - start);
    start = end + 1;
    if (level.empty() || level == ".") continue;
    int next = OpenAtRetrying(fd, level.c_str(), kFolderFlags);
    if (next < 0 && errno == ENOENT) {
      if (::mkdirat(fd, level.c_str(), kPrivateFolder) == 0 || errno == EEXIST) {
        next = OpenAtRetrying(fd, level.c_str(), kFolderFlags);
      } else {
        call = "mkdir";
      }
    }
    CloseKeepingErrno(fd);
    fd = next;
  }
  if (fd < 0) error = OpenFailure(absolute, call);
  return fd;
}

// Opens the folder `name` inside `parent` (making it 0700 when missing),
// never through a link, and checks that it is this account's: owned by the
// effective user, and writable by nobody else, or with `closed` open to
// nobody else at all.
int OpenPrivateLevel(int parent, const char* name, const std::string& path, bool closed, std::string& error) {
  int fd = OpenAtRetrying(parent, name, kFolderFlags | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) {
    if (::mkdirat(parent, name, kPrivateFolder) != 0 && errno != EEXIST) {
      error = OpenFailure(path, "mkdir");
      return -1;
    }
    fd = OpenAtRetrying(parent, name, kFolderFlags | O_NOFOLLOW);
  }
  if (fd < 0) {
    error = errno == ELOOP || errno == ENOTDIR ? "lock folder " + path + " is not a folder (a link or a file is there)"
                                               : OpenFailure(path, "open");
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = OpenFailure(path, "fstat");
  } else if (info.st_uid != ::geteuid()) {
    error = "lock folder " + path + " is owned by another account";
  } else if ((info.st_mode & (closed ? 077 : 022)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    error = "lock folder " + path + " is open to other accounts (mode " + mode + ")";
  }
  if (!error.empty()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string LockFolderPath() {
  std::string runtime;
  const int fd = OpenOwnRuntimeFolder(runtime);
  if (fd >= 0) {
    ::close(fd);
    return Below(runtime, "Marrowin");
  }
  const std::string cache = CacheFolder();
  return cache.empty() ? cache : cache + "/Marrowin/locks";
}

int OpenLockFolder(std::string& path, std::string& error) {
  std::string runtime;
  const int runtimeFd = OpenOwnRuntimeFolder(runtime);
  if (runtimeFd >= 0) {
    path = Below(runtime, "Marrowin");
    const int fd = OpenPrivateLevel(runtimeFd, "Marrowin", path, true, error);
    ::close(runtimeFd);
    return fd;
  }
  const std::string cache = CacheFolder();
  if (cache.empty()) {
    error = "no folder for locks: neither XDG_RUNTIME_DIR, XDG_CACHE_HOME nor HOME names one of this account";
    return -1;
  }
  const int cacheFd = OpenOrMakeFolder(cache, error);
  if (cacheFd < 0) return -1;
  const int ours = OpenPrivateLevel(cacheFd, "Marrowin", cache + "/Marrowin", false, error);
  ::close(cacheFd);
  if (ours < 0) return -1;
  path = cache + "/Marrowin/locks";
  const int fd = OpenPrivateLevel(ours, "locks", path, true, error);
  ::close(ours);
  return fd;
}

}  // namespace platform

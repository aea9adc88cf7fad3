#include "platform/beneath.h"

#include "platform/retrying_calls.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {
namespace {

std::mutex& GuardLock() {
  static std::mutex lock;
  return lock;
}

struct Guard {
  std::string root;  // as set, trailing "/" removed; "" when not guarding
  std::string real;  // the root with every link resolved; "" until known
};

// Guarded by GuardLock().
Guard& TheGuard() {
  static Guard guard;
  return guard;
}

// Set once the kernel has said it has no openat2 (or a filter forbids it):
// from then on every folder is reached by the component walk.
std::atomic<bool> noOpenat2{false};

// The parts of a relative path; false (EXDEV) when one is "..".
bool SplitParts(const std::string& relative, std::vector<std::string>& parts) {
  std::size_t start = 0;
  while (start <= relative.size()) {
    const std::size_t slash = relative.find('/', start);
    const std::size_t end = slash == std::string::npos ? relative.size() : slash;
    const std::string part = relative.substr(start, end - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

std::string Joined(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

// An open that stopped at a part: a link there (also a dangling one) is
// reported as ELOOP whichever way it was met, so callers see one reason.
int WhyStopped(int dir, const std::string& part, int error) {
  struct stat st {};
  if (error != ELOOP && ::fstatat(dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return ELOOP;
  }
  return error;
}

int WalkComponents(int rootFd, const std::vector<std::string>& parts) {
  int current = rootFd;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const int next = OpenAtRetrying(current, parts[i].c_str(),
                                    (last ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK);
    if (next < 0) {
      const int error = WhyStopped(current, parts[i], errno);
      if (current != rootFd) CloseKeepingErrno(current);
      errno = error;
      return -1;
    }
    if (current != rootFd) ::close(current);
    current = next;
  }
  return current;
}

// openat2 below rootFd; -1 with errno, or -2 when the kernel offers none.
int ResolveInOneCall(int rootFd, const std::vector<std::string>& parts) {
  if (noOpenat2.load(std::memory_order_relaxed)) return -2;
  struct open_how how {};
  how.flags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  const std::string relative = Joined(parts, parts.size());
  for (int attempt = 0; attempt < 8; ++attempt) {
    const long fd = ::syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // EAGAIN: a rename elsewhere raced the lookup; try again.
    if (errno == EINTR || errno == EAGAIN) continue;
    // No such call (an old kernel) or a filter that forbids it.
    if (errno == ENOSYS || errno == EPERM || errno == E2BIG) {
      noOpenat2.store(true, std::memory_order_relaxed);
      return -2;
    }
    return -1;
  }
  return -2;
}

std::string StripTrailingSlashes(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The part of `path` below the guarded root (leading "/" removed); false
// when the path does not lie below it.
bool BelowGuardedRoot(const std::string& path, std::string& root, std::string& relative) {
  {
    std::lock_guard<std::mutex> hold(GuardLock());
    root = TheGuard().root;
  }
  if (root.empty() || path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 ||
      path[root.size()] != '/') {
    return false;
  }
  std::size_t start = root.size();
  while (start < path.size() && path[start] == '/') ++start;
  relative = path.substr(start);
  return !relative.empty();
}

// The guarded root's real path, kept: resolved again when unknown or when
// `stale` (the one a resolution just failed under) is what is kept. "" when
// the root cannot be resolved or the guard changed meanwhile.
std::string RealRoot(const std::string& root, const std::string& stale) {
  std::lock_guard<std::mutex> hold(GuardLock());
  Guard& guard = TheGuard();
  if (guard.root != root) return {};
  if (!guard.real.empty() && guard.real != stale) return guard.real;
  char* resolved = ::realpath(root.c_str(), nullptr);
  guard.real = resolved != nullptr ? resolved : "";
  std::free(resolved);
  return guard.real;
}

// The folder `relative` below the guarded root, opened as OpenFolderBeneath
// does, in one call: the root's real path holds no link, so the whole
// absolute path may be resolved with no link followed at all. The root
// opened afresh each time cost two more calls per write. A failure looks
// once more after resolving the root again, in case it moved.
Status OpenGuardedFolder(const std::string& root, const std::string& relative, int& fd) {
  std::vector<std::string> parts;
  if (!SplitParts(relative, parts)) return Status{EXDEV, "resolve"};
  std::string real = RealRoot(root, std::string());
  if (real.empty()) return OpenFolderBeneath(root, relative, fd);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (noOpenat2.load(std::memory_order_relaxed)) break;
    struct open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const std::string absolute = (real == "/" ? std::string() : real) + "/" + Joined(parts, parts.size());
    long opened;
    do opened = ::syscall(SYS_openat2, AT_FDCWD, absolute.c_str(), &how, sizeof how);
    while (opened < 0 && (errno == EINTR || errno == EAGAIN));
    if (opened >= 0) {
      fd = static_cast<int>(opened);
      return {};
    }
    const int error = errno;
    if (error == ENOSYS || error == EPERM || error == E2BIG) {
      noOpenat2.store(true, std::memory_order_relaxed);
      break;
    }
    const std::string again = attempt == 0 ? RealRoot(root, real) : real;
    if (again.empty() || again == real) return Status{error, "resolve"};
    real = again;
  }
  return OpenFolderBeneath(real, relative, fd, BeneathWay::ComponentWalk);
}

}  // namespace

void GuardWritesBeneath(const std::string& root) {
  std::string stripped = StripTrailingSlashes(root);
  if (stripped == "/") stripped.clear();
  std::lock_guard<std::mutex> hold(GuardLock());
  TheGuard() = Guard{std::move(stripped), std::string()};
}

std::string GuardedRoot() {
  std::lock_guard<std::mutex> hold(GuardLock());
  return TheGuard().root;
}

Status OpenFolderBeneath(const std::string& root, const std::string& relative, int& fd, BeneathWay way) {
  std::vector<std::string> parts;
  if (!SplitParts(relative, parts)) return Status{EXDEV, "resolve"};
  const int rootFd = OpenAtRetrying(AT_FDCWD, root.c_str(), (parts.empty() ? O_RDONLY : O_PATH) | O_DIRECTORY);
  if (rootFd < 0) return Status{errno, "open"};
  if (parts.empty()) {
    fd = rootFd;
    return {};
  }
  int opened = way == BeneathWay::Best ? ResolveInOneCall(rootFd, parts) : -2;
  if (opened == -2) opened = WalkComponents(rootFd, parts);
  const int error = errno;
  ::close(rootFd);
  if (opened < 0) return Status{error, "resolve"};
  fd = opened;
  return {};
}

PlacedPath::~PlacedPath() {
  if (fd_ >= 0) ::close(fd_);
}

int PlacedPath::folder() const { return fd_ >= 0 ? fd_ : AT_FDCWD; }

Status PlacePath(const std::string& path, PlacedPath& out) {
  if (out.fd_ >= 0) ::close(out.fd_);
  out.fd_ = -1;
  std::string root;
  std::string relative;
  if (!BelowGuardedRoot(path, root, relative)) {
    out.name_ = path;
    return {};
  }
  while (!relative.empty() && relative.back() == '/') relative.pop_back();
  const std::size_t slash = relative.rfind('/');
  const std::string leaf = slash == std::string::npos ? relative : relative.substr(slash + 1);
  if (leaf == "..") return Status{EXDEV, "resolve"};
  int fd = -1;
  const Status opened = OpenGuardedFolder(root, slash == std::string::npos ? std::string() : relative.substr(0, slash),
                                          fd);
  if (!opened) return opened;
  out.fd_ = fd;
  out.name_ = leaf.empty() || leaf == "." ? std::string(".") : leaf;
  return {};
}

int OpenPlacedFolder(const std::string& path, const PlacedPath& at) {
  if (at.guarded()) return ::fcntl(at.folder(), F_DUPFD_CLOEXEC, 0);
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  return OpenRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY);
}

Status OpenFolderForReading(const std::string& path, int& fd) {
  std::string root;
  std::string relative;
  if (BelowGuardedRoot(path, root, relative)) return OpenGuardedFolder(root, relative, fd);
  fd = OpenAtRetrying(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY);
  return fd >= 0 ? Status{} : Status{errno, "open"};
}

std::string PlantedOnTheWay(const std::string& path) {
  std::string root;
  std::string relative;
  if (!BelowGuardedRoot(path, root, relative)) return {};
  std::vector<std::string> parts;
  if (!SplitParts(relative, parts) || parts.size() < 2) return {};
  int current = OpenAtRetrying(AT_FDCWD, root.c_str(), O_PATH | O_DIRECTORY);
  if (current < 0) return {};
  std::string planted;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    struct stat st {};
    if (::fstatat(current, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) break;  // missing: nothing planted
    if (!S_ISDIR(st.st_mode)) {
      planted = root + "/" + Joined(parts, i + 1);
      break;
    }
    const int next = OpenAtRetrying(current, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
    if (next < 0) {
      // Swapped for something else since the look.
      planted = root + "/" + Joined(parts, i + 1);
      break;
    }
    ::close(current);
    current = next;
  }
  ::close(current);
  return planted;
}

}  // namespace platform

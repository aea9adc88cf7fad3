#include "platform/lock_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <optional>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/retrying_calls.h"

namespace platform {
namespace {

// Each level is opened by its name inside the level above, never through a
// link.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
constexpr mode_t kPrivateFolder = 0700;

// Where a folder stands on the way to the lock folder, which says what it
// must be (the header's rule).
enum class Standing { kAbove, kStart, kBelow, kLockFolder };

bool IsAbsolute(const std::optional<std::string>& value) { return value && !value->empty() && (*value)[0] == '/'; }

// "<folder>/<name>", with no doubled slash below "/".
std::string Below(const std::string& folder, const std::string& name) {
  return (folder == "/" ? std::string() : folder) + "/" + name;
}

std::string Shown(const std::string& path, Standing standing) {
  return (standing == Standing::kLockFolder ? "lock folder " : "folder ") + path;
}

// Why a folder may not stand where it does; "" when it may.
std::string StandingFault(const struct stat& info, Standing standing) {
  const uid_t owner = info.st_uid;
  if (standing != Standing::kAbove && owner != ::geteuid() && owner != 0)
    return "is owned by another account (uid " + std::to_string(owner) + ")";
  if ((info.st_mode & (standing == Standing::kLockFolder ? 077 : 022)) == 0) return std::string();
  // Like /tmp: nobody else may move or remove what this account owns there.
  const bool sharedLikeTmp = owner == 0 && (info.st_mode & S_ISVTX) != 0;
  if (sharedLikeTmp && (standing == Standing::kAbove || standing == Standing::kStart)) return std::string();
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  return std::string("is open to other accounts (mode ") + mode + ")" +
         (standing == Standing::kBelow || standing == Standing::kLockFolder ? ""
                                                                             : " and is not root's with the sticky bit");
}

// Checks the open folder `fd` for its standing; on a fault closes it and
// gives -1 with `error` naming `path`.
int Checked(int fd, const std::string& path, Standing standing, std::string& error) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = "cannot open " + Shown(path, standing) + " (" + Status{errno, "fstat"}.Reason() + ")";
  } else if (const std::string fault = StandingFault(info, standing); !fault.empty()) {
    error = Shown(path, standing) + " " + fault;
  }
  if (error.empty()) return fd;
  ::close(fd);
  return -1;
}

// Opens the folder `name` inside the open folder `parent` (making it 0700
// when it is missing and `make` says so) and checks it for its standing;
// `path` names it.
int OpenLevel(int parent, const std::string& name, const std::string& path, Standing standing, bool make,
              std::string& error) {
  const char* call = "open";
  int fd = OpenAtRetrying(parent, name.c_str(), kFolderFlags);
  if (fd < 0 && errno == ENOENT && make) {
    if (::mkdirat(parent, name.c_str(), kPrivateFolder) == 0 || errno == EEXIST) {
      fd = OpenAtRetrying(parent, name.c_str(), kFolderFlags);
    } else {
      call = "mkdir";
    }
  }
  if (fd >= 0) return Checked(fd, path, standing, error);
  error = errno == ELOOP || errno == ENOTDIR
              ? Shown(path, standing) + " is not a folder (a link or a file is there)"
              : "cannot open " + Shown(path, standing) + " (" + Status{errno, call}.Reason() + ")";
  return -1;
}

// The start folder as the kernel reaches it: the real path (no link, "."
// or "..") of its longest beginning that exists, followed by the names
// that do not exist yet; "" when one of those is "..", or nothing of it
// can be resolved.
std::string RealStart(const std::string& start) {
  std::string head = start, tail;
  for (;;) {
    if (const std::optional<std::string> real = RealPath(head)) return tail.empty() ? *real : Below(*real, tail);
    const std::size_t slash = head.rfind('/');
    if (head == "/" || slash == std::string::npos) return std::string();
    const std::string name = head.substr(slash + 1);
    if (name == "..") return std::string();
    if (!name.empty() && name != ".") tail = tail.empty() ? name : name + "/" + tail;
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
}

// Opens the start folder from "/" down, every level checked for its
// standing, making missing levels when `make` says so. `real` is set to
// its real path, which names it from then on.
int OpenStart(const std::string& start, bool make, std::string& real, std::string& error) {
  real = RealStart(start);
  if (real.empty()) {
    error = "cannot resolve folder " + start + " for locks";
    return -1;
  }
  int fd = OpenRetrying("/", O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    error = "cannot open folder / (" + Status{errno, "open"}.Reason() + ")";
    return -1;
  }
  fd = Checked(fd, "/", real == "/" ? Standing::kStart : Standing::kAbove, error);
  std::string path;
  // The real path is "/" and names, none empty, "." or "..".
  for (std::size_t at = 1; fd >= 0 && at < real.size();) {
    std::size_t end = real.find('/', at);
    if (end == std::string::npos) end = real.size();
    const std::string name = real.substr(at, end - at);
    at = end + 1;
    path += "/" + name;
    const Standing standing = at >= real.size() ? Standing::kStart : Standing::kAbove;
    const int next = OpenLevel(fd, name, path, standing, make, error);
    ::close(fd);
    fd = next;
  }
  return fd;
}

// Opens the levels `names` below the open folder `fd` (which it closes),
// each made when missing; the last is the lock folder. `path` names `fd`
// and then each level.
int OpenBelow(int fd, std::string& path, std::initializer_list<const char*> names, std::string& error) {
  std::size_t left = names.size();
  for (const char* name : names) {
    path = Below(path, name);
    const int next = OpenLevel(fd, name, path, --left == 0 ? Standing::kLockFolder : Standing::kBelow, true, error);
    ::close(fd);
    fd = next;
    if (fd < 0) break;
  }
  return fd;
}

// The runtime folder when it is this account's alone: absolute, reached by
// the rule, owned by the effective user and writable by nobody else. -1
// otherwise (unset, relative, missing, another account's, open to others),
// and the cache serves.
int OpenOwnRuntimeFolder(std::string& path) {
  const std::optional<std::string> runtime = GetEnv("XDG_RUNTIME_DIR");
  if (!IsAbsolute(runtime)) return -1;
  std::string ignored;
  const int fd = OpenStart(*runtime, false, path, ignored);
  struct stat info {};
  if (fd >= 0 && ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 022) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Where the cache rule starts: $XDG_CACHE_HOME when absolute (the locks
// below it), else the home ($HOME when absolute, else the password
// database's), the locks below its ".cache". An empty start when there is
// none.
struct CacheStart {
  std::string start;
  bool home = false;
};

CacheStart CacheStartFolder() {
  const std::optional<std::string> cache = GetEnv("XDG_CACHE_HOME");
  if (IsAbsolute(cache)) return {*cache, false};
  const std::optional<std::string> home = GetEnv("HOME");
  const std::string base = IsAbsolute(home) ? *home : PasswordDatabaseHome();
  if (base.empty() || base[0] != '/') return {};
  return {base, true};
}

}  // namespace

std::string LockFolderPath() {
  std::string path;
  const int fd = OpenOwnRuntimeFolder(path);
  if (fd >= 0) {
    ::close(fd);
    return Below(path, "Marrowin");
  }
  const CacheStart cache = CacheStartFolder();
  path = cache.start.empty() ? std::string() : RealStart(cache.start);
  if (cache.home && !path.empty()) path = RealStart(Below(path, ".cache"));
  return path.empty() ? path : Below(path, "Marrowin/locks");
}

int OpenLockFolder(std::string& path, std::string& error) {
  const int runtime = OpenOwnRuntimeFolder(path);
  if (runtime >= 0) return OpenBelow(runtime, path, {"Marrowin"}, error);
  CacheStart cache = CacheStartFolder();
  if (cache.start.empty()) {
    error = "no folder for locks: neither XDG_RUNTIME_DIR, XDG_CACHE_HOME nor HOME names one of this account";
    return -1;
  }
  if (cache.home) {
    // The home is checked as a start of its own: whoever may write it could
    // point a linked ".cache" elsewhere. The ".cache" in it is then a start
    // too, reached through its link when the account made it one.
    const int home = OpenStart(cache.start, true, path, error);
    if (home < 0) return -1;
    ::close(home);
    cache.start = Below(path, ".cache");
  }
  const int start = OpenStart(cache.start, true, path, error);
  if (start < 0) return -1;
  return OpenBelow(start, path, {"Marrowin", "locks"}, error);
}

}  // namespace platform

#include "platform/own_cgroup.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/files.h"
#include "platform/marked_processes.h"
#include "platform/proc_sockets.h"

namespace platform {
namespace {

// How long a start waits for one leftover to empty.
constexpr int kLeftoverEndMs = 3000;
// How long a start waits for a guard that is exiting to let go of its
// cgroup.
constexpr int kGuardExitTries = 20;
constexpr std::chrono::milliseconds kGuardExitPause{10};
// A record is a path and a newline.
constexpr std::uint64_t kRecordBytes = 4096;

// Which process entered which cgroup.
struct Entered {
  std::mutex mutex;  // guards everything below
  int owner = 0;
  OwnCgroupEnding ending;
};

Entered& TheEntered() {
  static Entered* entered = new Entered;  // never destroyed: read until the process ends
  return *entered;
}

// The octal escapes of a mountinfo field ("\040" for a blank).
std::string Unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

bool ListHas(const std::string& list, const std::string& item) {
  std::istringstream items(list);
  std::string one;
  while (std::getline(items, one, ','))
    if (one == item) return true;
  return false;
}

// One line of mountinfo: where a part of a file system is mounted.
struct Mount {
  std::string root;   // the part of the file system mounted
  std::string point;  // where
  std::string type;
  std::string options;  // the file system's own (a v1 hierarchy's controllers)
};

std::vector<Mount> ParseMounts(const std::string& mountinfo) {
  std::vector<Mount> mounts;
  std::istringstream lines(mountinfo);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> field;
    for (std::string one; fields >> one;) field.push_back(one);
    // id parent major:minor root point options [optional...] - type source options
    std::size_t dash = 6;
    while (dash < field.size() && field[dash] != "-") ++dash;
    if (dash + 1 >= field.size()) continue;
    mounts.push_back({Unescape(field[3]), Unescape(field[4]), field[dash + 1],
                      dash + 3 < field.size() ? field[dash + 3] : std::string()});
  }
  return mounts;
}

// The folder of `path` (a cgroup's path in its hierarchy) below one of the
// mounts of that hierarchy; empty when no mount reaches it.
std::string FolderOf(const std::vector<Mount>& mounts, const std::string& path, bool unified) {
  for (const Mount& mount : mounts) {
    const bool fits = unified ? mount.type == "cgroup2" : mount.type == "cgroup" && ListHas(mount.options, "freezer");
    if (!fits) continue;
    std::string below;
    if (mount.root == "/") {
      below = path;
    } else if (path == mount.root) {
      below = "/";
    } else if (path.compare(0, mount.root.size() + 1, mount.root + "/") == 0) {
      below = path.substr(mount.root.size());
    } else {
      continue;
    }
    std::string folder = mount.point;
    if (below != "/") folder += below;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
  }
  return std::string();
}

// "Marrowin-<pid>-<start>": the pid and start of its resident.
bool ParseOwnName(const std::string& name, int& pid, unsigned long long& start) {
  const std::string prefix = kOwnCgroupPrefix;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  const std::size_t dash = name.find('-', prefix.size());
  if (dash == std::string::npos) return false;
  const std::string pidText = name.substr(prefix.size(), dash - prefix.size());
  const std::string startText = name.substr(dash + 1);
  auto digits = [](const std::string& text, std::size_t most) {
    return !text.empty() && text.size() <= most && text.find_first_not_of("0123456789") == std::string::npos;
  };
  if (!digits(pidText, 9) || !digits(startText, 19)) return false;
  pid = std::stoi(pidText);
  start = std::stoull(startText);
  return pid > 0;
}

// An absolute path of plain segments (none empty, "." or ".."), without
// NUL or newline; its last segment is given back.
bool PlainAbsolutePath(const std::string& path, std::string& last) {
  if (path.size() < 2 || path[0] != '/' || path.find('\0') != std::string::npos ||
      path.find('\n') != std::string::npos)
    return false;
  std::size_t at = 1;
  for (;;) {
    const std::size_t end = path.find('/', at);
    last = path.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (last.empty() || last == "." || last == "..") return false;
    if (end == std::string::npos) return true;
    at = end + 1;
  }
}

enum class Leftover { kGone, kLive, kNotOurs, kStays };

// The pid of a process in its innermost pid namespace: the last of its
// "NSpid:" pids; 0 when it cannot be read.
int InnermostPid(const ProcFolder& process) {
  const std::string status = ReadProcText(process, "status");
  const std::size_t line = status.find("\nNSpid:");
  if (line == std::string::npos) return 0;
  const std::size_t end = status.find('\n', line + 1);
  const std::string pids = status.substr(line + 7, end == std::string::npos ? std::string::npos : end - line - 7);
  const std::size_t last = pids.find_last_of(" \t");
  return std::atoi(pids.c_str() + (last == std::string::npos ? 0 : last + 1));
}

// Whether the cgroup holds its resident: a member that has the name's pid
// in its innermost pid namespace and the name's start. A resident in a pid
// namespace of its own names its cgroup with its pid there, which names
// another process, or none, in this process's /proc; it is always a member
// of its own cgroup.
bool HoldsItsResident(const std::string& folder, int pid, unsigned long long start) {
  std::string members;
  if (!ReadWholeFile(folder + "/cgroup.procs", members).ok()) return false;
  std::istringstream listed(members);
  for (int member = 0; listed >> member;) {
    const ProcFolder process = OpenProcFolder(member);
    ProcessStat stat;
    if (ReadProcessStatAt(process.fd(), stat) && stat.start == start && stat.state != 'Z' &&
        InnermostPid(process) == pid)
      return true;
  }
  return false;
}

// The flock on a leftover's folder, which its guard holds for its life;
// false when the guard holds it still. A guard killed together with its
// resident lets go as it exits, a moment after the signal: it gets that
// moment.
bool TakeFromGuard(int folder) {
  for (int tries = kGuardExitTries;; --tries) {
    if (::flock(folder, LOCK_EX | LOCK_NB) == 0) return true;
    if (tries == 0) return false;
    std::this_thread::sleep_for(kGuardExitPause);
  }
}

// Ends one leftover at `folder` if it is one (see the header). `own`: this
// process's places, never ended.
Leftover EndLeftover(const std::string& folder, const std::vector<CgroupPlace>& own) {
  std::string name;
  int pid = 0;
  unsigned long long start = 0;
  if (!PlainAbsolutePath(folder, name) || !ParseOwnName(name, pid, start)) return Leftover::kNotOurs;
  // A resident killed a moment ago may not be reaped yet: a zombie is gone.
  ProcessStat resident;
  if (ReadProcessStat(pid, resident) && resident.start == start && resident.state != 'Z' && resident.state != 'X')
    return Leftover::kLive;
  if (HoldsItsResident(folder, pid, start)) return Leftover::kLive;
  for (const CgroupPlace& place : own)
    if (place.folder == folder || place.folder.compare(0, folder.size() + 1, folder + "/") == 0)
      return Leftover::kLive;
  const int held = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (held < 0) return errno == ENOENT ? Leftover::kGone : Leftover::kNotOurs;
  Leftover result = Leftover::kNotOurs;
  struct statfs system{};
  struct stat status{};
  const std::optional<std::string> real = RealPath(folder);
  if (real && *real == folder && ::fstatfs(held, &system) == 0 && ::fstat(held, &status) == 0 &&
      S_ISDIR(status.st_mode) && status.st_uid == ::geteuid()) {
    const bool unified = system.f_type == CGROUP2_SUPER_MAGIC;
    const bool freezer =
        system.f_type == CGROUP_SUPER_MAGIC && ::faccessat(held, "freezer.state", F_OK, 0) == 0;
    if (unified || freezer) {
      // A guard that still ends it holds it.
      if (!TakeFromGuard(held)) {
        result = Leftover::kLive;
      } else {
        result = EndCgroup(folder.c_str(), unified ? CgroupKind::kUnified : CgroupKind::kFreezer, kLeftoverEndMs)
                     ? Leftover::kGone
                     : Leftover::kStays;
      }
    }
  }
  ::close(held);
  return result;
}

std::vector<CgroupPlace> OwnPlaces() {
  std::string mountinfo, cgroups;
  if (!ReadWholeFile("/proc/self/mountinfo", mountinfo).ok() || !ReadWholeFile("/proc/self/cgroup", cgroups).ok())
    return {};
  return FindCgroupPlaces(mountinfo, cgroups);
}

}  // namespace

std::vector<CgroupPlace> FindCgroupPlaces(const std::string& mountinfo, const std::string& cgroups) {
  const std::vector<Mount> mounts = ParseMounts(mountinfo);
  std::string unifiedPath, freezerPath;
  std::istringstream lines(cgroups);
  std::string line;
  while (std::getline(lines, line)) {
    // hierarchy:controllers:path (the path may hold ':')
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string hierarchy = line.substr(0, first);
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (path.empty() || path[0] != '/') continue;
    if (hierarchy == "0" && controllers.empty()) unifiedPath = path;
    if (ListHas(controllers, "freezer")) freezerPath = path;
  }
  std::vector<CgroupPlace> places;
  if (!unifiedPath.empty()) {
    std::string folder = FolderOf(mounts, unifiedPath, true);
    if (!folder.empty()) places.push_back({CgroupKind::kUnified, std::move(folder)});
  }
  if (!freezerPath.empty()) {
    std::string folder = FolderOf(mounts, freezerPath, false);
    if (!folder.empty()) places.push_back({CgroupKind::kFreezer, std::move(folder)});
  }
  return places;
}

void EndLeftoverCgroups(const std::string& records, const std::vector<CgroupPlace>& beside) {
  const std::vector<CgroupPlace> own = OwnPlaces();
  std::vector<DirEntry> entries;
  (void)ListDirectory(records, entries);
  for (const DirEntry& entry : entries) {
    int pid = 0;
    unsigned long long start = 0;
    if (entry.kind != FileKind::File || !ParseOwnName(entry.name, pid, start)) continue;
    const std::string record = records + "/" + entry.name;
    std::string folder;
    if (!ReadWholeFile(record, folder, ReadOptions{true, true, kRecordBytes}).ok()) continue;
    if (!folder.empty() && folder.back() == '\n') folder.pop_back();
    std::string last;
    Leftover ended = Leftover::kNotOurs;
    if (PlainAbsolutePath(folder, last) && last == entry.name) ended = EndLeftover(folder, own);
    if (ended == Leftover::kGone || ended == Leftover::kNotOurs) (void)RemoveFile(record);
  }
  for (const CgroupPlace& place : beside) {
    entries.clear();
    (void)ListDirectory(place.folder, entries);
    for (const DirEntry& entry : entries) {
      int pid = 0;
      unsigned long long start = 0;
      if (entry.kind == FileKind::Dir && ParseOwnName(entry.name, pid, start))
        (void)EndLeftover(place.folder + "/" + entry.name, own);
    }
  }
}

bool EnterOwnCgroup(const std::string& records) {
  const std::vector<CgroupPlace> places = OwnPlaces();
  EndLeftoverCgroups(records, places);
  // Named as /proc names this process, so that a later start reading /proc
  // can tell whether it still runs (in a pid namespace of its own whose
  // /proc is the machine's, getpid() names another process there).
  const ProcessIdentity own = OwnIdentity();
  if (places.empty() || own.pid == 0 || own.start == 0) return false;
  const std::string name = kOwnCgroupPrefix + std::to_string(own.pid) + "-" + std::to_string(own.start);
  const Status made = MakeDirectory(records, 0700);
  if (!made.ok() && !made.AlreadyExists()) return false;
  const std::string record = records + "/" + name;
  for (const CgroupPlace& place : places) {
    const std::string folder = place.folder + "/" + name;
    // The record first: a start killed right after the folder is made
    // leaves a leftover that the next start finds.
    if (!ReplaceFileAtomically(record, folder + "\n", 0600).ok()) return false;
    if (!MakeDirectory(folder, 0755).ok()) continue;
    if (!MoveSelfToCgroup((folder + "/cgroup.procs").c_str())) {
      (void)RemoveEmptyDirectory(folder);
      continue;
    }
    Entered& entered = TheEntered();
    std::lock_guard<std::mutex> hold(entered.mutex);
    entered.owner = ::getpid();
    entered.ending = {folder, place.kind, place.folder + "/cgroup.procs", record};
    return true;
  }
  (void)RemoveFile(record);
  return false;
}

OwnCgroupEnding OwnCgroupOfThisProcess() {
  Entered& entered = TheEntered();
  std::lock_guard<std::mutex> hold(entered.mutex);
  if (entered.owner != ::getpid()) return {};
  return entered.ending;
}

}  // namespace platform

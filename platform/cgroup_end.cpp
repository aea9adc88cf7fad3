#include "platform/cgroup_end.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// How often an ending looks whether its cgroup is empty yet.
constexpr long kLookEveryNs = 10L * 1000 * 1000;
// How far below the ended cgroup the walk goes: a resident's cgroup holds
// the cgroups of residents started inside it, and theirs; deeper ones are
// ended with it by cgroup.kill or the freeze, only not listed or removed.
constexpr int kMaxDepth = 16;
// A freeze that has not settled by then is followed by the kills anyway.
constexpr long long kFreezeSettleNs = 500LL * 1000 * 1000;

long long NowNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void Pause() {
  timespec pause{0, kLookEveryNs};
  ::nanosleep(&pause, nullptr);
}

bool WriteText(int folder, const char* name, const char* text) {
  const int fd = ::openat(folder, name, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t length = static_cast<ssize_t>(std::strlen(text));
  ssize_t written;
  do written = ::write(fd, text, static_cast<std::size_t>(length));
  while (written < 0 && errno == EINTR);
  ::close(fd);
  return written == length;
}

// Whether the file (a few lines at most) holds the text.
bool Holds(int folder, const char* name, const char* text) {
  const int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char content[256];
  ssize_t got;
  do got = ::read(fd, content, sizeof content - 1);
  while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got <= 0) return false;
  content[got] = '\0';
  return std::strstr(content, text) != nullptr;
}

// The processes of one cgroup (its cgroup.procs, read in pieces: a pid may
// span two reads); each gets SIGKILL when kill is set. Returns how many
// are listed.
int ListedIn(int folder, bool kill) {
  const int fd = ::openat(folder, "cgroup.procs", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  int count = 0;
  int pid = 0;
  char chunk[512];
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    const bool last = got <= 0;
    if (last) {
      chunk[0] = '\n';
      got = 1;
    }
    for (ssize_t k = 0; k < got; ++k) {
      if (chunk[k] >= '0' && chunk[k] <= '9') {
        pid = pid * 10 + (chunk[k] - '0');
      } else if (pid > 0) {
        ++count;
        if (kill) (void)::kill(pid, SIGKILL);
        pid = 0;
      }
    }
    if (last) break;
  }
  ::close(fd);
  return count;
}

// Calls visit(child folder, its name) for every cgroup directly below the
// open folder (getdents64 into a buffer of the stack: no allocation).
template <typename Visit>
void ForEachChild(int folder, Visit&& visit) {
  // Listed afresh: the caller may be removing what it visits.
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  alignas(8) char buffer[1024];
  for (;;) {
    const long got = ::syscall(SYS_getdents64, listing, buffer, sizeof buffer);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      struct Entry {
        unsigned long long inode;
        long long offset;
        unsigned short length;
        unsigned char type;
        char name[1];
      };
      const auto* entry = reinterpret_cast<const Entry*>(buffer + at);
      at += entry->length;
      if (entry->type != DT_DIR || std::strcmp(entry->name, ".") == 0 || std::strcmp(entry->name, "..") == 0)
        continue;
      const int child = ::openat(folder, entry->name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) continue;
      visit(child, entry->name);
      ::close(child);
    }
  }
  ::close(listing);
}

// The processes of the cgroup and every cgroup below it, killed when kill
// is set; returns how many are listed.
int ListedBelow(int folder, bool kill, int depth) {
  int count = ListedIn(folder, kill);
  if (depth < kMaxDepth)
    ForEachChild(folder, [&](int child, const char*) { count += ListedBelow(child, kill, depth + 1); });
  return count;
}

// Removes every cgroup below the folder, deepest first; one that still
// holds processes stays (a later round takes it).
void RemoveBelow(int folder, int depth) {
  if (depth >= kMaxDepth) return;
  ForEachChild(folder, [&](int child, const char* name) {
    RemoveBelow(child, depth + 1);
    (void)::unlinkat(folder, name, AT_REMOVEDIR);
  });
}

// The file that freezes a cgroup of the kind, its two values, and what
// tells that a freeze has settled.
struct Freezing {
  const char* file;
  const char* frozen;
  const char* thawed;
  const char* settledFile;
  const char* settled;
};

constexpr Freezing kFreezing[] = {
    /* kUnified */ {"cgroup.freeze", "1", "0", "cgroup.events", "frozen 1"},
    /* kFreezer */ {"freezer.state", "FROZEN", "THAWED", "freezer.state", "FROZEN"},
};

// One round of killing: cgroup.kill where the kernel has it, else frozen
// (nothing forks away meanwhile), every listed process killed, thawed.
void KillAll(int folder, CgroupKind kind, long long deadline) {
  if (kind == CgroupKind::kUnified && WriteText(folder, "cgroup.kill", "1")) return;
  const Freezing& freezing = kFreezing[static_cast<int>(kind)];
  const bool frozen = WriteText(folder, freezing.file, freezing.frozen);
  const long long settleBy = NowNs() + kFreezeSettleNs;
  while (frozen && !Holds(folder, freezing.settledFile, freezing.settled) && NowNs() < settleBy && NowNs() < deadline)
    Pause();
  (void)ListedBelow(folder, true, 0);
  if (frozen) (void)WriteText(folder, freezing.file, freezing.thawed);
}

}  // namespace

bool EndCgroup(const char* folder, CgroupKind kind, int waitMs) {
  const int held = ::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (held < 0) return errno == ENOENT;
  const long long deadline = NowNs() + static_cast<long long>(waitMs) * 1000000LL;
  // Killed again each round: a process moved in meanwhile is not missed.
  while (ListedBelow(held, false, 0) > 0 && NowNs() < deadline) {
    KillAll(held, kind, deadline);
    Pause();
  }
  bool gone = false;
  for (;;) {
    RemoveBelow(held, 0);
    if (::rmdir(folder) == 0 || errno == ENOENT) {
      gone = true;
      break;
    }
    if (NowNs() >= deadline) break;
    Pause();
  }
  ::close(held);
  return gone;
}

bool MoveSelfToCgroup(const char* procs) {
  const int fd = ::open(procs, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t written;
  do written = ::write(fd, "0", 1);
  while (written < 0 && errno == EINTR);
  ::close(fd);
  return written == 1;
}

}  // namespace platform

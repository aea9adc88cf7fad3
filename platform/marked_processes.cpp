#include "platform/marked_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace platform {
namespace {

// How often a sweep looks whether its set has ended.
constexpr long kLookEveryNs = 10L * 1000 * 1000;
// A process whose environment read empty is looked at again this many
// times, this far apart (it may have been in the middle of an exec).
constexpr int kUnreadLooks = 20;
constexpr long kUnreadPauseNs = 2L * 1000 * 1000;
// Sessions whose leaders a sweep remembers; more are not expected of one
// resident, and a leader past them is still reached by its own marker.
constexpr int kMaxLeaders = 256;

// "/proc/<pid>/<file>" into buffer (at least 64 bytes), without snprintf.
void ProcPath(char* buffer, int pid, const char* file) {
  char digits[16];
  int count = 0;
  do digits[count++] = static_cast<char>('0' + pid % 10);
  while ((pid /= 10) > 0);
  char* at = buffer;
  for (const char* text = "/proc/"; *text != '\0'; ++text) *at++ = *text;
  while (count > 0) *at++ = digits[--count];
  *at++ = '/';
  for (; *file != '\0'; ++file) *at++ = *file;
  *at = '\0';
}

// proc: a descriptor of "/proc" that a scan keeps open, so that each file
// is looked up below it rather than by walking "/proc" again; -1 for none.
int OpenProcFile(int proc, int pid, const char* file) {
  char path[64];
  ProcPath(path, pid, file);
  if (proc >= 0) return ::openat(proc, path + 6, O_RDONLY | O_CLOEXEC);  // past "/proc/"
  return ::open(path, O_RDONLY | O_CLOEXEC);
}

// Skips n blank-separated fields.
const char* SkipFields(const char* at, const char* end, int n) {
  for (; n > 0 && at < end; --n) {
    while (at < end && *at == ' ') ++at;
    while (at < end && *at != ' ') ++at;
  }
  while (at < end && *at == ' ') ++at;
  return at;
}

unsigned long long Number(const char* at, const char* end) {
  unsigned long long value = 0;
  for (; at < end && *at >= '0' && *at <= '9'; ++at) value = value * 10 + static_cast<unsigned>(*at - '0');
  return value;
}

}  // namespace

namespace {

// Reads a process's "stat" file from fd and closes it.
bool ReadStatFile(int fd, ProcessStat& stat) {
  if (fd < 0) return false;
  char text[1024];
  ssize_t n;
  do n = ::read(fd, text, sizeof text);
  while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return false;
  const char* end = text + n;
  // The command name may hold blanks and parentheses: fields follow its
  // last ')'. After it: state ppid pgrp session ... starttime (the 20th).
  const char* close = nullptr;
  for (const char* at = text; at < end; ++at)
    if (*at == ')') close = at;
  if (close == nullptr || close + 2 >= end) return false;
  const char* at = close + 2;
  stat.state = *at;
  at = SkipFields(at, end, 1);
  stat.parent = static_cast<int>(Number(at, end));
  at = SkipFields(at, end, 1);
  stat.group = static_cast<int>(Number(at, end));
  at = SkipFields(at, end, 1);
  stat.session = static_cast<int>(Number(at, end));
  at = SkipFields(at, end, 16);
  stat.start = Number(at, end);
  return true;
}

bool ReadStatBelow(int proc, int pid, ProcessStat& stat) { return ReadStatFile(OpenProcFile(proc, pid, "stat"), stat); }

}  // namespace

bool ReadProcessStat(int pid, ProcessStat& stat) { return ReadStatBelow(-1, pid, stat); }

bool ReadProcessStatAt(int folder, ProcessStat& stat) {
  return folder >= 0 && ReadStatFile(::openat(folder, "stat", O_RDONLY | O_CLOEXEC), stat);
}

namespace {

bool Running(const ProcessStat& stat) { return stat.state != 'Z' && stat.state != 'X'; }

// Whether an entry of the process's environment equals one of the texts,
// or starts with one when prefix. Read in pieces: the environment may be
// large, and an entry may span two reads.
bool CarriesEntry(int proc, int pid, const MarkedSet& set) {
  int fd = OpenProcFile(proc, pid, "environ");
  if (fd < 0) return false;
  bool live[4];
  auto restart = [&] {
    for (int i = 0; i < 4; ++i) live[i] = set.entries[i] != nullptr;
  };
  restart();
  std::size_t position = 0;
  bool found = false;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // The end of the text ends its last entry, NUL or not.
    const bool last = n <= 0;
    if (last) {
      chunk[0] = '\0';
      n = 1;
    }
    for (ssize_t k = 0; k < n && !found; ++k) {
      const char c = chunk[k];
      for (int i = 0; i < 4 && !found; ++i) {
        if (!live[i]) continue;
        const char want = set.entries[i][position];
        if (want == '\0') {
          found = set.prefix || c == '\0';
          live[i] = false;
        } else if (want != c) {
          live[i] = false;
        }
      }
      if (c == '\0') {
        restart();
        position = 0;
      } else {
        ++position;
      }
    }
    if (found || last) break;
  }
  ::close(fd);
  return found;
}

// Whether a running process (its stat given) is a member of the set: the
// first look of SignalIfMember.
bool IsMember(int proc, int pid, const ProcessStat& stat, const MarkedSet& set, const int* leaders, int leaderCount) {
  if (stat.session != 0) {
    if (set.session != 0 && stat.session == set.session) return true;
    if (set.sortedSessions > 0 && std::binary_search(set.sessions, set.sessions + set.sortedSessions, stat.session))
      return true;
    for (int i = 0; i < leaderCount; ++i)
      if (leaders[i] == stat.session) return true;
  }
  return set.entries[0] != nullptr && stat.start >= set.notBefore && CarriesEntry(proc, pid, set);
}

int OpenPidfd(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Signals the process when it is (still) a running member of the set. The
// first look decides whether it is a member at all (most processes are
// not, and cost no pidfd); for a member the pidfd is taken before the
// second look, so what was looked at is what is signalled; without pidfds
// (an old kernel) the pid is signalled. Counting (signal 0) needs only the
// first look.
bool SignalIfMember(int proc, int pid, const ProcessStat& first, const MarkedSet& set, const int* leaders,
                    int leaderCount, int signal) {
  if (!Running(first) || !IsMember(proc, pid, first, set, leaders, leaderCount)) return false;
  if (signal == 0) return true;
  const int pidfd = OpenPidfd(pid);
  if (pidfd < 0 && errno != ENOSYS) return false;
  ProcessStat stat;
  bool member =
      ReadStatBelow(proc, pid, stat) && Running(stat) && IsMember(proc, pid, stat, set, leaders, leaderCount);
  if (member) {
    if (pidfd >= 0) {
      member = ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
      if (member && signal != SIGKILL) (void)::syscall(SYS_pidfd_send_signal, pidfd, SIGCONT, nullptr, 0);
    } else {
      member = ::kill(pid, signal) == 0;
      if (member && signal != SIGKILL) (void)::kill(pid, SIGCONT);
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return member;
}

// Calls visit(proc, pid, inode) for every process but this one, proc being
// the descriptor of /proc and inode that of the process's folder in it;
// getdents64 on it with a buffer on the stack.
template <typename Visit>
void ForEachProcess(Visit visit) {
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return;
  const int self = static_cast<int>(::getpid());
  alignas(8) char buffer[8192];
  for (;;) {
    const ssize_t n = ::getdents64(proc, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      int pid = 0;
      const char* name = entry->d_name;
      for (; *name >= '0' && *name <= '9'; ++name) pid = pid * 10 + (*name - '0');
      if (*name == '\0' && pid > 0 && pid != self) visit(proc, pid, static_cast<unsigned long long>(entry->d_ino));
    }
  }
  ::close(proc);
}

void Pause(long nanoseconds) {
  timespec pause{0, nanoseconds};
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

long long NowMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The leaders of sessions a set reaches through leadersSessions.
int FindLeaders(const MarkedSet& set, int* leaders) {
  int leaderCount = 0;
  if (!set.leadersSessions) return 0;
  ForEachProcess([&](int proc, int pid, unsigned long long) {
    ProcessStat stat;
    if (leaderCount < kMaxLeaders && ReadStatBelow(proc, pid, stat) && stat.session == pid && Running(stat) &&
        stat.start >= set.notBefore && CarriesEntry(proc, pid, set))
      leaders[leaderCount++] = pid;
  });
  return leaderCount;
}

// The starts that earlier looks of this process read, so that a process
// older than a set is passed over without a read of its stat: on a busy
// machine most processes are, and the reads are most of a look's cost.
// A slot names a process by its pid and the inode number of its folder in
// /proc, which procfs gives anew to every process (a later process of the
// same pid has another); a start never changes. Direct-mapped by pid: a
// clash costs one read again. Not for the guard (a lock).
struct StartCache {
  static constexpr int kSlots = 2048;
  struct Slot {
    int pid = 0;
    unsigned long long inode = 0;
    unsigned long long start = 0;
  };
  std::mutex mutex;  // guards slots, held for one look
  Slot slots[kSlots];
};

StartCache& Starts() {
  static StartCache* cache = new StartCache;  // never destroyed: closes may run to the end
  return *cache;
}

// SignalMarkedSet for EndMarkedSet, through the start cache. A process
// that started before notBefore is no member, of the session either: a
// session's members all descend from its first process (none can join a
// session), so a number taken again by a later session never reaches an
// older process.
int SignalMarkedSetRemembering(const MarkedSet& set, int signal) {
  int leaders[kMaxLeaders];
  const int leaderCount = FindLeaders(set, leaders);
  StartCache& cache = Starts();
  std::lock_guard<std::mutex> hold(cache.mutex);
  int count = 0;
  ForEachProcess([&](int proc, int pid, unsigned long long inode) {
    StartCache::Slot& slot = cache.slots[static_cast<unsigned>(pid) % StartCache::kSlots];
    // An inode of 1 is what procfs tells when it could not make the folder.
    const bool known = inode > 1 && slot.pid == pid && slot.inode == inode;
    if (known && slot.start < set.notBefore) return;
    ProcessStat stat;
    if (!ReadStatBelow(proc, pid, stat)) return;
    if (inode > 1) slot = {pid, inode, stat.start};
    if (stat.start < set.notBefore) return;
    if (SignalIfMember(proc, pid, stat, set, leaders, leaderCount, signal)) ++count;
  });
  return count;
}

}  // namespace

int SignalMarkedSet(const MarkedSet& set, int signal) {
  int leaders[kMaxLeaders];
  const int leaderCount = FindLeaders(set, leaders);
  int count = 0;
  ForEachProcess([&](int proc, int pid, unsigned long long) {
    ProcessStat stat;
    if (ReadStatBelow(proc, pid, stat) && SignalIfMember(proc, pid, stat, set, leaders, leaderCount, signal)) ++count;
  });
  return count;
}

void EndMarkedSet(const MarkedSet& set, bool hangUp, int graceMs) {
  const int stages[] = {SIGHUP, SIGTERM, SIGKILL};
  const int leader = set.leader > 0 ? OpenPidfd(set.leader) : -1;
  // Readable once the leader has ended (not reaped: its pid stays ours).
  const auto waitForLeader = [leader](long long until) {
    pollfd end{leader, POLLIN, 0};
    for (long long left = until - NowMs(); left > 0 && ::poll(&end, 1, static_cast<int>(left)) < 0 && errno == EINTR;)
      left = until - NowMs();
  };
  // A look at every process costs a read of each one's stat: on a busy
  // machine far more than the signals. When the leader runs, its own group
  // hears the first stage at once and the look follows its end, so a
  // session that ends with its leader (a shell passes the hang-up on to its
  // jobs) is signalled and found empty in one look. The leader is a child
  // not yet reaped, so no other process can hold its pid as a group. The
  // rest of the set hears the stage only with that look, so its grace runs
  // from there: a leader that ignores the stage must not spend the grace of
  // the jobs in other groups (they would get the next stage at once).
  // Each grace runs from the end of the look that signalled: on a loaded
  // machine a look takes a while, and a process signalled late in it must
  // not lose its grace to the reads of the processes before it.
  bool leaderFirst = leader >= 0;
  for (int stage = hangUp ? 0 : 1; stage < 3; ++stage) {
    if (leaderFirst && ::kill(-set.leader, stages[stage]) == 0) {
      if (stages[stage] != SIGKILL) (void)::kill(-set.leader, SIGCONT);
      waitForLeader(NowMs() + graceMs);
    }
    leaderFirst = false;
    if (SignalMarkedSetRemembering(set, stages[stage]) == 0) break;
    const long long until = NowMs() + graceMs;
    if (leader >= 0) waitForLeader(until);
    // Counted until nothing runs (then no further stage needs a look) or
    // the grace is over.
    bool ended = false;
    while (!(ended = SignalMarkedSetRemembering(set, 0) == 0) && NowMs() < until) Pause(kLookEveryNs);
    if (ended) break;
  }
  if (leader >= 0) ::close(leader);
}

namespace {

bool Held(const HeldTree& tree, int pid) { return std::binary_search(tree.pid, tree.pid + tree.count, pid); }

// Adds the process at its place in the ascending pids.
void Hold(HeldTree& tree, int pid, int pidfd) {
  int at = tree.count;
  for (; at > 0 && tree.pid[at - 1] > pid; --at) {
    tree.pid[at] = tree.pid[at - 1];
    tree.pidfd[at] = tree.pidfd[at - 1];
  }
  tree.pid[at] = pid;
  tree.pidfd[at] = pidfd;
  ++tree.count;
}

// Sends the signal (SIGCONT after it but after SIGSTOP and SIGKILL) to
// every held process that has not ended; drops and closes those that
// ended. Returns how many still run (with signal 0, only counts).
int SignalHeld(HeldTree& tree, int signal) {
  int running = 0, kept = 0;
  for (int i = 0; i < tree.count; ++i) {
    pollfd ended{tree.pidfd[i], POLLIN, 0};
    if (::poll(&ended, 1, 0) > 0) {
      ::close(tree.pidfd[i]);
      continue;
    }
    tree.pid[kept] = tree.pid[i];
    tree.pidfd[kept++] = tree.pidfd[i];
    ++running;
    if (signal == 0) continue;
    (void)::syscall(SYS_pidfd_send_signal, tree.pidfd[i], signal, nullptr, 0);
    if (signal != SIGKILL && signal != SIGSTOP)
      (void)::syscall(SYS_pidfd_send_signal, tree.pidfd[i], SIGCONT, nullptr, 0);
  }
  tree.count = kept;
  return running;
}

}  // namespace

int HoldMarkedTree(const MarkedSet& set, HeldTree& tree) {
  // Those that ended go first: their pids may be reused by processes that
  // are not of the tree.
  SignalHeld(tree, 0);
  // One look at every process that may descend from the starter: its
  // stat, and its environment unless it is held already.
  int looked = 0;
  ForEachProcess([&](int proc, int pid, unsigned long long) {
    ProcessStat stat;
    if (looked >= HeldTree::kMaxLooked || !ReadStatBelow(proc, pid, stat) || !Running(stat) ||
        stat.start < set.notBefore)
      return;
    const bool held = Held(tree, pid);
    const bool carries = !held && set.entries[0] != nullptr && CarriesEntry(proc, pid, set);
    tree.looked[looked++] = {pid, stat.parent, stat.session, stat.start, carries, held || carries};
  });
  // Sorted by pid, so that a parent or a session's leader is found by a
  // binary search.
  HeldTree::Looked* const begin = tree.looked;
  HeldTree::Looked* const end = tree.looked + looked;
  std::sort(begin, end, [](const HeldTree::Looked& a, const HeldTree::Looked& b) { return a.pid < b.pid; });
  auto find = [&](int pid) -> const HeldTree::Looked* {
    const HeldTree::Looked* at =
        std::lower_bound(begin, end, pid, [](const HeldTree::Looked& a, int p) { return a.pid < p; });
    return at != end && at->pid == pid ? at : nullptr;
  };
  for (HeldTree::Looked* at = begin; at != end; ++at) {
    if (at->in || at->session == 0) continue;
    const HeldTree::Looked* leader = set.leadersSessions ? find(at->session) : nullptr;
    at->in = at->session == set.session ||
             (set.sortedSessions > 0 &&
              std::binary_search(set.sessions, set.sessions + set.sortedSessions, at->session)) ||
             (leader != nullptr && leader->session == leader->pid && leader->carries);
  }
  for (bool grew = true; grew;) {
    grew = false;
    for (HeldTree::Looked* at = begin; at != end; ++at) {
      if (at->in) continue;
      const HeldTree::Looked* parent = find(at->parent);
      if (parent != nullptr && parent->in) at->in = grew = true;
    }
  }
  int added = 0;
  for (HeldTree::Looked* at = begin; at != end && tree.count < HeldTree::kMaxHeld; ++at) {
    if (!at->in || Held(tree, at->pid)) continue;
    const int pidfd = OpenPidfd(at->pid);
    if (pidfd < 0) continue;
    // Still the process that was looked at (a pid reused meanwhile has
    // another start).
    ProcessStat stat;
    if (!ReadProcessStat(at->pid, stat) || stat.start != at->start || !Running(stat)) {
      ::close(pidfd);
      continue;
    }
    Hold(tree, at->pid, pidfd);
    ++added;
  }
  return added;
}

void HoldProcess(HeldTree& tree, int pid, int pidfd) {
  if (pidfd < 0) return;
  SignalHeld(tree, 0);
  const int* at = std::lower_bound(tree.pid, tree.pid + tree.count, pid);
  if (at != tree.pid + tree.count && *at == pid) {
    // The pid's earlier process ended and the pid was reused.
    const std::size_t index = static_cast<std::size_t>(at - tree.pid);
    ::close(tree.pidfd[index]);
    tree.pidfd[index] = pidfd;
    return;
  }
  if (tree.count >= HeldTree::kMaxHeld) {
    ::close(pidfd);
    return;
  }
  Hold(tree, pid, pidfd);
}

void EndMarkedTree(const MarkedSet& set, HeldTree& tree, bool hangUp, int graceMs) {
  // A stopped process neither forks nor ends: after a look that finds
  // nothing new, every child of the tree is held.
  constexpr int kMaxFreezeLooks = 50;
  for (int look = 0; look < kMaxFreezeLooks; ++look) {
    const int added = HoldMarkedTree(set, tree);
    SignalHeld(tree, SIGSTOP);
    if (added == 0) break;
  }
  // Members past the held ones (a full tree) are reached by marker too.
  auto full = [&] { return tree.count >= HeldTree::kMaxHeld; };
  const int stages[] = {SIGHUP, SIGTERM, SIGKILL};
  for (int stage = hangUp ? 0 : 1; stage < 3; ++stage) {
    HoldMarkedTree(set, tree);
    const int signalled = SignalHeld(tree, stages[stage]) + (full() ? SignalMarkedSet(set, stages[stage]) : 0);
    if (signalled == 0) break;
    const long long until = NowMs() + graceMs;
    for (;;) {
      HoldMarkedTree(set, tree);
      if (SignalHeld(tree, 0) == 0 && (!full() || SignalMarkedSet(set, 0) == 0)) break;
      if (NowMs() >= until) break;
      Pause(kLookEveryNs);
    }
  }
  for (int i = 0; i < tree.count; ++i) ::close(tree.pidfd[i]);
  tree.count = 0;
}

namespace {

// Every value of an entry "<name>=" in the process's environment, appended
// to values (separated by NUL); false when it cannot be read. text is
// scratch space kept by the caller across processes.
bool EnvironmentValues(int proc, int pid, const std::string& prefix, std::string& text, std::string& values) {
  values.clear();
  text.clear();
  int fd = OpenProcFile(proc, pid, "environ");
  if (fd < 0) return false;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, prefix.size(), prefix) == 0) {
      values.append(text, at + prefix.size(), end - at - prefix.size());
      values.push_back('\0');
    }
    at = end + 1;
  }
  return true;
}

// The target whose value is among values (sorted targets by value), for a
// process started at `start`; nullptr when none.
const MarkedTarget* TargetOf(const std::vector<const MarkedTarget*>& sorted, const std::string& values,
                             unsigned long long start) {
  for (std::size_t at = 0; at < values.size();) {
    const std::size_t end = values.find('\0', at);
    const std::string value = values.substr(at, end - at);
    auto found = std::lower_bound(sorted.begin(), sorted.end(), value,
                                  [](const MarkedTarget* target, const std::string& v) { return target->value < v; });
    if (found != sorted.end() && (*found)->value == value && start >= (*found)->notBefore) return *found;
    at = end + 1;
  }
  return nullptr;
}

}  // namespace

int SignalMarkedMany(const char* name, const std::vector<MarkedTarget>& targets) {
  if (targets.empty()) return 0;
  std::vector<const MarkedTarget*> sorted;
  unsigned long long earliest = ~0ULL;
  for (const MarkedTarget& target : targets) {
    sorted.push_back(&target);
    earliest = std::min(earliest, target.notBefore);
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const MarkedTarget* a, const MarkedTarget* b) { return a->value < b->value; });
  const std::string prefix = std::string(name) + "=";
  std::string text, values;
  int count = 0;
  // Live processes whose environment read empty: one caught in the middle
  // of an exec (its new memory has no environment yet) would be passed
  // over for good, so these are looked at again.
  std::vector<int> unread;
  auto visit = [&](int proc, int pid, unsigned long long = 0) {
    ProcessStat stat;
    if (!ReadStatBelow(proc, pid, stat) || !Running(stat) || stat.start < earliest) return;
    if (!EnvironmentValues(proc, pid, prefix, text, values)) return;
    if (values.empty()) {
      if (text.empty()) unread.push_back(pid);
      return;
    }
    const MarkedTarget* target = TargetOf(sorted, values, stat.start);
    if (target == nullptr) return;
    const int pidfd = OpenPidfd(pid);
    if (pidfd < 0 && errno != ENOSYS) return;
    const unsigned long long start = stat.start;
    // The second look: the same process (same start), still running and
    // still carrying the same marker.
    bool member = ReadStatBelow(proc, pid, stat) && Running(stat) && stat.start == start &&
                  EnvironmentValues(proc, pid, prefix, text, values) && TargetOf(sorted, values, start) == target;
    if (member) {
      if (pidfd >= 0) {
        member = ::syscall(SYS_pidfd_send_signal, pidfd, target->signal, nullptr, 0) == 0;
        if (member && target->signal != SIGKILL) (void)::syscall(SYS_pidfd_send_signal, pidfd, SIGCONT, nullptr, 0);
      } else {
        member = ::kill(pid, target->signal) == 0;
        if (member && target->signal != SIGKILL) (void)::kill(pid, SIGCONT);
      }
    }
    if (pidfd >= 0) ::close(pidfd);
    if (member) ++count;
  };
  ForEachProcess(visit);
  // An exec finishes within moments; a process that really has an empty
  // environment carries no marker and stops being looked at after these.
  for (int look = 0; look < kUnreadLooks && !unread.empty(); ++look) {
    Pause(kUnreadPauseNs);
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) break;
    std::vector<int> again;
    again.swap(unread);
    for (int pid : again) visit(proc, pid);
    ::close(proc);
  }
  return count;
}

std::string MarkerEntry(const char* name, const std::string& id) {
  return std::string(name) + "=" + std::to_string(::getpid()) + ":" + id;
}

unsigned long long OwnStartTime() {
  ProcessStat stat;
  return ReadStatFile(::open("/proc/self/stat", O_RDONLY | O_CLOEXEC), stat) ? stat.start : 0;
}

ProcessIdentity OwnIdentity() {
  ProcessIdentity own;
  char link[32];
  const ssize_t n = ::readlink("/proc/self", link, sizeof link - 1);
  if (n <= 0) return own;
  link[n] = '\0';
  char* end = nullptr;
  const long pid = std::strtol(link, &end, 10);
  if (end == link || *end != '\0' || pid <= 0) return own;
  own.pid = static_cast<int>(pid);
  own.start = OwnStartTime();
  return own;
}

unsigned long long StartTimeOf(int pid) {
  ProcessStat stat;
  return ReadProcessStat(pid, stat) ? stat.start : 0;
}

}  // namespace platform

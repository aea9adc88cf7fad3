#include "platform/marked_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

// How often a sweep looks whether its set has ended.
constexpr long kLookEveryNs = 10L * 1000 * 1000;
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

int OpenProcFile(int pid, const char* file) {
  char path[64];
  ProcPath(path, pid, file);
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

bool ReadProcessStat(int pid, ProcessStat& stat) {
  int fd = OpenProcFile(pid, "stat");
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

namespace {

bool Running(const ProcessStat& stat) { return stat.state != 'Z' && stat.state != 'X'; }

// Whether an entry of the process's environment equals one of the texts,
// or starts with one when prefix. Read in pieces: the environment may be
// large, and an entry may span two reads.
bool CarriesEntry(int pid, const MarkedSet& set) {
  int fd = OpenProcFile(pid, "environ");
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

int OpenPidfd(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Signals the process when it is (still) a running member of the set. The
// pidfd is taken before the second look, so what was looked at is what is
// signalled; without pidfds (an old kernel) the pid is signalled.
bool SignalIfMember(int pid, const MarkedSet& set, const int* leaders, int leaderCount, int signal) {
  ProcessStat stat;
  if (!ReadProcessStat(pid, stat) || !Running(stat)) return false;
  auto inSessions = [&](int session) {
    if (session == 0) return false;
    if (set.session != 0 && session == set.session) return true;
    for (int i = 0; i < leaderCount; ++i)
      if (leaders[i] == session) return true;
    return false;
  };
  const bool mayCarry = set.entries[0] != nullptr && stat.start >= set.notBefore;
  if (!inSessions(stat.session) && !mayCarry) return false;
  const int pidfd = OpenPidfd(pid);
  if (pidfd < 0 && errno != ENOSYS) return false;
  bool member = ReadProcessStat(pid, stat) && Running(stat) &&
                (inSessions(stat.session) || (mayCarry && stat.start >= set.notBefore && CarriesEntry(pid, set)));
  if (member && signal != 0) {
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

// Calls visit(pid) for every process but this one; getdents64 on /proc
// with a buffer on the stack.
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
      if (*name == '\0' && pid > 0 && pid != self) visit(pid);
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

}  // namespace

int SignalMarkedSet(const MarkedSet& set, int signal) {
  int leaders[kMaxLeaders];
  int leaderCount = 0;
  if (set.leadersSessions) {
    ForEachProcess([&](int pid) {
      ProcessStat stat;
      if (leaderCount < kMaxLeaders && ReadProcessStat(pid, stat) && stat.session == pid && Running(stat) &&
          stat.start >= set.notBefore && CarriesEntry(pid, set))
        leaders[leaderCount++] = pid;
    });
  }
  int count = 0;
  ForEachProcess([&](int pid) {
    if (SignalIfMember(pid, set, leaders, leaderCount, signal)) ++count;
  });
  return count;
}

void EndMarkedSet(const MarkedSet& set, bool hangUp, int graceMs) {
  const int stages[] = {SIGHUP, SIGTERM, SIGKILL};
  for (int stage = hangUp ? 0 : 1; stage < 3; ++stage) {
    if (SignalMarkedSet(set, stages[stage]) == 0) return;
    const long long until = NowMs() + graceMs;
    while (SignalMarkedSet(set, 0) > 0) {
      if (NowMs() >= until) break;
      Pause(kLookEveryNs);
    }
  }
}

std::string MarkerEntry(const char* name, const std::string& id) {
  return std::string(name) + "=" + std::to_string(::getpid()) + ":" + id;
}

unsigned long long OwnStartTime() { return StartTimeOf(static_cast<int>(::getpid())); }

unsigned long long StartTimeOf(int pid) {
  ProcessStat stat;
  return ReadProcessStat(pid, stat) ? stat.start : 0;
}

}  // namespace platform

#include "platform/pseudo_terminal.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "platform/env.h"
#include "platform/marked_processes.h"
#include "platform/own_children.h"
#include "platform/resident_guard.h"

namespace platform {
namespace {

// How often a write that waits for the program to read asks whether to go on.
constexpr int kWriteWaitSliceMs = 100;

// The child's environment: the caller's, with TERM added when unset and
// the session's marker, which every process it starts inherits.
std::vector<std::string> ChildEnvironment(const std::string& marker) {
  std::vector<std::string> entries = EnvironmentWith({marker});
  bool hasTerm = false;
  for (const std::string& entry : entries) hasTerm = hasTerm || entry.compare(0, 5, "TERM=") == 0;
  if (!hasTerm) entries.emplace_back("TERM=xterm-256color");
  return entries;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Only async-signal-safe calls from here to the exec: the parent has other
// threads, whose locks may be held in this copy of the process.
[[noreturn]] void RunChild(int slave, int errorPipe, const char* folder, const char* path, char* const* argv,
                          char* const* envp) {
  int error = 0;
  if ((folder != nullptr && chdir(folder) != 0) || setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) < 0 ||
      dup2(slave, 0) < 0 || dup2(slave, 1) < 0 || dup2(slave, 2) < 0) {
    error = errno;
  } else {
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Descriptors that were not close-on-exec stay with the parent; the
    // error pipe is, and closes itself at the exec.
    for (int fd = 3; fd < errorPipe; ++fd) close(fd);
    close_range(static_cast<unsigned>(errorPipe) + 1, ~0U, 0);
    execve(path, argv, envp);
    error = errno;
  }
  ssize_t ignored = write(errorPipe, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

// Whether a process of the session runs (has not ended).
bool AnyRunningMember(int sessionId) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    ProcessStat stat;
    if (ReadProcessStat(std::atoi(entry->d_name), stat) && stat.session == sessionId && stat.state != 'Z' &&
        stat.state != 'X') {
      found = true;
      break;
    }
  }
  closedir(proc);
  return found;
}

}  // namespace

std::string UserShell() {
  const char* shell = std::getenv("SHELL");
  if (shell != nullptr && *shell == '/') return shell;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_shell != nullptr && found->pw_shell[0] == '/')
    return found->pw_shell;
  return "/bin/sh";
}

PtyChild StartInPty(const std::string& commandLine, std::uint16_t cols, std::uint16_t rows, const std::string& folder) {
  StartResidentGuard();
  PtyChild child;
  auto fail = [&child](int error) {
    child.error = error;
    return child;
  };
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (master < 0) return fail(errno);
  char slaveName[128];
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, slaveName, sizeof slaveName) != 0) {
    int error = errno;
    close(master);
    return fail(error);
  }
  int slave = open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    int error = errno;
    close(master);
    return fail(error);
  }
  winsize size{};
  size.ws_col = cols;
  size.ws_row = rows;
  ioctl(slave, TIOCSWINSZ, &size);

  std::vector<std::string> args =
      commandLine.empty() ? std::vector<std::string>{UserShell()}
                          : std::vector<std::string>{"/bin/sh", "-c", commandLine};
  static std::atomic<unsigned> ptyCount{0};
  const std::string marker = MarkerEntry(kTerminalMarker, std::to_string(++ptyCount));
  std::vector<std::string> env = ChildEnvironment(marker);
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);

  int errorPipe[2];
  if (pipe2(errorPipe, O_CLOEXEC) != 0) {
    int error = errno;
    close(slave);
    close(master);
    return fail(error);
  }
  int forkError = 0;
  pid_t pid = StartOwnChild([&] {
    const pid_t child = fork();
    if (child == 0) {
      RunChild(slave, errorPipe[1], folder.empty() ? nullptr : folder.c_str(), args[0].c_str(), argv.data(),
               envp.data());
    }
    forkError = errno;
    return static_cast<int>(child);
  });
  close(errorPipe[1]);
  close(slave);
  if (pid < 0) {
    close(errorPipe[0]);
    close(master);
    return fail(forkError);
  }
  int execError = 0;
  ssize_t n;
  do n = read(errorPipe[0], &execError, sizeof execError);
  while (n < 0 && errno == EINTR);
  close(errorPipe[0]);
  if (n > 0) {
    waitpid(pid, nullptr, 0);
    close(master);
    return fail(execError != 0 ? execError : EIO);
  }
  child.pid = pid;
  child.master = master;
  child.marker = marker;
  child.start = StartTimeOf(pid);  // not reaped: the pid is still this child's
  return child;
}

long ReadPty(int master, char* buffer, std::size_t size, int timeoutMs) {
  pollfd entry{master, POLLIN, 0};
  int ready;
  do ready = poll(&entry, 1, timeoutMs);
  while (ready < 0 && errno == EINTR);
  if (ready < 0) return -1;
  if (ready == 0) return 0;
  ssize_t n;
  do n = read(master, buffer, size);
  while (n < 0 && errno == EINTR);
  if (n < 0 && errno == EAGAIN) return 0;
  return n <= 0 ? -1 : static_cast<long>(n);
}

bool WritePty(int fd, const std::string& bytes, const std::function<bool()>& stillWanted) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    // The program is not reading: wait for room, but not past the session.
    pollfd entry{fd, POLLOUT, 0};
    int ready = poll(&entry, 1, kWriteWaitSliceMs);
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (entry.revents & POLLOUT) == 0)
      return false;
    if (ready == 0 && !stillWanted()) return false;
  }
  return true;
}

bool ResizePty(int master, std::uint16_t cols, std::uint16_t rows) {
  winsize size{};
  size.ws_col = cols;
  size.ws_row = rows;
  return ioctl(master, TIOCSWINSZ, &size) == 0;
}

int DuplicateDescriptor(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 0); }

void CloseDescriptor(int fd) {
  if (fd >= 0) close(fd);
}

void HangUpSession(int sessionId, const std::string& marker, int graceMs, unsigned long long notBefore) {
  if (sessionId <= 0) return;
  MarkedSet set;
  set.entries[0] = marker.empty() ? nullptr : marker.c_str();
  set.session = sessionId;
  set.notBefore = notBefore != 0 ? notBefore : OwnStartTime();
  set.leader = sessionId;
  // Ended members this process adopted are reaped by the child reaper
  // (platform/own_children.h), which the reap of the first process pokes:
  // no second look at every process here.
  EndMarkedSet(set, true, graceMs);
}

void HangUpSessions(std::vector<int> sessionIds, int graceMs) {
  sessionIds.erase(std::remove_if(sessionIds.begin(), sessionIds.end(), [](int id) { return id <= 0; }),
                   sessionIds.end());
  if (sessionIds.empty()) return;
  std::sort(sessionIds.begin(), sessionIds.end());
  const std::string marker = MarkerEntry(kTerminalMarker, "");
  MarkedSet set;
  set.entries[0] = marker.c_str();
  set.prefix = true;
  set.sessions = sessionIds.data();
  set.sortedSessions = static_cast<int>(sessionIds.size());
  set.notBefore = OwnStartTime();
  EndMarkedSet(set, true, graceMs);
  // Ended members this process adopted are the child reaper's, as in
  // HangUpSession: the reaps of the first processes poke it, and so does
  // this, for sessions whose first process was reaped before.
  PokeChildReaper();
}

bool SessionAlive(int sessionId) { return AnyRunningMember(sessionId); }

std::uint32_t WaitForChildEnd(int pid) {
  siginfo_t info{};
  int done;
  do done = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  while (done < 0 && errno == EINTR);
  if (done < 0) return 0;
  if (info.si_code == CLD_EXITED) return static_cast<std::uint32_t>(info.si_status);
  return 128u + static_cast<std::uint32_t>(info.si_status);
}

void ReapChild(int pid) {
  pid_t done;
  do done = waitpid(pid, nullptr, 0);
  while (done < 0 && errno == EINTR);
  // Its jobs that left their session came to this process.
  PokeChildReaper();
}

}  // namespace platform

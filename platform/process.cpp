#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kReapAfterKill{5000};
constexpr std::chrono::milliseconds kOutputGrace{1000};
constexpr std::size_t kChunk = 4096;

// Closes a descriptor once, on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { Close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

int MillisUntil(Clock::time_point deadline, std::chrono::milliseconds cap) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min(left, cap).count());
}

// Reads what the pipe has within the wait; false once the pipe is closed
// (end of file or a read error).
bool ReadSome(int fd, int waitMillis, std::string& output) {
  pollfd watch{fd, POLLIN, 0};
  const int ready = ::poll(&watch, 1, waitMillis);
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return true;
  char chunk[kChunk];
  const ssize_t got = ::read(fd, chunk, sizeof chunk);
  if (got > 0) {
    output.append(chunk, static_cast<std::size_t>(got));
    return true;
  }
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  return false;
}

// Non-blocking look whether the child has ended; stores its status.
bool Reaped(pid_t pid, int& status) {
  for (;;) {
    const pid_t result = ::waitpid(pid, &status, WNOHANG);
    if (result == pid) return true;
    if (result < 0 && errno == EINTR) continue;
    if (result < 0) {
      status = 0;
      return true;  // nothing left to wait for
    }
    return false;
  }
}

std::uint32_t ExitCodeOf(int status) {
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return 0;
}

}  // namespace

long ReadStandardInput(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, size);
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) return -1;
  }
}

CapturedRun RunAndCapture(const std::vector<std::string>& argv, const std::string& folder,
                          std::chrono::milliseconds limit) {
  CapturedRun run;
  if (argv.empty()) {
    run.launchFailed = true;
    run.error = EINVAL;
    return run;
  }
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    run.pipeFailed = true;
    run.error = errno;
    return run;
  }
  Descriptor readEnd(ends[0]);
  Descriptor writeEnd(ends[1]);
  Descriptor nullInput(::open("/dev/null", O_RDONLY | O_CLOEXEC));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (nullInput.get() >= 0) {
    posix_spawn_file_actions_adddup2(&actions, nullInput.get(), STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
  }
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2}) {
    sigaddset(&defaults, signal);
  }
  sigset_t noMask;
  sigemptyset(&noMask);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &noMask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent keeps no write end, so the reader sees the end of the pipe
  // as soon as the last process holding it is gone.
  writeEnd.Close();
  nullInput.Close();
  if (spawned != 0) {
    run.launchFailed = true;
    run.error = spawned;
    return run;
  }
  run.processId = pid;

  int status = 0;
  bool ended = false;
  bool pipeOpen = true;
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    if (Reaped(pid, status)) {
      ended = true;
      break;
    }
    const int wait = MillisUntil(deadline, std::chrono::milliseconds(pipeOpen ? 50 : 10));
    if (wait == 0) break;
    if (pipeOpen) {
      pipeOpen = ReadSome(readEnd.get(), wait, run.output);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    }
  }

  if (!ended) {
    run.timedOut = true;
    ::kill(-pid, SIGKILL);
    const Clock::time_point reapBy = Clock::now() + kReapAfterKill;
    while (!(ended = Reaped(pid, status)) && Clock::now() < reapBy) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!ended) std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  }

  const Clock::time_point graceEnd = Clock::now() + kOutputGrace;
  while (pipeOpen) {
    const int wait = MillisUntil(graceEnd, std::chrono::milliseconds(50));
    if (wait == 0) break;
    pipeOpen = ReadSome(readEnd.get(), wait, run.output);
  }
  if (ended && !run.timedOut) run.exitCode = ExitCodeOf(status);
  return run;
}

bool ProcessGroupAlive(int processGroup) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool alive = false;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    std::FILE* file = std::fopen(path, "re");
    if (file == nullptr) continue;
    char line[1024];
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    if (!read) continue;
    // After the command name in parentheses: state, parent, process group.
    const char* close = std::strrchr(line, ')');
    char state = 0;
    int parent = 0, group = 0;
    if (close == nullptr || std::sscanf(close + 1, " %c %d %d", &state, &parent, &group) != 3) continue;
    if (group == processGroup && state != 'Z' && state != 'X') {
      alive = true;
      break;
    }
  }
  ::closedir(proc);
  return alive;
}

bool KillProcessGroup(int processGroup) {
  if (processGroup <= 1) return false;
  return ::kill(-processGroup, SIGKILL) == 0;
}

}  // namespace platform

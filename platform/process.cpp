#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "platform/env.h"
#include "platform/marked_processes.h"
#include "platform/own_children.h"
#include "platform/program_lookup.h"
#include "platform/resident_guard.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kReapAfterKill{5000};
constexpr std::chrono::milliseconds kOutputGrace{1000};
// How long a group's processes get between SIGTERM and SIGKILL.
constexpr std::chrono::milliseconds kTermGrace{300};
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

// Reads what the pipe has within the wait and hands it to the sink; false
// once the pipe is closed (end of file or a read error).
bool ReadSome(int fd, int waitMillis, const OutputSink& sink) {
  pollfd watch{fd, POLLIN, 0};
  const int ready = ::poll(&watch, 1, waitMillis);
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return true;
  char chunk[kChunk];
  const ssize_t got = ::read(fd, chunk, sizeof chunk);
  if (got > 0) {
    sink(chunk, static_cast<std::size_t>(got));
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


// Set once the process is stopping: no new program starts after that.
std::atomic<bool> gStopping{false};

// The process groups started by RunAndCapture that have not been ended yet,
// so that a stopping resident can end every one of them.
class LiveGroups {
 public:
  static void Add(int group) {
    std::lock_guard<std::mutex> hold(Mutex());
    Groups().insert(group);
  }
  static void Remove(int group) {
    std::lock_guard<std::mutex> hold(Mutex());
    Groups().erase(group);
  }
  static std::vector<int> Snapshot() {
    std::lock_guard<std::mutex> hold(Mutex());
    return std::vector<int>(Groups().begin(), Groups().end());
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::set<int>& Groups() {
    static std::set<int> groups;
    return groups;
  }
};

// Reads exactly size bytes; false at an end of file before that.
bool ReadFully(int fd, void* buffer, std::size_t size) {
  auto* bytes = static_cast<char*>(buffer);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, bytes + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Everything the child needs, prepared before the fork.
struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;   // this process's environment and the line's marker
  const char* folder;  // null: stay in the current folder
  int input;           // /dev/null, or -1
  int output;          // the write end of the output pipe
  int errorReport;     // the write end of the launch-error pipe
  pid_t parent;
};

// The signal the kernel sends the watchdog when the thread that started it
// (and so the resident, when it is killed) is gone.
constexpr int kParentGoneSignal = SIGUSR2;

[[noreturn]] void ReportAndExit(int errorReport, int error) {
  ssize_t ignored = ::write(errorReport, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

// Closes every descriptor from 3 up except the three given. A fork without
// an exec keeps every descriptor of the resident, close-on-exec or not; the
// watchdog would otherwise hold other runs' pipes open.
void CloseAllBut(int a, int b, int c) {
  int keep[3] = {a, b, c};
  std::sort(keep, keep + 3);
  unsigned from = 3;
  for (int fd : keep) {
    if (fd < 0 || static_cast<unsigned>(fd) < from) continue;
    if (static_cast<unsigned>(fd) > from) ::close_range(from, static_cast<unsigned>(fd) - 1, 0);
    from = static_cast<unsigned>(fd) + 1;
  }
  ::close_range(from, ~0U, 0);
}

// The program itself, in the watchdog's group. Only async-signal-safe calls.
[[noreturn]] void ExecProgram(const ChildPlan& plan) {
  for (int signal : {SIGPIPE, SIGXFSZ, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2}) {
    ::signal(signal, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (plan.input >= 0) {
    ::dup2(plan.input, STDIN_FILENO);
  } else {
    ::close(STDIN_FILENO);
  }
  ::dup2(plan.output, STDOUT_FILENO);
  ::dup2(plan.output, STDERR_FILENO);
  if (plan.folder != nullptr && ::chdir(plan.folder) != 0) ReportAndExit(plan.errorReport, errno);
  ::execve(plan.program, plan.argv, plan.envp);
  ReportAndExit(plan.errorReport, errno);
}

// The leader of the new process group: starts the program and waits for
// it, passing its exit status on. When the resident dies (even by SIGKILL),
// the kernel tells the watchdog, which then kills the whole group, so no
// shell line outlives the resident. Only async-signal-safe calls.
[[noreturn]] void RunWatchdog(const ChildPlan& plan) {
  CloseAllBut(plan.input, plan.output, plan.errorReport);
  ::setsid();
  ::signal(SIGCHLD, SIG_DFL);
  ::prctl(PR_SET_PDEATHSIG, kParentGoneSignal);
  if (::getppid() != plan.parent) ::_exit(127);  // the resident died before the line began
  const pid_t program = ::fork();
  if (program == 0) ExecProgram(plan);
  if (program < 0) ReportAndExit(plan.errorReport, errno);
  ::close(plan.errorReport);
  ::close(plan.output);
  if (plan.input >= 0) ::close(plan.input);

  sigset_t waitFor;
  sigemptyset(&waitFor);
  for (int signal : {SIGCHLD, kParentGoneSignal, SIGTERM, SIGINT, SIGHUP}) sigaddset(&waitFor, signal);
  for (;;) {
    const int signal = ::sigwaitinfo(&waitFor, nullptr);
    if (signal == kParentGoneSignal) {
      ::kill(0, SIGKILL);
      ::_exit(137);
    }
    if (signal == SIGTERM || signal == SIGINT || signal == SIGHUP) ::_exit(128 + signal);
    if (signal != SIGCHLD) continue;
    int status = 0;
    const pid_t ended = ::waitpid(program, &status, WNOHANG);
    if (ended != program) continue;
    if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
    ::_exit(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1);
  }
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
                          std::chrono::milliseconds limit, const std::atomic<bool>* cancel) {
  std::string output;
  StreamedRunSettings settings;
  settings.folder = folder;
  settings.limit = limit;
  settings.cancel = cancel;
  CapturedRun run = RunAndStream(argv, settings, [&output](const char* data, std::size_t size) {
    output.append(data, size);
  });
  run.output = std::move(output);
  return run;
}

CapturedRun RunAndStream(const std::vector<std::string>& argv, const StreamedRunSettings& settings,
                         const OutputSink& sink) {
  const std::string& folder = settings.folder;
  CapturedRun run;
  if (argv.empty()) {
    run.launchFailed = true;
    run.error = EINVAL;
    return run;
  }
  if (gStopping.load()) {
    run.launchFailed = true;
    run.error = ECANCELED;
    return run;
  }
  // Found here, before the fork, so that the child only calls
  // async-signal-safe functions; in the folder the child will run in.
  const ProgramLookup lookup = LookUpProgram(argv[0], folder);
  const std::string& program = lookup.path;
  if (program.empty()) {
    run.launchFailed = true;
    run.error = lookup.error;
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
  int errorEnds[2];
  if (::pipe2(errorEnds, O_CLOEXEC) != 0) {
    run.pipeFailed = true;
    run.error = errno;
    return run;
  }
  Descriptor errorRead(errorEnds[0]);
  Descriptor errorWrite(errorEnds[1]);
  Descriptor nullInput(::open("/dev/null", O_RDONLY | O_CLOEXEC));

  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // A job of the line that leaves its group (setsid) outlives the line but
  // not this process: the marker finds it at the stop, or the guard after
  // a kill.
  StartResidentGuard();
  static std::atomic<unsigned> runCount{0};
  std::vector<std::string> added = settings.environment;
  added.push_back(MarkerEntry(kShellLineMarker, std::to_string(++runCount)));
  std::vector<std::string> env = EnvironmentWith(added);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const ChildPlan plan{program.c_str(), args.data(), envp.data(), folder.empty() ? nullptr : folder.c_str(),
                       nullInput.get(), writeEnd.get(), errorWrite.get(), ::getpid()};

  // Every signal stays blocked from the fork until the watchdog has set up
  // its own waiting, so no handler of this process runs in the child.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  int forkError = 0;
  const pid_t pid = StartOwnChild([&] {
    const pid_t child = ::fork();
    if (child == 0) RunWatchdog(plan);
    forkError = errno;
    return static_cast<int>(child);
  });
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // The parent keeps no write end, so the reader sees the end of the pipe
  // as soon as the last process holding it is gone.
  writeEnd.Close();
  nullInput.Close();
  errorWrite.Close();
  if (pid < 0) {
    run.launchFailed = true;
    run.error = forkError;
    return run;
  }
  LiveGroups::Add(pid);
  run.processId = pid;

  // The program's exec closes the error pipe; a failed start writes errno.
  int launchError = 0;
  if (ReadFully(errorRead.get(), &launchError, sizeof launchError)) {
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    EndProcessGroup(pid);
    run.launchFailed = true;
    run.error = launchError;
    return run;
  }

  int status = 0;
  bool ended = false;
  bool pipeOpen = true;
  const bool limited = settings.limit.has_value();
  const Clock::time_point deadline = limited ? Clock::now() + *settings.limit : Clock::time_point::max();
  for (;;) {
    if (Reaped(pid, status)) {
      ended = true;
      break;
    }
    if (!limited && !pipeOpen && settings.cancel == nullptr) {
      // Nothing more to read and no limit: wait for the program itself.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      ended = true;
      break;
    }
    if (settings.cancel != nullptr && settings.cancel->load()) {
      run.cancelled = true;
      break;
    }
    const int wait = limited ? MillisUntil(deadline, std::chrono::milliseconds(pipeOpen ? 50 : 10)) : 50;
    if (wait == 0) break;
    if (pipeOpen) {
      pipeOpen = ReadSome(readEnd.get(), wait, sink);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    }
  }

  if (!ended) {
    run.timedOut = !run.cancelled;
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
    pipeOpen = ReadSome(readEnd.get(), wait, sink);
  }
  // Whatever the program left running in its group (a "&" job, a daemon
  // that kept the group) ends with it.
  EndProcessGroup(pid);
  // What it left outside its group came to this process when its parent
  // ended: handed to the guard before the caller answers.
  SettleAdoptedChildren();
  if (ended && !run.timedOut && !run.cancelled) run.exitCode = ExitCodeOf(status);
  return run;
}

void EndProcessGroup(int processGroup) {
  if (processGroup <= 0) return;
  if (::kill(-processGroup, 0) == 0) {
    ::kill(-processGroup, SIGTERM);
    const Clock::time_point killBy = Clock::now() + kTermGrace;
    while (::kill(-processGroup, 0) == 0 && ProcessGroupAlive(processGroup) && Clock::now() < killBy) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-processGroup, SIGKILL);
  }
  LiveGroups::Remove(processGroup);
}

void EndAllProcessGroups() {
  gStopping.store(true);
  for (int group : LiveGroups::Snapshot()) EndProcessGroup(group);
  const std::string strays = MarkerEntry(kShellLineMarker, "");
  MarkedSet set;
  set.entries[0] = strays.c_str();
  set.prefix = true;
  set.notBefore = OwnStartTime();
  EndMarkedSet(set, false, static_cast<int>(kTermGrace.count()));
}

bool ProcessGroupAlive(int processGroup) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool alive = false;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    ProcessStat stat;
    if (ReadProcessStat(static_cast<int>(pid), stat) && stat.group == processGroup && stat.state != 'Z' &&
        stat.state != 'X') {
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

std::string FindProgramOnPath(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return std::string();
  const char* pathVariable = std::getenv("PATH");
  const std::string path = pathVariable != nullptr ? pathVariable : "";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t colon = path.find(':', start);
    if (colon == std::string::npos) colon = path.size();
    const std::string folder = path.substr(start, colon - start);
    start = colon + 1;
    if (folder.empty() || folder[0] != '/') continue;
    const std::string candidate = folder + (folder.back() == '/' ? "" : "/") + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::string();
}

int OwnProcessId() { return static_cast<int>(::getpid()); }

bool WaitProcessGone(int pid, std::chrono::milliseconds limit) {
  if (pid <= 0) return true;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return errno == ESRCH;
  // Readable once the process has ended.
  pollfd watch{pidfd, POLLIN, 0};
  const Clock::time_point deadline = Clock::now() + limit;
  int ready;
  do ready = ::poll(&watch, 1, MillisUntil(deadline, limit));
  while (ready < 0 && errno == EINTR);
  ::close(pidfd);
  return ready > 0;
}

}  // namespace platform

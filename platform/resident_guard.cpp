#include "platform/resident_guard.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/marked_processes.h"

namespace platform {
namespace {

// Between the guard's SIGHUP, SIGTERM and SIGKILL.
constexpr int kGraceMs = 500;
// The signal the kernel sends the guard when its starter is gone.
constexpr int kStarterGoneSignal = SIGUSR2;
// A guard that was killed is replaced after this pause.
constexpr std::chrono::seconds kRestartPause{1};

// What the guard sweeps, made before the first fork and never changed: the
// guard reads it without allocating.
struct Plan {
  std::string entries[3];
  MarkedSet set;
  pid_t starter = 0;
  // Where the kernel reads this process's command line: the guard writes
  // its own name there, so that ps and a scan for the resident's command
  // line tell the two apart. Null when unknown.
  char* arguments = nullptr;
  std::size_t argumentsSize = 0;
};

// The start and end of the command line's memory: fields 48 and 49 of
// /proc/self/stat.
void FindArguments(Plan& plan) {
  std::ifstream in("/proc/self/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  for (int number = 3; number < 48 && fields >> field; ++number) {
  }
  unsigned long long start = 0, end = 0;
  if (fields >> start >> end && start != 0 && end > start) {
    plan.arguments = reinterpret_cast<char*>(static_cast<std::uintptr_t>(start));
    plan.argumentsSize = static_cast<std::size_t>(end - start);
  }
}

// A plan for this process. Never destroyed: the keeper thread reads it
// for the life of the process.
const Plan& MakePlan() {
  auto* made = new Plan;
  const char* names[] = {kWorkerMarker, kTerminalMarker, kShellLineMarker};
  for (int i = 0; i < 3; ++i) {
    made->entries[i] = MarkerEntry(names[i], "");
    made->set.entries[i] = made->entries[i].c_str();
  }
  made->set.prefix = true;
  made->set.leadersSessions = true;
  made->set.notBefore = OwnStartTime();
  made->starter = ::getpid();
  FindArguments(*made);
  return *made;
}

// The guard itself. Only async-signal-safe calls: the starter has other
// threads, whose locks may be held in this copy of the process. Every
// signal is already blocked (the keeper thread blocks them before the fork).
[[noreturn]] void RunGuard(const Plan& plan) {
  ::setsid();
  static const char kName[] = "mw-guard";
  ::prctl(PR_SET_NAME, kName);
  if (plan.arguments != nullptr && plan.argumentsSize > sizeof kName) {
    std::memset(plan.arguments, 0, plan.argumentsSize);
    std::memcpy(plan.arguments, kName, sizeof kName);
  }
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0)
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
  ::close_range(3, ~0U, 0);
  ::prctl(PR_SET_PDEATHSIG, kStarterGoneSignal);
  // A starter that died before the prctl sent nothing: it is gone already.
  if (::getppid() == plan.starter) {
    sigset_t gone;
    sigemptyset(&gone);
    sigaddset(&gone, kStarterGoneSignal);
    while (::sigwaitinfo(&gone, nullptr) < 0) {
    }
  }
  // Static: far too large for the stack of a forked thread.
  static HeldTree tree;
  EndMarkedTree(plan.set, tree, true, kGraceMs);
  ::_exit(0);
}

// Forks the guard and waits for it, for the life of the process; `forked`
// is kept once the first fork was tried.
[[noreturn]] void KeepGuard(const Plan& plan, std::promise<void> forked) {
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
  for (bool first = true;; first = false) {
    const pid_t guard = ::fork();
    if (guard == 0) RunGuard(plan);
    if (first) forked.set_value();
    if (guard > 0)
      while (::waitpid(guard, nullptr, 0) < 0 && errno == EINTR) {
      }
    std::this_thread::sleep_for(kRestartPause);
  }
}

}  // namespace

void StartResidentGuard() {
  // Per process, not once: a forked child has no thread of its parent's,
  // so it starts a guard of its own (with its own pid in the markers).
  static std::mutex mutex;
  static pid_t guarded = 0;
  std::lock_guard<std::mutex> hold(mutex);
  if (guarded == ::getpid()) return;
  std::promise<void> forked;
  std::future<void> done = forked.get_future();
  std::thread(KeepGuard, std::cref(MakePlan()), std::move(forked)).detach();
  // The first guard runs before the first program starts.
  done.wait();
  guarded = ::getpid();
}

}  // namespace platform

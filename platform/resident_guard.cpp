#include "platform/resident_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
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

#include "platform/cgroup_end.h"
#include "platform/marked_processes.h"
#include "platform/own_cgroup.h"
#include "platform/own_children.h"

namespace platform {
namespace {

// Between the guard's SIGHUP, SIGTERM and SIGKILL.
constexpr int kGraceMs = 500;
// The signal the kernel sends the guard when its starter is gone.
constexpr int kStarterGoneSignal = SIGUSR2;
// A guard that was killed is replaced after this pause.
constexpr std::chrono::seconds kRestartPause{1};
// How long the guard waits for its starter's last thread before it ends the
// starter's cgroup (a clean stop's exit is not cut short by a kill), and
// for that cgroup to empty.
constexpr int kStarterExitMs = 2000;
constexpr int kCgroupEndMs = 3000;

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
  // The starter's own cgroup (platform/own_cgroup.h): an empty folder when
  // it has none.
  OwnCgroupEnding cgroup;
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
  made->cgroup = OwnCgroupOfThisProcess();
  FindArguments(*made);
  return *made;
}

// This process's end of the socket to its current guard, over which it
// hands the guard its adopted children (one pid and one pidfd a message);
// the generation counts the guards started. Guarded by mutex.
struct GuardLink {
  std::mutex mutex;
  int socket = -1;
  unsigned generation = 0;
};

GuardLink& Link() {
  static GuardLink* link = new GuardLink;  // never destroyed: the keeper uses it to the end
  return *link;
}

// Takes one handed child off the socket into the tree; false when there
// is none now (or the socket ended).
bool ReceiveHanded(int link, HeldTree& tree) {
  int pid = 0;
  iovec data{&pid, sizeof pid};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got;
  do got = ::recvmsg(link, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  int pidfd = -1;
  const cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (header != nullptr && header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS &&
      header->cmsg_len == CMSG_LEN(sizeof(int)))
    std::memcpy(&pidfd, CMSG_DATA(header), sizeof pidfd);
  if (pidfd < 0) return true;
  if (got == static_cast<ssize_t>(sizeof pid) && pid > 0)
    HoldProcess(tree, pid, pidfd);
  else
    ::close(pidfd);
  return true;
}

// Waits for the starter's end, holding what it hands over meanwhile.
void WaitForStarter(int link, HeldTree& tree) {
  sigset_t gone;
  sigemptyset(&gone);
  sigaddset(&gone, kStarterGoneSignal);
  const int signals = ::signalfd(-1, &gone, SFD_CLOEXEC);
  if (signals < 0) {
    while (::sigwaitinfo(&gone, nullptr) < 0) {
    }
    return;
  }
  for (;;) {
    pollfd watch[2] = {{signals, POLLIN, 0}, {link, POLLIN, 0}};
    if (::poll(watch, link >= 0 ? 2 : 1, -1) < 0) continue;
    if (watch[0].revents != 0) break;
    if ((watch[1].revents & POLLIN) != 0) {
      while (ReceiveHanded(link, tree)) {
      }
    } else if (watch[1].revents != 0) {
      link = -1;  // the starter's end closed: its death signal follows
    }
  }
  ::close(signals);
}

// Waits until the starter (its pidfd) has ended, every thread of it, for
// at most waitMs.
void WaitForStarterExit(int starter, int waitMs) {
  if (starter < 0) return;
  pollfd exit{starter, POLLIN, 0};
  while (::poll(&exit, 1, waitMs) < 0 && errno == EINTR) {
  }
}

// The guard itself. Only async-signal-safe calls: the starter has other
// threads, whose locks may be held in this copy of the process. Every
// signal is already blocked (the keeper thread blocks them before the fork).
// link: the guard's end of the socket to the starter, or -1.
[[noreturn]] void RunGuard(const Plan& plan, int link) {
  // Out of the cgroup it will end, first: a guard forked once the starter
  // entered it is born inside. Then it holds the cgroup (a flock on its
  // folder) for its whole life, so that a start finding it leaves the
  // cgroup to this guard.
  const char* cgroup = plan.cgroup.folder.empty() ? nullptr : plan.cgroup.folder.c_str();
  int held = -1;
  if (cgroup != nullptr && MoveSelfToCgroup(plan.cgroup.outside.c_str())) {
    held = ::open(cgroup, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (held >= 0) (void)::flock(held, LOCK_EX | LOCK_NB);
  }
  ::setsid();
  static const char kName[] = "mw-guard";
  ::prctl(PR_SET_NAME, kName);
  if (plan.arguments != nullptr && plan.argumentsSize > sizeof kName) {
    std::memset(plan.arguments, 0, plan.argumentsSize);
    std::memcpy(plan.arguments, kName, sizeof kName);
  }
  // The link goes to descriptor 3 and the held cgroup to 4, above the
  // standard ones.
  if (link >= 0) link = ::fcntl(link, F_DUPFD, 5);
  if (held >= 0) held = ::fcntl(held, F_DUPFD, 5);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0)
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
  if (link >= 0) link = ::dup2(link, 3);
  if (held >= 0) held = ::dup2(held, 4);
  ::close_range(5, ~0U, 0);
  // A large tree is held by as many pidfds.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &files);
  }
  ::prctl(PR_SET_PDEATHSIG, kStarterGoneSignal);
  const int starter = static_cast<int>(::syscall(SYS_pidfd_open, plan.starter, 0));
  // Static: far too large for the stack of a forked thread.
  static HeldTree tree;
  // A starter that died before the prctl sent nothing: it is gone already.
  if (::getppid() == plan.starter) WaitForStarter(link, tree);
  // What was handed over last is still in the socket.
  if (link >= 0)
    while (ReceiveHanded(link, tree)) {
    }
  EndMarkedTree(plan.set, tree, true, kGraceMs);
  // Last, what is left in the cgroup: whatever went where no marker, session
  // or parent reaches.
  if (held >= 0) {
    WaitForStarterExit(starter, kStarterExitMs);
    if (EndCgroup(cgroup, plan.cgroup.kind, kCgroupEndMs)) (void)::unlink(plan.cgroup.record.c_str());
  }
  ::_exit(0);
}

// Forks the guard and waits for it, for the life of the process; `forked`
// is kept once the first fork was tried.
[[noreturn]] void KeepGuard(const Plan& plan, std::promise<void> forked) {
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
  for (bool first = true;; first = false) {
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) ends[0] = ends[1] = -1;
    const pid_t guard = StartOwnChild([&] {
      const pid_t pid = ::fork();
      if (pid == 0) RunGuard(plan, ends[1]);
      return static_cast<int>(pid);
    });
    if (ends[1] >= 0) ::close(ends[1]);
    {
      GuardLink& link = Link();
      std::lock_guard<std::mutex> hold(link.mutex);
      if (link.socket >= 0) ::close(link.socket);
      link.socket = guard > 0 ? ends[0] : -1;
      if (guard <= 0 && ends[0] >= 0) ::close(ends[0]);
      ++link.generation;
    }
    if (first) forked.set_value();
    if (guard > 0)
      while (::waitpid(guard, nullptr, 0) < 0 && errno == EINTR) {
      }
    std::this_thread::sleep_for(kRestartPause);
  }
}

}  // namespace

bool HandToGuard(int pid, unsigned& generation) {
  GuardLink& link = Link();
  std::lock_guard<std::mutex> hold(link.mutex);
  generation = link.generation;
  if (link.socket < 0) return false;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return false;
  iovec data{&pid, sizeof pid};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &pidfd, sizeof pidfd);
  ssize_t sent;
  // Never blocks: a guard that stopped reading gets it at the next look.
  do sent = ::sendmsg(link.socket, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
  while (sent < 0 && errno == EINTR);
  ::close(pidfd);
  return sent == static_cast<ssize_t>(sizeof pid);
}

unsigned GuardGeneration() {
  GuardLink& link = Link();
  std::lock_guard<std::mutex> hold(link.mutex);
  return link.generation;
}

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

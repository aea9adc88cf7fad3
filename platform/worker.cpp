#include "platform/worker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/env.h"
#include "platform/marked_processes.h"
#include "platform/own_children.h"
#include "platform/program_lookup.h"
#include "platform/resident_guard.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// After a leader ends by itself, what is left of its group gets this long
// between SIGTERM and SIGKILL.
constexpr std::chrono::milliseconds kLeftoverGrace{300};
// Without a pidfd (an old kernel) the reaper looks this often.
constexpr int kPollMs = 100;

struct Entry {
  int pid = 0;
  int pidfd = -1;
  std::string label;
  std::string marker;        // "<resident pid>:<id>"
  bool ending = false;       // asked to end
  bool leaderExited = false; // the leader is a zombie (not yet reaped)
  bool hardKilled = false;
  bool asked = false;        // EndWorker or EndAllWorkers asked it to end
  bool reaped = false;       // the leader was reaped: the entry waits only for its sweeps
  int sweepsDue = 0;         // sweeps of its strays queued and not yet done
  Clock::time_point killAt;  // when ending: SIGKILL from then on
  unsigned long long start = 0;  // the leader's start time (clock ticks since boot)
};

// A sweep: the worker's strays (marked processes outside its group) get
// the signal. Sweeps read /proc, which takes milliseconds, so they run on
// a thread of their own, never under the mutex and never in the way of a
// reap; the sweeps queued meanwhile go in one pass.
struct Sweep {
  WorkerId id;
  int signal;
};

struct State {
  std::mutex mutex;
  std::condition_variable reaped;
  std::condition_variable sweepsQueued;
  std::map<WorkerId, Entry> workers;                       // guarded by mutex
  std::vector<Sweep> sweeps;                               // guarded by mutex
  WorkerId nextId = 1;                                     // guarded by mutex
  bool refusing = false;                                   // guarded by mutex
  int wake = -1;                                           // eventfd; constant once the reaper runs
};

State& Shared() {
  static State* state = new State;  // lives for the process: the reaper never meets a destroyed lock
  return *state;
}

void Wake(State& state) {
  if (state.wake < 0) return;
  const std::uint64_t one = 1;
  (void)!::write(state.wake, &one, sizeof one);
}

int OpenPidfd(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

std::string ResidentMarkerPrefix() { return std::to_string(::getpid()) + ":"; }

// Signals every live process (other than this one) whose marker starts
// with `prefix`. Only processes that started at `notBefore` or later can
// descend from this resident, so older ones are passed over without
// reading their environment.
void SignalAllMarked(const std::string& prefix, int sig, unsigned long long notBefore) {
  const std::string entry = std::string(kWorkerMarker) + "=" + prefix;
  MarkedSet set;
  set.entries[0] = entry.c_str();
  set.prefix = true;
  set.notBefore = notBefore;
  (void)SignalMarkedSet(set, sig);
}

// Queues a sweep of the worker's strays; the caller holds the mutex.
void QueueSweep(State& state, WorkerId id, Entry& entry, int sig) {
  ++entry.sweepsDue;
  state.sweeps.push_back({id, sig});
  state.sweepsQueued.notify_one();
}

void SweepLoop() {
  State& state = Shared();
  std::unique_lock<std::mutex> lock(state.mutex);
  for (;;) {
    state.sweepsQueued.wait(lock, [&] { return !state.sweeps.empty(); });
    std::vector<Sweep> batch;
    batch.swap(state.sweeps);
    // One target per worker, with the last signal asked for it (SIGKILL
    // once any asked it: it follows the SIGTERM).
    std::map<WorkerId, int> strongest;
    for (const Sweep& sweep : batch) {
      int& sig = strongest[sweep.id];
      if (sig != SIGKILL) sig = sweep.signal;
    }
    std::vector<MarkedTarget> targets;
    for (const auto& [id, sig] : strongest) {
      const Entry& entry = state.workers.at(id);  // stays until its sweeps are done
      targets.push_back({entry.marker, entry.start, sig});
    }
    lock.unlock();
    (void)SignalMarkedMany(kWorkerMarker, targets);
    lock.lock();
    bool any = false;
    for (const Sweep& sweep : batch) {
      auto found = state.workers.find(sweep.id);
      if (--found->second.sweepsDue == 0 && found->second.reaped) {
        state.workers.erase(found);
        any = true;
      }
    }
    if (any) state.reaped.notify_all();
  }
}

// Whether the leader has ended (it stays a zombie until reaped).
bool LeaderExited(const Entry& entry, bool pidfdReadable) {
  if (entry.pidfd >= 0 && !pidfdReadable) return false;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(entry.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid != 0;
}

// Advances one worker (the caller holds the mutex). Group signals go out
// here, at once; the strays' sweeps are queued.
void Advance(State& state, WorkerId id, Entry& entry, bool pidfdReadable, Clock::time_point now) {
  if (!entry.leaderExited && LeaderExited(entry, pidfdReadable)) {
    entry.leaderExited = true;
    if (!entry.ending) {
      // It ended by itself: what it left in its group ends too.
      (void)::kill(-entry.pid, SIGTERM);
      QueueSweep(state, id, entry, SIGTERM);
      entry.ending = true;
      entry.killAt = now + kLeftoverGrace;
    }
  }
  if (entry.ending && !entry.hardKilled && now >= entry.killAt) {
    // The leader is not reaped yet, so its group id still names this group.
    (void)::kill(-entry.pid, SIGKILL);
    QueueSweep(state, id, entry, SIGKILL);
    entry.hardKilled = true;
  }
  if (!entry.leaderExited) return;
  if (!entry.hardKilled) {
    // Asked to end: once the leader is gone the rest goes at once. Ended by
    // itself: the rest had its short grace.
    if (!entry.asked && now < entry.killAt) return;
    (void)::kill(-entry.pid, SIGKILL);
    QueueSweep(state, id, entry, SIGKILL);
    entry.hardKilled = true;
  }
  // The group had its last signal while the leader still held its id; the
  // sweep that follows needs no pid of ours.
  (void)::waitpid(entry.pid, nullptr, WNOHANG);
  // What the worker adopted came to this process when it ended.
  PokeChildReaper();
  if (entry.pidfd >= 0) ::close(entry.pidfd);
  entry.pidfd = -1;
  entry.reaped = true;
}

// How long the reaper may sleep: until the nearest SIGKILL is due, a slice
// for a worker without a pidfd, else until woken.
int PollTimeoutMs(const State& state, Clock::time_point now) {
  long long timeout = -1;
  for (const auto& [id, entry] : state.workers) {
    if (entry.reaped) continue;
    long long wait = -1;
    if (entry.ending && !entry.hardKilled)
      wait = std::max<long long>(
          0, std::chrono::ceil<std::chrono::milliseconds>(entry.killAt - now).count());
    if (entry.pidfd < 0 && !entry.leaderExited) wait = wait < 0 ? kPollMs : std::min<long long>(wait, kPollMs);
    if (wait >= 0 && (timeout < 0 || wait < timeout)) timeout = wait;
  }
  return static_cast<int>(timeout);
}

void ReaperLoop() {
  State& state = Shared();
  for (;;) {
    std::vector<pollfd> fds{{state.wake, POLLIN, 0}};
    std::vector<WorkerId> ids{0};
    int timeout;
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      for (const auto& [id, entry] : state.workers)
        if (entry.pidfd >= 0 && !entry.leaderExited) {
          fds.push_back({entry.pidfd, POLLIN, 0});
          ids.push_back(id);
        }
      timeout = PollTimeoutMs(state, Clock::now());
    }
    (void)::poll(fds.data(), fds.size(), timeout);
    if (fds[0].revents & POLLIN) {
      std::uint64_t count;
      (void)!::read(state.wake, &count, sizeof count);
    }
    std::lock_guard<std::mutex> lock(state.mutex);
    const auto now = Clock::now();
    std::size_t polled = 1;  // ids are in the table's order
    bool any = false;
    for (auto it = state.workers.begin(); it != state.workers.end();) {
      const WorkerId id = it->first;
      Entry& entry = it->second;
      if (entry.reaped) {
        ++it;
        continue;
      }
      while (polled < ids.size() && ids[polled] < id) ++polled;
      const bool readable = polled < ids.size() && ids[polled] == id && fds[polled].revents != 0;
      Advance(state, id, entry, readable, now);
      // Its last sweep may have been done before the reap (a SIGKILL
      // that was due before the leader ended).
      if (entry.reaped && entry.sweepsDue == 0) {
        it = state.workers.erase(it);
        any = true;
      } else {
        ++it;
      }
    }
    if (any) state.reaped.notify_all();
  }
}

void StartReaperOnce(State& state) {
  static std::once_flag started;
  std::call_once(started, [&state] {
    state.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::thread(ReaperLoop).detach();
    std::thread(SweepLoop).detach();
  });
}

// The resident's environment with the launch's entries and the marker
// added or replacing.
std::vector<std::string> WorkerEnvironment(const WorkerLaunch& launch, const std::string& marker) {
  std::vector<std::string> added = launch.environment;
  added.push_back(std::string(kWorkerMarker) + "=" + marker);
  return EnvironmentWith(added);
}

// posix_spawn's attribute and file actions, released on every way out.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawnattr_init(&attr);
    ::posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    ::posix_spawnattr_destroy(&attr);
    ::posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
};

}  // namespace

WorkerStart StartWorker(const WorkerLaunch& launch) {
  WorkerStart result;
  State& state = Shared();
  if (launch.argv.empty() || launch.argv[0].empty()) {
    result.error = ENOENT;
    return result;
  }
  WorkerId id;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.refusing) {
      result.error = ECANCELED;
      return result;
    }
    id = state.nextId++;
  }
  StartReaperOnce(state);
  StartResidentGuard();
  const std::string marker = ResidentMarkerPrefix() + std::to_string(id);

  SpawnSetup setup;
  sigset_t defaults, empty;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  sigemptyset(&empty);
  ::posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  ::posix_spawnattr_setsigmask(&setup.attr, &empty);
  ::posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  ::posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  if (launch.outputPath.empty())
    ::posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  else
    ::posix_spawn_file_actions_addopen(&setup.actions, 1, launch.outputPath.c_str(),
                                       O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0600);
  ::posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
  ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  if (!launch.folder.empty()) ::posix_spawn_file_actions_addchdir_np(&setup.actions, launch.folder.c_str());

  std::vector<char*> argv;
  for (const std::string& arg : launch.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const std::vector<std::string> env = WorkerEnvironment(launch, marker);
  std::vector<char*> envp;
  for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  // A name is found by the search every check before a spawn uses, in the
  // folder the worker runs in; a path is left to exec, read there too.
  std::string program = launch.argv[0];
  if (program.find('/') == std::string::npos) {
    const ProgramLookup found = LookUpProgram(program, launch.folder);
    if (found.path.empty()) {
      result.error = found.error;
      return result;
    }
    program = found.path;
  }
  pid_t pid = 0;
  int error = 0;
  (void)StartOwnChild([&] {
    error = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
    return error == 0 ? static_cast<int>(pid) : -1;
  });
  if (error != 0) {
    result.error = error;
    return result;
  }
  Entry entry;
  entry.pid = pid;
  entry.pidfd = OpenPidfd(pid);  // at once: the pid cannot be reused before we reap it
  if (entry.pidfd >= 0) (void)::fcntl(entry.pidfd, F_SETFD, FD_CLOEXEC);
  entry.label = launch.label;
  entry.marker = marker;
  entry.start = StartTimeOf(pid);
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.workers.emplace(id, std::move(entry));
  }
  Wake(state);
  result.id = id;
  result.pid = pid;
  return result;
}

void EndWorker(WorkerId id) {
  State& state = Shared();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    auto found = state.workers.find(id);
    if (found == state.workers.end() || found->second.ending) return;
    Entry& entry = found->second;
    entry.ending = true;
    entry.asked = true;
    entry.killAt = Clock::now() + kWorkerGrace;
    // The leader is not reaped (it is still in the table and not ending
    // before now), so its group id names this group alone.
    (void)::kill(-entry.pid, SIGTERM);
    QueueSweep(state, id, entry, SIGTERM);
  }
  Wake(state);
}

bool WorkerRunning(WorkerId id) {
  State& state = Shared();
  std::lock_guard<std::mutex> lock(state.mutex);
  auto found = state.workers.find(id);
  return found != state.workers.end() && !found->second.ending && !found->second.leaderExited;
}

bool WorkerLabelRunning(const std::string& label) {
  State& state = Shared();
  std::lock_guard<std::mutex> lock(state.mutex);
  for (const auto& [id, entry] : state.workers)
    if (entry.label == label && !entry.ending && !entry.leaderExited) return true;
  return false;
}

std::size_t WorkerCount() {
  State& state = Shared();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.workers.size();
}

bool WaitWorkerReaped(WorkerId id, std::chrono::milliseconds limit) {
  State& state = Shared();
  std::unique_lock<std::mutex> lock(state.mutex);
  return state.reaped.wait_for(lock, limit, [&] { return state.workers.count(id) == 0; });
}

void EndAllWorkers(std::chrono::milliseconds grace) {
  State& state = Shared();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.refusing = true;
    const auto killAt = Clock::now() + grace;
    for (auto& [id, entry] : state.workers) {
      if (entry.ending) {
        entry.asked = true;
        continue;
      }
      entry.ending = true;
      entry.asked = true;
      entry.killAt = killAt;
      (void)::kill(-entry.pid, SIGTERM);
    }
  }
  SignalAllMarked(ResidentMarkerPrefix(), SIGTERM, OwnStartTime());
  Wake(state);
  std::unique_lock<std::mutex> lock(state.mutex);
  state.reaped.wait_for(lock, grace, [&] { return state.workers.empty(); });
  // Strays outside every group get their SIGKILL with the groups.
  lock.unlock();
  SignalAllMarked(ResidentMarkerPrefix(), SIGKILL, OwnStartTime());
  Wake(state);
  lock.lock();
  state.reaped.wait_for(lock, std::chrono::seconds(2), [&] { return state.workers.empty(); });
}

bool BecomeChildSubreaper() { return ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0; }

}  // namespace platform

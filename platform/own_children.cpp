#include "platform/own_children.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/marked_processes.h"
#include "platform/resident_guard.h"

namespace platform {
namespace {

// How often the reaper looks without being poked.
constexpr std::chrono::milliseconds kLookEvery{500};
// Notes past this many are pruned at the next start (in a process without
// a reaper nothing else prunes them).
constexpr std::size_t kPruneAbove = 512;

// A running adopted child handed to the guard: its start, and which guard
// got it (a guard started again has none of the earlier one's).
struct Handed {
  unsigned long long start = 0;
  unsigned generation = 0;
};

struct Children {
  std::mutex mutex;            // guards everything below
  std::map<int, unsigned long long> own;  // pid -> start time
  std::map<int, Handed> handed;
  std::map<int, unsigned long long> released;  // pid -> start time
  bool reaping = false;
  bool poked = false;
  std::condition_variable wake;
};

Children& Shared() {
  static Children* children = new Children;  // never destroyed: the reaper runs to the end
  return *children;
}

// Appends the pids of a children file (/proc/self/task/<tid>/children).
void ReadChildrenFile(const std::string& path, std::vector<int>& pids) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR);)
    if (n > 0) text.append(chunk, static_cast<std::size_t>(n));
  ::close(fd);
  int pid = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      pid = pid * 10 + (c - '0');
    } else if (pid > 0) {
      pids.push_back(pid);
      pid = 0;
    }
  }
  if (pid > 0) pids.push_back(pid);
}

// Every child of this process now (each thread's list: a child is listed
// under the thread that forked it, an adopted one under any).
std::vector<int> ListChildren() {
  std::vector<int> pids;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return pids;
  while (dirent* entry = ::readdir(tasks))
    if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9')
      ReadChildrenFile(std::string("/proc/self/task/") + entry->d_name + "/children", pids);
  ::closedir(tasks);
  return pids;
}

// The children listed under the main thread: where the kernel puts an
// orphan it hands to this process while that thread runs. One file, where
// ListChildren reads one per thread.
std::vector<int> MainThreadChildren() {
  std::vector<int> pids;
  ReadChildrenFile("/proc/self/task/" + std::to_string(::getpid()) + "/children", pids);
  return pids;
}

// Forgets the notes of children that are gone (their owners reaped them).
// The caller holds the mutex.
void Prune(Children& children, const std::vector<int>& now) {
  std::map<int, bool> present;
  for (int pid : now) present[pid] = true;
  for (auto it = children.own.begin(); it != children.own.end();)
    it = present.count(it->first) ? std::next(it) : children.own.erase(it);
  for (auto it = children.handed.begin(); it != children.handed.end();)
    it = present.count(it->first) ? std::next(it) : children.handed.erase(it);
  // A released process not yet adopted is not a child either: kept while
  // it runs.
  for (auto it = children.released.begin(); it != children.released.end();)
    it = present.count(it->first) || StartTimeOf(it->first) == it->second ? std::next(it)
                                                                          : children.released.erase(it);
}

// Settles one child (the caller holds the mutex): an adopted child that
// ended is reaped, a running one handed to the guard; own children are
// left to their owners. True when it is a running adopted child.
bool Settle(Children& children, int pid, int self) {
  ProcessStat stat;
  // An owner may have reaped its child since the list was read, and the
  // pid gone to a process that is none of ours: only our children count.
  if (!ReadProcessStat(pid, stat) || stat.parent != self) return false;
  const auto own = children.own.find(pid);
  // A note without a start (unreadable at the fork) is trusted as it is.
  if (own != children.own.end() && (own->second == 0 || own->second == stat.start)) return false;
  const bool ended = stat.state == 'Z' || stat.state == 'X';
  if (ended) {
    (void)::waitpid(pid, nullptr, WNOHANG);
    children.handed.erase(pid);
    children.released.erase(pid);
    return false;
  }
  const auto released = children.released.find(pid);
  if (released != children.released.end() && released->second == stat.start) return false;
  auto handed = children.handed.find(pid);
  if (handed != children.handed.end() && handed->second.start == stat.start &&
      handed->second.generation == GuardGeneration())
    return true;
  unsigned generation = 0;
  if (HandToGuard(pid, generation)) children.handed[pid] = {stat.start, generation};
  return true;
}

// One look (the caller holds the mutex): reaps the adopted children that
// ended, hands the running ones to the guard. Returns the running adopted
// children.
std::vector<int> Look(Children& children) {
  const std::vector<int> now = ListChildren();
  Prune(children, now);
  std::vector<int> running;
  const int self = ::getpid();
  for (int pid : now)
    if (Settle(children, pid, self)) running.push_back(pid);
  return running;
}

// The look a poke asks for (the caller holds the mutex): the orphans that
// just came here, under the main thread. Notes are pruned by the full
// looks, so a pid taken again is told apart by its start as in Look.
void LookAtNewOrphans(Children& children) {
  const int self = ::getpid();
  for (int pid : MainThreadChildren()) (void)Settle(children, pid, self);
}

[[noreturn]] void ReaperLoop() {
  Children& children = Shared();
  std::unique_lock<std::mutex> hold(children.mutex);
  // Pokes come with every reaped terminal or worker: each looks only where
  // the kernel puts new orphans; the full look (every thread's children,
  // the notes pruned) keeps its pace however often the pokes come.
  auto fullLookAt = std::chrono::steady_clock::now() + kLookEvery;
  for (;;) {
    children.wake.wait_until(hold, fullLookAt, [&] { return children.poked; });
    children.poked = false;
    if (std::chrono::steady_clock::now() < fullLookAt) {
      LookAtNewOrphans(children);
      continue;
    }
    (void)Look(children);
    fullLookAt = std::chrono::steady_clock::now() + kLookEvery;
  }
}

}  // namespace

int StartOwnChild(const std::function<int()>& start, const int* letGo) {
  Children& children = Shared();
  std::lock_guard<std::mutex> hold(children.mutex);
  const int pid = start();
  if (letGo != nullptr && *letGo > 0) {
    const unsigned long long begun = StartTimeOf(*letGo);
    if (begun != 0) children.released[*letGo] = begun;
  }
  if (pid <= 0) return pid;
  // Not reaped yet (its owner is this caller): the start is its own.
  children.own[pid] = StartTimeOf(pid);
  if (children.own.size() > kPruneAbove) Prune(children, ListChildren());
  return pid;
}

bool BecomeChildReaper() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) return false;
  Children& children = Shared();
  std::lock_guard<std::mutex> hold(children.mutex);
  if (!children.reaping) {
    children.reaping = true;
    std::thread(ReaperLoop).detach();
  }
  return true;
}

void SettleAdoptedChildren() {
  Children& children = Shared();
  std::lock_guard<std::mutex> hold(children.mutex);
  if (children.reaping) (void)Look(children);
}

void PokeChildReaper() {
  Children& children = Shared();
  {
    std::lock_guard<std::mutex> hold(children.mutex);
    children.poked = true;
  }
  children.wake.notify_one();
}

void EndAdoptedChildren(int graceMs) {
  Children& children = Shared();
  std::unique_lock<std::mutex> hold(children.mutex);
  if (!children.reaping) return;
  const std::vector<int> running = Look(children);
  if (running.empty()) return;
  // Large: on the heap.
  auto tree = std::make_unique<HeldTree>();
  for (int pid : running) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) HoldProcess(*tree, pid, pidfd);
  }
  MarkedSet set;  // no marker: the held children and what is below them
  set.notBefore = OwnStartTime();
  // Not under the lock: this takes up to three graces, and an owner may
  // still start or reap meanwhile.
  hold.unlock();
  EndMarkedTree(set, *tree, true, graceMs);
  hold.lock();
  (void)Look(children);
}

}  // namespace platform

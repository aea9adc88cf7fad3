#include "platform/deferred_syncs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform {
namespace {

thread_local DeferredSyncs* collecting = nullptr;

// A descriptor of the regular file now at the path, or -1 (none there, a
// link, a special file swapped in, or no descriptor to be had): the flush
// then opens the path by name as it finds it.
int HoldFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

Status SyncHeld(int fd) { return ::fsync(fd) == 0 ? Status{} : Status{errno, "fsync"}; }

Status SyncPath(const std::string& path, int flags) {
  int fd;
  do {
    // Never waits for a writer of a pipe swapped in since the note.
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == ENOENT ? Status{} : Status{errno, "open"};  // replaced or removed since: nothing to keep
  Status result;
  if (::fsync(fd) != 0) result = Status{errno, "fsync"};
  ::close(fd);
  return result;
}

// Syncs that wait together share the file system's journal commits and
// the disk's cache flushes (concurrent flushes are merged); one after
// another, each waits for a commit and a flush of its own (a check-in's five
// syncs: ~4 ms each on a virtual disk, 1-2 ms in all when they wait
// together). So every list is taken in turns by the calling thread and the
// helpers of one pool that lives as long as the process: no thread is started
// for a flush (a new thread on a loaded machine waited longer for a
// processor than the syncs took), and the caller never waits for a helper to
// start: it syncs what the helpers have not taken yet.
constexpr std::size_t kHelpers = 7;
constexpr std::size_t kShortList = 16;  // paths: a short list (a check-in's) goes before long ones (a fold's)

// One list being synced; lives on its caller's stack. Items are handed out
// by `next`; `done` counts the finished ones under the pool's mutex. An
// item with a held descriptor (`held`, when given) is synced through it.
struct SyncJob {
  const std::vector<std::string>& paths;
  const int flags;
  const std::vector<int>* held;
  std::vector<Status> results;
  std::atomic<std::size_t> next{0};
  std::size_t done = 0;

  Status Sync(std::size_t i) const {
    if (held != nullptr && (*held)[i] >= 0) return SyncHeld((*held)[i]);
    return SyncPath(paths[i], flags);
  }
};

class SyncPool {
 public:
  // Never destroyed: its helpers wait for work until the process ends.
  static SyncPool& Get() {
    static SyncPool* pool = new SyncPool;
    return *pool;
  }

  // Syncs every path of the job, helped by the pool; returns when all are done.
  void Run(SyncJob& job) {
    const std::size_t size = job.paths.size();
    job.results.resize(size);
    if (size > 1) Offer(job);
    for (std::size_t i; (i = job.next.fetch_add(1)) < size;) Finish(job, i, job.Sync(i));
    std::unique_lock<std::mutex> hold(mutex_);
    Withdraw(job);
    finished_.wait(hold, [&] { return job.done == size; });
  }

 private:
  SyncPool() = default;

  void Offer(SyncJob& job) {
    std::lock_guard<std::mutex> hold(mutex_);
    StartHelpers();
    if (job.paths.size() < kShortList) {
      jobs_.push_front(&job);
    } else {
      jobs_.push_back(&job);
    }
    const std::size_t wake = std::min(job.paths.size() - 1, threads_);
    for (std::size_t i = 0; i < wake; ++i) work_.notify_one();
  }

  // Under mutex_: the job leaves the queue (a helper may have taken it out).
  void Withdraw(SyncJob& job) {
    auto found = std::find(jobs_.begin(), jobs_.end(), &job);
    if (found != jobs_.end()) jobs_.erase(found);
  }

  void Finish(SyncJob& job, std::size_t i, Status result) {
    job.results[i] = result;
    std::lock_guard<std::mutex> hold(mutex_);
    if (++job.done == job.paths.size()) finished_.notify_all();
  }

  // Under mutex_: the helpers, started once (as many as can be had).
  void StartHelpers() {
    if (started_) return;
    started_ = true;
    for (std::size_t t = 0; t < kHelpers; ++t) {
      try {
        std::thread(&SyncPool::Help, this).detach();
        ++threads_;
      } catch (const std::system_error&) {
        break;  // no thread to be had: callers sync their lists themselves
      }
    }
  }

  void Help() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
      work_.wait(hold, [&] { return !jobs_.empty(); });
      SyncJob& job = *jobs_.front();
      const std::size_t i = job.next.fetch_add(1);
      if (i >= job.paths.size()) {
        jobs_.pop_front();  // every item is taken; its caller waits for the last ones
        continue;
      }
      hold.unlock();
      Status result = job.Sync(i);
      job.results[i] = result;
      hold.lock();
      if (++job.done == job.paths.size()) finished_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;      // a job was offered
  std::condition_variable finished_;  // a job's last item is done
  std::deque<SyncJob*> jobs_;         // with items left to take, short lists first
  bool started_ = false;
  std::size_t threads_ = 0;
};

// Syncs every path of the list (each once); the first failure in list
// order is returned, and everything is tried.
Status SyncAll(const std::vector<std::string>& paths, int flags, const std::vector<int>* held = nullptr) {
  if (paths.empty()) return Status{};
  SyncJob job{paths, flags, held, {}};
  SyncPool::Get().Run(job);
  for (const Status& result : job.results) {
    if (!result.ok()) return result;
  }
  return Status{};
}

}  // namespace

DeferredSyncs::DeferredSyncs() : outer_(collecting) { collecting = this; }

DeferredSyncs::~DeferredSyncs() {
  Flush();
  collecting = outer_;
}

DeferredSyncs* DeferredSyncs::OnThisThread() { return collecting; }

void DeferredSyncs::NoteFile(const std::string& path) {
  if (!noted_.insert("f" + path).second) return;
  files_.push_back(path);
  const int fd = held_.size() < kHeldFiles ? HoldFile(path) : -1;
  held_.push_back(fd);
}

void DeferredSyncs::NoteRename(const std::string& from, const std::string& to) {
  if (noted_.count("f" + from) != 0) NoteFile(to);
}

void DeferredSyncs::NoteFolder(const std::string& path) {
  if (noted_.insert("d" + path).second) folders_.push_back(path);
}

Status DeferredSyncs::Flush() {
  Status first = SyncAll(files_, O_RDONLY, &held_);
  const Status folders = SyncAll(folders_, O_RDONLY | O_DIRECTORY);
  if (first.ok()) first = folders;
  for (const int fd : held_) {
    if (fd >= 0) ::close(fd);
  }
  held_.clear();
  files_.clear();
  folders_.clear();
  noted_.clear();
  return first;
}

}  // namespace platform

#include "platform/deferred_syncs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

namespace platform {
namespace {

thread_local DeferredSyncs* collecting = nullptr;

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
// the disk's cache flushes; one after another, each file whose blocks are
// not yet placed waits for a commit of its own. A long list is taken by up
// to kSyncThreads threads (this one among them) in turns. A short one (a
// check-in's copies and folders) is synced here: its renames are all done,
// so the first sync commits them and the rest find little to do, and a new
// thread on a loaded machine waited longer for a processor than that.
constexpr std::size_t kSyncThreads = 8;
constexpr std::size_t kThreadsFrom = 16;  // paths
constexpr std::size_t kPathsPerThread = 4;

// Syncs every path of the list (each once); the first failure in list
// order is returned, and everything is tried.
Status SyncAll(const std::vector<std::string>& paths, int flags) {
  std::vector<Status> results(paths.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < paths.size();) results[i] = SyncPath(paths[i], flags);
  };
  const std::size_t helpers =
      paths.size() < kThreadsFrom ? 1 : std::min(kSyncThreads, paths.size() / kPathsPerThread);
  std::vector<std::thread> threads;
  for (std::size_t t = 1; t < helpers; ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no thread to be had: the others (and this one) do the rest
    }
  }
  work();
  for (std::thread& thread : threads) thread.join();
  for (const Status& result : results) {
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
  if (noted_.insert("f" + path).second) files_.push_back(path);
}

void DeferredSyncs::NoteFolder(const std::string& path) {
  if (noted_.insert("d" + path).second) folders_.push_back(path);
}

Status DeferredSyncs::Flush() {
  Status first = SyncAll(files_, O_RDONLY);
  const Status folders = SyncAll(folders_, O_RDONLY | O_DIRECTORY);
  if (first.ok()) first = folders;
  files_.clear();
  folders_.clear();
  noted_.clear();
  return first;
}

}  // namespace platform

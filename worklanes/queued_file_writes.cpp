#include "worklanes/queued_file_writes.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "platform/files.h"
#include "support/disk_io.h"
#include "worklanes/harness_hold.h"

namespace {

// Numbers the queued work; guarded by ChatMutex.
std::uint64_t gQueuedSeq = 0;

// The newest number done per path.
struct DoneFiles {
  std::mutex mutex;
  std::map<std::string, std::uint64_t> newest;
};

DoneFiles& Done() {
  static DoneFiles* files = new DoneFiles;  // lives for the process: deferred work may run at exit
  return *files;
}

// bytes: the new file; nullopt: remove it.
void Apply(const std::string& path, std::uint64_t seq, const std::optional<std::string>& bytes, unsigned mode) {
  DoneFiles& files = Done();
  std::lock_guard<std::mutex> lock(files.mutex);
  std::uint64_t& newest = files.newest[path];
  if (seq <= newest) return;
  newest = seq;
  if (!bytes) {
    (void)platform::RemoveFile(path);
    return;
  }
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) (void)platform::MakeDirectory(path.substr(0, slash), 0700);
  (void)WriteFileAtomic(path, *bytes, mode);
}

}  // namespace

void QueueFileWrite(const std::string& path, std::string bytes, unsigned mode) {
  const std::uint64_t seq = ++gQueuedSeq;
  HarnessHold::Defer([path, seq, bytes = std::move(bytes), mode] { Apply(path, seq, bytes, mode); });
}

void QueueFileRemoval(const std::string& path) {
  const std::uint64_t seq = ++gQueuedSeq;
  HarnessHold::Defer([path, seq] { Apply(path, seq, std::nullopt, 0); });
}

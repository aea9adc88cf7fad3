#include "platform/deferred_syncs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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
  Status first;
  auto keep = [&first](const Status& status) {
    if (first.ok() && !status.ok()) first = status;
  };
  for (const std::string& file : files_) keep(SyncPath(file, O_RDONLY));
  for (const std::string& folder : folders_) keep(SyncPath(folder, O_RDONLY | O_DIRECTORY));
  files_.clear();
  folders_.clear();
  noted_.clear();
  return first;
}

}  // namespace platform

#include "platform/inotify.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/files.h"

namespace platform {
namespace {

// Names, sizes and write times of the folder's entries, and the folder's own
// removal or move; never through a link.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                     IN_DONT_FOLLOW | IN_EXCL_UNLINK;

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Polls the descriptors; the index of the first readable one, -1 on time-out,
// -2 when poll failed.
int PollFirst(pollfd* fds, nfds_t count, int timeoutMs) {
  int rc;
  do {
    rc = ::poll(fds, count, timeoutMs);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return -2;
  if (rc == 0) return -1;
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].revents != 0) return static_cast<int>(i);
  }
  return -1;
}

void ConsumeWake(int wakeFd) {
  std::uint64_t count = 0;
  [[maybe_unused]] ssize_t n = ::read(wakeFd, &count, sizeof count);
}

// The key of a named path in a TreeChanges' set of names.
std::string NameKey(const std::string& path, bool isFolder) { return (isFolder ? "d" : "f") + path; }

// Adds what `from` tells to `into`, each name once (`named` holds the names
// `into` has). A rescan makes the names needless.
void Merge(TreeChanges& into, std::unordered_set<std::string>& named, const TreeChanges& from) {
  into.changed = into.changed || from.changed;
  into.rescan = into.rescan || from.rescan;
  if (into.rescan) {
    into.paths.clear();
    into.folders.clear();
    named.clear();
    return;
  }
  for (const std::string& path : from.paths) {
    if (named.insert(NameKey(path, false)).second) into.paths.push_back(path);
  }
  for (const std::string& folder : from.folders) {
    if (named.insert(NameKey(folder, true)).second) into.folders.push_back(folder);
  }
  if (named.size() > FolderChanges::kMaxNamedPaths) {
    into.rescan = true;
    into.paths.clear();
    into.folders.clear();
    named.clear();
  }
}

}  // namespace

FolderChanges::FolderChanges(int inotifyFd, int wakeFd) : inotifyFd_(inotifyFd), wakeFd_(wakeFd) {}

FolderChanges::~FolderChanges() {
  ::close(inotifyFd_);
  ::close(wakeFd_);
}

std::unique_ptr<FolderChanges> FolderChanges::Open() {
  const int inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotifyFd < 0) return nullptr;
  const int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd < 0) {
    ::close(inotifyFd);
    return nullptr;
  }
  return std::unique_ptr<FolderChanges>(new FolderChanges(inotifyFd, wakeFd));
}

bool FolderChanges::WatchFolder(const std::string& folder, std::uint64_t generation) {
  const int wd = ::inotify_add_watch(inotifyFd_, folder.c_str(), kWatchMask);
  if (wd < 0) return false;
  // A folder already watched gives back its descriptor: its path is updated.
  folders_[wd] = Watched{folder, generation};
  if (reach_ == Reach::FolderOnly) return true;
  std::vector<DirEntry> entries;
  ListDirectory(folder, entries);
  for (const DirEntry& entry : entries) {
    if (entry.kind == FileKind::Dir && entry.name[0] != '.') WatchFolder(Join(folder, entry.name), generation);
  }
  return true;
}

bool FolderChanges::WatchTree(const std::string& root, Reach reach) {
  std::lock_guard<std::mutex> hold(readLock_);
  root_ = root;
  reach_ = reach;
  const std::uint64_t generation = ++generation_;
  const bool watched = WatchFolder(root, generation);
  DropOlderThan(generation);
  return watched;
}

void FolderChanges::DropOlderThan(std::uint64_t generation) {
  // Folders not met in this walk left the tree (or were never in it).
  for (auto it = folders_.begin(); it != folders_.end();) {
    if (it->second.generation == generation) {
      ++it;
    } else {
      ::inotify_rm_watch(inotifyFd_, it->first);
      it = folders_.erase(it);
    }
  }
}

void FolderChanges::BeginWalkedTree(const std::string& root) {
  std::lock_guard<std::mutex> hold(readLock_);
  // What a walk that failed half-way watched is entered under its own run,
  // so that this walk's end drops the watches it does not meet again.
  for (auto& [wd, folder] : walked_) folders_[wd] = Watched{std::move(folder), generation_};
  walked_.clear();
  root_ = root;
  reach_ = Reach::Tree;
  ++generation_;
  rootWalked_ = false;
}

void FolderChanges::AddWalkedFolder(const std::string& folder) {
  const int wd = ::inotify_add_watch(inotifyFd_, folder.c_str(), kWatchMask);
  if (wd < 0) return;  // changes there are found by the quiet passes only
  const bool root = folder == root_;
  // The path is copied before the lock is taken: the walk's threads all
  // come here, a folder each.
  std::pair<int, std::string> entry(wd, folder);
  std::lock_guard<std::mutex> hold(walkLock_);
  walked_.push_back(std::move(entry));
  if (root) rootWalked_ = true;
}

bool FolderChanges::EndWalkedTree() {
  // The entries are made here, on the walk's own thread, not on the
  // threads that listed the folders: those threads' heaps hold the walk's
  // scratch, which goes once the walk's caller is done with it, and an
  // entry kept among it would keep the page it shares with that scratch.
  // Nothing reads the notifications before the walk ends, so none of them
  // meets a folder not yet entered.
  std::lock_guard<std::mutex> hold(readLock_);
  for (const auto& [wd, folder] : walked_) folders_[wd] = Watched{std::string(folder.data(), folder.size()), generation_};
  std::vector<std::pair<int, std::string>>().swap(walked_);
  DropOlderThan(generation_);
  return rootWalked_;
}

void FolderChanges::Drain(TreeChanges& seen, std::unordered_set<std::string>& named) {
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(inotifyFd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // EAGAIN: drained
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        seen.changed = seen.rescan = true;
        continue;
      }
      auto watched = folders_.find(event->wd);
      const std::string name = event->len > 0 ? std::string(event->name) : std::string();
      // Hidden names are never part of the tree (editor swap files, ".git").
      const bool hidden = !name.empty() && name[0] == '.';
      if (event->mask & IN_IGNORED) {
        // The kernel dropped the watch. A folder that was removed needs
        // nothing more; one that still stands (or a lost root) was lost.
        if (watched != folders_.end()) {
          const bool gone = Lstat(watched->second.folder).kind == FileKind::None;
          if (!gone || watched->second.folder == root_) seen.rescan = true;
          folders_.erase(watched);
        }
        seen.changed = true;
        continue;
      }
      if (event->mask & (IN_MOVE_SELF | IN_UNMOUNT)) {
        // The paths this object knows for the folder and below are stale.
        seen.changed = seen.rescan = true;
        continue;
      }
      if (hidden) continue;
      seen.changed = true;
      if (watched == folders_.end() || name.empty()) continue;  // the folder itself: its entries tell
      const bool isFolder = (event->mask & IN_ISDIR) != 0;
      if (!isFolder || reach_ == Reach::FolderOnly) {
        Name(seen, named, watched->second.folder, name, false);
        continue;
      }
      if (event->mask & (IN_MOVED_FROM | IN_MOVED_TO)) {
        // A renamed folder keeps its watches under old paths; one moved in
        // brings folders nobody watches yet.
        seen.rescan = true;
      } else if (event->mask & IN_CREATE) {
        // Subfolders made before this watch exists are taken in with it; a
        // folder that vanished again meanwhile needs nothing.
        const std::string folder = Join(watched->second.folder, name);
        if (!WatchFolder(folder, generation_) && errno != ENOENT) seen.rescan = true;
        Name(seen, named, watched->second.folder, name, true);
      } else if (event->mask & IN_DELETE) {
        Name(seen, named, watched->second.folder, name, true);
      }
    }
  }
}

void FolderChanges::Name(TreeChanges& seen, std::unordered_set<std::string>& named, const std::string& folder,
                         const std::string& name, bool isFolder) {
  if (seen.rescan) return;  // a walk follows: names are not needed
  std::string relative;
  if (folder.size() > root_.size()) {
    relative = folder.substr(root_.size() + (root_.back() == '/' ? 0 : 1));
    relative += '/';
  }
  relative += name;
  if (!named.insert(NameKey(relative, isFolder)).second) return;
  (isFolder ? seen.folders : seen.paths).push_back(std::move(relative));
  if (named.size() > kMaxNamedPaths) seen.rescan = true;
}

TreeChanges FolderChanges::Wait(int timeoutMs) {
  TreeChanges seen;
  if (timeoutMs > 0) {
    std::lock_guard<std::mutex> hold(readLock_);
    round_ = TreeChanges();
    roundNamed_.clear();
  }
  pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {inotifyFd_, POLLIN, 0}};
  const int ready = PollFirst(fds, 2, timeoutMs);
  std::lock_guard<std::mutex> hold(readLock_);
  if (ready == -2) {
    seen.failed = true;
  } else if (ready == 0) {
    ConsumeWake(wakeFd_);
    seen.woken = true;
  } else {
    // What Told drained first, then what the kernel holds now.
    std::unordered_set<std::string> named;
    Merge(seen, named, toldOnly_);
    toldOnly_ = TreeChanges();
    toldNamed_.clear();
    Drain(seen, named);
  }
  if (seen.rescan) {
    seen.paths.clear();
    seen.folders.clear();
  }
  Merge(round_, roundNamed_, seen);
  return seen;
}

TreeChanges FolderChanges::Told() {
  std::lock_guard<std::mutex> hold(readLock_);
  Drain(toldOnly_, toldNamed_);
  TreeChanges told;
  std::unordered_set<std::string> named;
  Merge(told, named, round_);
  Merge(told, named, toldOnly_);
  return told;
}

bool FolderChanges::Pause(int ms) {
  pollfd fds[1] = {{wakeFd_, POLLIN, 0}};
  if (PollFirst(fds, 1, ms) != 0) return true;
  ConsumeWake(wakeFd_);
  return false;
}

void FolderChanges::Wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

}  // namespace platform

#include "worklanes/lanes_table.h"

#include "platform/files.h"
#include "platform/named_lock.h"
#include "platform/safe_open.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/roots.h"

namespace {

constexpr unsigned kLanesFileMode = 0600;  // lanes are the user's private work

// The file lock beside the lanes file, taken for one read or change. Its
// folder is made first. A lock that cannot be taken (a link or another
// account's file at its name, no folder) still lets a read run, as every
// write replaces the file whole; a change is then kept in memory only.
platform::FileLock LockFile(const std::string& path) {
  MakeDirectories(ParentPath(path));
  return platform::FileLock::Acquire(path + ".lock", platform::LockWait::Block);
}

}  // namespace

LaneTable& LaneTable::Instance() {
  static LaneTable table;
  return table;
}

std::string WorkLanesPath() { return JoinPath(JoinPath(WorkspaceRoot(), ".Marrowin"), "worklanes.dat"); }

void LaneTable::EnsureLoaded(const std::string& path) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!path_.empty() || path.empty()) return;
  path_ = path;
  platform::FileLock fileLock = LockFile(path_);
  Load();
}

void LaneTable::Load() {
  if (path_.empty()) return;
  // The file is small: reading it whole under the lock is cheaper and surer
  // than trusting stamps that a quick rewrite by another process can repeat.
  std::string bytes;
  switch (platform::ReadRegularFile(path_, bytes)) {
    case platform::RegularRead::Ok:
      if (!unreadable_.empty() || bytes != seenBytes_) lanes_ = ParseLanesFile(bytes);
      seenBytes_ = std::move(bytes);
      unreadable_.clear();
      break;
    case platform::RegularRead::Missing:
      // Never made, or removed by hand: free lanes either way.
      if (!seenBytes_.empty()) lanes_ = LaneArray{};
      seenBytes_.clear();
      unreadable_.clear();
      break;
    case platform::RegularRead::NotRegular:
      unreadable_ = "it is not a regular file";
      break;
    default:
      unreadable_ = "it cannot be read";
      break;
  }
}

std::string LaneTable::Save() {
  if (path_.empty()) return "";
  if (!unreadable_.empty()) {
    return "WARNING: " + path_ + " is left untouched because " + unreadable_ + "; this change is kept in memory only";
  }
  std::string bytes = FormatLanesFile(lanes_);
  const platform::Status saved = platform::ReplaceFileAtomically(path_, bytes, kLanesFileMode);
  if (!saved) return "WARNING: work lanes not saved to " + path_ + " (" + saved.Reason() + ")";
  // What was written is what every other process reads (separators
  // blanked): this one shows the same.
  lanes_ = ParseLanesFile(bytes);
  seenBytes_ = std::move(bytes);
  return "";
}

std::string LaneTable::Read(const std::function<std::string(const LaneArray& lanes)>& read) {
  std::lock_guard<std::mutex> hold(mutex_);
  platform::FileLock fileLock;
  if (!path_.empty()) fileLock = LockFile(path_);
  Load();
  return read(lanes_);
}

std::string LaneTable::Change(const std::function<std::string(LaneArray& lanes, bool& changed)>& change) {
  std::lock_guard<std::mutex> hold(mutex_);
  platform::FileLock fileLock;
  if (!path_.empty()) fileLock = LockFile(path_);
  Load();
  bool changed = false;
  std::string reply = change(lanes_, changed);
  if (!changed) return reply;
  const std::string warning = path_.empty() || fileLock.Held()
                                  ? Save()
                                  : "WARNING: " + path_ + " is left untouched because its lock cannot be taken (" +
                                        fileLock.Reason() + "); this change is kept in memory only";
  if (!warning.empty()) reply += (reply.empty() || reply.back() == '\n' ? "" : "\n") + warning;
  return reply;
}

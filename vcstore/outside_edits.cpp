#include "vcstore/outside_edits.h"

#include <cstdio>

#include "platform/files.h"
#include "platform/safe_open.h"
#include "support/disk_io.h"
#include "support/event_hooks.h"
#include "support/paths.h"
#include "support/unversioned_names.h"
#include "vcstore/history.h"
#include "vcstore/mirror.h"
#include "vcstore/store.h"
#include "vcstore/version_commit.h"
#include "vcstore/versioning.h"

namespace {

constexpr const char* kExternal = "external";

void AppendExternalRecord(VcStore& store, mrw::File& file, std::uint32_t version, bool tombstone) {
  if (file.history.empty() || file.history.back().tombstone != tombstone) store.NoteFilesChanged();
  const VersionStamp stamp = StampExternal();
  file.versionNumber = version;
  file.history.push_back(
      VersionRecord{version, stamp.author, stamp.dateTime, tombstone ? SharedBytes() : file.workingBytes, tombstone});
}

// Tells a change that could not be recorded once on standard error; the
// passes retry it silently after that.
void ReportOnce(VcStore& store, const mrw::File& file) {
  auto& reported = store.watcherMemory.reportedFailures;
  auto found = reported.find(file.name);
  if (found != reported.end() && found->second == file.versionNumber) return;
  reported[file.name] = file.versionNumber;
  std::fprintf(stderr, "warning: %s\n", store.lastError.c_str());
}

// What a file was before a record was tried on it, put back when the record
// could not be committed.
struct Before {
  explicit Before(const mrw::File& file)
      : working(file.workingBytes), version(file.versionNumber), records(file.history.size()) {}
  void Restore(mrw::File& file) {
    file.workingBytes = std::move(working);
    file.versionNumber = version;
    file.history.resize(records);
  }
  SharedBytes working;
  std::uint32_t version;
  std::size_t records;
};

// Commits the external record just appended; on failure the file is put
// back as it was and the failure is told once, named by the step that
// failed: the archive of the copy it replaces, or its own copy.
bool CommitExternal(VcStore& store, mrw::File& file, Before& before, const std::string& verb) {
  if (CommitVersion(store, file, false, verb)) {
    store.watcherMemory.reportedFailures.erase(file.name);
    return true;
  }
  const bool archiving = store.lastError.rfind("vc archive", 0) == 0 || store.lastError.rfind("vc seed", 0) == 0;
  store.lastError = std::string(archiving ? "watch archive failed" : "watch mirror refresh failed") + " for '" +
                    file.name + "' \xe2\x80\x94 keeping baseline, will retry";
  before.Restore(file);
  store.NoteFilesChanged();
  ReportOnce(store, file);
  return false;
}

}  // namespace

bool RecordNewOutsideFile(VcStore& store, const std::string& path, std::string bytes) {
  auto node = std::make_unique<mrw::File>();
  mrw::File& file = *node;
  file.name = path;
  file.workingBytes = std::move(bytes);
  Before before(file);
  AppendExternalRecord(store, file, 1, false);
  if (!CommitExternal(store, file, before, "create")) return false;
  FireVersionHook(kExternal, path, 0, 1);
  store.pathIndex.Put(std::move(node));
  store.NoteFilesChanged();
  return true;
}

bool RecordOutsideRestore(VcStore& store, mrw::File& file, std::string bytes) {
  const std::uint32_t tombstoneVersion = file.history.back().version;
  const std::uint32_t version = tombstoneVersion + 1;
  Before before(file);
  file.workingBytes = std::move(bytes);
  AppendExternalRecord(store, file, version, false);
  // The tombstone holds the content before the delete: it joins the chain
  // in its own place (CommitVersion), whatever the reappeared bytes are.
  if (!CommitExternal(store, file, before, "restore")) return false;
  FireVersionHook(kExternal, file.name, static_cast<std::int32_t>(tombstoneVersion), static_cast<std::int32_t>(version));
  FireFileStateChange(store, file);
  return true;
}

bool RecordOutsideChange(VcStore& store, mrw::File& file, std::string bytes) {
  Before before(file);
  const std::uint32_t version = NextVersionOf(file);
  file.workingBytes = std::move(bytes);
  AppendExternalRecord(store, file, version, false);
  if (!CommitExternal(store, file, before, "modify")) return false;
  FireVersionHook(kExternal, file.name, static_cast<std::int32_t>(version - 1), static_cast<std::int32_t>(version));
  return true;
}

bool RecordOutsideDelete(VcStore& store, mrw::File& file) {
  // A version that only RAM holds gets its copy before its working file's
  // absence is recorded.
  if (!CopyUncopiedVersion(store, file) || !store.TombstoneOnDisk(file.name)) {
    ReportOnce(store, file);
    return false;
  }
  AppendExternalRecord(store, file, NextVersionOf(file), true);
  file.lastRead = SeenOnDisk();
  store.watcherMemory.reportedFailures.erase(file.name);
  // A line that cannot be written leaves the delete to the next load,
  // which finds the working file gone and records it again.
  AppendVersionLine(store, file, "delete");
  FireFileStateChange(store, file);
  return true;
}

bool KeepOutsideEdit(VcStore& store, const std::string& path, mrw::File* node, bool nodeHoldsNewBytes) {
  if (store.policy.cachewt) return true;
  const std::string root = store.GetDiskRoot();
  if (root.empty()) return true;
  std::string bytes;
  // Only a regular file reached without a link counts as the path's file.
  if (platform::ReadRegularUnder(root, path, bytes) != platform::RegularRead::Ok) return true;
  if (node == nullptr) {
    mrw::iFileSystemObj* indexed = store.pathIndex.Find(path);
    node = mrw::AsFile(indexed);
    if (indexed != nullptr && node == nullptr) return true;  // a folder node
  }
  ForgetLastRead(store, path);
  if (node != nullptr) node->lastRead = SeenOnDisk();
  if (node == nullptr) {
    if (!PolicyAdmits(store.policy, path) || NeverVersionedPath(path)) return true;
    return RecordNewOutsideFile(store, path, std::move(bytes));
  }
  if (node->history.empty()) {
    // A node made for this operation: what stands on disk becomes its first
    // version, and the operation's content the next.
    SharedBytes intended = std::move(node->workingBytes);
    Before before(*node);
    node->workingBytes = std::move(bytes);
    AppendExternalRecord(store, *node, 1, false);
    const bool kept = CommitExternal(store, *node, before, "create");
    node->workingBytes = std::move(intended);
    return kept;
  }
  SharedBytes intended = nodeHoldsNewBytes ? node->workingBytes : SharedBytes();
  bool kept = true;
  if (IsTombstoned(*node)) {
    kept = RecordOutsideRestore(store, *node, std::move(bytes));
  } else {
    const VersionRecord& last = node->history.back();
    if (!last.unreadable && bytes == last.bytes) return true;
    // The node's working bytes may already hold the operation's new content:
    // the change is taken against what was recorded, then that content is
    // put back. An uncopied last version gets its copy first: the working
    // file that held it is about to change.
    node->workingBytes = last.bytes;
    kept = CopyUncopiedVersion(store, *node) && RecordOutsideChange(store, *node, std::move(bytes));
  }
  if (nodeHoldsNewBytes) node->workingBytes = std::move(intended);
  return kept;
}

#include "vcstore/versioning.h"

#include "support/event_hooks.h"
#include "vcstore/data_root_claim.h"
#include "vcstore/mirror.h"
#include "vcstore/store.h"
#include "vcstore/version_commit.h"

std::uint32_t NextVersionOf(const mrw::File& file) {
  return file.history.empty() ? 1 : file.history.back().version + 1;
}

bool MayWriteMirror(VcStore& store) {
  if (MirrorBase(store).empty()) return true;
  const std::string refusal = DataRootWriteRefusal();
  if (refusal.empty()) return true;
  store.lastError = refusal;
  return false;
}

bool RecordVersion(VcStore& store, mrw::File& file, std::uint32_t version, const std::string& verb) {
  const VersionStamp stamp = StampFile(store);
  file.versionNumber = version;
  // A first record or one after a tombstone makes the file live.
  const bool turnsLive = file.history.empty() || file.history.back().tombstone;
  file.history.push_back(VersionRecord{version, stamp.author, stamp.dateTime, file.workingBytes, false});
  if (turnsLive) store.NoteFilesChanged();
  if (store.GetDiskRoot().empty() || CommitVersion(store, file, true, verb)) return true;
  file.history.pop_back();
  if (turnsLive) store.NoteFilesChanged();
  file.versionNumber = file.history.empty() ? 0 : file.history.back().version;
  return false;
}

void AppendTombstoneRecord(VcStore& store, mrw::File& file) {
  const std::uint32_t version = NextVersionOf(file);
  const VersionStamp stamp = StampFile(store);
  file.versionNumber = version;
  file.history.push_back(VersionRecord{version, stamp.author, stamp.dateTime, std::string(), true});
  store.NoteFilesChanged();
}

void FireFileStateChange(const VcStore& store, const mrw::File& file) {
  const std::size_t n = file.history.size();
  if (n == 0) return;
  const VersionRecord& last = file.history[n - 1];
  const VersionRecord* before = n >= 2 ? &file.history[n - 2] : nullptr;
  if (!last.tombstone && (before == nullptr || !before->tombstone)) return;
  FireFileStateHook(AuthorText(last.author), store.GetDiskRoot(), file.name, last.tombstone,
                    static_cast<std::int32_t>(before != nullptr ? before->version : 0),
                    static_cast<std::int32_t>(last.version));
}

std::string ContentVerb(const mrw::File& file) {
  if (file.history.size() <= 1) return "create";
  return file.history[file.history.size() - 2].tombstone ? "restore" : "modify";
}

bool CopyUncopiedVersion(VcStore& store, mrw::File& file) {
  if (file.history.empty() || !file.history.back().uncopied || MirrorPathFor(store, file.name).empty()) return true;
  // The record holds the bytes; the working file may already be gone.
  const SharedBytes working = file.workingBytes;
  file.workingBytes = file.history.back().bytes;
  const bool copied = CommitVersion(store, file, false, ContentVerb(file));
  file.workingBytes = working;
  if (copied) file.history.back().uncopied = false;
  return copied;
}

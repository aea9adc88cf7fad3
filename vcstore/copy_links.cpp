#include "vcstore/copy_links.h"

#include "platform/files.h"
#include "platform/own_temp.h"
#include "support/paths.h"
#include "vcstore/mirror.h"
#include "vcstore/node.h"
#include "vcstore/version_bytes.h"

namespace {

thread_local const ExtraCopyCandidate* t_extra = nullptr;

std::vector<std::string> OwnCopyCandidates(const mrw::File& file, std::string_view bytes,
                                           const std::string& tombstone, const std::string& archiveDir) {
  std::vector<std::string> candidates;
  if (file.history.size() < 2) return candidates;
  // Only a version already seen with these bytes (or, left on disk, of this
  // size) sends the commit looking for its copy; an ordinary save costs a
  // size comparison per version.
  // Copies left on disk are read to be compared: only the newest few of
  // the size, so a file whose size never changes does not read its whole
  // chain at every save (an older revert just gets a copy of its own).
  constexpr std::size_t kOnDiskTried = 8;
  bool heldInRam = false;
  std::vector<std::string> leftOnDisk;  // newest first
  for (std::size_t i = file.history.size() - 1; i-- > 0;) {
    const VersionRecord& record = file.history[i];
    if (record.tombstone || record.unreadable || VersionSize(record) != bytes.size()) continue;
    if (!record.onDisk.empty()) {
      if (leftOnDisk.size() < kOnDiskTried) leftOnDisk.push_back(record.onDisk.path());
    } else if (record.bytes == bytes) {
      heldInRam = true;
    }
  }
  if (!heldInRam && leftOnDisk.empty()) return candidates;
  if (!tombstone.empty()) candidates.push_back(tombstone);
  candidates.insert(candidates.end(), leftOnDisk.begin(), leftOnDisk.end());
  if (heldInRam && !archiveDir.empty()) {
    // Which archived copy holds a version held in RAM is not recorded: the
    // copies of that size are tried, newest first, as many as RAM can hold
    // versions (older ones are never held in RAM).
    constexpr std::size_t kInRamTried = 72;
    const auto archived = ListArchivedVersions(archiveDir, BaseName(file.name));
    std::size_t tried = 0;
    for (auto it = archived.rbegin(); it != archived.rend() && tried < kInRamTried; ++it, ++tried) {
      candidates.push_back(it->second);
    }
  }
  return candidates;
}

}  // namespace

ExtraCopyCandidate::ExtraCopyCandidate(std::string copy) : copy_(std::move(copy)), outer_(t_extra) { t_extra = this; }

ExtraCopyCandidate::~ExtraCopyCandidate() { t_extra = outer_; }

const std::string& ExtraCopyCandidate::Copy() const { return copy_; }

std::vector<std::string> EqualCopyCandidates(const mrw::File& file, std::string_view bytes,
                                             const std::string& tombstone, const std::string& archiveDir) {
  std::vector<std::string> candidates = OwnCopyCandidates(file, bytes, tombstone, archiveDir);
  if (t_extra != nullptr && !t_extra->Copy().empty()) candidates.push_back(t_extra->Copy());
  return candidates;
}

bool LinkEqualCopy(const std::vector<std::string>& candidates, const std::string& target, std::string_view bytes,
                   std::string& temp) {
  for (const std::string& candidate : candidates) {
    const platform::FileStat before = platform::Lstat(candidate);
    if (before.kind != platform::FileKind::File || before.size != bytes.size()) continue;
    std::string held;
    if (!platform::ReadWholeFile(candidate, held, platform::ReadOptions{true, true, bytes.size() + 1}).ok() ||
        held != bytes) {
      continue;
    }
    temp = JoinPath(ParentPath(target), platform::TempNameFor(target));
    if (!platform::LinkPath(candidate, temp).ok()) continue;
    // The new name must be the file just read, unchanged since: a copy
    // swapped or rewritten meanwhile is never taken.
    const platform::FileStat after = platform::Lstat(temp);
    if (after.kind == platform::FileKind::File && after.inode == before.inode && after.device == before.device &&
        after.size == before.size && after.mtimeNs == before.mtimeNs && platform::SyncFile(temp).ok()) {
      return true;
    }
    platform::RemoveFile(temp);
  }
  temp.clear();
  return false;
}

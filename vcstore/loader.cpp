#include "vcstore/loader.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>

#include "platform/files.h"
#include "support/disk_io.h"
#include "support/environment.h"
#include "support/event_hooks.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/time.h"
#include "vcstore/mirror.h"
#include "vcstore/store.h"
#include "vcstore/tree_scan.h"
#include "vcstore/watcher.h"

namespace {

// The extension a refused file is tallied under: from the last "." of its
// name on, lower-cased; "(no ext)" without a "." or with only a leading one.
std::string ExtensionTally(const std::string& path) {
  const std::string name = BaseName(path);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "(no ext)";
  return ToLowerCopy(name.substr(dot));
}

// Appends a record per readable archive, oldest first: bytes only, no author
// or time, never a tombstone.
void AppendArchivedRecords(mrw::File& file, const std::vector<std::pair<std::int32_t, std::string>>& archives) {
  for (const auto& [number, path] : archives) {
    VersionRecord record;
    if (!ReadFileBytes(path, record.bytes)) continue;
    record.version = static_cast<std::uint32_t>(number);
    file.history.push_back(std::move(record));
  }
}

// The version after the newest listed archive (also when it was unreadable).
std::uint32_t VersionAfter(const std::vector<std::pair<std::int32_t, std::string>>& archives) {
  return archives.empty() ? 1 : static_cast<std::uint32_t>(archives.back().first) + 1;
}

void AppendStampedRecord(mrw::File& file, std::uint32_t version, std::string bytes, bool tombstone) {
  file.history.push_back(VersionRecord{version, file.author, file.dateTime, std::move(bytes), tombstone});
}

// First mirror copies of loaded files, written whole under the mirror's lock
// so that a writer in another process never meets half a copy and a copy it
// made meanwhile is never overwritten. The lock is let go now and then, so a
// long first load does not hold up other processes' writes for its whole run.
class MirrorSeeder {
 public:
  explicit MirrorSeeder(const VcStore& store) : store_(store) {}

  void WriteIfMissing(const std::string& mirror, const std::string& bytes) {
    if (platform::Lstat(mirror).kind != platform::FileKind::None) return;
    if (!held_.Held()) held_ = LockMirror(store_);
    if (platform::Lstat(mirror).kind == platform::FileKind::None) {
      const std::string folder = ParentPath(mirror);
      if (folder.empty() || MakeDirectories(folder)) WriteFileAtomic(mirror, bytes);
    }
    if (++written_ % kWritesPerHold == 0) held_.Release();
  }

 private:
  static constexpr unsigned kWritesPerHold = 256;
  const VcStore& store_;
  platform::FileLock held_;
  unsigned written_ = 0;
};

void WarnWhenMemoryIsShort(const TreeScan& scan) {
  std::uint64_t walked = 0;
  for (const ScannedFile& file : scan.files) walked += file.status.size;
  const std::uint64_t available = AvailablePhysicalMemory();
  if (available == 0 || available >= walked + kLoadRamMargin) return;
  std::fprintf(stderr,
               "warning: performance may be degraded due to memory constraints (loading %" PRIu64
               " bytes, ~%" PRIu64 " free after)\n",
               walked, available > walked ? available - walked : 0);
}

// Takes one admitted file of the working tree into the store; false when it
// could not be read.
bool LoadWorkingFile(VcStore& store, const std::string& root, const ScannedFile& scanned, MirrorSeeder& seeder,
                     std::uint64_t position, std::uint64_t total) {
  const std::string& path = scanned.path;
  auto file = std::make_unique<mrw::File>();
  const std::int64_t readAt = WallClockNs();
  if (!ReadFileBytes(JoinPath(root, path), file->workingBytes)) return false;
  file->name = path;

  const std::string working = JoinPath(root, path);
  auto archives = ListArchivedVersions(ArchiveDirFor(store, path), BaseName(path));
  if (archives.empty()) {
    archives = ListArchivedVersions(JoinPath(ParentPath(working), ArchiveFolderName(BaseName(path))), BaseName(path));
  }
  // Turn logs keep no history of their own (they have no mirror either).
  if (HasPrefix(BaseName(path), "turnlog-")) archives.clear();
  if (archives.size() > kArchivedVersionsInRam) {
    std::fprintf(stderr, "warning: '%s' has %zu archived versions; loading the most recent %zu into RAM (older remain on disk)\n",
                 path.c_str(), archives.size(), kArchivedVersionsInRam);
    archives.erase(archives.begin(), archives.end() - static_cast<std::ptrdiff_t>(kArchivedVersionsInRam));
  }
  file->history.reserve(archives.size() + 1);
  AppendArchivedRecords(*file, archives);
  StampFile(store, *file);
  file->versionNumber = VersionAfter(archives);
  AppendStampedRecord(*file, file->versionNumber, file->workingBytes, false);

  std::uint64_t historyBytes = 0;
  for (const VersionRecord& record : file->history) historyBytes += record.bytes.size();
  IngestReport& report = store.ingest;
  report.filesIngested += 1;
  report.currentBytes += file->workingBytes.size();
  report.historyBytes += historyBytes;
  FireIngestHook(root, path, historyBytes, report.historyBytes, position, total);

  if (store.policy.scope == 0) {
    const std::string mirror = MirrorPathFor(store, path);
    if (!mirror.empty()) seeder.WriteIfMissing(mirror, file->workingBytes);
  }
  // The watcher need not read this file again while its status stays as it
  // was before this read.
  if (scanned.statusKnown) {
    SeenOnDisk seen = scanned.status;
    seen.readAtNs = readAt;
    store.watcherMemory.seen[path] = seen;
  }
  store.pathIndex[path] = std::move(file);
  return true;
}

// Brings back the files whose last copy lies in the mirror as a tombstone
// and that the working tree no longer holds, as deleted files.
void LoadTombstones(VcStore& store) {
  const std::string mirrorBase = MirrorBase(store);
  if (mirrorBase.empty() || !IsDirectory(mirrorBase)) return;
  std::vector<std::string> tombstones;
  ListTombstonesRecursive(mirrorBase, std::string(), tombstones);
  for (const std::string& tombstone : tombstones) {
    if (tombstone.size() <= TombstoneSuffix.size()) continue;
    const std::string path = tombstone.substr(0, tombstone.size() - TombstoneSuffix.size());
    if (!PolicyAdmits(store.policy, path) || store.pathIndex.count(path) != 0) continue;
    auto file = std::make_unique<mrw::File>();
    if (!ReadFileBytes(JoinPath(mirrorBase, tombstone), file->workingBytes)) continue;
    file->name = path;
    const auto archives = ListArchivedVersions(ArchiveDirFor(store, path), BaseName(path));
    file->history.reserve(archives.size() + 2);
    AppendArchivedRecords(*file, archives);
    const std::uint32_t lastContent = VersionAfter(archives);
    StampFile(store, *file);
    AppendStampedRecord(*file, lastContent, file->workingBytes, false);
    AppendStampedRecord(*file, lastContent + 1, std::string(), true);
    file->versionNumber = lastContent + 1;
    store.pathIndex[path] = std::move(file);
  }
}

}  // namespace

bool LoadEnrolledDirectory(VcStore& store) {
  const std::string root = store.GetDiskRoot();
  if (root.empty()) {
    store.lastError = "no disk root (enroll a directory, or setRelativePath/setDiskRoot)";
    return false;
  }
  if (store.policy.cachewt) return true;
  if (!PathExists(root)) {
    MakeDirectories(root);
    return true;
  }
  const TreeScan scan = ScanVisibleTree(root);
  WarnWhenMemoryIsShort(scan);

  IngestReport& report = store.ingest;
  report = IngestReport();
  std::map<std::string, std::uint64_t> refusedByExtension;
  MirrorSeeder seeder(store);
  const std::uint64_t total = scan.files.size();
  std::uint64_t position = 0;
  for (const ScannedFile& scanned : scan.files) {
    ++position;
    if (!PolicyAdmits(store.policy, scanned.path)) {
      report.filesExcluded += 1;
      report.excludedBytes += scanned.status.size;
      refusedByExtension[ExtensionTally(scanned.path)] += 1;
      if (report.excludedPaths.size() < kExcludedPathsListed) report.excludedPaths.push_back(scanned.path);
      continue;
    }
    LoadWorkingFile(store, root, scanned, seeder, position, total);
  }
  report.excludedByExtension.assign(refusedByExtension.begin(), refusedByExtension.end());
  // Largest count first; the map already ordered equal counts by extension.
  std::stable_sort(report.excludedByExtension.begin(), report.excludedByExtension.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });

  LoadTombstones(store);
  // Every admitted file was just read whole: the watcher's first pass may
  // trust what the load saw.
  store.watcherMemory.lastFullCompareMs = SteadyClockMs();
  return true;
}

std::unique_ptr<VcStore> CreateVcStore(const std::string& diskRoot, const VcPolicy& policy,
                                       const std::string& author) {
  auto store = std::make_unique<VcStore>(author);
  store->setDiskRoot(diskRoot);
  store->SetPolicy(policy);
  if (!LoadEnrolledDirectory(*store)) return nullptr;
  if (store->policy.watch) StartWatcher(*store);
  const std::string mirrorBase = MirrorBase(*store);
  if (!mirrorBase.empty()) MakeDirectories(mirrorBase);
  return store;
}

void ListTombstonesRecursive(const std::string& root, const std::string& rel, std::vector<std::string>& out) {
  std::vector<platform::DirEntry> entries;
  platform::ListDirectory(rel.empty() ? root : JoinPath(root, rel), entries);
  for (const platform::DirEntry& entry : entries) {
    if (entry.name[0] == '.' || HasSuffix(entry.name, ".tmp$")) continue;
    std::string relative = rel.empty() ? entry.name : JoinPath(rel, entry.name);
    if (entry.kind == platform::FileKind::Dir) {
      ListTombstonesRecursive(root, relative, out);
    } else if (entry.kind == platform::FileKind::File && HasSuffix(entry.name, TombstoneSuffix)) {
      out.push_back(std::move(relative));
    }
  }
}

void SeedFirstVersions(mrw::iFileSystemObj* node, const std::string& author) {
  if (node == nullptr) return;
  if (node->kind == mrw::kDirectoryKind) {
    for (auto& child : static_cast<mrw::Directory*>(node)->children) SeedFirstVersions(child.get(), author);
    return;
  }
  mrw::File* file = mrw::AsFile(node);
  if (file == nullptr || !file->history.empty()) return;
  file->versionNumber = 1;
  file->author = MakeAuthorField(author);
  file->dateTime = MakeDateTimeField(LocalDateTimeNow());
  AppendStampedRecord(*file, 1, file->workingBytes, false);
}

void EmitBootLine(const BootLineSink& sink, const std::string& line) {
  if (sink) sink(line);
}

#include "vcstore/loader.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <unordered_set>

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

// First mirror copies of loaded files, each written whole to "<copy>.tmp$"
// and renamed into place, under the mirror's lock so that a writer in
// another process never meets half a copy and a copy it made meanwhile is
// never overwritten. The lock is let go now and then, so a long first load
// does not hold up other processes' writes for its whole run.
//
// Unlike versioned writes, a first copy is not flushed to the disk before
// its rename: it repeats the working file, and a flush per file would make
// the first load of a large tree take minutes.
class MirrorSeeder {
 public:
  explicit MirrorSeeder(const VcStore& store) : store_(store) {}

  void WriteIfMissing(const std::string& mirror, const std::string& bytes) {
    if (!held_.Held()) held_ = LockMirror(store_);
    if (platform::Lstat(mirror).kind == platform::FileKind::None) {
      const std::string folder = ParentPath(mirror);
      const std::string temporary = mirror + ".tmp$";
      if ((folder.empty() || MakeDirectories(folder)) &&
          (!platform::WriteWholeFile(temporary, bytes) || !platform::RenamePath(temporary, mirror))) {
        platform::RemoveFile(temporary);
      }
    }
    if (++written_ % kWritesPerHold == 0) held_.Release();
  }

 private:
  static constexpr unsigned kWritesPerHold = 256;
  const VcStore& store_;
  platform::FileLock held_;
  unsigned written_ = 0;
};

// The names in one folder, listed once while the load stays in that folder
// (the walk yields a folder's files together): one listing per folder
// instead of one failed lookup per file for archive folders that mostly do
// not exist.
class FolderNames {
 public:
  bool Has(const std::string& folder, const std::string& name) {
    if (!listed_ || folder != folder_) {
      folder_ = folder;
      names_.clear();
      std::vector<platform::DirEntry> entries;
      platform::ListDirectory(folder, entries);
      for (platform::DirEntry& entry : entries) names_.insert(std::move(entry.name));
      listed_ = true;
    }
    return names_.count(name) != 0;
  }

 private:
  bool listed_ = false;
  std::string folder_;
  std::unordered_set<std::string> names_;
};

// What one load keeps at hand for every file.
struct LoadContext {
  VcStore& store;
  std::string root;
  std::string mirrorBase;
  MirrorSeeder seeder;
  FolderNames mirrorFolder;
  FolderNames workingFolder;
  std::uint64_t total = 0;  // files walked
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

// The archived versions of a file: in the mirror's archive folder, else in
// an archive folder beside the working file.
std::vector<std::pair<std::int32_t, std::string>> ArchivesOf(LoadContext& load, const std::string& path) {
  const std::string name = BaseName(path);
  const std::string archiveFolder = ArchiveFolderName(name);
  const std::string mirror = MirrorPathIn(load.mirrorBase, path);
  std::vector<std::pair<std::int32_t, std::string>> archives;
  if (!mirror.empty() && load.mirrorFolder.Has(ParentPath(mirror), archiveFolder)) {
    archives = ListArchivedVersions(ArchiveDirIn(load.mirrorBase, path), name);
  }
  const std::string workingFolder = ParentPath(JoinPath(load.root, path));
  if (archives.empty() && load.workingFolder.Has(workingFolder, archiveFolder)) {
    archives = ListArchivedVersions(JoinPath(workingFolder, archiveFolder), name);
  }
  return archives;
}

// Takes one admitted file of the working tree into the store; a file that
// cannot be read is left out without a message.
void LoadWorkingFile(LoadContext& load, const ScannedFile& scanned, std::uint64_t position) {
  VcStore& store = load.store;
  const std::string& path = scanned.path;
  auto file = std::make_unique<mrw::File>();
  const std::int64_t readAt = WallClockNs();
  if (!ReadFileBytes(JoinPath(load.root, path), file->workingBytes)) return;
  file->name = path;

  auto archives = ArchivesOf(load, path);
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
  FireIngestHook(load.root, path, historyBytes, report.historyBytes, position, load.total);

  if (store.policy.scope == 0) {
    const std::string mirror = MirrorPathIn(load.mirrorBase, path);
    if (!mirror.empty() && !load.mirrorFolder.Has(ParentPath(mirror), BaseName(path))) {
      load.seeder.WriteIfMissing(mirror, file->workingBytes);
    }
  }
  // The watcher need not read this file again while its status stays as it
  // was before this read.
  if (scanned.statusKnown) {
    SeenOnDisk seen = scanned.status;
    seen.readAtNs = readAt;
    store.watcherMemory.seen[path] = seen;
  }
  store.pathIndex[path] = std::move(file);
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
  LoadContext load{store, root, MirrorBase(store), MirrorSeeder(store), {}, {}, scan.files.size()};
  store.pathIndex.reserve(store.pathIndex.size() + scan.files.size());
  store.watcherMemory.seen.reserve(store.watcherMemory.seen.size() + scan.files.size());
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
    LoadWorkingFile(load, scanned, position);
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

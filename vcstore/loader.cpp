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
#include "vcstore/shares.h"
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

// The names in one folder, listed once while a reader stays in that folder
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

// One admitted file as read from disk, before it enters the store.
struct ReadFile {
  std::unique_ptr<mrw::File> file;  // null when the file could not be read
  std::int64_t readAtNs = 0;
  std::uint32_t version = 0;        // of its current bytes: after the newest archive
  std::size_t archivesListed = 0;   // before the cut to the newest 64
  bool needsMirrorCopy = false;     // scope all, and no mirror copy was there
};

// What the readers of one load share; read-only while they run.
struct LoadPlan {
  std::string root;
  std::string mirrorBase;
  bool seedMirror;  // scope all: files without a mirror copy get one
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

// Reads one admitted file with its archived versions (in the mirror's
// archive folder, else in an archive folder beside the working file; none
// for turn logs; the newest 64). Safe on several threads at once, each with
// its own folder listings.
ReadFile ReadWorkingFile(const LoadPlan& plan, const std::string& path, FolderNames& mirrorFolder,
                         FolderNames& workingFolder) {
  ReadFile read;
  auto file = std::make_unique<mrw::File>();
  read.readAtNs = WallClockNs();
  if (!ReadFileBytes(JoinPath(plan.root, path), file->workingBytes)) return read;
  file->name = path;
  const std::string name = BaseName(path);
  const std::string archiveFolder = ArchiveFolderName(name);
  const std::string mirror = MirrorPathIn(plan.mirrorBase, path);
  std::vector<std::pair<std::int32_t, std::string>> archives;
  if (!mirror.empty() && mirrorFolder.Has(ParentPath(mirror), archiveFolder)) {
    archives = ListArchivedVersions(ArchiveDirIn(plan.mirrorBase, path), name);
  }
  const std::string folder = ParentPath(JoinPath(plan.root, path));
  if (archives.empty() && workingFolder.Has(folder, archiveFolder)) {
    archives = ListArchivedVersions(JoinPath(folder, archiveFolder), name);
  }
  if (HasPrefix(name, "turnlog-")) archives.clear();  // turn logs keep no history of their own
  read.archivesListed = archives.size();
  if (archives.size() > kArchivedVersionsInRam) {
    archives.erase(archives.begin(), archives.end() - static_cast<std::ptrdiff_t>(kArchivedVersionsInRam));
  }
  file->history.reserve(archives.size() + 1);
  AppendArchivedRecords(*file, archives);
  read.version = VersionAfter(archives);
  read.needsMirrorCopy = plan.seedMirror && !mirror.empty() && !mirrorFolder.Has(ParentPath(mirror), name);
  read.file = std::move(file);
  return read;
}

// Takes a file that was read into the store, in walk order on the loading
// thread: its current version, the report, IngestHook, what the watcher
// may trust of it.
void EnterWorkingFile(VcStore& store, const std::string& root, const ScannedFile& scanned, ReadFile& read,
                      std::uint64_t position, std::uint64_t total) {
  mrw::File& file = *read.file;
  if (read.archivesListed > kArchivedVersionsInRam) {
    std::fprintf(stderr, "warning: '%s' has %zu archived versions; loading the most recent %zu into RAM (older remain on disk)\n",
                 scanned.path.c_str(), read.archivesListed, kArchivedVersionsInRam);
  }
  StampFile(store, file);
  file.versionNumber = read.version;
  AppendStampedRecord(file, read.version, file.workingBytes, false);

  std::uint64_t historyBytes = 0;
  for (const VersionRecord& record : file.history) historyBytes += record.bytes.size();
  IngestReport& report = store.ingest;
  report.filesIngested += 1;
  report.currentBytes += file.workingBytes.size();
  report.historyBytes += historyBytes;
  FireIngestHook(root, scanned.path, historyBytes, report.historyBytes, position, total);

  // The watcher need not read this file again while its status stays as it
  // was before this read.
  if (scanned.statusKnown) {
    SeenOnDisk seen = scanned.status;
    seen.readAtNs = read.readAtNs;
    store.watcherMemory.seen[scanned.path] = seen;
  }
  store.pathIndex[scanned.path] = std::move(read.file);
}

// First mirror copies of loaded files, each written whole to "<copy>.tmp$"
// and renamed into place, under the mirror's lock (held by this thread for
// the writers it starts) so that a writer in another process never meets
// half a copy and a copy it made meanwhile is never overwritten. The lock is
// let go between batches, so a long first load does not hold up other
// processes' writes for its whole run.
//
// Unlike versioned writes, a first copy is not flushed to the disk before
// its rename: it repeats the working file, and a flush per file would make
// the first load of a large tree take minutes.
void WriteFirstMirrorCopies(const VcStore& store, const std::string& mirrorBase,
                            const std::vector<const mrw::File*>& files) {
  constexpr std::size_t kBatch = 4096;
  for (std::size_t start = 0; start < files.size(); start += kBatch) {
    const std::size_t count = std::min(kBatch, files.size() - start);
    platform::FileLock held = LockMirror(store);
    RunInShares(count, 256, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = start + begin; i < start + end; ++i) {
        const std::string mirror = MirrorPathIn(mirrorBase, files[i]->name);
        if (platform::Lstat(mirror).kind != platform::FileKind::None) continue;
        const std::string temporary = mirror + ".tmp$";
        if (MakeDirectories(ParentPath(mirror)) && (!platform::WriteWholeFile(temporary, files[i]->workingBytes) ||
                                                    !platform::RenamePath(temporary, mirror))) {
          platform::RemoveFile(temporary);
        }
      }
    });
  }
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
  const LoadPlan plan{root, MirrorBase(store), store.policy.scope == 0};

  // The reads run on a few threads; the files enter the store afterwards, in
  // walk order, on this thread (IngestHook fires here).
  std::vector<ReadFile> reads(scan.files.size());
  RunInShares(scan.files.size(), 256, [&](std::size_t begin, std::size_t end) {
    FolderNames mirrorFolder;
    FolderNames workingFolder;
    for (std::size_t i = begin; i < end; ++i) {
      if (PolicyAdmits(store.policy, scan.files[i].path)) {
        reads[i] = ReadWorkingFile(plan, scan.files[i].path, mirrorFolder, workingFolder);
      }
    }
  });
  std::map<std::string, std::uint64_t> refusedByExtension;
  std::vector<const mrw::File*> needMirrorCopies;
  store.pathIndex.reserve(store.pathIndex.size() + scan.files.size());
  store.watcherMemory.seen.reserve(store.watcherMemory.seen.size() + scan.files.size());
  for (std::size_t i = 0; i < scan.files.size(); ++i) {
    const ScannedFile& scanned = scan.files[i];
    if (!PolicyAdmits(store.policy, scanned.path)) {
      report.filesExcluded += 1;
      report.excludedBytes += scanned.status.size;
      refusedByExtension[ExtensionTally(scanned.path)] += 1;
      if (report.excludedPaths.size() < kExcludedPathsListed) report.excludedPaths.push_back(scanned.path);
      continue;
    }
    if (!reads[i].file) continue;  // unreadable: left out without a message
    if (reads[i].needsMirrorCopy) needMirrorCopies.push_back(reads[i].file.get());
    EnterWorkingFile(store, root, scanned, reads[i], i + 1, scan.files.size());
  }
  reads.clear();
  WriteFirstMirrorCopies(store, plan.mirrorBase, needMirrorCopies);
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

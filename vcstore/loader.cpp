#include "vcstore/loader.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_set>

#include "platform/clock.h"
#include "platform/files.h"
#include "support/disk_io.h"
#include "support/environment.h"
#include "support/event_hooks.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/time.h"
#include "vcstore/history.h"
#include "vcstore/mirror.h"
#include "vcstore/policy.h"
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

constexpr const char* kLoaded = "loaded";
constexpr const char* kExternal = "external";

DateTimeField LocalFieldsOfNs(std::int64_t ns) {
  const platform::CivilTime t = platform::LocalCivilTime(ns / 1000000000);
  return MakeDateTimeField(LocalDateTime{t.year, t.month, t.day, t.hour, t.minute, t.second});
}

DateTimeField ModificationTimeOf(const std::string& path) { return LocalFieldsOfNs(platform::Lstat(path).mtimeNs); }

bool IsPlainFile(const std::string& path) { return platform::Lstat(path).kind == platform::FileKind::File; }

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

// Where a version's bytes lie on disk: an archived version, the tombstone
// or the mirror copy, oldest first as they were written.
struct Blob {
  std::string path;
  std::int32_t archiveNumber = 0;  // 0 for the tombstone and the mirror copy
};

// One version the load rebuilds, before its bytes are read.
struct Slot {
  VersionRecord record;
  int blob = -1;           // index into the blobs, -1 for none
  bool wantsBytes = true;  // a content version (a tombstone wants none)
};

// A line the load appends for a version it had to make up (a copy that no
// line named, a file met for the first time, a change made while no store
// watched), so the next load reads the same version back.
struct MadeLine {
  std::string verb;
  VersionRecord record;
};

// One path as the disk shows it, with its version chain rebuilt; read-only
// work, safe on several threads.
struct PathState {
  std::string path;
  bool live = false;                 // a readable working file stands there
  std::string working;
  std::int64_t workingMtimeNs = 0;
  std::int64_t readAtNs = 0;
  std::vector<VersionRecord> chain;  // oldest first, bytes read
  std::vector<MadeLine> madeLines;
  std::string mirror;                // the mirror copy's path ("" without mirror)
  bool mirrorExists = false;
  bool tombstoneExists = false;
  bool lastBlobIsArchive = false;    // the newest copy is an archive: no copy to write
  bool mirrorRepeatsTombstone = false;
  std::size_t archivesListed = 0;
  bool workingIsUncopied = false;   // the current version has no copy and no line yet
  bool needsMirrorCopy = false;
};

// What every reader of one load shares; read-only while they run.
struct LoadPlan {
  std::string root;
  std::string mirrorBase;
  bool seedMirror;  // scope all: files without a mirror copy get one
  const std::unordered_map<std::string, std::vector<HistoryEvent>>* events;
};

bool IsVersionVerb(const std::string& verb) {
  return verb == "create" || verb == "modify" || verb == "restore" || verb == "move" || verb == "delete";
}

VersionRecord RecordOf(const HistoryEvent& event) {
  VersionRecord record;
  record.version = event.version;
  record.author = MakeAuthorField(event.author);
  record.dateTime = event.when;
  record.tombstone = event.verb == "delete";
  return record;
}

// The copies of a path, oldest first: its archived versions, then its
// tombstone, then its mirror copy (left out when it only repeats the
// tombstone, as a delete cut short leaves it).
std::vector<Blob> ListBlobs(const LoadPlan& plan, const std::string& path, PathState& state, FolderNames& mirrorFolder,
                            FolderNames& workingFolder) {
  std::vector<Blob> blobs;
  const std::string name = BaseName(path);
  if (HasPrefix(name, "turnlog-")) return blobs;  // turn logs keep no history of their own
  const std::string archiveFolder = ArchiveFolderName(name);
  std::vector<std::pair<std::int32_t, std::string>> archives;
  if (!state.mirror.empty() && mirrorFolder.Has(ParentPath(state.mirror), archiveFolder)) {
    archives = ListArchivedVersions(ArchiveDirIn(plan.mirrorBase, path), name);
  }
  const std::string folder = ParentPath(JoinPath(plan.root, path));
  if (archives.empty() && state.live && workingFolder.Has(folder, archiveFolder)) {
    archives = ListArchivedVersions(JoinPath(folder, archiveFolder), name);
  }
  state.archivesListed = archives.size();
  for (auto& [number, archive] : archives) blobs.push_back(Blob{std::move(archive), number});
  if (state.mirror.empty()) return blobs;
  const std::string tombstone = TombstonePathOf(state.mirror);
  state.tombstoneExists = IsPlainFile(tombstone);
  state.mirrorExists = IsPlainFile(state.mirror);
  if (state.tombstoneExists) blobs.push_back(Blob{tombstone, 0});
  if (state.mirrorExists) {
    std::string a;
    std::string b;
    state.mirrorRepeatsTombstone =
        state.tombstoneExists && ReadFileBytes(tombstone, a) && ReadFileBytes(state.mirror, b) && a == b;
    if (!state.mirrorRepeatsTombstone) blobs.push_back(Blob{state.mirror, 0});
  }
  return blobs;
}

// A store that kept no log for the path (it predates the log, or its scope
// writes copies only for edited files): every copy is a version by
// "loaded" at its file's time, archived versions keep their numbers, and
// the newest copy follows the newest archive.
void ChainWithoutLog(const std::vector<Blob>& blobs, std::vector<Slot>& slots) {
  std::uint32_t next = 1;
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    Slot slot;
    slot.record.version = blobs[i].archiveNumber > 0 ? static_cast<std::uint32_t>(blobs[i].archiveNumber) : next;
    slot.record.author = MakeAuthorField(kLoaded);
    slot.record.dateTime = ModificationTimeOf(blobs[i].path);
    slot.blob = static_cast<int>(i);
    next = slot.record.version + 1;
    slots.push_back(std::move(slot));
  }
}

// The chain the log names, each content version matched with its copy in
// writing order. Lines are read in the order they were appended; a version
// number that does not rise starts a new chain (a file moved onto a deleted
// path, or a store that renumbered), whose copies come after the old
// chain's. A "mirror-fail" line says its version left no copy.
void ChainFromLog(const std::vector<HistoryEvent>& events, const std::vector<Blob>& blobs, PathState& state,
                  std::vector<Slot>& slots) {
  std::unordered_set<std::uint32_t> noCopy;
  std::size_t consumedBefore = 0;
  for (const HistoryEvent& event : events) {
    if (event.verb == "mirror-fail") {
      noCopy.insert(event.version);
      continue;
    }
    if (!IsVersionVerb(event.verb)) continue;
    if (!slots.empty() && event.version <= slots.back().record.version) {
      if (event.verb == "move") continue;  // the moved chain's last version, already carried
      for (const Slot& slot : slots) consumedBefore += slot.wantsBytes && slot.blob == -2;
      slots.clear();
    }
    Slot slot;
    slot.record = RecordOf(event);
    slot.wantsBytes = !slot.record.tombstone;
    slot.blob = slot.wantsBytes && noCopy.count(event.version) == 0 ? -2 : -1;  // -2: takes the next copy
    slots.push_back(std::move(slot));
  }
  std::size_t needed = 0;
  for (const Slot& slot : slots) needed += slot.blob == -2;
  const std::size_t available = blobs.size() > consumedBefore ? blobs.size() - consumedBefore : 0;
  std::size_t cursor = consumedBefore;
  std::vector<Slot> front;
  if (available > needed && !slots.empty() && slots.front().record.version > 1) {
    // Copies older than the log: versions by "loaded" below the first
    // logged number, archived ones under their own numbers where they fit.
    const std::size_t extra = available - needed;
    const std::uint32_t first = slots.front().record.version;
    for (std::size_t i = 0; i < extra; ++i) {
      const Blob& blob = blobs[cursor + i];
      const std::int64_t fallback = static_cast<std::int64_t>(first) - static_cast<std::int64_t>(extra - i);
      std::int64_t number = blob.archiveNumber > 0 && blob.archiveNumber < static_cast<std::int64_t>(first)
                                ? blob.archiveNumber
                                : fallback;
      if (!front.empty() && number <= front.back().record.version) number = fallback;
      if (number < 1 || (!front.empty() && number <= front.back().record.version)) continue;
      Slot slot;
      slot.record.version = static_cast<std::uint32_t>(number);
      slot.record.author = MakeAuthorField(kLoaded);
      slot.record.dateTime = ModificationTimeOf(blob.path);
      slot.blob = static_cast<int>(cursor + i);
      front.push_back(std::move(slot));
    }
    cursor += extra;
  }
  for (Slot& slot : slots) {
    if (slot.blob == -2) slot.blob = cursor < blobs.size() ? static_cast<int>(cursor++) : -1;
  }
  slots.insert(slots.begin(), std::make_move_iterator(front.begin()), std::make_move_iterator(front.end()));
  // Copies written after the last line (a crash between a copy and its line):
  // versions by "external" at the copy's time, logged now.
  while (cursor < blobs.size()) {
    Slot slot;
    slot.record.version = slots.empty() ? 1 : slots.back().record.version + 1;
    slot.record.author = MakeAuthorField(kExternal);
    slot.record.dateTime = ModificationTimeOf(blobs[cursor].path);
    slot.blob = static_cast<int>(cursor++);
    state.madeLines.push_back(MadeLine{slots.empty() ? "create" : "modify", slot.record});
    slots.push_back(std::move(slot));
  }
}

// Reads a path's working file, its copies and its log into a chain of
// versions with their bytes. Content versions whose copy is missing are
// dropped, except the newest, which the working file supplies when it
// stands there.
PathState ReadPathState(const LoadPlan& plan, const std::string& path, bool walked, FolderNames& mirrorFolder,
                        FolderNames& workingFolder) {
  PathState state;
  state.path = path;
  state.mirror = MirrorPathIn(plan.mirrorBase, path);
  if (walked) {
    const std::string working = JoinPath(plan.root, path);
    state.readAtNs = WallClockNs();
    state.workingMtimeNs = platform::Lstat(working).mtimeNs;
    state.live = ReadFileBytes(working, state.working);
  }
  const std::vector<Blob> blobs = ListBlobs(plan, path, state, mirrorFolder, workingFolder);
  std::vector<Slot> slots;
  const auto logged = plan.events->find(EscapeLogField(path));
  bool hasLog = false;
  if (logged != plan.events->end()) {
    for (const HistoryEvent& event : logged->second) hasLog = hasLog || IsVersionVerb(event.verb);
  }
  if (hasLog) {
    ChainFromLog(logged->second, blobs, state, slots);
  } else {
    ChainWithoutLog(blobs, slots);
    if (state.mirrorExists || state.tombstoneExists) {
      // The newest copy of a mirrored file gets its line, so the numbers it
      // was given hold at the next load whatever is archived after it.
      state.madeLines.push_back(MadeLine{"create", slots.back().record});
    } else if (state.live) {
      // No copy of the working file yet: it is the current version, by
      // "loaded" at its own time; its line goes with its first copy.
      Slot slot;
      slot.record.version = slots.empty() ? 1 : slots.back().record.version + 1;
      slot.record.author = MakeAuthorField(kLoaded);
      slot.record.dateTime = LocalFieldsOfNs(state.workingMtimeNs);
      slots.push_back(std::move(slot));
      state.workingIsUncopied = true;
    }
  }
  if (slots.size() > kArchivedVersionsInRam + 1) {
    state.archivesListed = slots.size() - 1;
    slots.erase(slots.begin(), slots.end() - static_cast<std::ptrdiff_t>(kArchivedVersionsInRam + 1));
  }
  std::size_t lastContent = slots.size();
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].wantsBytes) lastContent = i;
  }
  for (std::size_t i = 0; i < slots.size(); ++i) {
    Slot& slot = slots[i];
    if (slot.wantsBytes) {
      const bool read = slot.blob >= 0 && ReadFileBytes(blobs[static_cast<std::size_t>(slot.blob)].path, slot.record.bytes);
      if (!read) {
        if (i != lastContent || !state.live) continue;  // no copy left: the version cannot be shown
        slot.record.bytes = state.working;
      }
    }
    state.chain.push_back(std::move(slot.record));
  }
  state.lastBlobIsArchive = !blobs.empty() && blobs.back().archiveNumber > 0;
  return state;
}

// Appends the loader's lines, one write per log.
class LineBatch {
 public:
  explicit LineBatch(const VcStore& store) : store_(store) {}
  void Add(const std::string& path, const std::string& verb, const VersionRecord& record) {
    const std::string mirror = MirrorPathFor(store_, path);
    if (mirror.empty()) return;
    std::string& text = byFolder_[ParentPath(mirror)];
    LocalDateTime when{static_cast<std::int32_t>(record.dateTime[0]), static_cast<std::int32_t>(record.dateTime[1]),
                       static_cast<std::int32_t>(record.dateTime[2]), static_cast<std::int32_t>(record.dateTime[3]),
                       static_cast<std::int32_t>(record.dateTime[4]), static_cast<std::int32_t>(record.dateTime[5])};
    text += FormatDateTime(when) + "\t" + EscapeLogField(path) + "\t" + verb + "\t" + LoggedAuthor(AuthorText(record.author)) + "\t" +
            std::to_string(record.version) + "\n";
  }
  void Flush() {
    for (const auto& [folder, text] : byFolder_) {
      if (MakeDirectories(folder)) AppendFileBytes(JoinPath(folder, DirectoryEvolutionLogName), text);
    }
    byFolder_.clear();
  }

 private:
  const VcStore& store_;
  std::map<std::string, std::string> byFolder_;
};

// Moves the file into the path's archive folder as its next archived version.
bool ArchiveCopy(VcStore& store, const std::string& path, const std::string& from) {
  const std::string archiveDir = ArchiveDirFor(store, path);
  return !archiveDir.empty() && MakeDirectories(archiveDir) &&
         platform::RenamePath(from, NextArchivePath(archiveDir, BaseName(path))).ok() &&
         platform::SyncDirectory(archiveDir).ok();
}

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

VersionRecord ContentRecord(std::uint32_t version, const char* author, const DateTimeField& when, std::string bytes) {
  VersionRecord record;
  record.version = version;
  record.author = MakeAuthorField(author);
  record.dateTime = when;
  record.bytes = std::move(bytes);
  return record;
}

std::uint32_t NextNumber(const std::vector<VersionRecord>& chain) {
  return chain.empty() ? 1 : chain.back().version + 1;
}

// Brings the rebuilt chain level with the working tree, on the loading
// thread: a file met for the first time, one changed,
// put back or deleted while no store watched. Each such change becomes a
// version whose copy is written before its line. Returns the file for the
// store, or null when nothing of the path can be shown.
std::unique_ptr<mrw::File> Reconcile(VcStore& store, PathState& state, LineBatch& lines,
                                     std::vector<std::string>& firstCopies) {
  for (const MadeLine& made : state.madeLines) lines.Add(state.path, made.verb, made.record);
  std::vector<VersionRecord>& chain = state.chain;
  const bool deleted = !chain.empty() && chain.back().tombstone;
  const std::string& mirror = state.mirror;
  if (state.live) {
    const DateTimeField when = LocalFieldsOfNs(state.workingMtimeNs);
    if (chain.empty()) chain.push_back(ContentRecord(1, kLoaded, when, state.working));
    if (state.workingIsUncopied && state.needsMirrorCopy) {
      firstCopies.push_back(state.path);
      lines.Add(state.path, "create", chain.back());
    }
    if (deleted) {
      // Put back while no store watched: the tombstone joins the chain.
      const std::string tombstone = mirror.empty() ? std::string() : TombstonePathOf(mirror);
      if (!mirror.empty() && (!state.tombstoneExists || ArchiveCopy(store, state.path, tombstone))) {
        MakeDirectories(ParentPath(mirror));
        WriteCopyAtomically(mirror, state.working);
      }
      chain.push_back(ContentRecord(NextNumber(chain), kExternal, when, state.working));
      lines.Add(state.path, "restore", chain.back());
    } else {
      const VersionRecord* last = nullptr;
      for (const VersionRecord& record : chain) {
        if (!record.tombstone) last = &record;
      }
      if (last == nullptr || last->bytes != state.working) {
        // Edited while no store watched: the standing copy is archived as
        // the version it holds, the working bytes become the next one.
        if (!mirror.empty() && (!state.mirrorExists || ArchiveCopy(store, state.path, mirror))) {
          MakeDirectories(ParentPath(mirror));
          WriteCopyAtomically(mirror, state.working);
        }
        chain.push_back(ContentRecord(NextNumber(chain), kExternal, when, state.working));
        lines.Add(state.path, "modify", chain.back());
      }
    }
  } else if (!chain.empty() && !deleted) {
    // Deleted while no store watched: the last copy becomes the tombstone.
    if (state.tombstoneExists && state.mirrorRepeatsTombstone) {
      RemoveFile(mirror);
    } else {
      store.TombstoneOnDisk(state.path);
    }
    VersionRecord tombstone;
    tombstone.version = NextNumber(chain);
    tombstone.author = MakeAuthorField(kExternal);
    tombstone.dateTime = MakeDateTimeField(LocalDateTimeNow());
    tombstone.tombstone = true;
    chain.push_back(std::move(tombstone));
    lines.Add(state.path, "delete", chain.back());
  }
  // A path with no content version left to show (a line whose path no file
  // spells, or copies all gone) is not a file of the store.
  if (std::none_of(chain.begin(), chain.end(), [](const VersionRecord& record) { return !record.tombstone; })) {
    return nullptr;
  }
  auto file = std::make_unique<mrw::File>();
  file->name = state.path;
  const VersionRecord& last = chain.back();
  file->versionNumber = last.version;
  file->author = last.author;
  file->dateTime = last.dateTime;
  if (state.live) {
    file->workingBytes = state.working;
  } else {
    for (const VersionRecord& record : chain) {
      if (!record.tombstone) file->workingBytes = record.bytes;
    }
  }
  file->history = std::move(chain);
  return file;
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
        const std::string temporary = TemporaryPathFor(mirror);
        if (MakeDirectories(ParentPath(mirror)) && (!platform::WriteWholeFile(temporary, files[i]->workingBytes) ||
                                                    !platform::RenamePath(temporary, mirror))) {
          platform::RemoveFile(temporary);
        }
      }
    });
  }
}

// The paths the mirror knows that the working tree no longer shows: mirror
// copies, tombstones and logged paths (as the lines spell them: a name with
// control bytes is found by its tombstone), each once.
std::vector<std::string> PathsOnlyInMirror(const std::string& mirrorBase,
                                           const std::unordered_map<std::string, std::vector<HistoryEvent>>& events,
                                           const std::unordered_set<std::string>& walked) {
  std::set<std::string> found;
  if (!mirrorBase.empty() && IsDirectory(mirrorBase)) {
    for (const ScannedFile& copy : ScanVisibleTree(mirrorBase).files) found.insert(copy.path);
    std::vector<std::string> tombstones;
    ListTombstonesRecursive(mirrorBase, std::string(), tombstones);
    for (const std::string& tombstone : tombstones) {
      if (tombstone.size() > TombstoneSuffix.size()) found.insert(tombstone.substr(0, tombstone.size() - TombstoneSuffix.size()));
    }
  }
  for (const auto& entry : events) found.insert(entry.first);
  std::vector<std::string> paths;
  for (const std::string& path : found) {
    if (walked.count(path) == 0) paths.push_back(path);
  }
  return paths;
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
  const std::string mirrorBase = MirrorBase(store);
  const auto events = ReadHistoryEvents(mirrorBase);
  const LoadPlan plan{root, mirrorBase, store.policy.scope == 0, &events};

  // The reads run on a few threads; the files enter the store afterwards, in
  // walk order, on this thread (IngestHook fires here).
  std::vector<PathState> reads(scan.files.size());
  std::vector<bool> admitted(scan.files.size());
  for (std::size_t i = 0; i < scan.files.size(); ++i) admitted[i] = PolicyAdmits(store.policy, scan.files[i].path);
  RunInShares(scan.files.size(), 256, [&](std::size_t begin, std::size_t end) {
    FolderNames mirrorFolder;
    FolderNames workingFolder;
    for (std::size_t i = begin; i < end; ++i) {
      if (!admitted[i]) continue;
      reads[i] = ReadPathState(plan, scan.files[i].path, true, mirrorFolder, workingFolder);
      reads[i].needsMirrorCopy = plan.seedMirror && !reads[i].mirror.empty() && reads[i].workingIsUncopied;
    }
  });
  std::map<std::string, std::uint64_t> refusedByExtension;
  std::vector<const mrw::File*> needMirrorCopies;
  std::vector<std::string> firstCopies;
  std::unordered_set<std::string> walked;
  LineBatch lines(store);
  store.pathIndex.reserve(store.pathIndex.size() + scan.files.size());
  store.watcherMemory.seen.reserve(store.watcherMemory.seen.size() + scan.files.size());
  for (std::size_t i = 0; i < scan.files.size(); ++i) {
    const ScannedFile& scanned = scan.files[i];
    walked.insert(scanned.path);
    if (!admitted[i]) {
      report.filesExcluded += 1;
      report.excludedBytes += scanned.status.size;
      refusedByExtension[ExtensionTally(scanned.path)] += 1;
      if (report.excludedPaths.size() < kExcludedPathsListed) report.excludedPaths.push_back(scanned.path);
      continue;
    }
    PathState& read = reads[i];
    if (!read.live) continue;  // unreadable: left out without a message
    if (read.archivesListed > kArchivedVersionsInRam) {
      std::fprintf(stderr,
                   "warning: '%s' has %zu archived versions; loading the most recent %zu into RAM (older remain on "
                   "disk)\n",
                   scanned.path.c_str(), read.archivesListed, kArchivedVersionsInRam);
    }
    std::unique_ptr<mrw::File> file = Reconcile(store, read, lines, firstCopies);
    if (!file) continue;
    if (!firstCopies.empty() && firstCopies.back() == scanned.path) needMirrorCopies.push_back(file.get());
    std::uint64_t historyBytes = 0;
    for (const VersionRecord& record : file->history) historyBytes += record.bytes.size();
    report.filesIngested += 1;
    report.currentBytes += file->workingBytes.size();
    report.historyBytes += historyBytes;
    FireIngestHook(root, scanned.path, historyBytes, report.historyBytes, i + 1, scan.files.size());
    // The watcher need not read this file again while its status stays as
    // it was before this read.
    if (scanned.statusKnown) {
      SeenOnDisk seen = scanned.status;
      seen.readAtNs = read.readAtNs;
      store.watcherMemory.seen[scanned.path] = seen;
    }
    store.pathIndex[scanned.path] = std::move(file);
  }
  reads.clear();

  // Files the working tree no longer holds: deleted ones come back as
  // deleted, and a copy whose working file went while no store watched
  // becomes a delete.
  FolderNames mirrorFolder;
  FolderNames workingFolder;
  for (const std::string& path : PathsOnlyInMirror(mirrorBase, events, walked)) {
    if (!PolicyAdmits(store.policy, path) || store.pathIndex.count(path) != 0 || IsMachineryName(path)) continue;
    PathState state = ReadPathState(plan, path, false, mirrorFolder, workingFolder);
    std::unique_ptr<mrw::File> file = Reconcile(store, state, lines, firstCopies);
    if (file) store.pathIndex[path] = std::move(file);
  }
  lines.Flush();
  WriteFirstMirrorCopies(store, plan.mirrorBase, needMirrorCopies);
  report.excludedByExtension.assign(refusedByExtension.begin(), refusedByExtension.end());
  // Largest count first; the map already ordered equal counts by extension.
  std::stable_sort(report.excludedByExtension.begin(), report.excludedByExtension.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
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

namespace {

void AppendStampedRecord(mrw::File& file, std::uint32_t version, std::string bytes, bool tombstone) {
  file.history.push_back(VersionRecord{version, file.author, file.dateTime, std::move(bytes), tombstone});
}

}  // namespace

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

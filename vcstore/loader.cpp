#include "vcstore/loader.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/batched_reads.h"
#include "platform/clock.h"
#include "platform/deferred_syncs.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/safe_open.h"
#include "platform/searched_file.h"
#include "support/bytes_digest.h"
#include "support/disk_io.h"
#include "support/environment.h"
#include "support/event_hooks.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/time.h"
#include "support/unversioned_names.h"
#include "vcstore/archive_numbers.h"
#include "vcstore/data_root_claim.h"
#include "vcstore/folder_walk.h"
#include "vcstore/history.h"
#include "vcstore/history_ram.h"
#include "vcstore/ingest_progress.h"
#include "vcstore/load_record.h"
#include "vcstore/loader_chains.h"
#include "vcstore/mirror.h"
#include "vcstore/mirror_places.h"
#include "vcstore/mirror_slots.h"
#include "vcstore/policy.h"
#include "vcstore/shares.h"
#include "vcstore/store.h"
#include "vcstore/tree_scan.h"
#include "vcstore/version_bytes.h"
#include "vcstore/version_commit.h"
#include "vcstore/versioning.h"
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

VersionRecord ContentRecord(std::uint32_t version, const char* author, const DateTimeField& when, SharedBytes bytes) {
  VersionRecord record;
  record.version = version;
  record.author = MakeAuthorField(author);
  record.dateTime = when;
  record.bytes = std::move(bytes);
  return record;
}

// One path as the disk shows it, its chain rebuilt and its bytes read;
// read-only work, safe on several threads (each with its own reader).
struct PathState {
  std::string path;
  bool walked = false;
  bool live = false;  // a readable working file stands there
  SharedBytes working;  // shared by the records and the node made of it
  SeenOnDisk seen;      // a live file's status as the open file showed it before the read, and the read's time
  std::uint64_t walkedSize = 0;  // the walked file's size, read or not (the memory estimate)
  std::vector<VersionRecord> chain;            // oldest first
  std::vector<std::pair<std::string, VersionRecord>> madeLines;  // verb, version: lines the load writes
  std::vector<std::string> warnings;           // versions whose bytes cannot be read
  ChainReader::LiveCopies copies;              // in the mirror folder itself
  bool logged = false;                         // some history line names it
  bool inAside = false;                        // its newest line lies in an aside
  std::string asideLogFolder;                  // where a line of it goes then
  std::size_t archived = 0;                    // versions read from archived copies
  std::uint64_t ramCharged = 0;                // archived bytes held, charged to LoadedHistoryRam
  bool trusted = false;                        // the load record vouched for the working file
  // The mirror copy of its newest version is gone or holds other bytes,
  // while the working file holds exactly the bytes that version was saved
  // with: the copy is written again from them (no version is added).
  bool rebuildMirror = false;
  ArchiveRepair archiveRepair;                 // what its archive folder needs to agree with its chain
  bool hidden = false;                         // not walked: a pseudo file system is mounted on it or above it
};

// Where a reading thread reads each working file: the block its bytes stay
// in, carved from slabs of huge pages once the thread read a few MiB (the
// thread's share of a large tree would otherwise fault in heap pages one
// by one). A batch asks for the rooms of all its files before their bytes
// land, and the filling serves one value at a time: a file read in the
// batch has its value made at once, at the size its status gave (the room
// holds the zero byte after them, where a file that grew puts its extra
// byte); its bytes land before the value is handed on, while this room
// holds its only reference. A file the batch reads by itself fills its
// block as any read does.
struct WorkingBytesRoom final : platform::BatchRooms, platform::ReadRoom {
  char* RoomFor(std::size_t index, std::size_t size) override {
    char* room = filling.Room(size, 0);
    bytes[index] = filling.Finish(size);
    return room;
  }
  platform::ReadRoom& Alone() override { return *this; }
  char* Room(std::size_t size, std::size_t kept) override { return filling.Room(size, kept); }
  void Filled(std::size_t index, std::size_t length) override { bytes[index] = filling.Finish(length); }

  SharedBytes::Filling filling{SharedBytes::Filling::kInSlabs};
  std::vector<SharedBytes> bytes;  // by the batch's index; each taken by its file's state
};

// The mirror and archived copies one thread reads: the last folder kept
// open and one buffer reused, so a copy that repeats the working file (the
// common case) allocates nothing; only a copy that differs is kept. The
// marks of the versions left on disk are reused from path to path too.
struct CopyReads {
  platform::SearchedFileReader files;
  std::string buffer;
  std::vector<bool> leftOnDisk;
};

// Whether `path` is `first` joined with `second` (JoinPath), made nowhere.
bool IsJoinOf(std::string_view path, std::string_view first, std::string_view second) {
  if (first.empty() || second.empty()) return path == (first.empty() ? second : first);
  const std::size_t slash = first.back() == '/' ? 0 : 1;
  return path.size() == first.size() + slash + second.size() && path.starts_with(first) &&
         (slash == 0 || path[first.size()] == '/') && path.ends_with(second);
}

// What a reading thread of the load uses for a chunk of files and hands to
// the next chunk: the reader with its open folder, the chain reader with
// its folder listings, the copies' buffer and the chunk's states. Made
// once per thread, not per chunk: between the files' bytes the load keeps,
// scratch made and freed per chunk would leave a hole for each chunk that
// no trim can give back. The chain reader is made once the walk ended: the
// archive folders beside the files come with its end.
struct PassScratch {
  explicit PassScratch(const std::string& root) : working(root) {}
  platform::BatchedReaderUnder working;
  WorkingBytesRoom workingBytes;
  std::vector<std::size_t> admitted;           // the chunk's files to read, by index
  std::vector<const std::string*> admittedPaths;
  std::vector<platform::BatchedFile> read;
  std::optional<ChainReader> reader;
  CopyReads copies;
  std::vector<PathState> states;
};

// Whether the copy is the path's mirror copy in the mirror folder
// (MirrorPathIn), made nowhere: the load asks it of every file.
bool IsMirrorCopyOf(std::string_view copy, std::string_view mirrorBase, std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (mirrorBase.empty() || name.starts_with("turnlog-")) return copy.empty();
  return IsJoinOf(copy, mirrorBase, path);
}

// The index of the chain's version that the working file holds unread
// (size of the chain when none): the working file's bytes are the ones the
// entry recorded for that version (checked by the caller), and the chain
// still ends in that version, its copy the path's own
// mirror copy, a regular file of the recorded size (a copy cut short since
// is read and compared).
std::size_t VersionHeldByWorkingFile(const std::vector<ChainVersion>& chain, const MirrorLines& lines,
                                     const LoadRecordEntry* entry, const std::string& path, CopyReads& copies) {
  if (entry == nullptr || chain.empty() || lines.places.empty() || lines.places.back().planted) return chain.size();
  const ChainVersion& newest = chain.back();
  // A line's digest is the word of the save itself: a record that names
  // other bytes for its version vouches for nothing.
  if (newest.record.tombstone || newest.record.version != entry->version || !newest.madeVerb.empty() ||
      (newest.digest && *newest.digest != entry->digest) ||
      newest.copy == nullptr || !newest.copy->regular || newest.copy->archiveNumber != 0 ||
      !IsMirrorCopyOf(newest.copy->path, lines.places.back().base, path)) {
    return chain.size();
  }
  // Looked up in the folder the copy reads keep open: the mirror copies of
  // one folder come one after another. The folder's listing only showed that
  // a regular file stands there: its size takes this status, and it is
  // needed, since a copy cut short would otherwise pass for the version the
  // working file holds.
  const platform::FileStat copy = copies.files.Lstat(newest.copy->path.c_str());
  if (copy.kind != platform::FileKind::File || copy.size != entry->size) return chain.size();
  return chain.size() - 1;
}

// Reads the chunk's admitted working files (their paths set in the states)
// into their states, in batches: each one's bytes, and its status as the
// open file showed it right before the read (the walk took none; the kind
// check takes it anyway), so that the watcher and the record compare
// against what was there when the bytes were read. The time of the read
// is taken before the batch opens a file: never later than any read.
// Needs nothing but the walk: it runs while the mirror's lines are read.
// The bytes are read straight into the block they stay in: no buffer, no
// copy.
void ReadWorkingFiles(PassScratch& scratch, const std::string& root, std::vector<PathState>& states) {
  scratch.admittedPaths.clear();
  for (const std::size_t k : scratch.admitted) scratch.admittedPaths.push_back(&states[k].path);
  WorkingBytesRoom& room = scratch.workingBytes;
  room.bytes.clear();
  room.bytes.resize(scratch.admitted.size());
  const std::int64_t readAtNs = WallClockNs();
  scratch.working.Read(scratch.admittedPaths, room, scratch.read);
  for (std::size_t i = 0; i < scratch.admitted.size(); ++i) {
    PathState& state = states[scratch.admitted[i]];
    const platform::BatchedFile& read = scratch.read[i];
    state.walked = true;
    state.live = read.outcome == platform::RegularRead::Ok;
    if (!state.live) {
      state.walkedSize = platform::Lstat(JoinPath(root, state.path)).size;
      continue;
    }
    state.seen = SeenOnDisk{read.opened.size, read.opened.mtimeNs, read.opened.ctimeNs, read.opened.inode, readAtNs};
    state.walkedSize = read.opened.size;
    state.working = std::move(room.bytes[i]);
  }
  room.bytes.clear();
}

// One reading of the path's chain into the state (ReadChainOf), its
// archived copies matched as `copyDigest` says (LatestChain). Returns whether an archived copy taken by position held other bytes
// than its version's line names (the chain may have passed a number over
// that no index tells of any more).
bool ReadChainAttempt(ChainReader& reader, CopyReads& copies, const MirrorLines& lines, const HistoryRamBudget& budget,
                      const TrustedBytes& trusted, PathState& state, const ChainReader::CopyDigest& copyDigest) {
  bool shifted = false;
  const std::string& path = state.path;
  // The recorded version only when the bytes read are its bytes. A write
  // while they were read changes nothing here: the bytes read are the ones
  // taken in either way, and they are that version's (the digest says so)
  // or compared with its copy; the status taken before the read, which the
  // watcher compares with, shows the write.
  const LoadRecordEntry* recorded = state.live ? trusted.Vouching(path, state.working.view()) : nullptr;
  // The working file's digest, made once when a check needs it.
  std::optional<std::uint64_t> workingDigest;
  auto workingHas = [&](std::uint64_t digest) {
    if (!workingDigest) workingDigest = BytesDigest(state.working.view());
    return *workingDigest == digest;
  };
  const std::function<bool(std::uint64_t)> liveWorkingHas = [&](std::uint64_t digest) {
    return state.live && workingHas(digest);
  };
  std::vector<ChainVersion>& chain = reader.LatestChain(path, state.walked, liveWorkingHas, copyDigest);
  state.copies = reader.LiveCopiesOf(path);
  state.logged = reader.HasLines(path);
  const int lastPlace = reader.LastPlaceOf(path);
  if (lastPlace >= 0 && static_cast<std::size_t>(lastPlace) + 1 < lines.places.size()) {
    state.inAside = true;
    const MirrorPlace& place = lines.places[static_cast<std::size_t>(lastPlace)];
    std::string rel;
    if (PathInPlace(place, path, rel)) state.asideLogFolder = ParentPath(JoinPath(place.base, rel));
  }
  // RAM keeps the newest archived versions while they fit the budgets (and
  // the count cap); from the first that does not, older archived ones are
  // read when asked for.
  std::size_t archived = 0;
  bool full = false;
  std::vector<bool>& leftOnDisk = copies.leftOnDisk;
  leftOnDisk.assign(chain.size(), false);
  for (std::size_t i = chain.size(); i-- > 0;) {
    const CopySlot* copy = chain[i].copy;
    if (chain[i].record.tombstone || copy == nullptr || !copy->regular || copy->archiveNumber == 0) continue;
    ++archived;
    full = full || archived > kArchivedVersionsInRam || state.ramCharged + copy->size > budget.perFile ||
           !LoadedHistoryRam().TryCharge(copy->size, budget.total);
    if (full) {
      leftOnDisk[i] = true;
    } else {
      state.ramCharged += copy->size;
    }
  }
  state.archived = archived;
  const std::size_t heldByWorking =
      state.live ? VersionHeldByWorkingFile(chain, lines, recorded, path, copies) : chain.size();
  state.trusted = heldByWorking < chain.size();
  std::size_t lastContent = chain.size();
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (!chain[i].record.tombstone) lastContent = i;
  }
  // Whether the working file holds the newest version, whose own mirror copy
  // is gone or damaged: the bytes its line's digest names (a line without
  // one tells nothing: such a copy stays unreadable).
  auto workingHoldsNewest = [&](std::size_t i) {
    return state.live && i == lastContent && !chain[i].record.tombstone && chain[i].digest &&
           workingHas(*chain[i].digest);
  };
  state.chain.reserve(state.chain.size() + chain.size());
  for (std::size_t i = 0; i < chain.size(); ++i) {
    ChainVersion& v = chain[i];
    VersionRecord& record = v.record;
    if (!v.madeVerb.empty()) state.madeLines.emplace_back(v.madeVerb, record);
    if (record.tombstone) {
      state.chain.push_back(std::move(record));
      continue;
    }
    if (v.copy != nullptr && v.copy->regular) {
      // Archived copies never move: the older ones are read when asked for.
      if (leftOnDisk[i]) {
        record.onDisk.Set(v.copy->path, v.copy->size, v.digest);
      } else if (i == heldByWorking) {
        // Unchanged since the last stop read it as this version: the copy
        // holds the same bytes, and is not read to show it.
        record.bytes = state.working;
      } else {
        // A copy is a regular file the store wrote: never read through a
        // link, never waiting on a pipe planted in its place.
        std::size_t length = 0;
        std::int64_t mtimeNs = 0;
        std::uint64_t size = 0;
        if (copies.files.Read(v.copy->path.c_str(), UINT64_MAX, copies.buffer, length, mtimeNs, size, false) ==
            platform::SearchedRead::kOk) {
          const std::string_view bytes(copies.buffer.data(), length);
          // The newest copy mostly repeats the working file: RAM holds the
          // bytes once for both (and their digest is made once).
          const bool repeatsWorking = state.live && bytes == state.working.view();
          if (v.digest && !(repeatsWorking ? workingHas(*v.digest) : BytesDigest(bytes) == *v.digest)) {
            // Not the bytes the version was saved with: never shown as it.
            if (v.copy->archiveNumber != 0) {
              shifted = true;
              LoadedHistoryRam().Refund(v.copy->size);
              state.ramCharged -= std::min<std::uint64_t>(state.ramCharged, v.copy->size);
            }
            if (v.copy->archiveNumber == 0 && IsMirrorCopyOf(v.copy->path, lines.places.back().base, path) &&
                workingHoldsNewest(i)) {
              // The working file still holds them: the copy is written again.
              record.bytes = state.working;
              state.rebuildMirror = true;
            } else {
              record.unreadable = true;
              record.onDisk.SetDamaged(v.copy->path);
            }
          } else {
            record.bytes = repeatsWorking ? state.working : SharedBytes(bytes);
            // An archived copy held in RAM: charged above, and named so that
            // later versions can leave its bytes there (history_ram_fit.h).
            if (v.copy->archiveNumber != 0) {
              record.ramCharged = true;
              record.onDisk.Remember(v.copy->path, length);
            }
          }
        } else {
          record.unreadable = true;
          record.onDisk.Set(v.copy->path, 0);
        }
      }
    } else if (v.fromWorkingFile && i == lastContent && state.live) {
      // A version whose copy failed long ago: the working file still holds it.
      record.bytes = state.working;
    } else if (v.ownCopyGone && !state.copies.mirror && !state.inAside && workingHoldsNewest(i)) {
      // Its mirror copy was removed, and the working file holds its bytes:
      // the copy is written again from them.
      record.bytes = state.working;
      state.rebuildMirror = true;
    } else {
      record.unreadable = true;
      // A copy gone from its place is named by nothing: "no copy on disk".
      if (v.copy != nullptr && !v.copy->missing) record.onDisk.Set(v.copy->path, 0);
    }
    if (record.unreadable) {
      state.warnings.push_back("warning: version " + std::to_string(record.version) + " of '" + path +
                               "' cannot be read (" +
                               (record.onDisk.damaged() ? UnreadableReason(record)
                                : record.onDisk.empty() ? std::string("no copy of it is left on disk")
                                                        : "'" + record.onDisk.path() + "' is not a readable file") +
                               "); it keeps its place in the chain\n");
    }
    state.chain.push_back(std::move(record));
  }
  // An empty repair mends nothing, whatever folder it names.
  if (const ArchiveRepair& repair = reader.RepairOf(path); !repair.Empty()) state.archiveRepair = repair;
  reader.ForgetChains();
  return shifted;
}

// Rebuilds the chain of the state's path with its bytes (its working file
// read before, when the walk met it; not for a path only the mirror knows):
// the newest versions (the RAM cap) read, older ones left in their archived
// copies to be read when asked for, a version without a readable copy kept
// with a warning. When copies taken by position hold other bytes than their
// lines name, the chain is read once more with its archived copies matched
// by those bytes: a number passed over whose mark the index lost shifts
// every later copy by one. Read-only, each thread with its own reader.
void ReadChainOf(ChainReader& reader, CopyReads& copies, const MirrorLines& lines, const HistoryRamBudget& budget,
                 const TrustedBytes& trusted, PathState& state) {
  const std::size_t chainFrom = state.chain.size();
  const std::size_t madeFrom = state.madeLines.size();
  const std::size_t warningsFrom = state.warnings.size();
  const std::uint64_t chargedFrom = state.ramCharged;
  if (!ReadChainAttempt(reader, copies, lines, budget, trusted, state, {})) return;
  state.chain.resize(chainFrom);
  state.madeLines.resize(madeFrom);
  state.warnings.resize(warningsFrom);
  LoadedHistoryRam().Refund(state.ramCharged - chargedFrom);
  state.ramCharged = chargedFrom;
  state.rebuildMirror = false;
  state.archiveRepair = ArchiveRepair();
  std::string bytes;
  const ChainReader::CopyDigest copyDigest = [&](const std::string& copyPath) -> std::optional<std::uint64_t> {
    // A regular file the store wrote: never read through a link or a pipe.
    std::size_t length = 0;
    std::int64_t mtimeNs = 0;
    std::uint64_t size = 0;
    if (copies.files.Read(copyPath.c_str(), UINT64_MAX, bytes, length, mtimeNs, size, false) !=
        platform::SearchedRead::kOk) {
      return std::nullopt;
    }
    return BytesDigest(std::string_view(bytes.data(), length));
  };
  ReadChainAttempt(reader, copies, lines, budget, trusted, state, copyDigest);
}

// Appends the loader's lines, one write per log. Like the first copies they
// describe, they skip the syncs: a load after a power cut writes them again.
// The lines of the mirror folder's own logs are the timeline's too, and its
// tail notes them (an aside's are not).
class LineBatch {
 public:
  explicit LineBatch(const VcStore& store) : store_(store) {}
  void Add(const std::string& path, const std::string& verb, const VersionRecord& record) {
    const std::string mirror = MirrorPathFor(store_, path);
    if (!mirror.empty()) Append(ParentPath(mirror), true, path, verb, record);
  }
  void AddInAside(const std::string& folder, const std::string& path, const std::string& verb,
                  const VersionRecord& record) {
    Append(folder, false, path, verb, record);
  }
  void Flush() {
    for (const auto& [folder, lines] : byFolder_) {
      auto write = [&folder, &lines] { return AppendLogLinesIn(folder, lines.text, LineSync::kRebuildable); };
      (void)(lines.inTimeline ? store_.timeline.Append(folder, lines.text, write) : write());
    }
    byFolder_.clear();
  }

 private:
  struct Lines {
    std::string text;
    bool inTimeline = false;
  };
  void Append(const std::string& folder, bool inTimeline, const std::string& path, const std::string& verb,
              const VersionRecord& record) {
    Lines& lines = byFolder_[folder];
    lines.inTimeline = inTimeline;
    lines.text +=
        FormatHistoryLine(path, verb, AuthorText(record.author), record.version, record.dateTime, VersionDigest(record));
  }

  const VcStore& store_;
  std::map<std::string, Lines> byFolder_;
};

// The walked files' sizes against the memory that was free before the load
// read them (the sizes come from the reads: the walk takes no status).
void WarnWhenMemoryIsShort(std::uint64_t walked, std::uint64_t available) {
  if (available == 0 || available >= walked + kLoadRamMargin) return;
  std::fprintf(stderr,
               "warning: performance may be degraded due to memory constraints (loading %" PRIu64
               " bytes, ~%" PRIu64 " free after)\n",
               walked, available > walked ? available - walked : 0);
}

// Whether the version holds exactly these bytes: compared where they are
// held, read only when the load left them on disk. False when the version
// cannot be read.
bool SameBytes(const VersionRecord& version, const SharedBytes& bytes) {
  if (version.unreadable) return false;
  if (version.onDisk.empty()) return version.bytes == bytes;
  std::string read;
  return ReadVersionBytes(version, read) && bytes == read;
}

std::uint32_t NextNumber(const std::vector<VersionRecord>& chain) {
  return chain.empty() ? 1 : chain.back().version + 1;
}

// The node of a working file that still holds its newest version, the
// common case of a restart, made on the reading threads: null for every
// other case (a first meeting, an edit, a file put back, a version whose
// bytes are left on disk, lines or warnings to write, an archive folder to
// mend), which the loading
// thread reconciles in walk order. Takes the path and chain of the state.
std::unique_ptr<mrw::File> UnchangedFile(PathState& state) {
  if (!state.live || !state.madeLines.empty() || !state.warnings.empty() || !state.archiveRepair.Empty() ||
      state.rebuildMirror ||
      state.chain.empty() ||
      state.chain.back().tombstone || (!state.logged && !state.copies.mirror && !state.copies.tombstone)) {
    return nullptr;
  }
  const VersionRecord& last = state.chain.back();
  if (last.unreadable || !last.onDisk.empty() || !(last.bytes == state.working)) return nullptr;
  auto file = std::make_unique<mrw::File>();
  file->name = std::move(state.path);
  file->workingBytes = state.working;
  file->versionNumber = last.version;
  file->history = std::move(state.chain);
  return file;
}

std::uint64_t HistoryBytesOf(const mrw::File& file) {
  std::uint64_t bytes = 0;
  for (const VersionRecord& record : file.history) bytes += record.bytes.size();
  return bytes;
}

// What the reading pass leaves of one walked path for the loading thread:
// the node of an unchanged file, made whole, or the state of a path to
// reconcile there; the figures the report and the record need.
struct LoadedPath {
  std::unique_ptr<mrw::File> file;      // unchanged: ready for the index
  std::unique_ptr<PathState> changed;   // otherwise (live): what Reconcile takes
  std::uint64_t walkedSize = 0;         // the memory estimate, refused files too
  std::uint64_t historyBytes = 0;       // of the node made here
  std::uint64_t recordDigest = 0;       // its line of the load record (LoadRecordLineDigest)
  std::uint64_t ramCharged = 0;         // archived bytes held (the state's, once it is dropped)
  std::size_t archived = 0;             // versions read from archived copies
  bool admitted = false;
  bool live = false;
  bool trusted = false;
};

// The chain of a walked path whose working file was read, on a reading
// thread: an unchanged file becomes its node at once and its state is
// dropped; any other keeps its state for the loading thread.
void TakeChain(ChainReader& reader, CopyReads& copies, const MirrorLines& lines, const HistoryRamBudget& budget,
               const TrustedBytes& trusted, PathState& state, LoadedPath& out) {
  out.walkedSize = state.walkedSize;
  out.live = state.live;
  if (!state.live) return;
  ReadChainOf(reader, copies, lines, budget, trusted, state);
  out.archived = state.archived;
  out.trusted = state.trusted;
  out.ramCharged = state.ramCharged;
  state.ramCharged = 0;
  const SeenOnDisk seen = state.seen;
  out.file = UnchangedFile(state);
  if (out.file) {
    // The watcher need not read this file again while its status stays as
    // it was before this read.
    out.file->lastRead = seen;
    out.historyBytes = HistoryBytesOf(*out.file);
    out.recordDigest = LoadRecordLineDigest(*out.file);
  } else {
    out.changed = std::make_unique<PathState>(std::move(state));
  }
  state = PathState();
}

// What the load does with one path, on the loading thread.
struct Reconciler {
  VcStore& store;
  LineBatch& lines;
  bool readOnly;     // another resident owns the data root: nothing is written
  bool seedMirror;   // scope all: files met for the first time get a first copy
  std::vector<mrw::File*> firstCopies;

  // Commits a change found on disk as the file's newest version; when it
  // cannot be written (or may not be), the version stays in RAM uncopied,
  // and the next write of the file copies it.
  void Commit(mrw::File& file, const std::string& verb) {
    if (readOnly || !CommitVersion(store, file, false, verb)) file.history.back().uncopied = true;
  }

  // Brings the path's archive folder level with its chain before any copy
  // joins it: the numbers the chain made go to the index, and a copy the
  // chain does not know is renamed out of the numbers (kept), told once.
  static constexpr int kSetAsideTries = 100;
  static void MendArchiveFolder(const std::string& path, const ArchiveRepair& repair) {
    if (repair.folder.empty()) return;
    for (const std::string& stray : repair.strays) {
      // A name of its own: an earlier copy set aside from the same number
      // keeps its name, and this one is still moved out (told only now).
      std::string aside = SetAsideName(stray);
      platform::Status moved = platform::RenameNoReplace(stray, aside);
      for (int again = 2; moved.AlreadyExists() && again <= kSetAsideTries; ++again) {
        aside = SetAsideName(stray) + "." + std::to_string(again);
        moved = platform::RenameNoReplace(stray, aside);
      }
      std::fputs(("warning: '" + stray + "' is no copy the history of '" + path + "' made; " +
                  (moved.ok() ? "kept as '" + aside + "'" : std::string("left where it is")) + ", not taken as a version\n")
                     .c_str(),
                 stderr);
    }
    if (!IndexMadeNumbers(repair.folder, repair.index)) {
      std::fputs(("warning: the archive index of '" + path + "' could not be brought level with its history\n").c_str(),
                 stderr);
    }
  }

  // The mirror copy of the path's newest version, gone or holding other
  // bytes, written again from the working file, which holds the bytes that
  // version was saved with: whole, under the mirror's lock, and without a
  // line (the version's line stands). One that cannot be written is said;
  // the next load finds it missing again.
  void RebuildMirrorCopy(const PathState& state) {
    const std::string mirror = MirrorPathFor(store, state.path);
    if (mirror.empty()) return;
    bool written = false;
    if (PrepareMirrorSlot(store, state.path)) {
      const platform::FileLock held = LockMirror(store);
      written = held.Held() && WriteCopyAtomically(mirror, state.working.str());
    }
    std::fputs(("warning: the mirror copy of '" + state.path +
                (written ? "' was gone or damaged; written again from the working file, which holds its bytes\n"
                         : "' is gone or damaged and could not be written again\n"))
                   .c_str(),
               stderr);
  }

  // The current version of a file met without any copy of it: its first
  // copy (with its line) comes at the end of the load under the scope all;
  // otherwise it stays uncopied until the file's first write.
  void TakeFirstCopy(mrw::File& file) {
    if (seedMirror && !readOnly && !MirrorPathFor(store, file.name).empty()) {
      firstCopies.push_back(&file);
    } else {
      file.history.back().uncopied = true;
    }
  }

  // Brings the rebuilt chain level with the working tree: a file met for
  // the first time, one changed, put back or deleted while no store
  // watched. Returns the file for the store, or null when nothing of the
  // path can be shown.
  std::unique_ptr<mrw::File> Reconcile(PathState& state) {
    if (!readOnly) MendArchiveFolder(state.path, state.archiveRepair);
    if (!readOnly && state.rebuildMirror) RebuildMirrorCopy(state);
    if (!readOnly && !state.madeLines.empty()) {
      // Before any line a change below appends: the versions keep their order.
      std::string text;
      for (const auto& [verb, record] : state.madeLines) {
        // The digest of the bytes the load found for that version, if any.
        std::optional<std::uint64_t> digest;
        for (const VersionRecord& found : state.chain) {
          if (found.version == record.version && !found.tombstone) digest = VersionDigest(found);
        }
        text += FormatHistoryLine(state.path, verb, AuthorText(record.author), record.version, record.dateTime, digest);
      }
      // Lines of versions the load made up: the next load makes them up
      // again the same way from the same copies, so they skip the syncs.
      if (state.inAside && !state.asideLogFolder.empty()) {
        (void)AppendLogLinesIn(state.asideLogFolder, text, LineSync::kRebuildable);
      } else {
        AppendHistoryLines(store, state.path, text, LineSync::kRebuildable);
      }
    }
    for (const std::string& warning : state.warnings) std::fputs(warning.c_str(), stderr);
    auto file = std::make_unique<mrw::File>();
    file->name = state.path;
    file->history = std::move(state.chain);
    std::vector<VersionRecord>& chain = file->history;
    auto takeNewest = [&]() {
      const VersionRecord& last = chain.back();
      file->versionNumber = last.version;
    };
    const bool deleted = !chain.empty() && chain.back().tombstone;
    if (state.live) {
      const DateTimeField when = LocalFieldsOfNs(state.seen.mtimeNs);
      file->workingBytes = state.working;
      if (chain.empty()) {
        // Met for the first time: its current bytes are version 1 by
        // "loaded"; its first copy (with its line) comes now under the scope
        // all, else with its first write.
        chain.push_back(ContentRecord(1, kLoaded, when, state.working));
        takeNewest();
        TakeFirstCopy(*file);
        return file;
      }
      if (!state.logged && !state.copies.mirror && !state.copies.tombstone) {
        // Archived copies but no copy of the working file and no log: it is
        // the current version, by "loaded" at its own time; its line goes
        // with its first copy.
        chain.push_back(ContentRecord(NextNumber(chain), kLoaded, when, state.working));
        takeNewest();
        TakeFirstCopy(*file);
        return file;
      }
      if (deleted) {
        // Put back while no store watched: the tombstone joins the chain.
        chain.push_back(ContentRecord(NextNumber(chain), kExternal, when, state.working));
        takeNewest();
        Commit(*file, "restore");
        return file;
      }
      const VersionRecord* last = nullptr;
      for (const VersionRecord& record : chain) {
        if (!record.tombstone) last = &record;
      }
      if (last == nullptr || !SameBytes(*last, state.working)) {
        // Edited while no store watched (or its last version cannot be
        // shown): the working bytes become the next version.
        chain.push_back(ContentRecord(NextNumber(chain), kExternal, when, state.working));
        takeNewest();
        Commit(*file, "modify");
        return file;
      }
      takeNewest();
      return file;
    }
    if (std::none_of(chain.begin(), chain.end(), [](const VersionRecord& r) { return !r.tombstone; })) {
      // A line whose path no file spells, or no content left to show.
      return nullptr;
    }
    {
      const VersionRecord& lastContent =
          *std::find_if(chain.rbegin(), chain.rend(), [](const VersionRecord& r) { return !r.tombstone; });
      // The last content may be one the budget left on disk.
      std::string read;
      if (!lastContent.onDisk.empty() && ReadVersionBytes(lastContent, read)) {
        file->workingBytes = std::move(read);
      } else {
        file->workingBytes = lastContent.bytes;
      }
    }
    if (!deleted && !state.hidden) {
      // Deleted while no store watched: the last copy becomes the tombstone.
      // Not a file a mount hides: it is still there, and its history stays
      // as it was, taking nothing from what the mount shows.
      VersionRecord tombstone;
      tombstone.version = NextNumber(chain);
      tombstone.author = MakeAuthorField(kExternal);
      tombstone.dateTime = MakeDateTimeField(LocalDateTimeNow());
      tombstone.tombstone = true;
      bool moved = readOnly;
      if (!readOnly) {
        if (state.inAside) {
          moved = true;  // its folder was replaced: its copies stay in the aside
        } else if (state.copies.tombstone && state.copies.mirrorRepeatsTombstone) {
          moved = RemoveFile(MirrorPathFor(store, state.path));
        } else {
          moved = store.TombstoneOnDisk(state.path);
        }
      }
      chain.push_back(std::move(tombstone));
      if (moved && !readOnly) {
        if (state.inAside && !state.asideLogFolder.empty()) {
          lines.AddInAside(state.asideLogFolder, state.path, "delete", chain.back());
        } else {
          lines.Add(state.path, "delete", chain.back());
        }
      }
    }
    takeNewest();
    return file;
  }
};

// First mirror copies of loaded files, each written whole to a temp file of
// its own and renamed into place, under the mirror's lock (held by this thread for
// the writers it starts) so that a writer in another process never meets
// half a copy and a copy it made meanwhile is never overwritten. The lock is
// let go between batches, so a long first load does not hold up other
// processes' writes for its whole run. A file whose copy could not be
// written keeps its version uncopied; the others get their lines.
//
// Unlike versioned writes, a first copy is not flushed to the disk before
// its rename: it repeats the working file, and a flush per file would make
// the first load of a large tree take minutes. Its temporary file is a file
// of its own under a fresh name: nothing left in the folder (a second name
// of an archived copy, a planted link) is removed or written through.
void WriteFirstMirrorCopies(const VcStore& store, const std::vector<mrw::File*>& files, LineBatch& lines) {
  const std::string mirrorBase = MirrorBase(store);
  constexpr std::size_t kBatch = 4096;
  std::vector<char> written(files.size(), 0);
  for (std::size_t start = 0; start < files.size(); start += kBatch) {
    const std::size_t count = std::min(kBatch, files.size() - start);
    platform::FileLock held = LockMirror(store);
    if (!held.Held()) continue;  // no copy without the lock: the batch stays uncopied
    RunInShares(count, 256, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = start + begin; i < start + end; ++i) {
        const std::string mirror = MirrorPathIn(mirrorBase, files[i]->name);
        if (platform::Lstat(mirror).kind != platform::FileKind::None) continue;
        if (!MakeDirectories(ParentPath(mirror))) continue;
        std::string temporary;
        if (!platform::WriteFreshFile(mirror, files[i]->workingBytes.view(), temporary)) continue;
        if (platform::RenamePath(temporary, mirror)) {
          written[i] = 1;
        } else {
          platform::RemoveFile(temporary);
        }
      }
    });
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (written[i] != 0) {
      lines.Add(files[i]->name, "create", files[i]->history.back());
    } else {
      files[i]->history.back().uncopied = true;
    }
  }
}

// The walked paths, found by a table of their hashes (open addressing, a
// power of two long, at least twice as many slots as paths): made in one
// pass over the walk's list with no allocation per path, where a set of a
// hundred thousand nodes cost the listing beside the reads more than its
// lookups. Holds views into the walk's paths: they must outlive it.
class WalkedPaths {
 public:
  explicit WalkedPaths(const std::vector<ScannedFile>& files) : files_(files) {
    std::size_t size = 16;
    while (size < 2 * files.size()) size *= 2;
    slots_.assign(size, Slot{});
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::size_t hash = std::hash<std::string_view>()(files[i].path);
      std::size_t slot = hash & (size - 1);
      while (slots_[slot].index != 0) slot = (slot + 1) & (size - 1);
      slots_[slot] = Slot{High(hash), static_cast<std::uint32_t>(i + 1)};
    }
  }
  bool Contains(std::string_view path) const {
    const std::size_t hash = std::hash<std::string_view>()(path);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hash & mask; slots_[slot].index != 0; slot = (slot + 1) & mask) {
      // The hash's high half first: a path's bytes are looked at only when it
      // is most likely the one.
      if (slots_[slot].high == High(hash) && files_[slots_[slot].index - 1].path == path) return true;
    }
    return false;
  }

 private:
  static std::uint32_t High(std::size_t hash) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32);
  }
  struct Slot {
    std::uint32_t high = 0;   // the upper half of the path's hash
    std::uint32_t index = 0;  // + 1 into the walk's files; 0 for an empty slot
  };
  const std::vector<ScannedFile>& files_;
  std::vector<Slot> slots_;
};

// The paths below a mirror place, each behind the prefix, that the walk
// did not meet: its visible copies (names beginning with "." or ending in
// ".tmp$" left out, links never followed) and the paths of its tombstones,
// from one walk that asks no file's status (the listing tells the kinds),
// its folders listed on a few threads.
void ListMirrorPaths(const std::string& base, const std::string& prefix, const WalkedPaths& walked,
                     std::vector<std::string>& found) {
  TreeScan listed;
  WalkFolders(
      std::string(),
      [&base, &prefix, &walked](const std::string& rel, std::vector<ScannedFile>& files,
                                std::vector<std::string>& subfolders) {
        std::string path;  // reused: most entries are walked paths, looked up and dropped
        platform::VisitDirectory(rel.empty() ? base : JoinPath(base, rel), [&](std::string_view name,
                                                                               platform::FileKind kind) {
          if (name[0] == '.' || name.ends_with(".tmp$")) return;
          if (kind == platform::FileKind::Dir) {
            subfolders.push_back(rel.empty() ? std::string(name) : rel + "/" + std::string(name));
            return;
          }
          if (kind != platform::FileKind::File) return;
          // A tombstone stands for the path without its suffix (never empty:
          // the suffix begins with a dot).
          if (name.ends_with(TombstoneSuffix)) name.remove_suffix(TombstoneSuffix.size());
          path.assign(prefix);
          if (!rel.empty()) path.append(rel).push_back('/');
          path.append(name);
          if (!walked.Contains(path)) files.push_back(ScannedFile{path, {}, false});
        });
        return true;
      },
      listed);
  for (ScannedFile& file : listed.files) found.push_back(std::move(file.path));
}

// The paths the mirror knows that the working tree no longer shows: mirror
// copies, tombstones and logged paths (as the lines spell them: a name with
// control bytes is found by its tombstone), in every place, each once, in
// byte order. Only the few paths the walk did not meet are kept and
// ordered: every path the mirror knows is looked up once, none sorted. The
// places the lines were read from are not walked again: their folders as
// that walk listed them are.
std::vector<std::string> PathsOnlyInMirror(const MirrorLines& lines, const std::vector<ScannedFile>& files) {
  const WalkedPaths walked(files);
  std::vector<std::string> found;
  const MirrorFolders* listed = lines.folders();
  for (const MirrorPlace& place : lines.places) {
    // The walk for the lines listed the places it found logs in.
    if ((listed != nullptr && !place.planted) || !IsDirectory(place.base)) continue;
    ListMirrorPaths(place.base, place.prefix.empty() ? std::string() : place.prefix + "/", walked, found);
  }
  if (listed != nullptr) {
    std::string path;  // reused: most entries are walked paths, looked up and dropped
    for (const MirrorFolders::Folder& folder : listed->folders()) {
      if (folder.belowTemporary) continue;
      const MirrorPlace& place = lines.places[static_cast<std::size_t>(folder.place)];
      for (std::size_t i = 0; i < folder.count; ++i) {
        std::string_view name = folder.NameOf(folder.entries[i]);
        if (folder.entries[i].kind != platform::FileKind::File || name[0] == '.' || name.ends_with(".tmp$")) continue;
        // A tombstone stands for the path without its suffix (never empty:
        // the suffix begins with a dot).
        if (name.ends_with(TombstoneSuffix)) name.remove_suffix(TombstoneSuffix.size());
        path.assign(place.prefix);
        if (!place.prefix.empty()) path.push_back('/');
        if (!folder.rel.empty()) path.append(folder.rel).push_back('/');
        path.append(name);
        if (!walked.Contains(path)) found.push_back(path);
      }
    }
  }
  lines.ForEachPath([&](std::string_view spelled) {
    // Only an escape changes a spelling: most are the path itself.
    if (spelled.find('\\') == std::string_view::npos) {
      if (!walked.Contains(spelled)) found.emplace_back(spelled);
    } else {
      std::string path = UnescapeLogField(std::string(spelled));
      if (!walked.Contains(path)) found.push_back(std::move(path));
    }
  });
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

// What is left of the walk's paths once the files are in: a hundred
// thousand small blocks that take tens of milliseconds to free, which
// nobody need wait for. The thread that frees them is never joined; it
// then gives back to the system what the load left free.
void LetGoOfWalkedPaths(std::vector<ScannedFile> walked) {
  try {
    std::thread([walked = std::move(walked)]() mutable {
      std::vector<ScannedFile>().swap(walked);
      platform::TrimFreeHeapNow();
    }).detach();
  } catch (const std::system_error&) {
    platform::TrimFreeHeapNow();  // the paths went with the thread that could not start
  }
}

}  // namespace

bool LoadEnrolledDirectory(VcStore& store, const std::function<void()>& beforeWalk) {
  const std::string root = store.GetDiskRoot();
  if (root.empty()) {
    store.lastError = "no disk root (enroll a directory, or setRelativePath/setDiskRoot)";
    return false;
  }
  // Locks a transfer moved outlive the process that moved them.
  store.LoadMovedLocks();
  if (store.policy.cachewt) return true;
  if (!PathExists(root)) {
    MakeDirectories(root);
    return true;
  }
  // The writers expect the store lock; nobody else can reach the store yet.
  std::lock_guard<std::recursive_mutex> hold(store.lock);
  const std::string mirrorBase = MirrorBase(store);
  ForgetArchiveNumbersUnder(mirrorBase);
  // The mirror's lines and the record of the last stop are read beside the
  // watch and the tree walk; the reading threads wait for them (mostly
  // ready by the walk's end) only once they come to the chains.
  MirrorLines mirrorLines;
  TrustedBytes trusted;
  ReadyGate linesRead(2);
  BesideThis lineReader([&mirrorLines, &mirrorBase, &linesRead, &store] {
    auto readLines = [&] {
      mirrorLines = ReadMirrorLines(mirrorBase);
      linesRead.Done();
    };
    if (mirrorBase.empty()) {
      readLines();
      return;
    }
    // The logs read for the lines are the timeline's too: its newest lines
    // are kept from them here, and the tail is not built once more after
    // the load by a second walk and read of the whole mirror.
    store.timeline.BuildFrom(mirrorBase, [&](const TimelineTail::LogBytes& take) {
      readLines();
      return mirrorLines.ForEachOwnLog(take);
    });
  });
  BesideThis recordReader([&trusted, &mirrorBase, &linesRead] {
    trusted.record = ReadLoadRecord(mirrorBase);
    linesRead.Done();
  });
  if (beforeWalk) beforeWalk();
  const std::uint64_t availableMemory = AvailablePhysicalMemory();
  IngestReport& report = store.ingest;
  report = IngestReport();
  // While another resident owns the data root, this load only reads.
  const bool readOnly = !mirrorBase.empty() && !DataRootWriteRefusal().empty();
  // Older versions' bytes held within the budget; what a path that is left
  // out took is given back.
  const HistoryRamBudget budget = ReadHistoryRamBudget();

  // One pass per file on a few threads: read, chain rebuilt, and the node
  // of an unchanged file made whole, each file's scratch dropped as it
  // goes. What needs the store (a change to commit, the hook) is left to
  // this thread, in walk order. The walk hands its files to the pass in
  // chunks of walk order as it settles them, so the working files are read
  // while it still lists the tree; a thread parks what it read until the
  // walk ended (the result slots and the archive folders beside the files
  // come with the end) and goes on reading, a few chunks at most.
  constexpr std::size_t kChunk = 256;
  constexpr std::size_t kParkedAtMost = 8;               // chunks per thread
  constexpr std::size_t kPreparedPerFile = 2048;        // a small file's bytes, node and name
  constexpr std::size_t kPreparedAtMost = 32u << 20;
  constexpr std::size_t kPreparedBeforeTheWalkEnds = SharedBytes::kHeapBeforeSlabs + (2u << 20);
  WalkedChunks walked(kChunk);
  TreeScan scan;
  std::vector<LoadedPath> loaded;
  std::optional<ChunksDone> passed;
  // The archive folders beside the files, as the walk met them; when a
  // folder could not be listed whole, the chain readers look for them
  // themselves (a listing cut short may have left one out).
  const std::vector<std::string>* beside = nullptr;
  bool walkFailed = false;
  std::atomic<bool> walkOver{false};
  ReadyGate walkEnded(1);  // scan, loaded, passed, beside and walkFailed set
  SharedListings listings;
  BesideThis pass([&] {
    // Each reading thread opens and closes through a table of descriptors
    // of its own, and keeps its scratch (with the folders it holds open)
    // from chunk to chunk.
    RunOnWalkedChunks(walked, kChunk, [&](std::size_t threads) {
      // A thread of a pass of several puts the first of its files' bytes,
      // and the chunks it parks, on its heap: its arena grows once for them.
      if (threads > 1) platform::PrepareThreadHeap(kPreparedBeforeTheWalkEnds);
      PassScratch scratch(root);
      std::vector<std::pair<std::size_t, std::vector<PathState>>> parked;  // chunks read before the walk ended
      auto takeChains = [&](std::size_t begin, std::vector<PathState>& states) {
        for (std::size_t k = 0; k < states.size(); ++k) {
          const std::size_t i = begin + k;
          if (!states[k].walked) {  // refused: never read, its size from its status
            loaded[i].walkedSize = states[k].walkedSize;
            continue;
          }
          loaded[i].admitted = true;
          TakeChain(*scratch.reader, scratch.copies, mirrorLines, budget, trusted, states[k], loaded[i]);
        }
        passed->Done(begin / kChunk);
      };
      // Once the walk ended and the lines are read: false when the walk failed.
      auto chainsReady = [&] {
        if (scratch.reader) return true;
        walkEnded.Wait();
        if (walkFailed) return false;
        linesRead.Wait();
        // What this thread's share of small files will keep, about: its arena
        // grows once for them.
        platform::PrepareThreadHeap(std::min(kPreparedAtMost, kPreparedPerFile * loaded.size() / threads));
        scratch.reader.emplace(mirrorLines, root, beside, &listings);
        for (auto& [begin, states] : parked) takeChains(begin, states);
        parked.clear();
        return true;
      };
      std::size_t begin = 0;
      std::vector<std::string> paths;
      while (walked.Next(begin, paths)) {
        const bool park = !scratch.reader && !walkOver.load(std::memory_order_acquire) && parked.size() < kParkedAtMost;
        std::vector<PathState>& states = park ? parked.emplace_back(begin, paths.size()).second : scratch.states;
        if (!park) {
          states.clear();
          states.resize(paths.size());
        }
        scratch.admitted.clear();
        for (std::size_t k = 0; k < paths.size(); ++k) {
          PathState& state = states[k];
          if (!PolicyAdmits(store.policy, paths[k])) {
            // A refused file is never read: its size comes from its status.
            const platform::FileStat status = platform::Lstat(JoinPath(root, paths[k]));
            state.walkedSize = status.kind == platform::FileKind::File ? status.size : 0;
            continue;
          }
          state.path = std::move(paths[k]);
          scratch.admitted.push_back(k);
        }
        ReadWorkingFiles(scratch, root, states);
        if (park) continue;
        if (!chainsReady()) return;
        takeChains(begin, states);
      }
      if (!parked.empty()) chainsReady();
    });
  });
  {
    // Whatever way the walk ends, the pass hears of it.
    struct EndOfWalk {
      WalkedChunks& walked;
      bool& failed;
      ReadyGate& ended;
      ~EndOfWalk() {
        walked.End();
        if (std::uncaught_exceptions() > 0) {
          failed = true;
          ended.Done();
        }
      }
    } endOfWalk{walked, walkFailed, walkEnded};
    auto settle = [&walked](const std::vector<ScannedFile>& files) { walked.Add(files); };
    // A store watched before the load has its folders watched by this walk.
    platform::FolderChanges* watch = WatchSetForTheWalk(store);
    scan = watch != nullptr ? ListVisibleTreeWatching(root, *watch, settle) : ListVisibleTree(root, settle);
    if (watch != nullptr) WalkEnded(store, scan.rootWatched);
  }
  loaded.resize(scan.files.size());
  passed.emplace((scan.files.size() + kChunk - 1) / kChunk);
  if (scan.unlistedFolders.empty()) beside = &scan.archiveFoldersBeside;
  walkOver.store(true, std::memory_order_release);
  walkEnded.Done();

  // The mirror's own listing (the paths the working tree no longer shows)
  // only reads: it runs on a thread of its own beside the reads.
  std::vector<std::string> onlyInMirror;
  std::atomic<bool> listed{false};  // the listing no longer looks at the walked paths
  BesideThis lister([&scan, &mirrorLines, &onlyInMirror, &linesRead, &listed] {
    linesRead.Wait();
    onlyInMirror = PathsOnlyInMirror(mirrorLines, scan.files);
    listed.store(true, std::memory_order_release);
  });

  auto keepCharge = [&store](std::uint64_t& charged, bool kept) {
    if (kept) {
      store.historyRamCharged += charged;
    } else {
      LoadedHistoryRam().Refund(charged);
    }
    charged = 0;
  };
  LineBatch lines(store);
  Reconciler reconciler{store, lines, readOnly, store.policy.scope == 0, {}};
  std::map<std::string, std::uint64_t> refusedByExtension;
  IngestProgress progress(root, scan.files.size());
  std::uint64_t recordDigest = 0;  // of the lines the files taken in would get (LoadRecordDigest)
  // Takes the walked file i in (or tallies it as refused). With `quietOnly`,
  // only a file that writes nothing (no line, no warning): false, leaving
  // it, for any other.
  bool listerDone = false;
  auto takeIn = [&](std::size_t i, bool quietOnly) {
    LoadedPath& path = loaded[i];
    if (!path.admitted) {
      const std::string& refused = scan.files[i].path;
      report.filesExcluded += 1;
      report.excludedBytes += path.walkedSize;
      refusedByExtension[ExtensionTally(refused)] += 1;
      if (report.excludedPaths.size() < kExcludedPathsListed) report.excludedPaths.push_back(refused);
      return true;
    }
    if (!path.live) {  // unreadable: left out without a message
      keepCharge(path.ramCharged, false);
      return true;
    }
    if (quietOnly && (!path.file || path.archived > kArchivedVersionsInRam)) return false;
    if (path.archived > kArchivedVersionsInRam) {
      std::fprintf(stderr,
                   "warning: '%s' has %zu archived versions; loading the most recent %zu into RAM (older remain on "
                   "disk)\n",
                   scan.files[i].path.c_str(), path.archived, kArchivedVersionsInRam);
    }
    std::unique_ptr<mrw::File> file = std::move(path.file);
    if (!file) {
      file = reconciler.Reconcile(*path.changed);
      if (file) {
        // The watcher need not read this file again while its status
        // stays as it was before this read.
        file->lastRead = path.changed->seen;
        path.historyBytes = HistoryBytesOf(*file);
        path.recordDigest = LoadRecordLineDigest(*file);
      }
      path.changed.reset();
    }
    keepCharge(path.ramCharged, file != nullptr);
    if (!file) return true;
    if (!path.trusted) store.loadRecordStale = true;
    report.filesIngested += 1;
    report.currentBytes += file->workingBytes.size();
    report.historyBytes += path.historyBytes;
    recordDigest += path.recordDigest;
    // The progress holds the node's name until the load ends: the node
    // stays where it is in the index.
    const std::string& name = file->name;
    store.pathIndex.Put(std::move(file));
    // The walk's copy: the node's name is the one kept. While the mirror's
    // listing may still look the walked paths up, it stays.
    if (listerDone) std::string().swap(scan.files[i].path);
    progress.Took(name, path.historyBytes, report.historyBytes, i + 1);
    return true;
  };
  store.pathIndex.reserve(store.pathIndex.size() + scan.files.size());

  // While the pass goes on, the files it finished enter the store in walk
  // order, up to the first one that writes anything: none of them writes a
  // line or a warning that the memory warning and the reconciles below must
  // precede, and no path the tree lost can be one of them.
  std::size_t next = 0;  // the first walked file not yet taken in
  {
    bool quiet = true;
    for (std::size_t chunk = 0; quiet && chunk * kChunk < loaded.size(); ++chunk) {
      passed->Wait(chunk);
      // Once the listing ended, the walk's copies of the paths taken in go
      // while the pass still reads, not after it; those taken from here on
      // go as they are taken.
      if (!listerDone && listed.load(std::memory_order_acquire)) {
        for (std::size_t i = 0; i < next; ++i) std::string().swap(scan.files[i].path);
        listerDone = true;
      }
      const std::size_t end = std::min(loaded.size(), (chunk + 1) * kChunk);
      for (; next < end && quiet; ++next) quiet = takeIn(next, true);
      if (!quiet) --next;
    }
  }
  lister.Join();
  listerDone = true;
  pass.Join();
  lineReader.Join();
  recordReader.Join();
  {
    std::uint64_t walkedBytes = 0;
    for (const LoadedPath& path : loaded) walkedBytes += path.walkedSize;
    WarnWhenMemoryIsShort(walkedBytes, availableMemory);
  }

  // The changes found while no store watched are made durable together, once
  // every one is written: one sync per file and folder they touched (a log
  // that gained a hundred lines is synced once), those syncs waiting
  // together, instead of a commit's own syncs one after another per path.
  // Like the watcher's batches: until the flush a power cut may lose some of
  // them, and the next load finds them again in the working files.
  platform::DeferredSyncs changesFound;
  // Files the working tree no longer holds come before any file that writes:
  // deleted ones come back as deleted, a copy whose working file went while no store watched
  // becomes a delete, and the mirror slots they held are free before the
  // files that took their places are written.
  {
    ChainReader reader(mirrorLines, root);
    CopyReads copies;
    for (const std::string& path : onlyInMirror) {
      // A name the walks never list is never taken for deleted: its working
      // file (made before such names were refused) stays where it is.
      if (!PolicyAdmits(store.policy, path) || store.pathIndex.Contains(path) || NeverVersionedPath(path)) continue;
      PathState state;
      state.path = path;
      state.hidden = scan.live.Covers(path);
      ReadChainOf(reader, copies, mirrorLines, budget, trusted, state);
      std::unique_ptr<mrw::File> file = reconciler.Reconcile(state);
      keepCharge(state.ramCharged, file != nullptr);
      if (file) store.pathIndex.Put(std::move(file));
      store.NoteFilesChanged();
    }
    lines.Flush();  // before a file below may move the folder they lie in aside
  }
  // The mirror's lines and the record are not looked at past here. They
  // are freed now, before the first answer: most of them lie in blocks of
  // pages of their own (the lines' shards and folders, the record's text
  // and tables), each given back whole as it is freed, in a few
  // milliseconds. Left to a thread of their own, they could still be held
  // when the resident answers its first line, a fifth more than it keeps.
  mirrorLines.Release();
  trusted.record = LoadRecord();
  for (; next < loaded.size(); ++next) takeIn(next, false);
  if (const platform::Status durable = changesFound.Flush(); !durable) {
    std::fprintf(stderr, "warning: the changes found in %s while no store watched could not all be made durable (%s)\n",
                 root.c_str(), durable.Reason().c_str());
  }
  progress.Finish();
  store.NoteFilesChanged();
  loaded.clear();
  if (!readOnly) {
    WriteFirstMirrorCopies(store, reconciler.firstCopies, lines);
    lines.Flush();
  }
  // The record read vouched for every file taken in: it still tells the
  // next load all it would now, and a stop with nothing changed keeps it.
  if (!store.loadRecordStale) {
    store.loadRecordDigest = recordDigest;
    store.loadRecordDigestKnown = true;
  }
  report.liveSkipped = std::move(scan.liveSkipped);
  report.excludedByExtension.assign(refusedByExtension.begin(), refusedByExtension.end());
  // Largest count first; the map already ordered equal counts by extension.
  std::stable_sort(report.excludedByExtension.begin(), report.excludedByExtension.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  LetGoOfWalkedPaths(std::move(scan.files));
  return true;
}

std::unique_ptr<VcStore> CreateVcStore(const std::string& diskRoot, const VcPolicy& policy,
                                       const std::string& author) {
  auto store = std::make_unique<VcStore>(author);
  store->setDiskRoot(diskRoot);
  store->SetPolicy(policy);
  // Watched before the load walks the tree, the load is the watcher's first
  // pass: the tree is not walked a second time right after it.
  if (!LoadEnrolledDirectory(*store, [&store] { WatchBeforeLoad(*store); })) return nullptr;
  if (store->policy.watch) StartWatcher(*store);
  const std::string mirrorBase = MirrorBase(*store);
  if (!mirrorBase.empty()) MakeDirectories(mirrorBase);
  return store;
}

void RecordAfterLoad(VcStore& store) {
  // Now, not only at a clean stop, so that a process killed later still
  // restarts without reading its mirror copies; not when the record held
  // for every file (it holds for them still).
  if (store.loadRecordStale) WriteLoadRecord(store);
}

void StopRegisteredStore(VcStore& store) {
  StopWatcher(store);
  WriteLoadRecord(store);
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
  file->history.push_back(
      VersionRecord{1, MakeAuthorField(author), MakeDateTimeField(LocalDateTimeNow()), file->workingBytes, false});
}

void EmitBootLine(const BootLineSink& sink, const std::string& line) {
  if (sink) sink(line);
}

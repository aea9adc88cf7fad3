#include "vcstore/loader_chains.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <unordered_set>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/retrying_calls.h"
#include "platform/safe_open.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/time.h"
#include "vcstore/archive_numbers.h"
#include "vcstore/folder_walk.h"
#include "vcstore/mirror.h"
#include "vcstore/shares.h"

namespace {

// A mirror of this many folder logs is a large tree's: its logs are read
// into slabs from the first (a few thousand small logs, megabytes in all).
constexpr std::size_t kLogsOfALargeMirror = 512;

// Where one reading thread puts the logs it reads, one after another.
struct LogRoom final : platform::ReadRoom {
  explicit LogRoom(SharedBytes::Filling::Source source) : filling(source) {}
  char* Room(std::size_t size, std::size_t kept) override { return filling.Room(size, kept); }
  SharedBytes::Filling filling;
};

// A log's bytes as ReadHistoryLog reads them (a link or a FIFO at its name
// is never read, nor waited on), into the room's filling.
bool ReadLogInto(const std::string& log, LogRoom& room, SharedBytes& bytes) {
  const int fd = platform::OpenRetrying(log.c_str(), platform::kReadLeafFlags);
  if (fd < 0) return false;
  std::size_t length = 0;
  const bool read = platform::ReadOpenedFile(fd, room, length) == platform::RegularRead::Ok;
  platform::CloseKeepingErrno(fd);
  bytes = room.filling.Finish(read ? length : 0);
  return read;
}

constexpr const char* kLoaded = "loaded";
constexpr const char* kExternal = "external";

DateTimeField ModificationTimeOf(const std::string& path) {
  const platform::CivilTime t = platform::LocalCivilTime(platform::Lstat(path).mtimeNs / 1000000000);
  return MakeDateTimeField(LocalDateTime{t.year, t.month, t.day, t.hour, t.minute, t.second});
}

// The path as the log lines spell it: itself unless it holds a control
// byte, else its escaped form, made in `escaped`.
std::string_view SpelledInLog(const std::string& path, std::string& escaped) {
  if (std::none_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) return path;
  escaped = EscapeLogField(path);
  return escaped;
}

bool SameVersion(const VersionRecord& a, const VersionRecord& b) {
  return a.version == b.version && a.tombstone == b.tombstone && a.author == b.author && a.dateTime == b.dateTime;
}

// BaseName, ParentPath and JoinPath (support/paths.h) as views into the
// path and as an append: the reader places every file of a load.
std::string_view NameIn(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view FolderOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return {};
  return path.substr(0, slash);
}

void AppendJoined(std::string& out, std::string_view first, std::string_view second) {
  out += first;
  if (first.empty() || second.empty()) {
    out += second;
    return;
  }
  if (first.back() != '/') out += '/';
  out += second;
}

// Whether a component of the relative folder ends in ".tmp$".
bool BelowTemporary(std::string_view rel) {
  for (std::size_t end = rel.find('/'); !rel.empty(); end = rel.find('/')) {
    if (rel.substr(0, end).ends_with(".tmp$")) return true;
    rel.remove_prefix(end == std::string_view::npos ? rel.size() : end + 1);
  }
  return false;
}

// The history logs of every folder at and below the place's base (names
// beginning with "." are never entered, links never followed), as full
// paths; every folder listed whole is kept in `folders`. A mirror of ten
// thousand folders is listed on a few threads, where one walking it alone
// kept the reading threads of a load waiting for its lines.
std::vector<std::string> FolderLogsUnder(const std::string& base, int place, MirrorFolders& folders) {
  TreeScan logs;
  WalkFolders(
      std::string(),
      [&](const std::string& rel, std::vector<ScannedFile>& files, std::vector<std::string>& subfolders) {
        // Reused from folder to folder: only what is kept is allocated.
        thread_local std::string folder;
        thread_local FolderListings::Listed listed;
        folder.clear();
        AppendJoined(folder, base, rel);
        listed.ListAnew(folder);
        if (!listed.ok) return true;
        for (const FolderListings::Listed::Entry& entry : listed.entries) {
          const std::string_view name = listed.NameOf(entry);
          if (entry.kind == platform::FileKind::Dir && name[0] != '.') {
            subfolders.push_back(rel.empty() ? std::string(name) : rel + "/" + std::string(name));
          } else if (entry.kind == platform::FileKind::File && name == DirectoryEvolutionLogName) {
            files.push_back(ScannedFile{JoinPath(folder, DirectoryEvolutionLogName), {}, false});
          }
        }
        folders.Add(folder, rel, place, BelowTemporary(rel), listed);
        return true;
      },
      logs);
  std::vector<std::string> paths;
  paths.reserve(logs.files.size());
  for (ScannedFile& log : logs.files) paths.push_back(std::move(log.path));
  return paths;
}

// The entry of the name in a table of hashes (open addressing, a power of
// two long, index + 1 into the entries, 0 for an empty slot).
const FolderListings::Listed::Entry* EntryIn(const std::uint32_t* slots, std::size_t slotCount,
                                             const FolderListings::Listed::Entry* entries, std::string_view names,
                                             std::string_view name) {
  const std::size_t mask = slotCount - 1;
  for (std::size_t slot = std::hash<std::string_view>()(name) & mask; slots[slot] != 0; slot = (slot + 1) & mask) {
    const FolderListings::Listed::Entry& entry = entries[slots[slot] - 1];
    if (names.substr(entry.offset, entry.length) == name) return &entry;
  }
  return nullptr;
}

// The numbers a chain passed over, found again from the bytes of its copies
// when its index is gone: `wanted` holds, in order, the digests the lines
// taking archived copies name (nullopt for a line that names none), and
// `digestOf` the digest of the standing copy of a number (nullopt when
// none stands or it cannot be read). Each line that names a digest takes
// the lowest number above the one before it whose copy holds those bytes;
// between two such numbers, the numbers left over beyond the lines in
// between were passed over: first those whose stray was set aside, then
// those whose copy holds bytes no line names, then the lowest. Empty when
// the copies tell of no number passed over, or when they contradict the
// lines (fewer numbers than lines between two found): the chain is then
// laid out by position as before.
std::vector<std::int32_t> PassedOverByDigest(const std::vector<std::optional<std::uint64_t>>& wanted,
                                             std::int32_t highestStanding,
                                             const std::function<std::optional<std::uint64_t>(std::int32_t)>& digestOf,
                                             const std::function<bool(std::int32_t)>& setAside) {
  std::vector<std::optional<std::uint64_t>> held(static_cast<std::size_t>(std::max(highestStanding, 0)) + 1);
  for (std::int32_t n = 1; n <= highestStanding; ++n) held[static_cast<std::size_t>(n)] = digestOf(n);
  std::unordered_set<std::uint64_t> named;
  for (const std::optional<std::uint64_t>& digest : wanted) {
    if (digest) named.insert(*digest);
  }
  // Which numbers are taken for passed over first.
  auto rank = [&](std::int32_t n) {
    if (setAside(n)) return 0;
    const std::optional<std::uint64_t>& digest = held[static_cast<std::size_t>(n)];
    return digest && named.count(*digest) == 0 ? 1 : 2;
  };
  std::vector<std::int32_t> passed;
  std::int32_t below = 0;        // the number the last line that found its copy took
  std::size_t linesBetween = 0;  // lines since then that found none
  for (const std::optional<std::uint64_t>& digest : wanted) {
    std::int32_t found = 0;
    for (std::int32_t n = below + 1; digest && n <= highestStanding && found == 0; ++n) {
      if (held[static_cast<std::size_t>(n)] == digest) found = n;
    }
    if (found == 0) {
      ++linesBetween;
      continue;
    }
    const std::size_t numbers = static_cast<std::size_t>(found - below - 1);
    if (numbers < linesBetween) return {};
    if (numbers > linesBetween) {
      std::vector<std::pair<int, std::int32_t>> gap;  // (rank, number)
      for (std::int32_t n = below + 1; n < found; ++n) gap.emplace_back(rank(n), n);
      std::sort(gap.begin(), gap.end());
      gap.resize(numbers - linesBetween);
      for (const auto& entry : gap) passed.push_back(entry.second);
    }
    below = found;
    linesBetween = 0;
  }
  std::sort(passed.begin(), passed.end());
  return passed;
}

}  // namespace

std::int32_t LayOutArchives(std::vector<CopySlot>& copies, const ArchiveShelf& shelf, std::int32_t made, bool strict,
                            std::size_t holesAtMost, std::vector<std::string>* strays) {
  const auto firstLive =
      std::find_if(copies.begin(), copies.end(), [](const CopySlot& slot) { return slot.archiveNumber == 0; });
  // The chain's numbers skip those it passed over: the made-th of the
  // others is the highest its lines took.
  const std::vector<std::int32_t>& passedOver = shelf.index.passedOver;
  for (std::int32_t passed : passedOver) {
    if (passed <= made && made < INT32_MAX) ++made;
  }
  std::int32_t highest = std::max(made, shelf.index.highest);
  if (firstLive == copies.begin() && highest == 0) return 0;  // no archive: most files
  std::vector<CopySlot> laid;
  std::int32_t next = 1;
  std::size_t holes = 0;
  auto holesBelow = [&](std::int32_t n) {
    for (; next < n && holes < holesAtMost; ++next) {
      if (shelf.index.PassedOver(next)) continue;
      laid.push_back(CopySlot{JoinPath(shelf.dir, shelf.stem + ".xx" + std::to_string(next)), next, false, 0, true});
      ++holes;
    }
    if (next < n) next = n;  // past the bound: no more holes
  };
  for (auto slot = copies.begin(); slot != firstLive; ++slot) {
    const std::int32_t n = slot->archiveNumber;
    // A number the chain passed over holds what someone else put there.
    if (shelf.index.PassedOver(n)) {
      if (strays != nullptr) strays->push_back(slot->path);
      continue;
    }
    if (strict) {
      const bool exact = BaseName(slot->path) == shelf.stem + ".xx" + std::to_string(n);
      // The store writes its copies as regular files of the size the index
      // names: any other is something put there since (a copy replaced by
      // other bytes, a link, a FIFO), never the version's bytes.
      const std::optional<std::uint64_t> indexedSize = shelf.index.SizeOf(n);
      const bool agrees = slot->regular && (!indexedSize || *indexedSize == slot->size);
      if (!exact || !agrees || n < next || (n > highest && n != highest + 1)) {
        strays->push_back(slot->path);
        continue;
      }
    }
    highest = std::max(highest, n);
    holesBelow(n);
    if (n >= next) next = n + 1;
    laid.push_back(std::move(*slot));
  }
  if (highest < INT32_MAX) holesBelow(highest + 1);
  laid.insert(laid.end(), std::make_move_iterator(firstLive), std::make_move_iterator(copies.end()));
  copies = std::move(laid);
  return highest;
}

MirrorLines ReadMirrorLines(const std::string& mirrorBase) {
  MirrorLines lines;
  lines.places = ListMirrorPlaces(mirrorBase);
  lines.folders_ = std::make_unique<MirrorFolders>();
  for (std::size_t s = 0; s < MirrorLines::kShards; ++s) lines.shards_.push_back(std::make_unique<MirrorLines::Shard>());
  struct Log {
    std::string path;
    int place;
  };
  std::vector<Log> found;
  for (std::size_t p = 0; p < lines.places.size(); ++p) {
    if (lines.places[p].planted) continue;
    for (std::string& log : FolderLogsUnder(lines.places[p].base, static_cast<int>(p), *lines.folders_)) {
      found.push_back(Log{std::move(log), static_cast<int>(p)});
    }
  }
  // The logs read on several threads, then parsed in pieces of whole lines
  // on several threads (one wide folder's log holds the lines of ten
  // thousand files), then each shard filled by one thread walking the
  // parsed pieces in order: a path's lines keep the order of the places, of
  // the logs and of the lines in each log.
  struct Parsed {
    std::string_view path;
    std::size_t hash;
    HistoryLineView event;
  };
  lines.logs_ = std::make_unique<SharedBytes[]>(found.size());
  lines.logPlaces_.reserve(found.size());
  for (const Log& log : found) lines.logPlaces_.push_back(log.place);
  std::vector<char> read(found.size(), 0);
  // A large mirror's logs go to slabs of huge pages, not a fault per 4 KiB
  // of each thread's heap; they are let go together (Release).
  const SharedBytes::Filling::Source into =
      found.size() >= kLogsOfALargeMirror ? SharedBytes::Filling::kInSlabsAtOnce : SharedBytes::Filling::kOnHeap;
  RunOnFileThreads(found.size(), 1, [&](ChunkTaker& logs) {
    LogRoom room(into);
    std::size_t begin = 0;
    std::size_t end = 0;
    while (logs.Next(begin, end)) {
      for (std::size_t i = begin; i < end; ++i) read[i] = ReadLogInto(found[i].path, room, lines.logs_[i]);
    }
  });
  struct Piece {
    std::string_view bytes;  // whole lines of one log
    int place;
  };
  constexpr std::size_t kPieceBytes = 256 * 1024;
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < found.size(); ++i) {
    std::string_view rest = read[i] ? lines.logs_[i].view() : std::string_view();
    while (!rest.empty()) {
      const std::size_t lf = rest.size() <= kPieceBytes ? std::string_view::npos : rest.find('\n', kPieceBytes);
      const std::size_t cut = lf == std::string_view::npos ? rest.size() : lf + 1;
      pieces.push_back(Piece{rest.substr(0, cut), found[i].place});
      rest.remove_prefix(cut);
    }
  }
  lines.folders_->Index();
  // Each piece's lines grouped by shard, in their order within each group:
  // a shard's thread reads its own lines only, not every line once per
  // shard.
  struct ParsedPiece {
    std::vector<Parsed> lines;  // shard by shard
    std::array<std::size_t, MirrorLines::kShards + 1> from{};  // where each shard's lines begin
  };
  std::vector<ParsedPiece> parsed(pieces.size());
  RunInChunks(pieces.size(), 1, [&](std::size_t begin, std::size_t end) {
    std::vector<Parsed> read;
    for (std::size_t i = begin; i < end; ++i) {
      read.clear();
      ForEachHistoryLine(pieces[i].bytes, [&](std::string_view path, const HistoryLineView& event) {
        read.push_back(Parsed{path, std::hash<std::string_view>()(path), event});
      });
      ParsedPiece& piece = parsed[i];
      for (const Parsed& line : read) ++piece.from[line.hash % MirrorLines::kShards + 1];
      for (std::size_t s = 1; s <= MirrorLines::kShards; ++s) piece.from[s] += piece.from[s - 1];
      std::array<std::size_t, MirrorLines::kShards> at;
      std::copy(piece.from.begin(), piece.from.end() - 1, at.begin());
      piece.lines.resize(read.size());
      for (const Parsed& line : read) piece.lines[at[line.hash % MirrorLines::kShards]++] = line;
    }
  });
  RunInChunks(MirrorLines::kShards, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t s = begin; s < end; ++s) {
      MirrorLines::Shard& shard = *lines.shards_[s];
      std::size_t count = 0;
      for (const ParsedPiece& piece : parsed) count += piece.from[s + 1] - piece.from[s];
      shard.Prepare(count);
      for (std::size_t i = 0; i < parsed.size(); ++i) {
        const ParsedPiece& piece = parsed[i];
        for (std::size_t k = piece.from[s]; k < piece.from[s + 1]; ++k) {
          const Parsed& line = piece.lines[k];
          shard.LinesOf(line.path, line.hash).push_back({line.event, pieces[i].place});
        }
      }
    }
  });
  return lines;
}

void MirrorLines::Release() {
  RunInChunks(shards_.size(), 1, [this](std::size_t begin, std::size_t end) {
    for (std::size_t s = begin; s < end; ++s) shards_[s].reset();
  });
  shards_.clear();
  logs_.reset();
  logPlaces_.clear();
  folders_.reset();
  places.clear();
}

const MirrorLines::PlacedLines* MirrorLines::Find(std::string_view spelled) const {
  if (shards_.empty()) return nullptr;
  const std::size_t hash = std::hash<std::string_view>()(spelled);
  return shards_[hash % kShards]->Find(spelled, hash);
}

std::size_t MirrorLines::Shard::FirstSlot(std::size_t hash, std::size_t slotCount) {
  return (hash / kShards) & (slotCount - 1);
}

void MirrorLines::Shard::Prepare(std::size_t lineCount) {
  paths.reserve(lineCount);
  std::size_t size = 16;
  while (size < 2 * lineCount) size *= 2;
  slots.assign(size, 0);
}

MirrorLines::PlacedLines& MirrorLines::Shard::LinesOf(std::string_view spelled, std::size_t hash) {
  const std::size_t mask = slots.size() - 1;
  std::size_t slot = FirstSlot(hash, slots.size());
  for (; slots[slot] != 0; slot = (slot + 1) & mask) {
    Path& path = paths[slots[slot] - 1];
    if (path.hash == hash && path.spelled == spelled) return path.lines;
  }
  paths.push_back(Path{spelled, hash, PlacedLines(&blocks)});
  slots[slot] = static_cast<std::uint32_t>(paths.size());
  return paths.back().lines;
}

const MirrorLines::PlacedLines* MirrorLines::Shard::Find(std::string_view spelled, std::size_t hash) const {
  if (slots.empty()) return nullptr;
  const std::size_t mask = slots.size() - 1;
  for (std::size_t slot = FirstSlot(hash, slots.size()); slots[slot] != 0; slot = (slot + 1) & mask) {
    const Path& path = paths[slots[slot] - 1];
    if (path.hash == hash && path.spelled == spelled) return &path.lines;
  }
  return nullptr;
}

struct ChainReader::Line {
  ChainVersion v;
  int place = 0;
  enum Source { Own, Carried, NoCopy } source = Own;
  std::string from;          // carried: the source as the marker spells it
  std::uint32_t number = 0;  // carried: the move's number
  int copyIndex = -1;        // into the copies of its place
  int tombstoneCopyPlace = -1;  // the place where its delete left a second copy of it (its tombstone)
  bool resolved = false;
  bool resolving = false;
  const CopySlot* resolvedCopy = nullptr;
};

struct ChainReader::Chains {
  std::vector<std::vector<CopySlot>> copies;  // per place
  std::vector<ArchiveShelf> shelves;          // per place
  ArchiveRepair repair;                       // of the place the load writes to
  std::vector<std::vector<Line>> segments;
  // Move number -> (segment, lines of it before the marker): where a chain
  // left for another path.
  std::unordered_map<std::uint32_t, std::pair<std::size_t, std::size_t>> movedAway;
  LiveCopies live;
  bool logged = false;  // some version line names the path

  // Empty, for `places` places, its room kept; the copies are left for
  // CopiesIn to empty, which keeps their paths' memory.
  void Reset(std::size_t places) {
    copies.resize(places);
    shelves.resize(places);
    for (ArchiveShelf& shelf : shelves) {
      shelf.dir.clear();
      shelf.stem.clear();
      if (shelf.index.highest != 0 || !shelf.index.sizes.empty() || !shelf.index.passedOver.empty()) {
        shelf.index = ArchiveIndex();
      }
      shelf.inMirror = false;
    }
    repair.folder.clear();
    repair.index.clear();
    repair.strays.clear();
    segments.resize(1);
    segments.front().clear();
    movedAway.clear();
    live = LiveCopies();
    logged = false;
  }
};

ChainReader::ChainReader(const MirrorLines& lines, std::string root, const std::vector<std::string>* besideFolders,
                         SharedListings* shared)
    : lines_(lines), root_(std::move(root)), besideFolders_(besideFolders), listings_(shared) {}

ChainReader::~ChainReader() = default;

void ChainReader::ForgetChains() {
  chains_.clear();
  firstHeld_ = false;
}

void FolderListings::Listed::ListAnew(const std::string& listedFolder) {
  folder = listedFolder;
  names.clear();
  entries.clear();
  const platform::Status status = platform::VisitDirectory(folder, [this](std::string_view name, platform::FileKind kind) {
    entries.push_back(Entry{static_cast<std::uint32_t>(names.size()), static_cast<std::uint32_t>(name.size()), kind});
    names.append(name);
  });
  // A folder that is not there holds nothing, and neither does one
  // reached through a link (or a FIFO, a file) planted below the data
  // root: what stands behind it is never taken for the store's own. One
  // that cannot be read otherwise leaves each question to the path itself.
  ok = status.ok() || status.NotFound() || status.error == ENOTDIR || status.error == ELOOP;
  if (!ok && !PlantedAtOrAbove(folder).empty()) ok = true;
  if (!status.ok()) entries.clear();
  std::size_t size = 16;
  while (size < 2 * entries.size()) size *= 2;
  slots.assign(size, 0);
  const std::hash<std::string_view> hash;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::size_t slot = hash(NameOf(entries[i])) & (size - 1);
    while (slots[slot] != 0) slot = (slot + 1) & (size - 1);
    slots[slot] = static_cast<std::uint32_t>(i + 1);
  }
}

std::optional<platform::FileKind> FolderListings::Listed::KindOf(std::string_view name) const {
  if (!ok) return std::nullopt;
  const Entry* entry = EntryIn(slots.data(), slots.size(), entries.data(), names, name);
  return entry == nullptr ? platform::FileKind::None : entry->kind;
}

platform::FileKind MirrorFolders::Folder::KindOf(std::string_view name) const {
  const FolderListings::Listed::Entry* entry = EntryIn(slots, slotCount, entries, names, name);
  return entry == nullptr ? platform::FileKind::None : entry->kind;
}

struct MirrorFolders::Arena {
  HugePageBlocks pages;
  std::pmr::monotonic_buffer_resource blocks{kBlockBytes, &pages};
  std::vector<Folder> folders;
};

namespace {
std::atomic<std::uint64_t> mirrorFolderSets{0};
}  // namespace

MirrorFolders::MirrorFolders() : id_(mirrorFolderSets.fetch_add(1, std::memory_order_relaxed) + 1) {}

MirrorFolders::~MirrorFolders() = default;

MirrorFolders::Arena& MirrorFolders::ArenaOfThisThread() {
  // The arena this thread last added to, by the id of its set: a set gone
  // never shares an id with a later one, so a stale arena is never found.
  struct Last {
    std::uint64_t set = 0;
    Arena* arena = nullptr;
  };
  thread_local Last last;
  if (last.set == id_) return *last.arena;
  std::lock_guard<std::mutex> hold(lock_);
  arenas_.push_back(std::make_unique<Arena>());
  last = Last{id_, arenas_.back().get()};
  return *last.arena;
}

const MirrorFolders::Folder* MirrorFolders::Find(std::string_view path) const {
  const auto found = byPath_.find(path);
  return found == byPath_.end() ? nullptr : &folders_[found->second];
}

void MirrorFolders::Add(std::string_view path, std::string_view rel, int place, bool belowTemporary,
                        const FolderListings::Listed& listed) {
  using Entry = FolderListings::Listed::Entry;
  const std::size_t entryBytes = listed.entries.size() * sizeof(Entry);
  const std::size_t slotBytes = listed.slots.size() * sizeof(std::uint32_t);
  const std::size_t textBytes = path.size() + listed.names.size();
  Arena& arena = ArenaOfThisThread();
  char* block = static_cast<char*>(arena.blocks.allocate(entryBytes + slotBytes + textBytes, alignof(Entry)));
  std::memcpy(block, listed.entries.data(), entryBytes);
  std::memcpy(block + entryBytes, listed.slots.data(), slotBytes);
  char* text = block + entryBytes + slotBytes;
  std::memcpy(text, path.data(), path.size());
  std::memcpy(text + path.size(), listed.names.data(), listed.names.size());
  Folder folder;
  folder.path = std::string_view(text, path.size());
  folder.rel = folder.path.substr(path.size() - rel.size());
  folder.place = place;
  folder.belowTemporary = belowTemporary;
  folder.names = std::string_view(text + path.size(), listed.names.size());
  folder.entries = reinterpret_cast<const Entry*>(block);
  folder.count = listed.entries.size();
  folder.slots = reinterpret_cast<const std::uint32_t*>(block + entryBytes);
  folder.slotCount = listed.slots.size();
  arena.folders.push_back(folder);
}

void MirrorFolders::Index() {
  std::lock_guard<std::mutex> hold(lock_);
  std::size_t count = folders_.size();
  for (const std::unique_ptr<Arena>& arena : arenas_) count += arena->folders.size();
  folders_.reserve(count);
  for (const std::unique_ptr<Arena>& arena : arenas_) {
    folders_.insert(folders_.end(), arena->folders.begin(), arena->folders.end());
    std::vector<Folder>().swap(arena->folders);
  }
  byPath_.reserve(folders_.size());
  for (std::size_t i = 0; i < folders_.size(); ++i) byPath_.emplace(folders_[i].path, i);
}

const FolderListings::Listed& FolderListings::Fill(const std::string& folder) {
  bool mustGive = false;
  if (shared_ != nullptr) {
    borrowed_ = shared_->Take(folder, mustGive);
    if (borrowed_) return *borrowed_;
  }
  constexpr std::size_t kKept = 4;
  Listed* listed = nullptr;
  if (kept_.size() < kKept) {
    listed = &kept_.emplace_back();
  } else {
    listed = &*std::min_element(kept_.begin(), kept_.end(),
                                [](const Listed& a, const Listed& b) { return a.usedAt < b.usedAt; });
  }
  listed->ListAnew(folder);
  listed->usedAt = ++asked_;
  if (!mustGive) return *listed;
  if (listed->entries.size() < SharedListings::kSharedFrom) {
    shared_->Give(folder, nullptr);
    return *listed;
  }
  // Its memory goes with it: a slot of its own is left empty for the next
  // folder.
  borrowed_ = std::make_shared<const Listed>(std::exchange(*listed, Listed()));
  shared_->Give(folder, borrowed_);
  return *borrowed_;
}

std::optional<platform::FileKind> FolderListings::KindOf(const std::string& folder, const std::string& name) {
  if (borrowed_ && borrowed_->folder == folder) return borrowed_->KindOf(name);
  auto found = std::find_if(kept_.begin(), kept_.end(), [&](const Listed& l) { return l.folder == folder; });
  if (found != kept_.end()) {
    found->usedAt = ++asked_;
    return found->KindOf(name);
  }
  return Fill(folder).KindOf(name);
}

std::shared_ptr<const FolderListings::Listed> SharedListings::Take(const std::string& folder, bool& mustGive) {
  std::unique_lock<std::mutex> hold(lock_);
  auto known = [&] {
    return std::find_if(known_.begin(), known_.end(), [&](const Known& k) { return k.folder == folder; });
  };
  auto found = known();
  if (found == known_.end()) {
    if (known_.size() >= kKept) known_.erase(known_.begin());
    known_.push_back(Known{folder, nullptr, true});
    mustGive = true;
    return nullptr;
  }
  if (found->listing) {
    given_.wait(hold, [&] {
      found = known();
      return found == known_.end() || !found->listing;
    });
    if (found == known_.end()) return nullptr;
  }
  return found->listed;
}

void SharedListings::Give(const std::string& folder, std::shared_ptr<const FolderListings::Listed> listed) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = std::find_if(known_.begin(), known_.end(), [&](const Known& k) { return k.folder == folder; });
    if (found != known_.end()) {
      found->listed = std::move(listed);
      found->listing = false;
    }
  }
  given_.notify_all();
}

// The copies of a path in one place, oldest first, into `copies` (emptied
// first). Most paths have a mirror copy and nothing else: their names are
// made in the reader's scratch strings, and only the copy's own path is a
// string of its own.
void ChainReader::CopiesIn(const MirrorPlace& place, const std::string& path, bool beside,
                           ChainReader::LiveCopies* live, ArchiveShelf* shelf, std::vector<CopySlot>& copies) {
  // The paths of the copies before go back to the spares: the next path
  // names its copies in their memory.
  for (CopySlot& slot : copies) {
    if (spares_.size() < kSpares) spares_.push_back(std::move(slot.path));
  }
  copies.clear();
  std::string_view rel;
  if (place.planted || !PathInPlace(place, path, rel)) return;
  const std::string_view name = NameIn(path);
  if (name.starts_with("turnlog-")) return;  // turn logs keep no history of their own
  // MirrorPathIn: the place's base joined with rel ("" without a base).
  std::string mirror;
  if (!spares_.empty()) {
    mirror = std::move(spares_.back());
    spares_.pop_back();
    mirror.clear();
  }
  if (!place.base.empty()) {
    mirror.reserve(place.base.size() + 1 + rel.size());
    AppendJoined(mirror, place.base, rel);
  }
  const std::string_view mirrorFolder = FolderOf(mirror);
  const std::string_view mirrorName = NameIn(mirror);
  // What stands in a folder: from its listing, else from the path itself.
  // The mirror folder was mostly listed while the lines were read; the
  // paths of a load come folder by folder, so the last one found is asked
  // first.
  const MirrorFolders::Folder* listedMirror = nullptr;
  if (lines_.folders() != nullptr) {
    if (!lastFolderKnown_ || lastFolder_ != mirrorFolder) {
      lastFolder_.assign(mirrorFolder);
      lastListed_ = lines_.folders()->Find(mirrorFolder);
      lastFolderKnown_ = true;
    }
    listedMirror = lastListed_;
  }
  auto kindIn = [&](const std::string& folder, const std::string& entry) {
    const std::optional<platform::FileKind> kind = listings_.KindOf(folder, entry);
    return kind ? *kind : platform::Lstat(JoinPath(folder, entry)).kind;
  };
  auto kindInMirror = [&](std::string_view entry) {
    if (listedMirror != nullptr) return listedMirror->KindOf(entry);
    return kindIn(std::string(mirrorFolder), std::string(entry));
  };
  std::vector<std::pair<std::int32_t, std::string>> archives;
  std::string archiveDir;
  std::string& archiveFolder = scratch_[0];
  archiveFolder.clear();
  AppendArchiveFolderName(archiveFolder, mirrorName);
  if (kindInMirror(archiveFolder) != platform::FileKind::None) {
    archiveDir = JoinPath(std::string(mirrorFolder), archiveFolder);
    archives = ListArchivedVersions(archiveDir, std::string(name));
  }
  if (archives.empty() && beside && (besideFolders_ == nullptr || !besideFolders_->empty())) {
    // Archives kept beside the working file count when the mirror has none.
    std::string& besideFolder = scratch_[1];
    besideFolder.clear();
    AppendArchiveFolderName(besideFolder, name);
    bool stands = false;
    if (besideFolders_ != nullptr) {
      std::string& relative = scratch_[2];
      relative.assign(path, 0, path.size() - name.size());
      relative += besideFolder;
      stands = std::binary_search(besideFolders_->begin(), besideFolders_->end(), relative);
    }
    if (stands || besideFolders_ == nullptr) {
      const std::string workingFolder = ParentPath(JoinPath(root_, path));
      if (stands || kindIn(workingFolder, besideFolder) != platform::FileKind::None) {
        archiveDir = JoinPath(workingFolder, besideFolder);
        archives = ListArchivedVersions(archiveDir, std::string(name));
      }
    }
  }
  // The copies that stand, by number; the holes of gone ones are laid in
  // once the chain's lines say how many it made (LayOutArchives).
  if (shelf != nullptr) {
    if (archiveDir.empty()) {
      shelf->dir.clear();
      AppendJoined(shelf->dir, mirrorFolder, archiveFolder);
    } else {
      shelf->dir.assign(archiveDir);
    }
    shelf->stem.clear();
    AppendMachineryStem(shelf->stem, name);
    if (!archiveDir.empty()) shelf->index = ReadArchiveIndex(archiveDir);
    shelf->inMirror = shelf->dir.size() > mirrorFolder.size() && shelf->dir[mirrorFolder.size()] == '/' &&
                      shelf->dir.starts_with(mirrorFolder);
  }
  for (auto& [number, archive] : archives) {
    const platform::FileStat st = platform::Lstat(archive);
    const bool regular = st.kind == platform::FileKind::File;
    copies.push_back(CopySlot{std::move(archive), number, regular, regular ? st.size : 0});
  }
  std::string& tombstoneName = scratch_[1];
  tombstoneName.clear();
  AppendMachineryStem(tombstoneName, mirrorName);
  tombstoneName += TombstoneSuffix;
  const bool hasTombstone = kindInMirror(tombstoneName) == platform::FileKind::File;
  const bool hasMirror = kindInMirror(mirrorName) == platform::FileKind::File;
  bool repeats = false;
  if (hasTombstone) {
    std::string tombstone = JoinPath(std::string(mirrorFolder), tombstoneName);
    if (hasMirror) {
      std::string a, b;
      repeats = ReadFileBytes(tombstone, a) && ReadFileBytes(mirror, b) && a == b;
    }
    copies.push_back(CopySlot{std::move(tombstone), 0, true});
  }
  // The path's mirror copy takes the name made for it: most paths have one.
  if (hasMirror && !repeats) copies.push_back(CopySlot{std::move(mirror), 0, true});
  if (live != nullptr) *live = ChainReader::LiveCopies{hasMirror, hasTombstone, repeats};
}

ChainReader::Chains& ChainReader::ChainsOf(const std::string& path, bool walked) {
  if (firstHeld_ && firstPath_ == path) return *first_;
  if (firstHeld_) {
    auto found = chains_.find(path);
    if (found != chains_.end()) return *found->second;
  }
  Chains* made = nullptr;
  if (!firstHeld_) {
    if (!first_) first_ = std::make_unique<Chains>();
    firstHeld_ = true;
    firstPath_.assign(path);
    made = first_.get();
  } else {
    made = chains_.emplace(path, std::make_unique<Chains>()).first->second.get();
  }
  Chains& c = *made;
  c.Reset(lines_.places.size());
  const std::size_t livePlace = lines_.places.size() - 1;
  // The lines, cut into segments.
  std::string escaped;
  const MirrorLines::PlacedLines* logged = lines_.Find(SpelledInLog(path, escaped));
  const std::size_t lineCount = logged == nullptr ? 0 : logged->size();
  for (std::size_t p = 0; p < lines_.places.size(); ++p) {
    CopiesIn(lines_.places[p], path, walked && p == livePlace, p == livePlace ? &c.live : nullptr, &c.shelves[p],
             c.copies[p]);
  }
  // Per place, once a "mirror-fail" line is met (few paths have one).
  std::vector<std::unordered_set<std::uint32_t>> noCopy;
  bool carrying = false;
  std::string from;
  std::uint32_t number = 0;
  if (logged != nullptr) {
    for (const MirrorLines::Placed& placed : *logged) {
      const HistoryLineView& event = placed.event;
      std::string named;
      if (IsCarriedFromVerb(event.verb, &named)) {
        if (!c.segments.back().empty()) c.segments.emplace_back();
        carrying = true;
        from = named;
        number = event.version;
        continue;
      }
      if (IsMovedToVerb(event.verb)) {
        c.movedAway[event.version] = {c.segments.size() - 1, c.segments.back().size()};
        continue;
      }
      if (event.verb == "mirror-fail") {
        noCopy.resize(lines_.places.size());
        noCopy[static_cast<std::size_t>(placed.place)].insert(event.version);
        continue;
      }
      if (event.verb == kTombstoneCopyVerb) {
        std::vector<Line>& segment = c.segments.back();
        for (std::size_t j = segment.size(); j-- > 0;) {
          if (!segment[j].v.record.tombstone && segment[j].v.record.version == event.version) {
            segment[j].tombstoneCopyPlace = placed.place;
            break;
          }
        }
        continue;
      }
      if (!IsVersionVerb(event.verb)) continue;
      std::vector<Line>& segment = c.segments.back();
      const bool rises = segment.empty() || event.version > segment.back().v.record.version;
      if (event.verb == "move") {
        if (carrying) {
          carrying = false;  // the end of a carried chain
          continue;
        }
        if (!rises) continue;  // the moved chain's last version, carried before it
      }
      if (!carrying && !rises) c.segments.emplace_back();  // a chain moved onto a deleted path, older stores
      Line line;
      line.v.record.version = event.version;
      line.v.record.author = MakeAuthorField(event.author);
      line.v.record.dateTime = event.when;
      line.v.record.tombstone = event.verb == "delete";
      if (event.hasDigest && !line.v.record.tombstone) line.v.digest = event.digest;
      line.place = placed.place;
      if (carrying) {
        line.source = Line::Carried;
        line.from = from;
        line.number = number;
      } else if (!noCopy.empty() && noCopy[static_cast<std::size_t>(placed.place)].count(event.version) != 0) {
        line.source = Line::NoCopy;
      }
      c.segments.back().push_back(std::move(line));
    }
  }
  if (c.segments.size() > 1 && c.segments.back().empty()) c.segments.pop_back();
  const bool anyLines = !c.segments.front().empty();
  c.logged = anyLines;

  if (!anyLines) {
    const std::int32_t highest = LayOutArchives(c.copies[livePlace], c.shelves[livePlace], 0, false, lineCount, nullptr);
    if (c.shelves[livePlace].inMirror) {
      ChainMadeNumbers(c.shelves[livePlace].dir, highest, c.shelves[livePlace].index.passedOver);
    }
    // A store older than its log (or a file whose scope kept no log): every
    // copy is a version by "loaded" at its copy's time, archived ones under
    // their own numbers; the newest copy gets its line, so the numbers hold
    // whatever is archived after it.
    std::vector<CopySlot>& copies = c.copies[livePlace];
    std::uint32_t next = 1;
    for (std::size_t i = 0; i < copies.size(); ++i) {
      if (copies[i].missing) continue;  // no line names it: nothing to keep a place for
      Line line;
      line.v.record.version =
          copies[i].archiveNumber > 0 ? static_cast<std::uint32_t>(copies[i].archiveNumber) : next;
      line.v.record.author = MakeAuthorField(kLoaded);
      line.v.record.dateTime = ModificationTimeOf(copies[i].path);
      line.place = static_cast<int>(livePlace);
      line.copyIndex = static_cast<int>(i);
      next = line.v.record.version + 1;
      c.segments.front().push_back(std::move(line));
    }
    if (!copies.empty() && copies.back().archiveNumber == 0) c.segments.front().back().v.madeVerb = "create";
    return c;
  }

  // Each place's copies go to its own content lines in order.
  for (std::size_t p = 0; p < lines_.places.size(); ++p) {
    std::vector<CopySlot>& copies = c.copies[p];
    // (segment, line) of the lines taking copies, in the order the copies
    // were made: each content line of its own, and after a line whose
    // delete left its tombstone as a second copy, that copy (`second`).
    std::vector<Taker>& own = own_;
    own.clear();
    for (std::size_t s = 0; s < c.segments.size(); ++s) {
      for (std::size_t j = 0; j < c.segments[s].size(); ++j) {
        const Line& line = c.segments[s][j];
        if (line.place == static_cast<int>(p) && line.source == Line::Own && !line.v.record.tombstone) {
          own.push_back(Taker{s, j, false});
        }
        if (line.tombstoneCopyPlace == static_cast<int>(p)) own.push_back(Taker{s, j, true});
      }
    }
    // A tombstone where the deleted version had no copy of its own (it was
    // carried in, or its copy failed) is that version's copy: the line
    // taking it, if any.
    const std::vector<Line>& latest = c.segments.back();
    auto deletedTakingTombstone = [&]() -> std::ptrdiff_t {
      if (latest.empty() || !latest.back().v.record.tombstone || latest.back().place != static_cast<int>(p)) return -1;
      for (std::size_t j = latest.size(); j-- > 0;) {
        const Line& line = latest[j];
        if (line.v.record.tombstone) continue;
        return line.source != Line::Own && line.tombstoneCopyPlace < 0 ? static_cast<std::ptrdiff_t>(j) : -1;
      }
      return -1;
    };
    const auto isTombstone = [](const CopySlot& slot) {
      return slot.archiveNumber == 0 && HasSuffix(slot.path, TombstoneSuffix);
    };
    const std::ptrdiff_t takesTombstone =
        std::any_of(copies.begin(), copies.end(), isTombstone) ? deletedTakingTombstone() : -1;
    {
      // The archived copies the own lines took: all but those still in
      // the mirror copy and the tombstone.
      std::size_t unarchived = static_cast<std::size_t>(
          std::count_if(copies.begin(), copies.end(), [](const CopySlot& slot) { return slot.archiveNumber == 0; }));
      if (takesTombstone >= 0) --unarchived;
      // The newest copy gone from the mirror folder itself, while the
      // working file holds the bytes its line's digest names: its mirror
      // copy was removed, never archived (unless the index says the chain
      // made that many), so its number is no hole to keep; the load writes
      // the copy again. Otherwise the number stays a hole, as for any
      // archived copy lost.
      if (p == livePlace && unarchived == 0 && !own.empty() && !own.back().extra && workingHolds_ != nullptr &&
          *workingHolds_ && own.size() > static_cast<std::size_t>(std::max(c.shelves[p].index.highest, 0))) {
        const Line& newest = c.segments[own.back().first][own.back().second];
        if (newest.v.digest && (*workingHolds_)(*newest.v.digest)) unarchived = 1;
      }
      const std::size_t made = own.size() > unarchived ? own.size() - unarchived : 0;
      const bool writable = p == livePlace;
      ArchiveShelf& shelf = c.shelves[p];
      std::vector<std::int32_t> foundAgain;
      if (writable && shelf.inMirror && shelf.index.highest == 0 && copyDigest_ != nullptr && *copyDigest_) {
        // No index tells which numbers the chain passed over: the bytes
        // its lines name tell instead.
        std::vector<std::optional<std::uint64_t>> wanted;
        for (std::size_t k = 0; k < made && k < own.size(); ++k) {
          wanted.push_back(c.segments[own[k].first][own[k].second].v.digest);
        }
        const std::int32_t bound = static_cast<std::int32_t>(std::min<std::size_t>(made + lineCount, INT32_MAX / 2));
        std::int32_t highestStanding = 0;
        for (const CopySlot& slot : copies) {
          if (slot.archiveNumber > 0 && slot.archiveNumber <= bound) {
            highestStanding = std::max(highestStanding, slot.archiveNumber);
          }
        }
        std::vector<const CopySlot*> byNumber(static_cast<std::size_t>(highestStanding) + 1, nullptr);
        for (const CopySlot& slot : copies) {
          if (slot.archiveNumber > 0 && slot.archiveNumber <= highestStanding && slot.regular &&
              BaseName(slot.path) == shelf.stem + ".xx" + std::to_string(slot.archiveNumber)) {
            byNumber[static_cast<std::size_t>(slot.archiveNumber)] = &slot;
          }
        }
        auto digestOf = [&](std::int32_t n) -> std::optional<std::uint64_t> {
          const CopySlot* slot = byNumber[static_cast<std::size_t>(n)];
          return slot == nullptr ? std::nullopt : (*copyDigest_)(slot->path);
        };
        auto setAside = [&](std::int32_t n) {
          const std::string stray = JoinPath(shelf.dir, shelf.stem + ".xx" + std::to_string(n));
          return platform::Lstat(SetAsideName(stray)).kind != platform::FileKind::None;
        };
        foundAgain = PassedOverByDigest(wanted, highestStanding, digestOf, setAside);
        std::vector<std::int32_t>& marks = shelf.index.passedOver;
        marks.insert(marks.end(), foundAgain.begin(), foundAgain.end());
        std::sort(marks.begin(), marks.end());
        marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
      }
      const std::int32_t highest =
          LayOutArchives(copies, c.shelves[p], static_cast<std::int32_t>(std::min<std::size_t>(made, INT32_MAX)),
                         writable, lineCount, writable ? &c.repair.strays : nullptr);
      if (writable && c.shelves[p].inMirror) {
        // The next copy follows every number the chain made, whatever
        // becomes of the folder and its index while the resident runs.
        ChainMadeNumbers(c.shelves[p].dir, highest, c.shelves[p].index.passedOver);
        c.repair.folder = c.shelves[p].dir;
        for (const CopySlot& slot : copies) {
          if (slot.archiveNumber <= c.shelves[p].index.highest || slot.archiveNumber > highest) continue;
          IndexedCopy line{slot.archiveNumber, std::nullopt};
          if (!slot.missing && slot.regular) line.size = slot.size;
          c.repair.index.push_back(line);
        }
        // The marks the bytes found again, among them in order.
        for (std::int32_t n : foundAgain) c.repair.index.push_back(IndexedCopy{n, std::nullopt, true});
        std::sort(c.repair.index.begin(), c.repair.index.end(),
                  [](const IndexedCopy& a, const IndexedCopy& b) { return a.number < b.number; });
      }
    }
    std::vector<std::size_t>& pool = pool_;
    pool.resize(copies.size());
    for (std::size_t i = 0; i < pool.size(); ++i) pool[i] = i;
    if (takesTombstone >= 0) {
      const std::size_t at = static_cast<std::size_t>(std::find_if(copies.begin(), copies.end(), isTombstone) - copies.begin());
      c.segments.back()[static_cast<std::size_t>(takesTombstone)].copyIndex = static_cast<int>(at);
      pool.erase(std::find(pool.begin(), pool.end(), at));
    }
    std::size_t cursor = 0;
    if (pool.size() > own.size() && !own.empty()) {
      const Line& first = c.segments[own.front().first][own.front().second];
      if (first.v.record.version > 1) {
        // Copies older than the log: versions by "loaded" below the first
        // logged number, archived ones under their own numbers where they fit.
        const std::size_t extra = pool.size() - own.size();
        const std::uint32_t firstNumber = first.v.record.version;
        std::vector<Line> front;
        for (std::size_t i = 0; i < extra; ++i) {
          const CopySlot& slot = copies[pool[i]];
          if (slot.missing) continue;
          const std::int64_t fallback = static_cast<std::int64_t>(firstNumber) - static_cast<std::int64_t>(extra - i);
          std::int64_t n = slot.archiveNumber > 0 && slot.archiveNumber < static_cast<std::int64_t>(firstNumber)
                               ? slot.archiveNumber
                               : fallback;
          if (!front.empty() && n <= front.back().v.record.version) n = fallback;
          if (n < 1 || (!front.empty() && n <= front.back().v.record.version)) continue;
          Line line;
          line.v.record.version = static_cast<std::uint32_t>(n);
          line.v.record.author = MakeAuthorField(kLoaded);
          line.v.record.dateTime = ModificationTimeOf(slot.path);
          line.place = static_cast<int>(p);
          line.copyIndex = static_cast<int>(pool[i]);
          front.push_back(std::move(line));
        }
        cursor = extra;
        std::vector<Line>& segment = c.segments[own.front().first];
        const std::size_t at = own.front().second;
        segment.insert(segment.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(front.begin()),
                       std::make_move_iterator(front.end()));
        for (auto& entry : own) {
          if (entry.first == own.front().first && entry.second >= at) entry.second += front.size();
        }
        for (auto& [moveNumber, where] : c.movedAway) {
          if (where.first == own.front().first && where.second >= at) where.second += front.size();
        }
      }
    }
    for (const Taker& taker : own) {
      if (cursor >= pool.size()) break;
      Line& line = c.segments[taker.first][taker.second];
      if (!taker.extra || line.copyIndex < 0) line.copyIndex = static_cast<int>(pool[cursor]);
      ++cursor;
    }
    // Copies written after the last line (a crash between a copy and its
    // line): versions by "external" at the copy's time, logged now. Only in
    // the mirror folder itself: an aside is never written again.
    if (p == livePlace) {
      while (cursor < pool.size()) {
        const CopySlot& slot = copies[pool[cursor]];
        if (slot.missing) {
          ++cursor;
          continue;
        }
        std::vector<Line>& segment = c.segments.back();
        Line line;
        line.v.record.version = segment.empty() ? 1 : segment.back().v.record.version + 1;
        line.v.record.author = MakeAuthorField(kExternal);
        line.v.record.dateTime = ModificationTimeOf(slot.path);
        line.v.madeVerb = segment.empty() ? "create" : "modify";
        line.place = static_cast<int>(p);
        line.copyIndex = static_cast<int>(pool[cursor++]);
        segment.push_back(std::move(line));
      }
    }
  }
  return c;
}

const CopySlot* ChainReader::Resolve(Chains& chains, std::size_t segment, std::size_t index, int depth) {
  Line& line = chains.segments[segment][index];
  if (line.resolved) return line.resolvedCopy;
  if (line.resolving || depth > 100000) return nullptr;  // a loop of moves: no copy
  line.resolving = true;
  const CopySlot* found = nullptr;
  if (line.copyIndex >= 0) {
    found = &chains.copies[static_cast<std::size_t>(line.place)][static_cast<std::size_t>(line.copyIndex)];
  } else if (line.source == Line::Carried && !line.v.record.tombstone) {
    const VersionRecord wanted = line.v.record;
    const std::string source = UnescapeLogField(line.from);
    Chains& from = ChainsOf(source, false);
    // The segment the move took, through the number both markers carry;
    // else (a marker lost to a crash) the newest line that is this version.
    std::size_t s = 0, j = 0;
    bool matched = false;
    auto moved = from.movedAway.find(line.number);
    if (moved != from.movedAway.end() && moved->second.first < from.segments.size()) {
      const std::vector<Line>& lines = from.segments[moved->second.first];
      const std::size_t n = std::min(moved->second.second, lines.size());
      for (std::size_t k = n; k-- > 0 && !matched;) {
        if (SameVersion(lines[k].v.record, wanted)) {
          s = moved->second.first;
          j = k;
          matched = true;
        }
      }
      for (std::size_t k = n; k-- > 0 && !matched;) {
        if (lines[k].v.record.version == wanted.version && !lines[k].v.record.tombstone) {
          s = moved->second.first;
          j = k;
          matched = true;
        }
      }
    }
    for (std::size_t t = from.segments.size(); t-- > 0 && !matched;) {
      for (std::size_t k = from.segments[t].size(); k-- > 0 && !matched;) {
        if (SameVersion(from.segments[t][k].v.record, wanted)) {
          s = t;
          j = k;
          matched = true;
        }
      }
    }
    if (matched) found = Resolve(from, s, j, depth + 1);
  }
  // The line may have moved in memory while other chains were computed:
  // look it up again.
  Line& again = chains.segments[segment][index];
  again.resolving = false;
  again.resolved = true;
  again.resolvedCopy = found;
  return found;
}

std::vector<ChainVersion>& ChainReader::LatestChain(const std::string& path, bool walked,
                                                   const std::function<bool(std::uint64_t)>& workingHolds,
                                                   const CopyDigest& copyDigest) {
  workingHolds_ = &workingHolds;
  copyDigest_ = &copyDigest;
  Chains& c = ChainsOf(path, walked);
  workingHolds_ = nullptr;
  copyDigest_ = nullptr;
  std::vector<ChainVersion>& chain = latest_;
  chain.clear();
  if (c.segments.empty()) return chain;
  const std::size_t latest = c.segments.size() - 1;
  const int livePlace = static_cast<int>(lines_.places.size()) - 1;
  for (std::size_t j = 0; j < c.segments[latest].size(); ++j) {
    const CopySlot* copy = Resolve(c, latest, j, 0);
    ChainVersion v = c.segments[latest][j].v;
    v.copy = copy;
    v.fromWorkingFile = c.segments[latest][j].source == Line::NoCopy && copy == nullptr;
    v.ownCopyGone = c.segments[latest][j].source == Line::Own && c.segments[latest][j].place == livePlace &&
                    copy == nullptr && !v.record.tombstone;
    chain.push_back(std::move(v));
  }
  return chain;
}

bool ChainReader::HasLines(const std::string& path) { return ChainsOf(path, false).logged; }

const ArchiveRepair& ChainReader::RepairOf(const std::string& path) { return ChainsOf(path, false).repair; }

std::string SetAsideName(const std::string& strayPath) {
  const std::string name = BaseName(strayPath);
  const std::size_t mark = name.rfind(".xx");
  const std::string stem = mark == std::string::npos ? name : name.substr(0, mark);
  const std::string number = mark == std::string::npos ? std::string() : name.substr(mark + 3);
  return JoinPath(ParentPath(strayPath), stem + ".set-aside-" + number);
}

ChainReader::LiveCopies ChainReader::LiveCopiesOf(const std::string& path) { return ChainsOf(path, false).live; }

int ChainReader::LastPlaceOf(const std::string& path) {
  Chains& c = ChainsOf(path, false);
  if (c.segments.empty() || c.segments.back().empty()) return -1;
  return c.segments.back().back().place;
}

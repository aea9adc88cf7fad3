// How the load reads a path's version chain back from the mirror, read-only.
//
// The history lines name every version (number, author, time) in the order
// they were written; the copies hold their bytes, in the same order, in
// each place of the mirror (mirror_places.h): the archived versions by
// number, then the tombstone, then the mirror copy. A version line takes
// the next copy of its own place, except:
// - a "mirror-fail" line says its version left no copy;
// - lines a move carried to this path ("carried-from:<S>" up to the "move"
//   line) have no copy here: each is the same version of the source, whose
//   copy the source keeps (found through the move's number in the source's
//   "moved-to:" marker, following further moves as far as they go);
// - a tombstone left where the last content version had no copy of its own
//   (a moved-in version deleted in place) is that version's copy.
// Copies no line names come before the first line (a store older than the
// log: versions by "loaded" at their copy's time) or after the last one (a
// crash between a copy and its line: versions by "external", whose lines
// the load writes). A version whose copy is missing or is not a regular
// file keeps its place and number: the chain is never renumbered.
//
// An archived copy is matched to its version by its number, and the numbers
// the chain made come from the chain, not from the folder: as many as its
// own content lines took, or as the folder's index names, and a run of
// copies right after those (a crash before their lines or index). A gone
// copy leaves a hole in its place, also when the whole folder is gone; a
// copy past a gap, a second spelling of a number, one at a number the index
// says the chain passed over, one that is not a regular file, or one whose
// size is not the one the index names for its number is none the chain made: it is set aside (ArchiveRepair) and its version keeps
// the hole. The highest number the chain made is handed to the archive
// numbering (ChainMadeNumbers) as the chain is read: the saves after the
// load never hand it out again. A version whose line names a digest is read
// only as bytes with that digest (the reader checks them); the size rule is
// all that judges the copies of older lines.
//
// A path's history is its latest segment: a move onto a deleted path
// starts a new one, and the deleted file's versions before it are no longer
// shown (their copies still count in the order of their place).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/files.h"
#include "vcstore/archive_numbers.h"
#include "vcstore/history.h"
#include "vcstore/mirror_blocks.h"
#include "vcstore/mirror_places.h"
#include "vcstore/node.h"
#include "vcstore/shared_bytes.h"

class SharedListings;

// The entries of the last few folders a reader looked into, each listed
// once: the paths of a load come folder by folder, so whether a file's
// archive folder, mirror copy or tombstone stands is answered from the
// listing instead of a failed open or a status per file. The few listings
// kept reuse their memory from folder to folder: a load's reader lists
// thousands of folders between the files' bytes it keeps, and a fresh
// allocation per listing would leave a hole there for each one. A large
// folder's listing (pages of its own, which go back whole) is shared with
// the other readers of the load instead (SharedListings): every reader
// comes to each folder of a wide tree, and one listing serves them all.
class FolderListings {
 public:
  // With `shared`, which outlives it, large listings are taken from and
  // given to the other readers.
  explicit FolderListings(SharedListings* shared = nullptr) : shared_(shared) {}

  // The kind of the entry (as lstat sees it: a link is Link), None when the
  // folder holds no such entry; nullopt when the folder exists but could not
  // be listed (the caller then asks the path itself).
  std::optional<platform::FileKind> KindOf(const std::string& folder, const std::string& name);

  struct Listed;

 private:
  const Listed& Fill(const std::string& folder);
  SharedListings* shared_;
  std::vector<Listed> kept_;  // a few at most
  std::shared_ptr<const Listed> borrowed_;  // the shared listing last used
  std::uint64_t asked_ = 0;
};

// Looked up by a table of the names' hashes (open addressing, at least
// twice as many slots as entries): made in one pass over the listing,
// where ordering a folder of ten thousand names cost more than reading it.
struct FolderListings::Listed {
  struct Entry {
    std::uint32_t offset = 0;  // into the listing's names
    std::uint32_t length = 0;
    platform::FileKind kind = platform::FileKind::None;
  };
  std::string folder;
  bool ok = false;
  std::uint64_t usedAt = 0;  // when it was last asked, by the reader's count
  std::string names;  // every name, one after another
  std::vector<Entry> entries;  // as listed
  std::vector<std::uint32_t> slots;  // index + 1 into entries, 0 for an empty slot; a power of two long
  std::string_view NameOf(const Entry& entry) const { return std::string_view(names).substr(entry.offset, entry.length); }
  // Lists the folder into this one, reusing its memory.
  void ListAnew(const std::string& listedFolder);
  std::optional<platform::FileKind> KindOf(std::string_view name) const;
};

// The large listings of one load's readers. The first reader to ask for a
// folder lists it; one that asks meanwhile waits for that listing rather
// than list the folder a second time (the readers move through a wide
// tree together). A folder found small is listed by each reader itself.
// Its mutex guards its fields; a listing, once handed out, never changes.
class SharedListings {
 public:
  // Listings of at least this many entries are shared.
  static constexpr std::size_t kSharedFrom = 2048;

  // The folder's shared listing; null when the caller is to list it
  // itself: then, when no other reader was found listing it, the caller
  // must Give what it found (null for a small folder).
  std::shared_ptr<const FolderListings::Listed> Take(const std::string& folder, bool& mustGive);
  void Give(const std::string& folder, std::shared_ptr<const FolderListings::Listed> listed);

 private:
  // The few kept: the oldest is let go of (its readers still hold it).
  static constexpr std::size_t kKept = 16;
  struct Known {
    std::string folder;
    std::shared_ptr<const FolderListings::Listed> listed;  // null: being listed, or small
    bool listing = false;
  };
  std::mutex lock_;
  std::condition_variable given_;
  std::vector<Known> known_;  // oldest first
};

// The folders of the mirror's places as the walk that finds their logs
// listed them (names beginning with "." never entered, links never
// followed), each with its entries and their kinds, found by a table of
// their names' hashes. Made by ReadMirrorLines, read-only once it returns:
// the readers of a load ask it instead of listing each mirror folder again,
// and the search for the paths only the mirror knows walks it instead of
// the mirror. Each thread of the walk keeps what it adds in an arena of its
// own (blocks of huge pages, HugePageBlocks, that go back whole), so the
// adding threads share nothing but the list of arenas; its mutex guards
// that list.
class MirrorFolders {
 public:
  struct Folder {
    std::string_view path;  // as the walk named it: the place's base, then "/" and rel
    std::string_view rel;   // below the place's base; "" for the base itself
    int place = 0;
    bool belowTemporary = false;  // at or below a folder whose name ends in ".tmp$"
    std::string_view names;       // every name, one after another
    const FolderListings::Listed::Entry* entries = nullptr;
    std::size_t count = 0;
    const std::uint32_t* slots = nullptr;  // index + 1 into entries, 0 for an empty slot
    std::size_t slotCount = 0;             // a power of two

    platform::FileKind KindOf(std::string_view name) const;
    std::string_view NameOf(const FolderListings::Listed::Entry& entry) const {
      return names.substr(entry.offset, entry.length);
    }
  };

  MirrorFolders();
  ~MirrorFolders();
  MirrorFolders(const MirrorFolders&) = delete;
  MirrorFolders& operator=(const MirrorFolders&) = delete;

  // The folder as listed; null when the walk did not list it.
  const Folder* Find(std::string_view path) const;
  const std::vector<Folder>& folders() const { return folders_; }

  // Keeps a folder the walk listed whole (its entries as listed); safe on
  // several threads until Index.
  void Add(std::string_view path, std::string_view rel, int place, bool belowTemporary,
           const FolderListings::Listed& listed);
  // Makes the list and the table of folders, once every one is added.
  void Index();

 private:
  static constexpr std::size_t kBlockBytes = 2048 * 1024;
  // What one thread added, touched by that thread alone until Index.
  struct Arena;
  Arena& ArenaOfThisThread();

  const std::uint64_t id_;  // never given to another set: a thread's arena is found by it
  std::mutex lock_;         // guards arenas_ while the walk adds
  std::vector<std::unique_ptr<Arena>> arenas_;
  std::vector<Folder> folders_;  // by Index, arena after arena
  std::unordered_map<std::string_view, std::size_t> byPath_;
};

// One copy of a version's bytes on disk.
struct CopySlot {
  std::string path;
  std::int32_t archiveNumber = 0;  // 0 for a tombstone or a mirror copy
  bool regular = false;            // a regular file: the only kind ever read
  std::uint64_t size = 0;          // of an archived copy, as the listing found it
  // An archived copy the chain made that is gone (its number is skipped by
  // the copies that stand, or named by the folder's index): its version
  // keeps its place, without bytes.
  bool missing = false;
};

// Where a path's archived copies lie in one place and what its index names.
struct ArchiveShelf {
  std::string dir;  // the archive folder, also when it is gone
  std::string stem;  // MachineryStem of the file's name
  ArchiveIndex index;  // what the folder's index names
  bool inMirror = false;  // in the mirror (not kept beside the working file)
};

// Lays the standing archived copies of one place (at the front of `copies`,
// by number) out as the chain made them: one slot per number up to the
// highest it made, a gone copy a hole in its place, so the copies after it
// keep theirs. The chain made the numbers its lines took (`made` of them),
// those its index names, and a run of copies right after them (a crash
// before their lines or index); never one the index says it passed over,
// which is no slot (what lies there is a stray). Strict (the place the load
// writes to, a watched file's folder with an index): a copy past a gap,
// spelled otherwise than "<stem>.xxN", not a regular file or of another size
// than its index line names is none of them and goes to `strays` (which
// strict needs); loose (asides, a store older than its log or its index):
// every standing number counts. Holes are bounded by `holesAtMost`: a stray
// name with a huge number never costs more than the chain could have made.
// Returns the highest number laid out.
std::int32_t LayOutArchives(std::vector<CopySlot>& copies, const ArchiveShelf& shelf, std::int32_t made, bool strict,
                            std::size_t holesAtMost, std::vector<std::string>* strays);

// What a load mends in a path's archive folder so that its numbers keep
// agreeing with the chain: the numbers the chain made that the index lacks
// (appended with the size of a copy that stands, so a name is never handed
// out again even after the folder was removed), and the copies the chain
// does not know, renamed out of the numbers (kept, never taken as a
// version).
struct ArchiveRepair {
  std::string folder;
  std::vector<IndexedCopy> index;  // lines to append, rising
  std::vector<std::string> strays;
  bool Empty() const { return index.empty() && strays.empty(); }
};

// The name a copy the chain does not know is kept under: outside the
// "<stem>.xxN" names, so it is never counted as a number again.
std::string SetAsideName(const std::string& strayPath);

// One version of a path's chain as the load rebuilds it, before its bytes
// are read.
struct ChainVersion {
  VersionRecord record;  // number, author, time, tombstone flag
  const CopySlot* copy = nullptr;  // where its bytes lie, when anywhere
  bool fromWorkingFile = false;    // a version without copy that the working file holds
  // Its own line found no copy in the mirror folder itself (not a hole the
  // chain keeps for a lost archived copy, not a version a move carried in,
  // nor one whose write failed): its mirror copy or tombstone is gone.
  bool ownCopyGone = false;
  std::optional<std::uint64_t> digest;  // of its bytes, as its line names it
  std::string madeVerb;            // a version the load made up: the verb of the line it writes
};

// Everything the load knows of the mirror before it reads any bytes: the
// places and every line of every log, by path as the lines spell it. The
// lines are views into the logs' bytes, which it holds (one block per log,
// never moved): no copy per line. Scratch of one load.
class MirrorLines {
 public:
  struct Placed {
    HistoryLineView event;
    int place;
  };
  std::vector<MirrorPlace> places;

  // The lines of the path as spelled (EscapeLogField), place by place and
  // in each place in the order they were appended; null when none.
  using PlacedLines = std::pmr::vector<Placed>;
  const PlacedLines* Find(std::string_view spelled) const;

  // Calls see(spelled path) once for every path some line names.
  template <typename See>
  void ForEachPath(See&& see) const {
    for (const std::unique_ptr<Shard>& shard : shards_) {
      for (const Shard::Path& entry : shard->paths) see(entry.spelled);
    }
  }

  // Calls see(bytes) for every log of the mirror folder itself (not of an
  // aside) as read, one that could not be read as empty bytes; false when
  // that folder was not read (no mirror, or one reached through a link).
  template <typename See>
  bool ForEachOwnLog(See&& see) const {
    if (places.empty() || places.back().planted) return false;
    const int own = static_cast<int>(places.size() - 1);
    for (std::size_t i = 0; i < logPlaces_.size(); ++i) {
      if (logPlaces_[i] == own) see(logs_[i].view());
    }
    return true;
  }

  // The mirror's folders as listed while the logs were found; null before
  // the lines are read.
  const MirrorFolders* folders() const { return folders_.get(); }

  // Frees what it holds, its shards on several threads (the maps of a
  // large mirror hold a hundred thousand nodes to walk).
  void Release();

  friend MirrorLines ReadMirrorLines(const std::string& mirrorBase);

 private:
  // Paths by their hash: each shard is filled by one thread.
  static constexpr std::size_t kShards = 16;
  // A shard takes its memory from blocks of its own, large enough to be
  // pages of their own that go back whole when the load frees them (and
  // few: each one given back stops every thread of the process a moment):
  // its many small line lists, made while the reading threads allocate what
  // the store keeps, would otherwise leave holes among those for good. What
  // a path's line list outgrows stays in the blocks until the release.
  // Not huge pages: the shards are filled all at once on as many threads,
  // and sixteen huge pages cleared together cost more faulting time than
  // the small pages the lines fill.
  // Its paths are found by a table of their hashes (open addressing, a
  // power of two long, at least twice as many slots as the shard's lines),
  // both made once at their full size: no node per path, no rehash, and the
  // hash the parse made is the one looked up.
  struct Shard {
    struct Path {
      std::string_view spelled;
      std::size_t hash = 0;
      PlacedLines lines;
    };
    std::pmr::monotonic_buffer_resource blocks{kShardBlockBytes};
    std::pmr::vector<Path> paths{&blocks};           // in the order first met; never grows past its reserve
    std::pmr::vector<std::uint32_t> slots{&blocks};  // index + 1 into paths, 0 for an empty slot
    // The path's lines, made empty when it is new; Prepare, with the number
    // of lines the shard will be given (which bounds its paths), comes first.
    PlacedLines& LinesOf(std::string_view spelled, std::size_t hash);
    const PlacedLines* Find(std::string_view spelled, std::size_t hash) const;
    void Prepare(std::size_t lineCount);
    // The first slot a hash probes: from the bits above those that chose
    // the shard, which all of its paths share.
    static std::size_t FirstSlot(std::size_t hash, std::size_t slotCount);
  };
  static constexpr std::size_t kShardBlockBytes = 2048 * 1024;
  std::unique_ptr<SharedBytes[]> logs_;
  std::vector<int> logPlaces_;  // the place of each of logs_
  std::vector<std::unique_ptr<Shard>> shards_;
  std::unique_ptr<MirrorFolders> folders_;
};
// Reads and parses the logs on several threads.
MirrorLines ReadMirrorLines(const std::string& mirrorBase);

// The chains of the paths of one mirror; computed once per path, on demand.
// Not shared between threads: each reader of a load has its own, and the
// resolution of carried versions runs on the loading thread alone.
class ChainReader {
 public:
  // `besideFolders`, when given, holds the archive folders kept beside
  // working files that the tree walk met (TreeScan::archiveFoldersBeside,
  // sorted; it outlives the reader): looked up there instead of listing
  // the working folders again.
  // `shared`, when given, is where the readers of one load share their large
  // folder listings (it outlives the reader).
  ChainReader(const MirrorLines& lines, std::string root, const std::vector<std::string>* besideFolders = nullptr,
              SharedListings* shared = nullptr);
  ~ChainReader();
  ChainReader(const ChainReader&) = delete;
  ChainReader& operator=(const ChainReader&) = delete;

  // The latest segment of the path, oldest version first, with the copy of
  // each version found (following moves). `live` says whether the working
  // file stands, `walked` whether the tree walk met the path (archives kept
  // beside a working file are looked at then). The versions are the
  // reader's scratch, the caller's to take from until the next call.
  // `workingHolds`, when given, says whether the working file holds the
  // bytes of a digest: asked only of a newest version whose copy is gone
  // from the mirror folder, to tell a removed mirror copy (the working file
  // still holds its version, and the copy is written again from it) from a
  // copy archived and lost since (its number stays a hole).
  // `copyDigest`, when given, gives the digest of a copy's bytes (nullopt
  // when it cannot be read): where the archive folder's index names no
  // number, the copies are then matched to the versions by the digests
  // their lines name, and the numbers the chain passed over are found
  // again (written back to the index by the repair, their strays set
  // aside). A load asks it when the copies taken by position hold other
  // bytes than their lines name.
  using CopyDigest = std::function<std::optional<std::uint64_t>(const std::string& copyPath)>;
  std::vector<ChainVersion>& LatestChain(const std::string& path, bool walked,
                                         const std::function<bool(std::uint64_t digest)>& workingHolds = {},
                                         const CopyDigest& copyDigest = {});

  // The path's copies in the mirror folder itself (not the asides): whether
  // its mirror copy and tombstone stand, and whether the copy only repeats
  // the tombstone (a delete cut short).
  struct LiveCopies {
    bool mirror = false;
    bool tombstone = false;
    bool mirrorRepeatsTombstone = false;
  };
  LiveCopies LiveCopiesOf(const std::string& path);

  // Whether any history line names the path.
  bool HasLines(const std::string& path);

  // What the load mends in the path's archive folder (empty when nothing).
  const ArchiveRepair& RepairOf(const std::string& path);

  // Whether the path's newest line lies in an aside (the folder it was in
  // was replaced), and that aside's place.
  int LastPlaceOf(const std::string& path);

  // Drops the chains read so far; the next question reads them again. A
  // load asks it after each path: the chains (copies, lines, their paths)
  // are scratch, and kept for a whole share of the tree they lay between the
  // blocks the store keeps, leaving holes no trim can give back when freed.
  // The first path's chains keep their room for the next path instead: most
  // paths need no other. Invalidates every ChainVersion::copy handed out.
  void ForgetChains();

 private:
  struct Line;
  struct Chains;
  // Which content line takes a place's next copy (ChainsOf).
  struct Taker {
    std::size_t first;   // segment
    std::size_t second;  // line in it
    bool extra;          // the second copy a delete left of the line's version (its tombstone)
  };
  Chains& ChainsOf(const std::string& path, bool walked);
  const CopySlot* Resolve(Chains& chains, std::size_t segment, std::size_t line, int depth);
  void CopiesIn(const MirrorPlace& place, const std::string& path, bool beside, LiveCopies* live, ArchiveShelf* shelf,
                std::vector<CopySlot>& copies);

  const MirrorLines& lines_;
  std::string root_;
  const std::vector<std::string>* besideFolders_;
  // Of the path LatestChain was asked for, while it reads that path's chain.
  const std::function<bool(std::uint64_t)>* workingHolds_ = nullptr;
  const CopyDigest* copyDigest_ = nullptr;
  // The chains of the first path asked since the last ForgetChains, under
  // its path; those of the paths its moves lead to in chains_.
  std::unique_ptr<Chains> first_;
  std::string firstPath_;
  bool firstHeld_ = false;
  std::unordered_map<std::string, std::unique_ptr<Chains>> chains_;
  FolderListings listings_;
  // Scratch reused from path to path: names being made, the takers and
  // the copies' pool of one place, the chain handed out, the memory of
  // copies' paths let go of, and the mirror folder last looked up with
  // what MirrorFolders found for it.
  static constexpr std::size_t kSpares = 4;
  std::string scratch_[3];
  std::vector<std::string> spares_;
  std::string lastFolder_;
  const MirrorFolders::Folder* lastListed_ = nullptr;
  bool lastFolderKnown_ = false;
  std::vector<Taker> own_;
  std::vector<std::size_t> pool_;
  std::vector<ChainVersion> latest_;
};

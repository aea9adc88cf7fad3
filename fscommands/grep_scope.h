// Which files one grep command searches, and how each file's bytes are had.
// Files of an enrolled store come from the store's RAM tree (live working
// bytes); every other file is read from disk, through the console's cache of
// disk-read files when the cache is on. Searched trees outside every store
// are remembered for edit-history tracking.
//
// Relative roots mean the caller's folder (CallerContext::Cwd), else the
// process's current folder. Without roots the scope is the enrolled store
// that holds that folder, else the active store, else every enrolled store
// (or the folders of the enrolment file), else the primary store when it
// holds files (writes go there when nothing is enrolled), else that folder.
//
// Locks: the caller holds the interpreter lock (or is the only thread of a
// command-line process). A store's lock is taken while its paths are listed
// and again, in short holds, while its files are searched (GrepReader); one
// store at a time. The console's grepMutex is taken for a cache lookup and
// for a cache update, never while a file is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "fscommands/grep_options.h"
#include "platform/searched_file.h"

class Console;
class VcStore;
namespace mrw {
struct File;
}

// One cached disk file: its last-change time (ns) and size when read, and
// its bytes. Held by the console's grepCache under grepMutex.
struct GrepCacheEntry {
  std::uint64_t modified = 0;
  std::uint64_t size = 0;
  std::string bytes;
};

inline constexpr std::uint64_t kGrepCacheFileLimit = 4ull * 1024 * 1024;
inline constexpr std::uint64_t kGrepCacheTotalLimit = 256ull * 1024 * 1024;
// A file larger than this is skipped with a note rather than held whole.
inline constexpr std::uint64_t kGrepFileLimit = 1024ull * 1024 * 1024;

// The files of one command. Names are kept back to back in one text, so a
// tree of many files costs no allocation per file: each entry holds where
// its display (printed in output and hits) and its key (the store path, or
// the absolute disk path when no store holds it) stand in that text. Every
// name in the text is followed by a NUL; a key that is the display's tail
// (a store path below its root) is not written twice.
//
// A store file's entry also holds the node it had when listed: valid only
// while the store's filesEpoch is still the one the list recorded for it
// (ListedEpoch), checked under the store's lock.
class GrepFileList {
 public:
  struct Entry {
    std::size_t display = 0;
    std::size_t path = 0;
    std::uint32_t displaySize = 0;
    std::uint32_t pathSize = 0;
    VcStore* store = nullptr;          // the enrolled store that holds it, or none
    const mrw::File* file = nullptr;   // its node when listed (store files)
  };

  std::string_view Display(const Entry& entry) const { return {text_.data() + entry.display, entry.displaySize}; }
  std::string_view Path(const Entry& entry) const { return {text_.data() + entry.path, entry.pathSize}; }
  // The key as a NUL-terminated text (for the system's calls).
  const char* PathText(const Entry& entry) const { return text_.data() + entry.path; }

  // The store's filesEpoch when its files were listed; false when the list
  // holds none of its files.
  bool ListedEpoch(const VcStore* store, std::uint64_t& epoch) const;
  void NoteListed(VcStore* store, std::uint64_t epoch);
  // Whether every store the list noted still has the filesEpoch it had
  // then; false when one was noted at two epochs (it changed between two
  // holds, so the list may miss what came between). Takes each store's
  // lock in turn; the noted stores must still be alive.
  bool Current() const;
  // What the list was made from, for reuse by a later search (empty: not
  // reusable, some of it came from disk).
  std::string scope;

  const std::vector<Entry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // Building: a new entry's display is JoinPath(first, second) (second may be
  // left out), its key likewise; the parts are copied into the text.
  void Add(VcStore* store, std::string_view displayFirst, std::string_view displaySecond, std::string_view pathFirst,
           std::string_view pathSecond, const mrw::File* file = nullptr);
  // The text of the list under construction; Add may reallocate it.
  std::string& text() { return text_; }
  std::vector<Entry>& mutableEntries() { return entries_; }

 private:
  std::string text_;
  std::vector<Entry> entries_;
  std::vector<std::pair<VcStore*, std::uint64_t>> listed_;  // stores and their epochs when listed
};

struct GrepCounters {
  std::int64_t selectedLines = 0;
  std::int32_t filesWithMatches = 0;
  std::int32_t searched = 0;
  std::int32_t storeRead = 0;
  std::int32_t cacheRead = 0;
  std::int32_t diskRead = 0;
  // Places that could not be searched (missing, unreadable): grep's
  // "trouble", counted also when -s keeps the notes back.
  std::int32_t troubles = 0;
};

// The cache and tracking switches from "config/Marrowin.cfg", read on the
// first call of the console only (a missing file is not retried).
void LoadGrepSettings(Console& console);

// The key of a path for the cache and for dropping duplicate files: runs of
// "/" collapsed; bytes compare as they are (no case folding).
std::string NormalizeGrepKey(const std::string& path);

// A scope that is one disk folder with no enrolled store in it or around
// it: its files are searched while its walk finds them, in the walk's order
// (which is the list's), instead of being listed first.
struct GrepWalkedFolder {
  std::string abs;   // absolute
  std::string disp;  // as typed
  std::unordered_set<std::string> storeRoots;  // left out of the walk
};

// The files to search, filtered by the include and exclude globs, first of
// each key kept, sorted by display in byte order. Notes for missing roots go
// to notes (unless -s), and each counts in troubles; with trackOn, newly
// remembered tree roots are added to the console's editHistoryRoots and to
// remembered. A scope served from stores alone reuses the console's last
// list when it was made for the same scope and its stores list the same
// files since (their filesEpoch). When `walked` is given and the scope is
// one walked folder, it is set instead and the list is empty.
std::shared_ptr<const GrepFileList> CollectGrepFiles(Console& console, const GrepOptions& options, bool trackOn,
                                                     std::string& notes, std::int32_t& troubles,
                                                     std::vector<std::string>& remembered,
                                                     std::optional<GrepWalkedFolder>* walked = nullptr);

// Whether the include and exclude globs let the file shown as display
// through (each glob tried on the display and on its last name).
bool GrepGlobsPass(const GrepOptions& options, std::string_view display);

// The reading of one command's files in list order, with scratch space
// reused from file to file: disk files are read into one buffer that only
// grows, cached bytes are copied into another.
//
// A store file is searched in place, in its working bytes, while the
// reader holds the store's lock: the hold spans a batch of the store's
// files in a row and ends at kGrepHoldFiles files or kGrepHoldBytes bytes,
// at a file of another store or a disk file, and at Release, so a save
// never waits long behind a search. A file larger than kGrepHoldBytes is
// copied out and searched without the lock.
//
// A reader given a file limit below kGrepFileLimit refuses a larger disk
// file without a note or a count and says so in Deferred: the file is left
// to a reader without that limit (a search thread's buffer stays small).
class GrepReader {
 public:
  GrepReader(Console& console, bool cacheOn, bool noMessages, std::uint64_t fileLimit = kGrepFileLimit)
      : console_(console), cacheOn_(cacheOn), noMessages_(noMessages), fileLimit_(fileLimit) {}
  ~GrepReader() { Release(); }
  GrepReader(const GrepReader&) = delete;
  GrepReader& operator=(const GrepReader&) = delete;

  // The file's bytes as a view valid until the next Read or Release; false
  // (with a note unless noMessages) when it is to be skipped: gone from its
  // store, unreadable, not a regular file, or over kGrepFileLimit.
  bool Read(const GrepFileList& list, const GrepFileList::Entry& entry, GrepCounters& counters, std::string& notes,
            std::string_view& bytes);
  // Lets go of the store lock the reader holds, if any.
  void Release();
  // Whether the last Read refused a file over this reader's own limit.
  bool Deferred() const { return deferred_; }

 private:
  bool ReadStoreFile(const GrepFileList& list, const GrepFileList::Entry& entry, GrepCounters& counters,
                     std::string_view& bytes);
  void Hold(const GrepFileList& list, VcStore* store);
  bool ReadDiskFile(const GrepFileList& list, const GrepFileList::Entry& entry, GrepCounters& counters,
                    std::string& notes, std::string_view& bytes);

  Console& console_;
  const bool cacheOn_;
  const bool noMessages_;
  const std::uint64_t fileLimit_;
  bool deferred_ = false;
  VcStore* held_ = nullptr;  // the store whose lock is held
  // The nodes the list recorded for held_ are still its nodes (its
  // filesEpoch unchanged since the list was made).
  bool trustNodes_ = false;
  std::size_t heldFiles_ = 0;
  std::size_t heldBytes_ = 0;
  platform::SearchedFileReader files_;
  std::string key_;   // a store path or a cache key, reused
  platform::ReadBuffer disk_;  // disk reads; only grows, never cleared
  std::string copy_;  // cached bytes and large store files
};

inline constexpr std::size_t kGrepHoldFiles = 256;
inline constexpr std::size_t kGrepHoldBytes = 1024 * 1024;

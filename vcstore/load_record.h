// What a store knew of each working file when it stopped, kept beside its
// mirror for the next load: the size and a digest (BytesDigest) of the bytes
// it held as the file's current version, and that version's number. A load
// reads every working file anyway; one whose bytes have the recorded size
// and digest (and the mirror's chain still ending in that version, its copy
// the mirror copy of that size) is taken as that version without reading
// the mirror copy to compare.
//
// The record vouches for bytes, never for a file's status: a write through
// a shared mapping may leave size, times and inode as they were, and a line
// whose status was copied from the file proves nothing. A line that names
// other bytes than the working file's, or that does not parse, vouches for
// nothing: the file is read and compared as without a record.
//
// The file is text, one line per path: the path escaped as in the history
// log (and a leading "#", which would read as a comment), then tab-separated
// "key=value" fields. Unknown keys are ignored (an older writer's status
// fields among them); a line missing any key the trust needs is no record.
// Losing it, or finding it stale, only costs reads.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/searched_file.h"

class VcStore;
namespace mrw {
struct File;
}

struct LoadRecordEntry {
  std::uint64_t size = 0;     // of the bytes recorded
  std::uint64_t digest = 0;   // BytesDigest of those bytes
  std::uint32_t version = 0;  // the version those bytes were
};

// Path -> entry, for the complete lines of one record, found through a
// table of the paths' hashes (open addressing, at least twice as many slots
// as lines) made in one pass when the record is read: a load looks up every
// file it walks, and neither ordering the record nor a search through it
// pays for that. The paths point into the
// record's own text (or, for the few written with escapes, into copies it
// keeps), so a record of many files costs two arrays, not an allocation per
// file. Text and copies are held behind one pointer: a record that moves
// never moves the bytes its paths point at.
class LoadRecord {
 public:
  LoadRecord() = default;
  LoadRecord(LoadRecord&&) = default;
  LoadRecord& operator=(LoadRecord&&) = default;

  // The entry of the path; null when the record has none.
  const LoadRecordEntry* Find(std::string_view path) const;

  friend LoadRecord ParseLoadRecord(std::string text);
  friend LoadRecord ReadLoadRecord(const std::string& mirrorBase);

 private:
  struct Held {
    std::string text;  // a record parsed from a text
    platform::ReadBuffer read;  // a record read: never cleared before the read fills it
    std::string_view all;  // the record's bytes, in one of the two
    std::deque<std::string> unescaped;  // grows at its end only: its strings never move
  };
  static LoadRecord Parse(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
  std::vector<std::pair<std::string_view, LoadRecordEntry>> entries_;  // as read; of a path read twice, the last counts
  std::vector<std::uint32_t> slots_;  // index + 1 into entries_, 0 for an empty slot; a power of two long
};

// The longest record read, in bytes (about a million files): a longer one
// is no record (said on standard error), never a start-up's whole memory.
inline constexpr std::uint64_t kLongestLoadRecord = 128ull * 1024 * 1024;

// The record kept in the mirror folder; empty when there is none, when it is
// not a regular file, when it is longer than kLongestLoadRecord, when the
// memory to hold it cannot be had, or when the mirror folder is reached
// through a link.
LoadRecord ReadLoadRecord(const std::string& mirrorBase);

// The record's text parsed (lines that are not complete are skipped).
LoadRecord ParseLoadRecord(std::string text);

// Writes the record of every file whose bytes in RAM are its newest version,
// its copy the mirror copy, replacing the old record whole. Called
// after a registered store's load (RecordAfterLoad) and when a registered
// store stops, never when a store is merely destroyed: a store that lost a
// race or failed its load does not hold the newest state. The store lock is
// taken while the text is made; the mirror's lock (LockMirrorAt), shared by
// every writer of the mirror in every process, while it is written. Nothing
// is written for a store without a mirror, in cache mode, or while another
// resident owns the data root, nor when the record's digest is the one last
// written (or vouched for by the load). False when it could not be written.
bool WriteLoadRecord(VcStore& store);

// The record's text, "" when no file has a line. With the store lock held.
std::string LoadRecordText(const VcStore& store);

// A digest of the line the file would get in the record (0 when none). It
// leaves the bytes' digest out (a version's number names its bytes), so
// that telling whether a record must be written costs no pass over them.
std::uint64_t LoadRecordLineDigest(const mrw::File& file);
// The digests of every file's line, added up (the index's order does not
// count). With the store lock held.
std::uint64_t LoadRecordDigest(const VcStore& store);

// Whether the working file's bytes are the entry's: its size and digest.
bool RecordStillHolds(const LoadRecordEntry& entry, std::string_view working);

// What one load may take on the record's word: the entry whose bytes the
// walked file holds, null when none does.
struct TrustedBytes {
  LoadRecord record;  // empty: nothing is taken on trust

  const LoadRecordEntry* Vouching(std::string_view path, std::string_view working) const;
};

// What a store knew of each working file when it stopped, kept beside its
// mirror for the next load: the file's status (size, mtime, ctime, inode)
// taken right before the read whose bytes are its current version, when that
// read happened, and that version's number. A load that finds the same status
// (and the mirror's chain still ending in that version, its copy the mirror
// copy) takes the working file's bytes as that version without reading the
// mirror copy to compare.
//
// The ctime is the guard that a user cannot set, on file systems that keep a
// real one: an edit that keeps the size and puts the mtime back (touch -d)
// still moves it, and so does every rename, link or chmod; an atomic replace
// changes the inode. Only files on the root's own device, on a local file
// system known to keep a real ctime, are taken on trust (TrustedStatus). A
// file changed so soon after its read that the time stamps could not tell
// (within the watcher's doubt window) is never taken on trust either.
//
// The file is text, one line per path: the path escaped as in the history
// log (and a leading "#", which would read as a comment), then tab-separated
// "key=value" fields. Unknown keys are ignored; a
// line missing any key the trust needs is no record (the file is read and
// compared as without one). Losing it, or finding it stale, only costs reads.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vcstore/watch_state.h"

class VcStore;
namespace mrw {
struct File;
}

struct LoadRecordEntry {
  SeenOnDisk seen;           // status before the read, and the read's time
  std::uint32_t version = 0;  // the version those bytes were
};

// Path -> entry, for the complete lines of one record, in byte order of the
// path (ordered once when the record is read). The paths point into the
// record's own text (or, for the few written with escapes, into copies it
// keeps), so a record of many files costs one array, not an allocation per
// file. Text and copies are held behind one pointer: a record that moves
// never moves the bytes its paths point at.
class LoadRecord {
 public:
  LoadRecord() = default;
  LoadRecord(LoadRecord&&) = default;
  LoadRecord& operator=(LoadRecord&&) = default;

  // The entry of the path; null when the record has none.
  const LoadRecordEntry* Find(std::string_view path) const;
  std::size_t size() const { return entries_.size(); }

  friend LoadRecord ParseLoadRecord(std::string text);

 private:
  struct Held {
    std::string text;
    std::deque<std::string> unescaped;  // grows at its end only: its strings never move
  };
  std::unique_ptr<Held> held_;
  std::vector<std::pair<std::string_view, LoadRecordEntry>> entries_;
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

// Writes the record of every file whose bytes in RAM are its newest version
// and were read with a known status, replacing the old record whole. Called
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

// A digest of the line the file would get in the record (0 when none),
// leaving out the read's time but not whether that time lies clearly after
// the status (doubtNs, RecordStillHolds): a later read of a file whose
// status stayed the same changes nothing the next load would decide on,
// unless it is the read that makes the line one to trust.
std::uint64_t LoadRecordLineDigest(const mrw::File& file, std::int64_t doubtNs);
// The digests of every file's line, added up (the index's order does not
// count), under the store's doubt window. With the store lock held.
std::uint64_t LoadRecordDigest(const VcStore& store);

// Whether the working file may be taken as the entry's version unread: its
// status now is the recorded one, and that status was clearly older than the
// read (doubtNs) so that no change could hide behind equal time stamps.
bool RecordStillHolds(const LoadRecordEntry& entry, const SeenOnDisk& now, std::int64_t doubtNs);

// What one load may take on the record's word. The record is read only for
// a root whose file system keeps real change times (platform
// KeepsChangeTimes), and vouches only for files on the root's own device: a
// file system mounted below the root may keep no change time of its own.
struct TrustedStatus {
  LoadRecord record;            // empty: nothing is taken on trust
  std::uint64_t rootDevice = 0;  // st_dev of the root
  std::int64_t doubtNs = 0;     // how recent a change may be before equal stamps prove nothing

  // The entry that vouches for the walked file (its status now, the device
  // it lies on), null when none does.
  const LoadRecordEntry* Vouching(std::string_view path, const SeenOnDisk& now, std::uint64_t device) const;
};

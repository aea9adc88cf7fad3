// What a store knew of each working file when it stopped, kept beside its
// mirror for the next load: the file's status (size, mtime, ctime, inode)
// taken right before the read whose bytes are its current version, when that
// read happened, and that version's number. A load that finds the same status
// (and the mirror's chain still ending in that version, its copy the mirror
// copy) takes the working file's bytes as that version without reading the
// mirror copy to compare.
//
// The ctime is the guard that a user cannot set: an edit that keeps the size
// and puts the mtime back (touch -d) still moves it, and so does every
// rename, link or chmod; an atomic replace changes the inode. A file changed
// so soon after its read that the time stamps could not tell (within the
// watcher's doubt window) is never taken on trust.
//
// The file is text, one line per path: the path escaped as in the history
// log, then tab-separated "key=value" fields. Unknown keys are ignored; a
// line missing any key the trust needs is no record (the file is read and
// compared as without one). Losing it, or finding it stale, only costs reads.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vcstore/watch_state.h"

class VcStore;

struct LoadRecordEntry {
  SeenOnDisk seen;           // status before the read, and the read's time
  std::uint32_t version = 0;  // the version those bytes were
};

// Path -> entry, for the complete lines of one record, in byte order of the
// path (ordered once when the record is read). The paths point into the record's own
// text (or, for the few written with escapes, into copies it keeps), so a
// record of many files costs one array, not an allocation per file.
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
  std::string text_;
  std::deque<std::string> unescaped_;
  std::vector<std::pair<std::string_view, LoadRecordEntry>> entries_;
};

// The record kept in the mirror folder; empty when there is none, when it is
// not a regular file, or when the mirror folder is reached through a link.
LoadRecord ReadLoadRecord(const std::string& mirrorBase);

// The record's text parsed (lines that are not complete are skipped).
LoadRecord ParseLoadRecord(std::string text);

// Writes the record of every file whose bytes in RAM are its newest version
// and were read with a known status, replacing the old record whole (after a
// load and at a stop). The store lock is taken while the text is made, not
// while it is written. Nothing is written for a store without a mirror, in
// cache mode, or while another resident owns the data root. False when it
// could not be written.
bool WriteLoadRecord(VcStore& store);

// The record's text, "" when no file has a line. With the store lock held.
std::string LoadRecordText(const VcStore& store);

// Whether the working file may be taken as the entry's version unread: its
// status now is the recorded one, and that status was clearly older than the
// read (doubtNs) so that no change could hide behind equal time stamps.
bool RecordStillHolds(const LoadRecordEntry& entry, const SeenOnDisk& now, std::int64_t doubtNs);

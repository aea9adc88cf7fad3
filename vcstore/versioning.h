// The steps every operation that records a version shares. All expect the
// store lock held.
#pragma once

#include <cstdint>
#include <string>

class VcStore;
namespace mrw {
struct File;
}

// The last record's version + 1, or 1 for an empty history.
std::uint32_t NextVersionOf(const mrw::File& file);

// Whether this process may write the store's mirror now (one writer per
// data root, data_root_claim.h); false with the refusal in `lastError`. A
// store without mirror (cache mode, no disk root) may always write.
bool MayWriteMirror(VcStore& store);

// Stamps the file with the store's author, makes `version` its current
// version with a record holding a copy of the working bytes, and commits it
// to the working tree, the mirror and the history log with `verb`
// (CommitVersion). When that fails in a store with a disk root, the record
// is taken back (the stamp stays) and the result is false with the reason;
// a store without disk keeps the version in RAM only.
bool RecordVersion(VcStore& store, mrw::File& file, std::uint32_t version, const std::string& verb);

// Stamps the file and appends a tombstone record (empty bytes) as its next
// version. The working bytes stay as they are; nothing is written.
void AppendTombstoneRecord(VcStore& store, mrw::File& file);

// Fires FileStateHook when the newest record deleted the file (a tombstone)
// or brought it back from a delete (content after a tombstone); any other
// newest record fires nothing. Call once the record is committed.
void FireFileStateChange(const VcStore& store, const mrw::File& file);

// The file's current version when it never got a copy and a line (see
// VersionRecord::uncopied): both are written now from RAM, before anything
// replaces or removes the working file that held it. True when there was
// nothing to do or it was done.
bool CopyUncopiedVersion(VcStore& store, mrw::File& file);

// The verb of a content version's line: "create" for the first record,
// "modify" after content, "restore" after a tombstone.
std::string ContentVerb(const mrw::File& file);

// A version's bytes wherever they are: held in its record, or, for an older
// version a load left on disk, in its archived copy, read when asked for.
// The 64-version cap of the load bounds what RAM holds, never what a user
// can reach.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vcstore/node.h"

// The size of the version's bytes (0 for a tombstone or an unreadable one).
std::uint64_t VersionSize(const VersionRecord& record);

// The version's bytes into out. False, with the reason in `error`, when
// the version cannot be read: an unreadable slot, an archived copy that is
// gone or is no longer a regular file, or one whose bytes are not those the
// version was saved with (the reason then begins "damaged: "; such bytes
// are never handed out as the version). Reads without any lock: archived
// copies are never replaced or removed once written.
bool ReadVersionBytes(const VersionRecord& record, std::string& out, std::string* error = nullptr);
// The same into a value that shares the record's bytes when it holds them
// (no copy), for a caller that makes them a file's content again.
bool ReadVersionBytes(const VersionRecord& record, SharedBytes& out, std::string* error = nullptr);

// For readers that cannot fail (a dump, a folder diff): the version's bytes
// into out, true; or, for a version that cannot be read, a note
// "(unreadable vN: why)" in their place, false. Empty content is never
// passed off as the version. A tombstone gives no bytes.
bool VersionBytesOrNote(const VersionRecord& record, std::string& out);

// Why an unreadable version cannot be read, as ReadVersionBytes says it.
std::string UnreadableReason(const VersionRecord& record);

// The reason given for a copy that does not hold the version's bytes.
std::string DamagedCopyReason(const std::string& copy);

// The digest of the version's bytes, for its history line: of the bytes
// RAM holds, or the one its copy on disk is checked against. None for a
// tombstone, an unreadable version or one whose digest is not known.
std::optional<std::uint64_t> VersionDigest(const VersionRecord& record);

// The first history entry, from the oldest, with that version; null when
// there is none.
const VersionRecord* FindVersion(const mrw::File& file, std::uint32_t version);

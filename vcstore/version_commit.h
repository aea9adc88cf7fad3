// The disk side of one new version, all or nothing. A version counts only
// once its bytes have a copy in the mirror and its history line is written;
// until then nothing on disk may change for good. So every copy is prepared
// first (written whole to temporary files, where a full disk or a folder in
// the way stops the commit before anything changed), then, under the
// mirror's lock, the copies it replaces join the archive chain by renames,
// the new files are put in place and the line is appended. A step that
// fails puts back every step before it and leaves the reason in
// `lastError`.
#pragma once

#include <string>

class VcStore;
namespace mrw {
struct File;
}

// Writes the file's newest version (the caller has appended its record and
// set the working bytes, version, author and time): the working file when
// `writeWorking` (a version made through the store; one found on disk is
// already there), the mirror copy, archiving what it replaces (a deleted
// file's tombstone, the previous mirror copy; an uncopied version before
// it gets its copy and line now), and the history line with `verb` ("" for
// none). Expects the store lock held. False, with the disk as it was, when
// any of it could not be done; a store without disk root gets false and no
// text.
bool CommitVersion(VcStore& store, mrw::File& file, bool writeWorking, const std::string& verb);

// The reason the store may not write the working file of the path: a link
// on the way or at the path (the store never writes through one), a folder
// or a special file standing there, or a read-only file. "" when it may.
std::string WorkingSlotRefusal(const VcStore& store, const std::string& path);

// Content that reached a working file from outside the store (an editor, a
// build, a copy) becomes a version by "external" before anything can
// overwrite it. The watcher's passes find such changes on their own; the
// store's own operations that replace or move a working file call
// KeepOutsideEdit first, so a save made just before a check-in is never lost.
//
// Every function expects the store lock held. Each commits its version
// whole (version_commit.h): its copy in the mirror, archiving what the
// mirror held, then its history line; when that cannot be done the file is
// left as it was, the reason is in `lastError` (told once on standard
// error) and the result is false, so the change is tried again later.
#pragma once

#include <string>

class VcStore;
namespace mrw {
struct File;
}

// A file the store did not hold: version 1 by "external", a "create" line,
// its mirror copy (a copy already standing there is archived first).
bool RecordNewOutsideFile(VcStore& store, const std::string& path, std::string bytes);

// A deleted file that is back: a "restore" version; its tombstone joins the
// archive chain and the mirror copy takes the bytes found.
bool RecordOutsideRestore(VcStore& store, mrw::File& file, std::string bytes);

// Changed bytes of a live file: the mirror copy it had archived, the new
// bytes as its mirror copy, a "modify" version.
bool RecordOutsideChange(VcStore& store, mrw::File& file, std::string bytes);

// A live file gone from the working tree (or replaced by a folder, a link
// or a pipe): its last copy moved to its tombstone, then a tombstone
// version by "external" and its "delete" line.
bool RecordOutsideDelete(VcStore& store, mrw::File& file);

// Before an operation replaces, moves or deletes the working file of the
// node's path: when a regular file stands there whose bytes differ from what
// the store last recorded for it (or the store holds the path deleted, or
// not at all while the policy admits it), those bytes are recorded first as
// above. `node` is the file the operation works on (it may lie outside the
// path index) or null. Working bytes a caller put into the node for its own
// operation are kept when `nodeHoldsNewBytes` says they are its own (a
// check-in); otherwise they become the outside bytes. False when the outside bytes could not be recorded
// (reason in `lastError`): the caller must not overwrite them.
bool KeepOutsideEdit(VcStore& store, const std::string& path, mrw::File* node, bool nodeHoldsNewBytes);

// The numbers of a path's archived copies. Its N-th archived copy is
// "<stem>.xxN" in its archive folder (mirror.h): N counts the copies the
// chain archived, in the order they joined it, and is never handed out
// twice, not even when a copy has gone missing since. So a copy is matched
// to its version by that number, and a missing one leaves exactly its own
// version without bytes.
//
// Beside the copies, the folder keeps ".index": one decimal number per line,
// each appended once its archiving is final. A removed newest copy leaves
// no name to count, but the index still tells the load that it was made.
// Stores from before the index have none: their highest copy counts.
//
// The next number comes from memory while the folder is as it was left
// (the copy before it still stands), so a save does not list a folder that
// grows with every version; otherwise the folder is listed once.
#pragma once

#include <cstdint>
#include <string>

// The index's name inside an archive folder.
inline constexpr const char kArchiveIndexName[] = ".index";

// The first "<stem>.xxN" above every number the folder holds or its index
// names (N = 1 for a new chain), probed until nothing at all stands there.
// Call it under LockMirror, or two writers may pick one name.
std::string NextArchivePath(const std::string& archiveDir, const std::string& fileName);

// Records that the copy at `archivePath` (a name NextArchivePath gave) joined
// the chain for good: its number goes to the folder's index (an index that
// cannot be written only loses what a removed newest copy would tell) and
// becomes the one the next name follows. Call it under LockMirror.
void NoteArchived(const std::string& archivePath);

// Records that the chain made every number from `from` to `to` (a load
// that found the index short of what the history says: a line lost to a
// crash, a folder removed), so none of them is handed out again. The folder
// is made when gone; the lines are durable when it returns true. Call it
// under LockMirror, or where no store writes (the load).
bool IndexMadeNumbers(const std::string& archiveDir, std::int32_t from, std::int32_t to);

// The highest number the folder's index names; 0 without an index.
std::int32_t HighestIndexedArchive(const std::string& archiveDir);

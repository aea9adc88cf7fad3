// Edit-history tracking: a light history for trees that grep searched but
// nobody enrolled. Before a raw file operation overwrites, moves or removes a
// file inside a remembered tree (Console::editHistoryRoots), the file's
// current bytes are archived in the mirror layout under the data root:
//   <DataRoot>/.versioncontrol/<SafeFileKey(root)>/<rel>                 mirror copy
//   <DataRoot>/.versioncontrol/<SafeFileKey(root)>/<dir>/.<name>.oldversions/<name>.xxN
// Nothing listens to file events: a file is archived only at the moment a
// raw operation is about to change it. Failures are warnings on standard
// error and never stop the operation.
#pragma once

#include <string>

class Console;

// The hook: archives the file when it lies strictly inside a remembered root
// (the first that contains it). A relative path means the caller's folder.
// Runs inside command handling (the interpreter lock), like grep, which
// extends the roots.
void TrackEditHistory(Console& console, const std::string& path);

// Archives one file of the root: the next "<name>.xxN" (written through a
// temporary file and a rename, never taking an N another writer holds) and
// the mirror copy. True when both were written; false, with nothing
// written, when the file is not strictly inside the root, is the machine's
// live state (support/live_state.h) or cannot be read (a destination that
// does not exist yet).
bool ArchivePreEdit(const std::string& root, const std::string& absolutePath);

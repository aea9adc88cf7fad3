// Single-file watches: one file outside every enrolled store gets a live
// history. A thread per watch waits for changes in the file's folder and,
// whenever the file's bytes differ from the last accepted state, archives
// the prior bytes beside a mirror copy under the data root:
//   <DataRoot>/.versioncontrol/<SafeFileKey(folder)>/<name>            mirror copy
//   <DataRoot>/.versioncontrol/<SafeFileKey(folder)>/.<name>.oldversions/<name>.xxN
// The watched-files list (WatchedFilesPath) brings the watches back at the
// next start. A relative path is taken from the caller's working folder (the
// folder `mw` was typed in), or beside the executable for a door that sent
// none (ResolveAbsolutePath).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class Console;
namespace mrw {
struct File;
}

// Starts one watch ("OK: watching ..." or a refusal). Bytes an earlier
// watch accepted that the file no longer holds (it changed while nothing
// watched it) are archived before the new baseline replaces them; a watch
// that cannot archive them is refused. With `persist` the
// path is added to the watched-files list (start-up re-watching passes false:
// it must not rewrite the list it reads). Takes the console's watchMutex;
// reads its enrolled stores, so the caller holds the interpreter lock or
// runs before other threads use the console.
std::string WatchFile(Console& console, const std::string& pathText, bool persist);

// Stops one watch, joins its thread and removes the path from the list; the
// mirror copy and the archive stay on disk.
std::string UnwatchFile(Console& console, const std::string& pathText);

// "OK: <n> watched file(s)" and one line per watch with its state and its
// number of archived versions.
std::string ListWatches(Console& console);

// The plain words, each a frame of its own that records its turn: watch
// (WatchFile, persisted), unwatch and watches.
std::string RunWatchVerb(Console& console, const std::string& verb, const std::string& args);
std::string RunUnwatchVerb(Console& console, const std::string& verb, const std::string& args);
std::string RunWatchesVerb(Console& console, const std::string& verb, const std::string& args);

// Writes the bytes as the next archived version of a mirror copy:
// "<name>.xxN" in "." + name + ".oldversions" beside it, N above every
// number the folder holds or its index names (archive_numbers.h), written
// whole through a temporary file and then noted in the index; two writers
// never take one N.
bool WriteNextArchiveVersion(const std::string& mirror, const std::string& bytes);

// The version chain of a watched file, for the history verbs that find the
// name in no store: version N is archived copy N (a copy gone from the
// folder leaves its version unreadable, and the versions after it keep
// their bytes), then the last state the watch accepted, numbered after the
// highest copy, unless the file is gone. The name is read as `watch` reads
// it. Null when it names no watched file. The versions carry their bytes
// and no time stamp (the archive keeps none).
std::unique_ptr<mrw::File> WatchedFileChain(Console& console, const std::string& name);

// Writes the bytes over a watched file as its newest version (a revert):
// a change the watch has not taken yet becomes a version first, then the
// bytes the file held are archived, then the file is replaced whole (its
// permission bits kept). "" when done, `version` then the file's version
// number; else an "ERROR: ..." reply, the file as it was. Takes the
// console's watchMutex, then the watch's own turn.
std::string WriteWatchedFile(Console& console, const std::string& name, const std::string& bytes,
                             std::uint32_t& version);

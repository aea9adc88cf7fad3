// The one guard of every door that writes, replaces or removes a file on
// disk at a place the caller chose, outside the store's own operations: an
// emit's write-out, the fsraw: verbs, the configurator's files. When the file
// lies in an enrolled project, what it holds now that the project's store has
// not recorded (a write through a shared mapping, which moves no stamp and
// sends no notification; an append or a new file the watcher has not met
// yet; a delete) becomes a version first, exactly as the store's own
// operations keep such bytes before they overwrite a working file
// (KeepOutsideEdit, vcstore/outside_edits.h: check-in, restore, revert, an
// emit restored in place). So no door overwrites bytes that end in no
// version.
#pragma once

#include <string>

class Console;

// "" when the door may go on: the file at `path` (absolute) lies in no
// enrolled project, holds nothing the store has not kept, or what it held is
// a version now. "ERROR: ..." when those bytes could not be recorded (the
// reason the store gave): the door must then leave the file as it is. Takes
// the lock of the store that holds the file. Reads enrolledStores: under the
// interpreter lock.
std::string TakeInBeforeWrite(const Console& console, const std::string& path);

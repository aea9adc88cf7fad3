// Room in the mirror for a file's copies. The machinery of a file path (its
// mirror copy, archive chain and tombstone) only ever holds regular files,
// and the mirror folders above it only folders, whatever kinds the path
// took in the working tree before: a stale copy of a file standing where a
// folder is needed now is that file's delete (its copy goes to its
// tombstone); the folder of a path's folder days standing where its copy is
// needed, with every file of it deleted first, goes whole into an aside
// (mirror_places.h), kept for the load; a link or any other stray goes
// aside as well. Every function expects the store lock held.
#pragma once

#include <string>

class VcStore;

// Makes the folders above the path's mirror copy folders. False, with the
// reason in `lastError`, when they cannot be made.
bool PrepareMirrorFolders(VcStore& store, const std::string& path);

// PrepareMirrorFolders, and the slot of the mirror copy itself holds a
// regular file or nothing. False, with the reason in `lastError`, when the
// room cannot be made.
bool PrepareMirrorSlot(VcStore& store, const std::string& path);

// Why a write at `path` in the mirror failed: names the entry planted on the
// way below the data root (a link or no folder, never followed) when there
// is one, else the fallback.
std::string MirrorWriteRefusal(const std::string& path, const std::string& fallback);

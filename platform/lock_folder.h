// The folder of this account's named locks: a place only this account can
// write, so that no other account can take a lock first, plant a link or a
// FIFO at its name, hold it to stop our processes, or move the folder away
// from under a holder so that a second taker finds a fresh lock. Named
// locks meet across every data root of the account (one resident per port,
// the shared files of Claude Code, the configurator), so they live outside
// any data root:
//   - "$XDG_RUNTIME_DIR/Marrowin" when XDG_RUNTIME_DIR names an absolute
//     folder owned by the effective user that nobody else may write into,
//     reached as below;
//   - else "<cache>/Marrowin/locks", the cache being $XDG_CACHE_HOME when
//     absolute, else "$HOME/.cache", else the password database's home
//     followed by "/.cache".
// Never /tmp. The rule starts at a start folder ($XDG_RUNTIME_DIR,
// $XDG_CACHE_HOME, or the home's ".cache" after the home itself passed as
// a start: a ".cache" the account made a link is followed, and only an
// account that may write the home could change where it leads), taken by
// its real path (links in it resolved), and at every use walks from "/" to
// the lock folder through descriptors, each level opened inside the one
// above without following a link and checked before the next is opened or
// made:
//   - above the start folder: no other account may write it, unless it is
//     root's with the sticky bit (like /tmp, where nobody else can move or
//     remove what this account owns);
//   - the start folder: this account's or root's, and the same;
//   - below it ("Marrowin"): this account's or root's, writable by nobody
//     else, never a link;
//   - the lock folder: this account's or root's, open to nobody else
//     (mode & 077 == 0).
// Missing levels are made 0700 once the level above passed. A folder that
// fails is an error naming it and why, with nothing made below it, never a
// reason to look elsewhere; only a runtime folder that is not the
// account's own gives way to the cache.
#pragma once

#include <string>

namespace platform {

// The folder the rule above picks now; it may not exist yet. "" when no
// folder can be named (no runtime folder of ours, no cache, no home).
std::string LockFolderPath();

// Opens the lock folder (making what is missing) and checks it. The
// descriptor (O_DIRECTORY, close-on-exec) is the caller's to close, and
// `path` names it; -1 with `error` naming the folder and why when there is
// no folder this account alone can write.
int OpenLockFolder(std::string& path, std::string& error);

}  // namespace platform

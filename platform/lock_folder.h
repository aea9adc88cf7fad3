// The folder of this account's named locks: a place only this account can
// write, so that no other account can take a lock first, plant a link or a
// FIFO at its name, or hold it to stop our processes. Named locks meet
// across every data root of the account (one resident per port, the shared
// files of Claude Code, the configurator), so they live outside any data
// root:
//   - "$XDG_RUNTIME_DIR/Marrowin" when XDG_RUNTIME_DIR names an absolute
//     folder owned by the effective user that nobody else may write into;
//   - else "<cache>/Marrowin/locks", the cache being $XDG_CACHE_HOME when
//     absolute, else "$HOME/.cache", else the password database's home
//     followed by "/.cache".
// Never /tmp. Missing levels from the cache down are made 0700; the
// Marrowin levels are opened without following a link and checked at every
// use: owned by the effective user, and the lock folder itself open to no
// other account (mode & 077 == 0). A folder that fails the check is an
// error naming it, never a reason to look elsewhere; only a runtime folder
// that is not the account's own gives way to the cache.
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

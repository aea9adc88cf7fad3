// The configurator never changes a file without keeping the previous bytes.
// One batch of writes goes through one BackupSet: before a file is replaced
// its bytes are copied into the set's folder under the data root; at the
// end the set is committed, which writes the manifest (copy name, TAB,
// source path) and appends one line to the configurator journal. The undo
// and restore verbs read both. A BackupSet is a plain value owned by the one
// call that uses it: no lock.
//
// Backup folders are 0700 and copies, manifests and the journal 0600: they
// may hold whatever the user keeps in settings.json.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "configurator/config_file_write.h"
#include "support/shared_file.h"

// A path the configurator must never write: below any ".contexts" folder
// (memory contexts), any file named wiki.md (letter case ignored for both),
// the backups and profiles folders and the journal. Judged on the canonical
// form (links of the existing prefix followed), so a relative spelling or a
// link cannot slip past.
bool IsProtectedPath(const std::string& path);

struct BackupSet {
  std::string prefix;  // before the stamp in the name ("reset-" ...), "" for most sets
  std::string name;    // prefix + UTC stamp of the folder's creation ("-2" ... when taken)
  std::string folder;  // ClaudeBackupsDir() + "/" + name
  std::vector<std::string> written;  // paths written through the set, in order
  std::string manifest;              // lines gathered so far
  std::uint32_t copyCount = 0;       // copies attempted so far
  bool opened = false;

  // Creates the set's folder once, named after the UTC second; a name that
  // another set of the same second already holds gets "-2", "-3" ...
  // False when no folder could be made (the set stays unopened).
  bool EnsureFolder();

  // Keeps the current bytes of one file: false for a protected path or a
  // copy that failed (the file must then be left alone); true when copied,
  // and for a path with nothing to keep (missing, or a folder).
  bool CopyIn(const std::string& path);

  // Ends the batch: writes the manifest when something was copied and
  // appends the journal line {"ts","verb","backup","files"}. A set never
  // opened leaves no trace. Called once per set.
  void Commit(const std::string& verb);
};

// Copies the old bytes into the set, then writes text (WriteTextFile) and
// notes the path as written, both under the file's cross-process lock, so
// the copy holds exactly the bytes the write replaced. A protected path, a
// failed copy or a lock another process kept too long writes nothing; the
// reason says why.
ConfigWrite WriteConfigFileWithBackup(BackupSet& set, const std::string& path, const std::string& text,
                                      unsigned newMode = 0644);

// The read-modify-write of one configuration file (EditSharedFile): under
// the file's lock its current bytes are read afresh and handed to change,
// which fills next and returns true to write it; the old bytes then go
// into the set and next is written (WriteConfigFileWithBackup) before the
// lock is let go. ok with written false: change left the file as it was.
using ConfigChange = std::function<bool(const SharedFileContent& current, std::string& next, std::string& reason)>;
SharedEdit EditConfigFile(BackupSet& set, const std::string& path, const ConfigChange& change,
                          unsigned newMode = 0644);

// A list file (one entry per line) changed through a fresh set that is
// journaled under verb: under the file's lock the list is read afresh
// (trimmed lines, empty and "#" lines dropped) and handed to change, which
// edits it and returns true to write it. The set's name; "" with reason set
// when nothing was written (change declined, a protected path, a failed
// write or a busy lock: no journal line then).
using ListChange = std::function<bool(std::vector<std::string>& entries)>;
std::string EditListWithBackup(const std::string& path, const ListChange& change, const std::string& verb,
                               std::string& reason);

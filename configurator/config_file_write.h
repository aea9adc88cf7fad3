// The one way the configurator replaces a file: whole, through a temporary
// file beside the real target that is fsynced and renamed over it, so that
// Claude Code, a crash or a kill -9 sees the old bytes or the new ones,
// never a mix. A link is written through (the file it names changes, the
// link stays), and a file that exists keeps its permission bits; except in
// the bot homes, where a bot may plant a link and the files (an agent's
// identity card) are private: there a link is replaced by the file, the
// file is always 0600, and the folder it lands in must be a real one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ConfigWrite {
  bool ok = false;
  std::string reason;  // why it failed ("" when ok)
};

// While one lives, the writes below on its thread first pass its guard:
// given the file about to be replaced, it answers "" to go on, or why not.
// Every configurator verb's call opens one (ConfiguratorCall) whose guard
// keeps, as a version, what the file holds that an enrolled project's store
// has not recorded (a write through a shared mapping, an outside append:
// TakeInBeforeWrite, interpreter/in_place_write.h), under the interpreter
// lock, for as long as the verb runs; a write with none open passes. The
// guard is a callable so that this file, which the front door links, stays
// free of the stores.
using ConfigWriteGuard = std::function<std::string(const std::string& path)>;
class ConfigWriteScope {
 public:
  explicit ConfigWriteScope(ConfigWriteGuard guard);
  ~ConfigWriteScope();
  ConfigWriteScope(const ConfigWriteScope&) = delete;
  ConfigWriteScope& operator=(const ConfigWriteScope&) = delete;

 private:
  ConfigWriteGuard guard_;
  const ConfigWriteGuard* previous_;
};

// Whether path names an entry inside a bot's home, as written (the paths of
// the bot homes are made from BotsRootPath()).
bool IsInBotHomes(const std::string& path);

// Writes text as the whole content of path, under the file's cross-process
// lock (support/shared_file.h), synced and renamed before it returns ok.
// The folder part is created with its parents when missing. A new file gets
// newMode exactly (no umask): the configurator's scripts 0755, its backups
// 0600, the rest 0644. Refused: a dangling link, a target that is not a
// regular file (a FIFO, a folder).
ConfigWrite WriteTextFile(const std::string& path, const std::string& text, unsigned newMode = 0644);

// For records that each run rewrites and nothing depends on across a power
// cut (last_load.json at every session start): replaced whole by a rename as
// above, without waiting for the disk, so a session start never waits on a
// journal commit. A crash of the program still leaves old or new bytes.
ConfigWrite WriteRecordFile(const std::string& path, const std::string& text);

// Reads a regular file whole, or its first maxBytes (links followed; a FIFO
// or a device is never opened for a read that could block). False, out
// untouched, otherwise.
bool ReadRegularFile(const std::string& path, std::string& out, std::uint64_t maxBytes = UINT64_MAX);

// The names of the folders directly in folder, hidden ones (a leading ".")
// left out, in the order the listing gives them; none when it cannot be
// listed. Links to folders are not folders here.
std::vector<std::string> VisibleSubFolders(const std::string& folder);

#include "configurator/config_file_write.h"

#include "bots/bot_home.h"
#include "platform/files.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/shared_file.h"
#include "support/text.h"

namespace {

constexpr unsigned kBotHomeFileMode = 0600;

// The guard of the configurator verb running on this thread, or null.
thread_local const ConfigWriteGuard* tWriteGuard = nullptr;

// "" when the file may be replaced; else why not (the guard's refusal,
// without its "ERROR: ").
std::string KeepRefusal(const std::string& target) {
  if (tWriteGuard == nullptr) return std::string();
  const std::string refusal = (*tWriteGuard)(target);
  return refusal.rfind("ERROR: ", 0) == 0 ? refusal.substr(7) : refusal;
}

// The file a write to path lands in: path itself, or the target of the link
// it names (followed to the end).
bool ResolveTarget(const std::string& path, std::string& target, std::string& reason) {
  const platform::FileStat link = platform::Lstat(path);
  if (link.kind != platform::FileKind::Link) {
    target = path;
    return true;
  }
  std::optional<std::string> real = platform::RealPath(path);
  if (!real) {
    reason = "dangling link " + path;
    return false;
  }
  target = *real;
  return true;
}

}  // namespace

ConfigWriteScope::ConfigWriteScope(ConfigWriteGuard guard) : guard_(std::move(guard)), previous_(tWriteGuard) {
  tWriteGuard = &guard_;
}

ConfigWriteScope::~ConfigWriteScope() { tWriteGuard = previous_; }

bool IsInBotHomes(const std::string& path) { return HasPrefix(path, BotsRootPath() + "/"); }

ConfigWrite WriteTextFile(const std::string& path, const std::string& text, unsigned newMode) {
  ConfigWrite result;
  // Never in the middle of another process's read-modify-write of the file.
  const SharedFileLock lock(path);
  if (!lock.ok()) {
    result.reason = lock.Refusal();
    return result;
  }
  std::string target;
  const bool botHome = IsInBotHomes(path);
  if (botHome) {
    target = path;  // a link there is replaced by the file, never followed
  } else if (!ResolveTarget(path, target, result.reason)) {
    return result;
  }
  const platform::FileStat current = botHome ? platform::Lstat(target) : platform::Stat(target);
  if (current.kind != platform::FileKind::None && current.kind != platform::FileKind::File &&
      !(botHome && current.kind == platform::FileKind::Link)) {
    result.reason = "not a regular file: " + target;
    return result;
  }
  const std::string folder = ParentPath(target);
  if (!folder.empty() && !MakeDirectories(folder)) {
    result.reason = "cannot create " + folder;
    return result;
  }
  if (botHome && platform::Lstat(folder).kind != platform::FileKind::Dir) {
    result.reason = "not a folder: " + folder;
    return result;
  }
  const unsigned mode =
      botHome ? kBotHomeFileMode : current.kind == platform::FileKind::File ? current.permissions : newMode;
  result.reason = KeepRefusal(target);
  if (!result.reason.empty()) return result;
  const platform::Status status = platform::ReplaceFileAtomically(target, text, mode, true);
  if (!status.ok()) {
    result.reason = status.Reason() + " (" + target + ")";
    return result;
  }
  result.ok = true;
  return result;
}

ConfigWrite WriteRecordFile(const std::string& path, const std::string& text) {
  ConfigWrite result;
  std::string target;
  if (!ResolveTarget(path, target, result.reason)) return result;
  const std::string folder = ParentPath(target);
  if (!folder.empty() && !MakeDirectories(folder)) {
    result.reason = "cannot create " + folder;
    return result;
  }
  result.reason = KeepRefusal(target);
  if (!result.reason.empty()) return result;
  // A temp file of its own per writer: two session starts at once never
  // rename each other's half-written file.
  const platform::Status status = platform::ReplaceFileAtomically(target, text, 0644);
  if (!status.ok()) {
    result.reason = status.Reason() + " (" + target + ")";
    return result;
  }
  result.ok = true;
  return result;
}

bool ReadRegularFile(const std::string& path, std::string& out, std::uint64_t maxBytes) {
  platform::ReadOptions options;
  options.regularOnly = true;
  options.maxBytes = maxBytes;
  return platform::ReadWholeFile(path, out, options).ok();
}

std::vector<std::string> VisibleSubFolders(const std::string& folder) {
  std::vector<platform::DirEntry> entries;
  platform::ListDirectory(folder, entries);
  std::vector<std::string> names;
  for (const platform::DirEntry& entry : entries)
    if (entry.kind == platform::FileKind::Dir && !entry.name.empty() && entry.name[0] != '.') names.push_back(entry.name);
  return names;
}

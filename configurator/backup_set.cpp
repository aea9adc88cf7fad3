#include "configurator/backup_set.h"

#include <cstdio>

#include "configurator/claude_paths.h"
#include "platform/files.h"
#include "support/disk_io.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/time.h"

namespace {

constexpr unsigned kPrivateFolder = 0700;
constexpr unsigned kPrivateFile = 0600;
// Sets opened within one second: how many suffixes are tried.
constexpr int kSameSecondSets = 1000;

bool KeyIsOrIsBelow(const std::string& key, const std::string& root) {
  return key == root || HasPrefix(key, root + "/");
}

// Creates the folder (and parents) 0700; an existing one is made 0700 too.
bool MakePrivateFolder(const std::string& path) {
  if (!MakeDirectories(ParentPath(path))) return false;
  const platform::Status made = platform::MakeDirectory(path, kPrivateFolder);
  if (!made.ok() && !made.AlreadyExists()) return false;
  return platform::SetPermissions(path, kPrivateFolder).ok();
}

}  // namespace

bool IsProtectedPath(const std::string& path) {
  const std::string key = CanonicalPathKey(path);
  const std::string lower = ToLowerCopy(key);
  if (lower.find("/.contexts/") != std::string::npos || HasSuffix(lower, "/.contexts")) return true;
  if (lower == "wiki.md" || HasSuffix(lower, "/wiki.md")) return true;
  if (KeyIsOrIsBelow(key, CanonicalPathKey(ClaudeBackupsDir()))) return true;
  if (KeyIsOrIsBelow(key, CanonicalPathKey(ClaudeProfilesDir()))) return true;
  return key == CanonicalPathKey(ClaudeJournalPath());
}

bool BackupSet::EnsureFolder() {
  if (opened) return true;
  const std::string backups = ClaudeBackupsDir();
  if (!MakePrivateFolder(backups)) return false;
  const std::string stamp = prefix + UtcCompactStamp();
  for (int n = 1; n <= kSameSecondSets; ++n) {
    const std::string candidate = n == 1 ? stamp : stamp + "-" + std::to_string(n);
    const platform::Status made = platform::MakeDirectory(backups + "/" + candidate, kPrivateFolder);
    if (made.AlreadyExists()) continue;
    if (!made.ok()) return false;
    name = candidate;
    folder = backups + "/" + candidate;
    opened = true;
    // The set's folder outlives a power cut with the copies made in it,
    // before any reply names it.
    platform::SyncFolderOf(folder);
    return true;
  }
  return false;
}

bool BackupSet::CopyIn(const std::string& path) {
  if (!EnsureFolder()) return false;
  if (IsProtectedPath(path)) return false;
  // A link in a bot's home is a bot's doing: the file it names is not ours
  // to copy (the write replaces the link, and never touches that file).
  if (IsInBotHomes(path) && platform::Lstat(path).kind == platform::FileKind::Link) return true;
  const platform::FileStat st = platform::Stat(path);
  if (st.kind == platform::FileKind::None || st.kind == platform::FileKind::Dir) return true;
  ++copyCount;
  char number[16];
  std::snprintf(number, sizeof number, "%03u_", copyCount);
  const std::string copyName = number + BaseName(path);
  std::string bytes;
  if (!ReadRegularFile(path, bytes)) return false;
  if (!platform::ReplaceFileAtomically(folder + "/" + copyName, bytes, kPrivateFile, true).ok()) {
    return false;
  }
  manifest += copyName + "\t" + path + "\n";
  return true;
}

void BackupSet::Commit(const std::string& verb) {
  if (!opened) return;
  if (!manifest.empty()) {
    platform::ReplaceFileAtomically(folder + "/manifest.tsv", manifest, kPrivateFile, true);
  }
  std::string line = "{\"ts\":\"" + name + "\",\"verb\":\"" + JsonEscapeFull(verb) + "\",\"backup\":\"" + name +
                     "\",\"files\":[";
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (i > 0) line += ",";
    line += '"';
    line += JsonEscapeFull(written[i]);
    line += '"';
  }
  line += "]}\n";
  MakeDirectories(StripTrailingSeparators(ParentPath(ClaudeJournalPath())));
  if (platform::AppendToFile(ClaudeJournalPath(), line, kPrivateFile)) platform::SyncFile(ClaudeJournalPath());
}

ConfigWrite WriteConfigFileWithBackup(BackupSet& set, const std::string& path, const std::string& text,
                                      unsigned newMode) {
  ConfigWrite result;
  if (IsProtectedPath(path)) {
    result.reason = "refused " + path;
    return result;
  }
  const SharedFileLock lock(path);
  if (!lock.ok()) {
    result.reason = lock.Refusal();
    return result;
  }
  if (!set.CopyIn(path)) {
    result.reason = "cannot back up " + path;
    return result;
  }
  result = WriteTextFile(path, text, newMode);
  if (result.ok) set.written.push_back(path);
  return result;
}

SharedEdit EditConfigFile(BackupSet& set, const std::string& path, const ConfigChange& change, unsigned newMode) {
  return EditSharedFile(path, change, [&](const std::string& next) {
    const ConfigWrite write = WriteConfigFileWithBackup(set, path, next, newMode);
    return write.ok ? std::string() : write.reason;
  });
}

std::string EditListWithBackup(const std::string& path, const ListChange& change, const std::string& verb,
                               std::string& reason) {
  BackupSet set;
  const SharedEdit edit = EditConfigFile(set, path, [&](const SharedFileContent& current, std::string& next, std::string&) {
    std::vector<std::string> entries;
    for (const std::string& line : SplitLines(current.bytes)) {
      const std::string entry = Trim(line);
      if (!entry.empty() && entry[0] != '#') entries.push_back(entry);
    }
    if (!change(entries)) return false;
    next = JoinStrings(entries, "\n") + "\n";
    return true;
  });
  reason = edit.reason;
  if (!edit.written) return "";
  set.Commit(verb);
  return set.name;
}

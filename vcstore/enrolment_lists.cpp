#include "vcstore/enrolment_lists.h"

#include <functional>

#include "platform/named_lock.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/text.h"

namespace {

const std::string kPolicySeparator = " :: ";

// A text that would break the one-entry-per-line format.
bool BreaksLines(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

// The list's lock file beside it, held for one read-change-replace. Not held
// (a lock that cannot be opened) means no rewrite.
platform::FileLock LockList(const std::string& listPath) {
  std::string lockName = ".";
  lockName += BaseName(listPath);
  lockName += ".lock";
  return platform::FileLock::Acquire(JoinPath(ParentPath(listPath), lockName), platform::LockWait::Block);
}

// The list's lines without their line ends; false when the list exists but
// cannot be read. A missing list has no lines.
bool ReadListLines(const std::string& listPath, std::vector<std::string>& lines) {
  std::string content;
  if (!ReadFileBytes(listPath, content)) return !PathExists(listPath);
  lines = SplitLinesRaw(content);
  if (!lines.empty() && lines.back().empty()) lines.pop_back();  // after the last line feed
  for (std::string& line : lines) {
    while (!line.empty() && line.back() == '\r') line.pop_back();
  }
  return true;
}

bool WriteListLines(const std::string& listPath, const std::vector<std::string>& lines) {
  std::string content;
  for (const std::string& line : lines) {
    content += line;
    content += '\n';
  }
  return WriteFileAtomic(listPath, content);
}

// Rewrites a list under its lock: `change` turns the lines read into the
// lines to write and returns true, or returns false when the list already
// says what it should (nothing is written; the call succeeds). False when
// the config folder cannot be made, its lock cannot be had, or the list
// exists but cannot be read, or cannot be replaced.
bool RewriteList(const std::string& listPath,
                 const std::function<bool(const std::vector<std::string>& lines, std::vector<std::string>& out)>& change) {
  if (!MakeDirectories(DataConfigDir())) return false;
  const platform::FileLock held = LockList(listPath);
  if (!held.Held()) return false;
  std::vector<std::string> lines;
  if (!ReadListLines(listPath, lines)) return false;
  std::vector<std::string> out;
  out.reserve(lines.size() + 1);
  if (!change(lines, out)) return true;
  return WriteListLines(listPath, out);
}

}  // namespace

bool ParseEnrolledDirLine(const std::string& line, EnrolledDirEntry& entry) {
  const std::string trimmed = Trim(line);
  if (trimmed.empty() || trimmed[0] == '#') return false;
  const size_t separator = trimmed.find(kPolicySeparator);
  if (separator == std::string::npos) {
    entry.directory = trimmed;
    entry.policy.clear();
  } else {
    entry.directory = Trim(trimmed.substr(0, separator));
    entry.policy = Trim(trimmed.substr(separator + kPolicySeparator.size()));
  }
  return true;
}

std::vector<EnrolledDirEntry> ReadEnrolledDirs() {
  std::vector<EnrolledDirEntry> entries;
  std::vector<std::string> lines;
  if (!ReadListLines(DataVcDirsConfigPath(), lines)) return entries;
  for (const std::string& line : lines) {
    EnrolledDirEntry entry;
    if (!ParseEnrolledDirLine(line, entry)) continue;
    entry.directory = ResolveAbsolutePath(entry.directory);
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool SaveEnrolledDirs(const std::string& directory, const std::string& policy) {
  if (BreaksLines(directory) || BreaksLines(policy)) return false;
  std::string key = directory;
  std::string rest;
  if (IsUnderRoot(directory, ExeDirectory(), &rest)) key = rest;
  const std::string entryLine = policy.empty() ? key : key + kPolicySeparator + policy;
  const std::string resolved = ResolveAbsolutePath(directory);
  return RewriteList(DataVcDirsConfigPath(), [&](const std::vector<std::string>& lines, std::vector<std::string>& out) {
    bool placed = false;
    for (const std::string& line : lines) {
      EnrolledDirEntry entry;
      const bool namesIt =
          ParseEnrolledDirLine(line, entry) && PathEqualsNoCase(ResolveAbsolutePath(entry.directory), resolved);
      if (!namesIt) {
        out.push_back(line);
        continue;
      }
      if (Trim(line) == entryLine) return false;  // the list already says this
      if (!placed) out.push_back(entryLine);
      placed = true;
    }
    if (!placed) out.push_back(entryLine);
    return true;
  });
}

int RemoveEnrolledDir(const std::string& directory) {
  if (BreaksLines(directory) || directory.empty()) return -1;
  const std::string resolved = ResolveAbsolutePath(directory);
  int removed = 0;
  bool ok = RewriteList(DataVcDirsConfigPath(), [&](const std::vector<std::string>& lines, std::vector<std::string>& out) {
    for (const std::string& line : lines) {
      EnrolledDirEntry entry;
      if (ParseEnrolledDirLine(line, entry) &&
          (entry.directory == directory || PathEqualsNoCase(ResolveAbsolutePath(entry.directory), resolved))) {
        ++removed;
        continue;
      }
      out.push_back(line);
    }
    return removed > 0;
  });
  return ok ? removed : -1;
}

std::string WatchedFilesPath() { return DataConfigDir() + "/watchedfiles.cfg"; }

std::vector<std::string> ReadWatchedFiles() {
  std::vector<std::string> paths;
  std::vector<std::string> lines;
  if (!ReadListLines(WatchedFilesPath(), lines)) return paths;
  for (const std::string& line : lines) {
    std::string path = Trim(line);
    if (!path.empty() && path[0] != '#') paths.push_back(std::move(path));
  }
  return paths;
}

bool SaveWatchedFiles(const std::string& path, bool add) {
  if (BreaksLines(path)) return false;
  return RewriteList(WatchedFilesPath(), [&](const std::vector<std::string>& lines, std::vector<std::string>& kept) {
    bool found = false;
    for (const std::string& line : lines) {
      std::string trimmed = Trim(line);
      if (trimmed.empty()) continue;
      if (PathEqualsNoCase(trimmed, path)) {
        found = true;
        if (!add) continue;
      }
      kept.push_back(std::move(trimmed));
    }
    if (add && found) return false;  // listed already
    if (add) kept.push_back(path);
    return true;
  });
}

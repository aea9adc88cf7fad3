#include "support/disk_io.h"

#include "platform/files.h"
#include "support/live_state.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/text.h"
#include "support/unversioned_names.h"

namespace {

// Whether the folder is one that only this user may enter: the data root or
// the workspace's ".Marrowin" folder. WorkspaceRoot is asked only for a
// ".Marrowin" folder, so creating other folders never fixes it early.
bool IsPrivateFolder(const std::string& path) {
  std::string key = PathKey(StripTrailingSeparators(path));
  if (key == PathKey(StripTrailingSeparators(DataRoot()))) return true;
  return BaseName(key) == ".Marrowin" && key == PathKey(WorkspaceRoot() + "/.Marrowin");
}

}  // namespace

bool PathExists(const std::string& path) { return platform::Stat(path).kind != platform::FileKind::None; }

bool IsDirectory(const std::string& path) { return platform::Stat(path).kind == platform::FileKind::Dir; }

bool IsRegularFile(const std::string& path) { return platform::Stat(path).kind == platform::FileKind::File; }

std::uint64_t FileSize(const std::string& path) {
  platform::FileStat st = platform::Stat(path);
  return st.kind == platform::FileKind::File ? st.size : 0;
}

namespace {

bool MakeFolders(const std::string& path, bool durable) {
  if (path.empty() || PathExists(path)) return true;
  std::string parent = ParentPath(path);
  if (!parent.empty() && !PathExists(parent) && !MakeFolders(parent, durable)) return false;
  platform::Status made = platform::MakeDirectory(path, IsPrivateFolder(path) ? 0700 : 0777);
  // Someone else may have created it meanwhile (and answers for its sync).
  if (made.AlreadyExists()) return true;
  return made.ok() && (!durable || platform::SyncFolderOf(path).ok());
}

}  // namespace

bool MakeDirectories(const std::string& path) { return MakeFolders(path, false); }

bool MakeDirectoriesDurably(const std::string& path) { return MakeFolders(path, true); }

bool MoveReplace(const std::string& from, const std::string& to) {
  return platform::RenamePath(from, to).ok() && platform::SyncFolderOf(to).ok();
}

bool ReadFileBytes(const std::string& path, std::string& out) { return platform::ReadWholeFile(path, out).ok(); }

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  return platform::WriteWholeFile(path, bytes).ok();
}

bool WriteFileAtomic(const std::string& path, const std::string& bytes, unsigned mode) {
  return platform::ReplaceFileAtomically(path, bytes, mode).ok();
}

bool AppendFileBytes(const std::string& path, const std::string& bytes, unsigned mode) {
  return platform::AppendToFile(path, bytes, mode).ok();
}

bool CopyFileBytes(const std::string& from, const std::string& to) {
  std::string bytes;
  return ReadFileBytes(from, bytes) && WriteFileBytes(to, bytes);
}

bool RemoveFile(const std::string& path) { return platform::RemoveFile(path).ok(); }

namespace {

void WalkVisibleFilesBelow(const std::string& root, const std::string& rel, const LiveEntries& live,
                           std::vector<std::string>& out) {
  std::vector<platform::DirEntry> entries;
  platform::ListDirectory(rel.empty() ? root : JoinPath(root, rel), entries);
  for (const platform::DirEntry& entry : entries) {
    const std::string& name = entry.name;
    if (NeverVersionedName(name)) continue;
    std::string relative = rel.empty() ? name : JoinPath(rel, name);
    if (!live.TypeAt(relative).empty()) continue;
    if (entry.kind == platform::FileKind::Dir) {
      WalkVisibleFilesBelow(root, relative, live, out);
    } else if (entry.kind == platform::FileKind::File) {
      out.push_back(std::move(relative));
    }
  }
}

}  // namespace

void WalkVisibleFiles(const std::string& root, const std::string& rel, std::vector<std::string>& out) {
  WalkVisibleFilesBelow(root, rel, LiveEntries(root), out);
}

std::string ReadTextFile(const std::string& path) { return ReadFileTextOr(path, std::string()); }

bool ReadFileText(const std::string& path, std::string& out) { return ReadFileBytes(path, out); }

std::string ReadFileTextOr(const std::string& path, const std::string& fallback) {
  std::string content;
  return ReadFileBytes(path, content) ? content : fallback;
}

std::vector<std::string> ReadLineList(const std::string& path) {
  std::vector<std::string> lines;
  std::string content;
  if (!ReadFileBytes(path, content)) return lines;
  for (const std::string& raw : SplitLinesRaw(content)) {
    std::string line = Trim(raw);
    if (!line.empty() && line[0] != '#') lines.push_back(std::move(line));
  }
  return lines;
}

void TailJsonLines(const std::string& path, std::int32_t n, std::uint64_t byteCap, std::vector<std::string>& out) {
  if (n < 1) return;
  // Logs read this way lie where a bot could plant a link or a FIFO at
  // their name: only the regular file there is read, without waiting.
  std::string tail;
  std::uint64_t size = 0;
  if (!platform::ReadFileWindow(path, 0, byteCap, size, tail)) return;
  std::vector<std::string> kept;
  for (std::string& line : SplitLinesRaw(tail)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.size() >= 2 && line.front() == '{' && line.back() == '}') kept.push_back(std::move(line));
  }
  size_t first = kept.size() > static_cast<size_t>(n) ? kept.size() - static_cast<size_t>(n) : 0;
  for (size_t i = first; i < kept.size(); ++i) out.push_back(std::move(kept[i]));
}

#include "vcstore/history.h"

#include <algorithm>

#include "platform/files.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/time.h"
#include "vcstore/mirror.h"
#include "vcstore/node.h"
#include "vcstore/store.h"

std::string EscapeLogField(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

void AppendHistoryLine(const VcStore& store, const std::string& path, const std::string& verb,
                       const std::string& author, std::uint32_t version) {
  const std::string mirror = MirrorPathFor(store, path);
  if (mirror.empty()) return;
  const std::string folder = ParentPath(mirror);
  if (folder.empty() || !MakeDirectories(folder)) return;
  std::string line = FormatDateTime(LocalDateTimeNow());
  line += '\t';
  line += EscapeLogField(path);
  line += '\t';
  line += verb;
  line += '\t';
  line += author.empty() ? std::string("?") : EscapeLogField(author);
  line += '\t';
  line += std::to_string(version);
  line += '\n';
  AppendFileBytes(JoinPath(folder, DirectoryEvolutionLogName), line);
}

void FindEvolutionLogs(const std::string& baseFolder, const std::string& relativeFolder,
                       std::vector<std::string>& out) {
  std::vector<platform::DirEntry> entries;
  platform::ListDirectory(relativeFolder.empty() ? baseFolder : JoinPath(baseFolder, relativeFolder), entries);
  for (const platform::DirEntry& entry : entries) {
    std::string relative = relativeFolder.empty() ? entry.name : JoinPath(relativeFolder, entry.name);
    // Links are reported as links and never entered: no loop can recurse.
    if (entry.kind == platform::FileKind::Dir) {
      if (entry.name[0] != '.') FindEvolutionLogs(baseFolder, relative, out);
    } else if (entry.kind == platform::FileKind::File && entry.name == DirectoryEvolutionLogName) {
      out.push_back(std::move(relative));
    }
  }
}

std::string ReadTimeline(const VcStore& store, const std::string& folder) {
  const std::string base = MirrorBase(store);
  if (base.empty()) return std::string();
  const std::string start = folder.empty() ? base : JoinPath(base, folder);
  if (!PathExists(start)) return std::string();
  std::vector<std::string> logs;
  FindEvolutionLogs(start, std::string(), logs);
  std::vector<std::string> lines;
  for (const std::string& log : logs) {
    std::string bytes;
    if (!ReadFileBytes(JoinPath(start, log), bytes)) continue;
    for (std::string& line : SplitLinesRaw(bytes)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) lines.push_back(std::move(line));
    }
  }
  std::stable_sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

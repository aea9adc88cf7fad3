#include "bots/bot_files.h"

#include <algorithm>
#include <mutex>

#include "bots/bot_answer.h"
#include "bots/bot_home.h"
#include "bots/launch_line.h"
#include "platform/exclusive_file.h"
#include "platform/files.h"
#include "platform/safe_open.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/utf8.h"

namespace {

// The bot's adapter settings: shown with their secrets masked.
constexpr const char* kAdapterCfg = "adapter.cfg";

std::mutex& WriterLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::string BotFileQuoted(const std::string& text) { return BotJsonString(text); }

BotAnswer BotFileError(const std::string& status, const std::string& text) { return BotError(status, text); }

void SplitLast(const std::string& path, std::string& folder, std::string& file) {
  const size_t slash = path.rfind('/');
  folder = slash == std::string::npos ? "" : path.substr(0, slash);
  file = slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string VersionName(const std::string& file, std::uint64_t n) { return file + ".xx" + std::to_string(n); }
std::string VersionFolder(const std::string& file) { return "." + file + ".oldversions"; }
std::string Under(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// The number written as "version": leading sign and digits, else 0.
long long VersionNumber(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 1000000000000LL) value = value * 10 + (text[i++] - '0');
  return negative ? -value : value;
}

}  // namespace

bool NormalizeBotRelativePath(std::string& path) {
  std::string out;
  for (char c : path) {
    const char d = c == '\\' ? '/' : c;
    if (d == '/' && !out.empty() && out.back() == '/') continue;
    out += d;
  }
  if (IsBlankPath(out) || out.size() > kBotPathLimit) return false;
  if (out.find("..") != std::string::npos || out.find(':') != std::string::npos ||
      out.find('\0') != std::string::npos || out[0] == '/')
    return false;
  for (size_t i = 0; i < out.size(); ++i)
    if (out[i] == '.' && (i == 0 || out[i - 1] == '/')) return false;
  path = out;
  return true;
}

void ListFilesRecursive(const std::string& root, const std::string& rel, std::vector<std::string>& out, int depth) {
  if (depth > kBotListDepth) return;
  std::vector<platform::DirEntry> entries;
  if (!platform::ListDirectory(rel.empty() ? root : JoinPath(root, rel), entries)) return;
  for (const platform::DirEntry& entry : entries) {
    if (entry.name.empty() || entry.name[0] == '.') continue;
    const std::string path = Under(rel, entry.name);
    if (entry.kind == platform::FileKind::Dir)
      ListFilesRecursive(root, path, out, depth + 1);
    else if (entry.kind == platform::FileKind::File)
      out.push_back(path);
  }
}

int ListBotFileVersions(const std::string& fullPath) {
  std::string folder, file;
  SplitLast(fullPath, folder, file);
  std::vector<platform::DirEntry> entries;
  if (!platform::ListDirectory(Under(folder, VersionFolder(file)), entries)) return 0;
  const std::string prefix = file + ".xx";
  int count = 0;
  for (const platform::DirEntry& entry : entries)
    if (entry.kind == platform::FileKind::File && entry.name.compare(0, prefix.size(), prefix) == 0) ++count;
  return count;
}

bool BotHomeExists(const std::string& name) {
  return IsValidBotName(name) && platform::Lstat(BotHomePath(name)).kind == platform::FileKind::Dir;
}

std::string BotFilesJson(const std::string& name, bool reseed) {
  if (!BotHomeExists(name)) return "";
  const std::string home = BotHomePath(name);
  if (reseed && platform::Lstat(JoinPath(home, "init.md")).kind != platform::FileKind::File) CreateBotHome(name);
  std::vector<std::string> files;
  ListFilesRecursive(home, "", files, 0);
  auto backslashed = [](std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  };
  std::sort(files.begin(), files.end(),
            [&](const std::string& a, const std::string& b) { return backslashed(a) < backslashed(b); });
  std::string items;
  for (const std::string& file : files) {
    const std::string full = JoinPath(home, file);
    if (!items.empty()) items += ",";
    items += "{\"path\":" + BotFileQuoted(file) + ",\"size\":" + std::to_string(platform::Lstat(full).size) +
             ",\"versions\":" + std::to_string(ListBotFileVersions(full)) + "}";
  }
  return "{\"ok\":true,\"name\":" + BotFileQuoted(name) + ",\"files\":[" + items + "]}";
}

BotAnswer ReadBotFile(const std::string& name, const std::string& rawPath, const std::string& version) {
  std::string path = rawPath;
  if (!BotHomeExists(name) || !NormalizeBotRelativePath(path)) return BotFileError("400 Bad Request", "bad bot/path");
  const std::string home = BotHomePath(name);
  std::string target = path;
  if (!version.empty()) {
    std::string folder, file;
    SplitLast(path, folder, file);
    const long long n = VersionNumber(version);
    target = Under(folder, VersionFolder(file) + "/" + file + ".xx" + std::to_string(n));
  }
  std::string content;
  if (platform::ReadRegularUnder(home, target, content) != platform::RegularRead::Ok)
    return BotFileError("404 Not Found", "no such file/version");
  if (path == kAdapterCfg) content = MaskAdapterCfg(content);
  const bool truncated = content.size() > kBotReadLimit;
  if (truncated) content.resize(kBotReadLimit);
  return {"200 OK", "{\"ok\":true,\"path\":" + BotFileQuoted(rawPath) + ",\"versions\":" +
                        std::to_string(ListBotFileVersions(JoinPath(home, path))) +
                        ",\"truncated\":" + (truncated ? "true" : "false") + ",\"content\":" + BotFileQuoted(content) + "}"};
}

BotAnswer WriteBotFile(const std::string& name, const std::string& rawPath, const std::string& body) {
  std::string path = rawPath;
  if (!BotHomeExists(name) || !NormalizeBotRelativePath(path) || path.back() == '/')
    return BotFileError("400 Bad Request", "bad bot/path");
  const std::string home = BotHomePath(name);
  std::string folder, file;
  SplitLast(path, folder, file);
  std::lock_guard<std::mutex> writer(WriterLock());
  // Only the folder that directly holds the file is made.
  if (!folder.empty() && platform::InspectUnderRoot(home, folder) == platform::RootedKind::Missing)
    (void)platform::MakeDirectory(JoinPath(home, folder), 0700);
  switch (platform::InspectUnderRoot(home, path)) {
    case platform::RootedKind::File:
    case platform::RootedKind::Missing:
      break;
    case platform::RootedKind::Link:
    case platform::RootedKind::LeafLink:
      return BotFileError("400 Bad Request", "bad bot/path");
    default:
      return BotFileError("500 Internal Server Error", "write failed");
  }
  if (!folder.empty() && platform::InspectUnderRoot(home, folder) != platform::RootedKind::Dir)
    return BotFileError("500 Internal Server Error", "write failed");
  const std::string target = JoinPath(home, path);
  std::string archived;
  std::string old;
  std::string stored = body;
  switch (platform::ReadRegularUnder(home, path, old)) {
    case platform::RegularRead::Ok: {
      // Secrets were shown masked: a masked value that comes back unchanged
      // keeps the value it stands for.
      if (path == kAdapterCfg) stored = UnmaskAdapterCfg(body, old);
      const std::string versions = JoinPath(home, Under(folder, VersionFolder(file)));
      (void)platform::MakeDirectory(versions, 0700);
      if (platform::Lstat(versions).kind != platform::FileKind::Dir)
        return BotFileError("500 Internal Server Error", "write failed");
      for (std::uint64_t n = 1;; ++n) {
        const std::string candidate = JoinPath(versions, VersionName(file, n));
        if (platform::Lstat(candidate).kind == platform::FileKind::File) continue;
        const platform::Status made = platform::CreateFileExclusively(candidate, old, 0600);
        if (made) {
          archived = candidate;
          break;
        }
        // A folder or a link under that name is skipped; any other failure
        // stops the write before the file is touched.
        if (!made.AlreadyExists()) return BotFileError("500 Internal Server Error", "write failed");
      }
      break;
    }
    case platform::RegularRead::Missing:
      break;
    default:
      return BotFileError("500 Internal Server Error", "write failed");
  }
  if (!platform::ReplaceFileAtomically(target, stored, 0600)) {
    if (!archived.empty()) (void)platform::RemoveFile(archived);
    return BotFileError("500 Internal Server Error", "write failed");
  }
  return {"200 OK", "{\"ok\":true,\"versions\":" + std::to_string(ListBotFileVersions(target)) + "}"};
}

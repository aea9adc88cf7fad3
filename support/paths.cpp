#include "support/paths.h"

#include <optional>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/files.h"
#include "support/caller_context.h"
#include "support/roots.h"
#include "support/text.h"

std::string JoinPath(const std::string& first, const std::string& second) {
  if (first.empty()) return second;
  if (second.empty()) return first;
  if (first.back() == '/') return first + second;
  return first + "/" + second;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ParentPath(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return {};
  return path.substr(0, slash);
}

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

bool LooksLikePath(const std::string& text) { return text.find_first_of("/.") != std::string::npos; }

std::string StripTrailingSeparators(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

std::string ToForwardSlashes(std::string path) {
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string UnquoteArg(std::string text) {
  text = Trim(text);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = Trim(text.substr(1, text.size() - 2));
  return text;
}

std::string NormalizePathArg(std::string text) {
  text = Trim(text);
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
    text = Trim(text.substr(1, text.size() - 2));
  }
  while (text.size() > 3 && text.back() == '/') text.pop_back();
  return text;
}

std::string ResolveAbsolutePath(const std::string& path) {
  std::string cleaned = NormalizePathArg(path);
  if (cleaned.empty()) return cleaned;
  if (!IsAbsolutePath(cleaned)) {
    const std::string caller = CallerContext::Cwd();
    cleaned = JoinPath(IsAbsolutePath(caller) ? caller : ExeDirectory(), cleaned);
  }
  return NormalizePathArg(FullPathName(cleaned));
}

std::string FullPathName(const std::string& path) {
  if (path.empty()) return path;
  std::string full = path;
  if (!IsAbsolutePath(path)) {
    std::optional<std::string> current = platform::CurrentDirectory();
    if (!current) return path;
    full = JoinPath(*current, path);
  }
  std::vector<std::string> segments;
  size_t start = 1;  // full begins with "/"
  while (start <= full.size()) {
    size_t slash = full.find('/', start);
    if (slash == std::string::npos) slash = full.size();
    std::string segment = full.substr(start, slash - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(std::move(segment));
    }
    start = slash + 1;
  }
  std::string out;
  for (const std::string& segment : segments) out += "/" + segment;
  if (out.empty() || full.back() == '/') out += "/";
  return out;
}

bool PathEqualsNoCase(const std::string& a, const std::string& b) { return a == b; }

bool IsUnderRoot(const std::string& path, const std::string& root, std::string* rest) {
  if (path.size() <= root.size() + 1) return false;
  if (path.compare(0, root.size(), root) != 0) return false;
  if (path[root.size()] != '/') return false;
  if (rest != nullptr) *rest = path.substr(root.size() + 1);
  return true;
}

std::string PathKey(const std::string& path) {
  std::string key;
  key.reserve(path.size());
  for (char c : path) {
    if (c == '/' && !key.empty() && key.back() == '/') continue;
    key += c;
  }
  return key;
}

std::string CanonicalPathKey(const std::string& path) {
  const std::string full = FullPathName(path);
  std::string prefix = full;
  std::string pendingTail;
  for (;;) {
    if (std::optional<std::string> real = platform::RealPath(prefix.empty() ? "/" : prefix)) {
      return PathKey(*real + pendingTail);
    }
    size_t slash = prefix.rfind('/');
    if (prefix.empty() || slash == std::string::npos) return PathKey(full);
    pendingTail = prefix.substr(slash) + pendingTail;
    prefix.erase(slash);
  }
}

bool IsSafeRelativePath(const std::string& path) {
  if (path.empty() || path[0] == '/' || path.find('\0') != std::string::npos) return false;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    size_t end = slash == std::string::npos ? path.size() : slash;
    std::string_view segment(path.data() + start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

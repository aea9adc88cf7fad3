#include "server/vc_routes.h"

#include <algorithm>
#include <vector>

#include "platform/files.h"
#include "support/interpreter_bridge.h"
#include "support/disk_io.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/roots.h"
#include "vcstore/enrolment_lists.h"

namespace {

// The folder of /vc/add and /vc/unenroll: the query's dir, else the raw
// body, without trailing line ends and blanks; "" when what was sent is
// blank (IsBlankPath), which names no folder.
std::string FolderParameter(const HttpRequest& request) {
  std::string dir = GetParam(request.query, "dir");
  if (IsBlankPath(dir)) dir = request.body;
  while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r' || dir.back() == ' ')) dir.pop_back();
  return IsBlankPath(dir) ? std::string() : dir;
}

// A folder spliced into a command line or a one-entry-per-line file must
// not bring a line of its own.
bool BreaksLine(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

HttpAnswer FolderRefusal(const std::string& dir) {
  if (dir.empty()) return JsonError("400 Bad Request", "dir required");
  return JsonError("400 Bad Request", "dir must not hold CR, LF or NUL");
}

std::string JsonStringList(const std::vector<std::string>& items) {
  std::string list = "[";
  for (const std::string& item : items) {
    if (list.size() > 1) list += ',';
    list += JsonString(item);
  }
  return list + "]";
}

}  // namespace

HttpAnswer HandleVcAdd(const HttpRequest& request) {
  const std::string dir = FolderParameter(request);
  if (dir.empty() || BreaksLine(dir)) return FolderRefusal(dir);
  std::string reply;
  if (!CallInterpreterBridge(kPanelCaller, "Marrowin EnrollVersionControl " + dir, reply))
    return JsonError("503 Service Unavailable", kBridgeNotWired);
  // Only a reply that begins "ERROR" is a failure (a shorter one is not).
  const bool ok = reply.compare(0, 5, "ERROR") != 0;
  return TextAnswer("200 OK", "application/json",
                    std::string("{\"ok\":") + (ok ? "true" : "false") + ",\"report\":" + JsonString(reply) + "}");
}

HttpAnswer HandleVcDirs(const HttpRequest& request) {
  std::string path = GetParam(request.query, "path");
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) path.push_back('/');
  if (!IsAbsolutePath(path) || path.find('\0') != std::string::npos || !IsDirectory(path))
    return JsonError("404 Not Found", "no such directory: " + path);
  std::vector<platform::DirEntry> entries;
  platform::ListDirectory(path, entries);
  std::vector<std::string> dirs;
  for (const platform::DirEntry& entry : entries) {
    if (entry.kind == platform::FileKind::Dir && entry.name[0] != '.') dirs.push_back(entry.name);
  }
  std::sort(dirs.begin(), dirs.end());
  std::string parent;
  if (path != "/") {
    size_t slash = path.rfind('/');
    parent = slash == 0 ? "/" : path.substr(0, slash);
  }
  return JsonOk(",\"path\":" + JsonString(path) + ",\"parent\":" + JsonString(parent) +
                ",\"dirs\":" + JsonStringList(dirs));
}

HttpAnswer HandleVcList(const HttpRequest&) {
  return JsonOk(",\"dirs\":" + JsonStringList(ReadLineList(DataVcDirsConfigPath())));
}

HttpAnswer HandleVcUnenroll(const HttpRequest& request) {
  const std::string dir = FolderParameter(request);
  if (dir.empty() || BreaksLine(dir)) return FolderRefusal(dir);
  int removed = RemoveEnrolledDir(dir);
  if (removed < 0)
    return JsonError("500 Internal Server Error",
                     "could not rewrite " + DataVcDirsConfigPath() + " \xe2\x80\x94 the entry was NOT removed");
  return JsonOk(",\"removed\":" + std::to_string(removed) +
                ",\"note\":\"history backing kept; watching stops on next spawn\"");
}

// GET /manual/list and GET /manual/page: the Markdown pages that lie
// directly in docs/manual beside the executable, for every peer. Nothing is
// cached: each call lists and reads the folder afresh.
#include <algorithm>

#include "interpreter/manual.h"
#include "platform/files.h"
#include "server/route_handlers.h"
#include "server/server.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/text.h"

namespace {

// The folder as the server recorded the executable's at its start.
std::string RouteManualFolder() { return JoinPath(WebRoot(), "docs/manual"); }

// Page names (file names without ".md") of the ".md" files directly in the
// folder, sorted by byte value. Names beginning with "." are hidden files
// here and are left out, as the page route could never serve them.
std::vector<std::string> ManualPages(const std::string& folder) {
  std::vector<platform::DirEntry> entries;
  platform::ListDirectory(folder, entries);  // a missing folder lists nothing
  std::vector<std::string> pages;
  for (const platform::DirEntry& entry : entries)
    if (entry.kind == platform::FileKind::File && entry.name[0] != '.' && HasSuffix(entry.name, ".md"))
      pages.push_back(entry.name.substr(0, entry.name.size() - 3));
  std::sort(pages.begin(), pages.end());
  return pages;
}

}  // namespace

HttpAnswer ManualListRoute(const HttpRequest&) {
  std::string folder = RouteManualFolder();
  std::string items;
  for (const std::string& page : ManualPages(folder)) {
    if (!items.empty()) items += ",";
    std::string title = MarkdownTitle(ReadTextFile(JoinPath(folder, page + ".md")));
    items += "{\"name\":" + JsonString(page) + ",\"title\":" + JsonString(title) + "}";
  }
  return JsonOk(",\"pages\":[" + items + "]");
}

HttpAnswer ManualPageRoute(const HttpRequest& request) {
  std::string name;
  for (char c : GetParam(request.query, "name")) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || c == '-' || c == '.' || c == '_') name += c;
  }
  if (name.empty() || name[0] == '.') return TextAnswer("400 Bad Request", "text/plain", "bad page name");
  if (!(name.size() >= 4 && HasSuffix(name, ".md"))) name += ".md";
  std::string text = ReadTextFile(JoinPath(RouteManualFolder(), name));
  if (text.empty()) return TextAnswer("404 Not Found", "text/plain", "no such manual page: " + name);
  return TextAnswer("200 OK", "text/markdown; charset=utf-8", text);
}

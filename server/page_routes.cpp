#include "server/page_routes.h"

#include <atomic>
#include <cstdio>

#include "platform/safe_open.h"
#include "server/access_rule.h"
#include "server/page_key.h"
#include "server/server.h"
#include "support/paths.h"
#include "support/text.h"

namespace {

constexpr const char* kHtml = "text/html; charset=utf-8";

// Written once by LoadStartupPages before connections are served.
std::string gIndexPage;
std::string gPanelPage;

const char* const kBuiltInIndex =
    "<!doctype html><title>Marrowin chat</title><p>Marrowin chat server is up. No index.html found (looked beside "
    "the exe and in web/). Connect a WebSocket to this port and send text frames such as "
    "<code>join\\n&lt;callsign&gt;\\n&lt;channel&gt;</code> and then <code>msg\\n&lt;text&gt;</code>.</p>";

// The bytes of a regular file (a FIFO or a device never blocks the
// reader), or empty.
std::string ReadServedFile(const std::string& path) {
  std::string bytes;
  platform::ReadRegularFile(path, bytes);
  return bytes;
}

// The named page: src/, beside the executable, web/; the first that opens
// decides, even when it is empty.
bool ReadNamedPage(const std::string& file, std::string& bytes) {
  const std::string root = WebRoot();
  for (const std::string& folder : {JoinPath(root, "src"), root, JoinPath(root, "web")}) {
    if (platform::ReadRegularFile(JoinPath(folder, file), bytes) == platform::RegularRead::Ok) return true;
  }
  return false;
}

// The page with the key's element put where a page's script finds it: at
// the start of its head, else after its doctype (an element before that
// would put the browser in quirks mode), else first.
std::string WithKeyElement(const std::string& html) {
  const std::string element = "<meta name=\"mw-page-key\" content=\"" + PageKey() + "\">";
  std::size_t at = html.find("<head>");
  if (at != std::string::npos) {
    at += std::char_traits<char>::length("<head>");
  } else if (ToLowerCopy(html.substr(0, 9)) == "<!doctype") {
    at = html.find('>');
    at = at == std::string::npos ? html.size() : at + 1;
  } else {
    at = 0;
  }
  return html.substr(0, at) + element + html.substr(at);
}

// An HTML page of ours: with the page key when the request may have it,
// and opened by no other page's script with a handle on it (the key stays
// in a document only its own origin can read).
HttpAnswer PageAnswer(const HttpRequest& request, const std::string& html) {
  const bool keyed = MayReceivePageKey(request) && !PageKey().empty();
  HttpAnswer answer = TextAnswer("200 OK", kHtml, keyed ? WithKeyElement(html) : html);
  answer.headers = "Cross-Origin-Opener-Policy: same-origin\r\n";
  return answer;
}

HttpAnswer NamedPage(const HttpRequest& request, const std::string& file, const std::string& fallback,
                     const char* notFound) {
  std::string bytes;
  ReadNamedPage(file, bytes);
  if (!bytes.empty()) return PageAnswer(request, bytes);
  if (!fallback.empty()) return PageAnswer(request, fallback);
  return TextAnswer("404 Not Found", "text/plain", notFound);
}

HttpAnswer NotFound() { return TextAnswer("404 Not Found", "text/plain", "not found"); }

// A file under web/<folder> beside the executable, else under the folder
// above it.
std::string ReadFromWebFolders(const std::string& folder, const std::string& name) {
  const std::string root = WebRoot();
  std::string bytes = ReadServedFile(JoinPath(JoinPath(root, folder), name));
  if (bytes.empty()) bytes = ReadServedFile(JoinPath(JoinPath(ParentPath(root), folder), name));
  return bytes;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

const char* ContentTypeForFile(const std::string& name) {
  if (HasSuffix(name, ".html")) return kHtml;
  if (HasSuffix(name, ".js")) return "application/javascript; charset=utf-8";
  if (HasSuffix(name, ".css")) return "text/css; charset=utf-8";
  if (HasSuffix(name, ".json")) return "application/json";
  return "text/plain; charset=utf-8";
}

void LoadStartupPages() {
  // The key is made now, before the first connection asks for it.
  if (PageKey().empty()) std::fprintf(stderr, "Marrowin: no random bytes for the page key; no page can prove itself\n");
  if (!ReadNamedPage("index.html", gIndexPage)) gIndexPage = kBuiltInIndex;
  ReadNamedPage("Marrowin_panel.html", gPanelPage);
}

HttpAnswer IndexPageRoute(const HttpRequest& request) {
  return NamedPage(request, "index.html", gIndexPage.empty() ? std::string(kBuiltInIndex) : gIndexPage, nullptr);
}

HttpAnswer PanelPageRoute(const HttpRequest& request) {
  return NamedPage(request, "Marrowin_panel.html", gPanelPage,
                   "Marrowin_panel.html not found (looked beside the exe and in web/)");
}

HttpAnswer OrchestrationPageRoute(const HttpRequest& request) {
  return NamedPage(request, "orchestration_tabs.html", std::string(),
                   "orchestration_tabs.html not found (looked in src/, beside the exe, and web/)");
}

HttpAnswer OnboardPageRoute(const HttpRequest& request) {
  return NamedPage(request, "config_collector.html", std::string(),
                   "config_collector.html not found (looked in src/, beside the exe, and web/)");
}

HttpAnswer TasksyncPageRoute(const HttpRequest& request) {
  return NamedPage(request, "tasksync_monitor.html", std::string(),
                   "tasksync_monitor.html not found (looked in src/, beside the exe, and web/)");
}

HttpAnswer UiFileRoute(const HttpRequest& request) {
  const std::string& path = request.path;
  if (path != "/ui" && !HasPrefix(path, "/ui/")) return NotFound();
  if (path.find("..") != std::string::npos) return NotFound();
  std::string name = path.size() > 4 ? path.substr(4) : std::string();
  if (name.empty()) name = "shell.html";
  // "/ui//etc/passwd" would name an absolute path once joined.
  if (!IsSafeRelativePath(name)) return NotFound();
  std::string bytes = ReadFromWebFolders("web/ui", name);
  if (bytes.empty()) return TextAnswer("404 Not Found", "text/plain", "no such ui file");
  if (HasSuffix(name, ".html")) return PageAnswer(request, bytes);
  return TextAnswer("200 OK", ContentTypeForFile(name), bytes);
}

HttpAnswer ScreensaverRoute(const HttpRequest& request) {
  const std::string& path = request.path;
  if (path.size() < 19 || path.size() > 63 || !HasSuffix(path, ".html") || path.find('/', 1) != std::string::npos ||
      path.find("..") != std::string::npos)
    return NotFound();
  std::string bytes = ReadFromWebFolders("web", path.substr(1));
  if (bytes.empty()) return TextAnswer("404 Not Found", "text/plain", "no such screensaver");
  return PageAnswer(request, bytes);
}

HttpAnswer BackgroundRoute(const HttpRequest& request) {
  const std::string name = request.path.substr(std::char_traits<char>::length("/backgrounds/"));
  const bool isList = name == "backgrounds.json";
  const bool isPage = name.size() == 19 && HasPrefix(name, "background-") && IsDigit(name[11]) &&
                      IsDigit(name[12]) && IsDigit(name[13]) && HasSuffix(name, ".html");
  std::string bytes;
  if (isList || isPage) bytes = ReadServedFile(JoinPath(JoinPath(WebRoot(), "web/backgrounds"), name));
  if (bytes.empty()) return TextAnswer("404 Not Found", "text/plain", "no such background");
  if (isPage) return PageAnswer(request, bytes);
  return TextAnswer("200 OK", "application/json", bytes);
}

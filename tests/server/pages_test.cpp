// Pages and UI files from fixtures beside a copy of mw: which folder wins,
// the fallbacks, the content types, and names that must not reach the disk.
#include <gtest/gtest.h>

#include <filesystem>

#include "copied_resident.h"

using testing_server::CopiedResident;
using testing_server::Request;

namespace {

// A page as it is on disk: without the page key's element that the
// resident puts first in a page without a head for this machine's browser
// (page_proof_test.cpp tests where it goes and to whom).
std::string PageOnDisk(const std::string& body) {
  const std::string element = "<meta name=\"mw-page-key\" content=\"";
  if (body.rfind(element, 0) != 0) return body;
  return body.substr(body.find("\">") + 2);
}

}  // namespace

TEST(Pages, FoldersFallbacksAndTypes) {
  CopiedResident resident;
  resident.Put("src/index.html", "index from src");
  resident.Put("web/index.html", "index from web");
  resident.Put("src/orchestration_tabs.html", "");  // empty: found, yet counts as missing
  resident.Put("web/orchestration_tabs.html", "orchestration from web");
  resident.Put("config_collector.html", "collector beside mw");
  resident.Put("web/ui/shell.html", "shell");
  resident.Put("web/ui/js/app.js", "app();");
  resident.Put("../web/ui/only-above.css", "above");
  resident.Put("web/screensaver-rain.html", "rain");
  resident.Put("web/backgrounds/background-007.html", "bg7");
  resident.Put("web/backgrounds/backgrounds.json", "[]");
  resident.Put("secret", "do not serve");
  ASSERT_TRUE(resident.Start());

  struct Case {
    const char* path;
    const char* status;
    const char* type;
    const char* body;
  } cases[] = {
      {"/", "200 OK", "text/html; charset=utf-8", "index from src"},
      {"/index.html", "200 OK", "text/html; charset=utf-8", "index from src"},
      {"/orch", "404 Not Found", "text/plain",
       "orchestration_tabs.html not found (looked in src/, beside the exe, and web/)"},
      {"/configure", "200 OK", "text/html; charset=utf-8", "collector beside mw"},
      {"/tasksync", "404 Not Found", "text/plain",
       "tasksync_monitor.html not found (looked in src/, beside the exe, and web/)"},
      {"/panel", "404 Not Found", "text/plain", "Marrowin_panel.html not found (looked beside the exe and in web/)"},
      {"/ui", "200 OK", "text/html; charset=utf-8", "shell"},
      {"/ui/", "200 OK", "text/html; charset=utf-8", "shell"},
      {"/ui/js/app.js", "200 OK", "application/javascript; charset=utf-8", "app();"},
      {"/ui/only-above.css", "200 OK", "text/css; charset=utf-8", "above"},
      {"/ui/missing.js", "404 Not Found", "text/plain", "no such ui file"},
      {"/ui/../secret", "404 Not Found", "text/plain", "not found"},
      {"/ui//etc/passwd", "404 Not Found", "text/plain", "not found"},
      {"/ui/./secret", "404 Not Found", "text/plain", "not found"},
      {"/uisecret", "404 Not Found", "text/plain", "not found"},
      {"/screensaver-rain.html", "200 OK", "text/html; charset=utf-8", "rain"},
      {"/screensaver-a/b.html", "404 Not Found", "text/plain", "not found"},
      {"/screensaver-x.htm", "404 Not Found", "text/plain", "not found"},
      {"/screensaver-none.html", "404 Not Found", "text/plain", "no such screensaver"},
      {"/backgrounds/background-007.html", "200 OK", "text/html; charset=utf-8", "bg7"},
      {"/backgrounds/backgrounds.json", "200 OK", "application/json", "[]"},
      {"/backgrounds/background-7.html", "404 Not Found", "text/plain", "no such background"},
      {"/backgrounds/../secret", "404 Not Found", "text/plain", "no such background"},
  };
  for (const Case& c : cases) {
    testing_server::Answer answer = Request(resident.port(), "GET", c.path);
    EXPECT_EQ(answer.status, c.status) << c.path;
    EXPECT_NE(answer.head.find(std::string("Content-Type: ") + c.type + "\r\n"), std::string::npos) << c.path;
    EXPECT_EQ(PageOnDisk(answer.body), c.body) << c.path;
    // No other site may frame a page: as HTTP headers, which browsers obey.
    EXPECT_NE(answer.head.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos) << c.path;
    EXPECT_NE(answer.head.find("\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"), std::string::npos)
        << c.path;
  }

  // Files are read per request: without src/ the next folder serves, and
  // with every copy gone the start-up copy does.
  std::filesystem::remove(resident.bin() + "/src/index.html");
  EXPECT_EQ(PageOnDisk(Request(resident.port(), "GET", "/").body), "index from web");
  std::filesystem::remove(resident.bin() + "/web/index.html");
  EXPECT_EQ(PageOnDisk(Request(resident.port(), "GET", "/").body), "index from src");
  // A FIFO where a UI file should be never holds the connection thread.
  ASSERT_EQ(mkfifo((resident.bin() + "/web/ui/pipe.js").c_str(), 0600), 0);
  EXPECT_EQ(Request(resident.port(), "GET", "/ui/pipe.js").body, "no such ui file");
}

TEST(Pages, BuiltInIndexWithoutFiles) {
  CopiedResident resident;
  ASSERT_TRUE(resident.Start());
  testing_server::Answer index = Request(resident.port(), "GET", "/");
  EXPECT_EQ(index.status, "200 OK");
  EXPECT_NE(index.body.find("Marrowin chat server is up. No index.html found"), std::string::npos);
}

#include "platform/browser.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/detached_process.h"

namespace platform {

namespace {

bool SetAndNotEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The first executable "<folder>/<name>" of PATH's folders; empty when none.
std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::string();
  std::string folders = path;
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(start, end - start);
    // An empty entry means the current folder: not where a browser helper
    // is looked for.
    if (!folder.empty() && folder[0] == '/') {
      std::string candidate = folder + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return std::string();
}

}  // namespace

bool GraphicalSessionPresent() { return SetAndNotEmpty("DISPLAY") || SetAndNotEmpty("WAYLAND_DISPLAY"); }

bool OpenInBrowser(const std::string& url) {
  if (!GraphicalSessionPresent()) return false;
  std::string opener = FindOnPath("xdg-open");
  if (opener.empty()) return false;
  return SpawnDetached({opener, url}, std::string());
}

}  // namespace platform

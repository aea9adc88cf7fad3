#include "server/inbox_tail.h"

#include <cstdlib>

#include "platform/files.h"
#include "support/paths.h"
#include "support/roots.h"

namespace {

// The bot's home folder name: letters, digits, "-" and "_" kept, every
// other byte dropped, so no name reaches outside the bots folder.
std::string BotFolder(const std::string& bot) {
  std::string folder;
  for (char c : bot) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
      folder.push_back(c);
  }
  return folder;
}

}  // namespace

HttpAnswer HandleConsoleTail(const HttpRequest& request) {
  const std::string bot = GetParam(request.query, "bot");
  if (bot.empty()) return JsonError("400 Bad Request", "bot required");
  const std::string offText = GetParam(request.query, "off");
  long long requested = std::strtoll(offText.c_str(), nullptr, 10);
  std::uint64_t off = requested > 0 ? static_cast<std::uint64_t>(requested) : 0;

  const std::string folder = BotFolder(bot);
  std::uint64_t size = 0;
  std::string data;
  if (folder.empty() ||
      !platform::ReadFileWindow(JoinPath(WorkspaceRoot(), ".Marrowin/bots/" + folder + "/inbox.log"), off,
                                kTailWindow, size, data))
    return JsonOk(",\"off\":" + std::to_string(off) + ",\"data\":\"\"");
  const std::uint64_t start = off > size ? 0 : off;
  if (size - start > kTailWindow) {
    // Skipped ahead: begin at a line start when the window holds one.
    size_t lineEnd = data.find('\n');
    if (lineEnd != std::string::npos) data.erase(0, lineEnd + 1);
  }
  return JsonOk(",\"off\":" + std::to_string(size) + ",\"data\":" + JsonString(data));
}

#include "server/inbox_tail.h"

#include <cstdlib>

#include "bots/bot_home.h"
#include "chat/channels.h"
#include "chat/dm_writer.h"
#include "platform/files.h"
#include "support/redact.h"

namespace {

// What a follower at off had not read yet of an inbox rotated since: the
// bytes of <log>.1 from off on, when it reaches that far (otherwise the log
// was replaced, and the follower starts the new one from its start). cut:
// set when more than the window of them was waiting.
std::string RotatedRest(const std::string& inbox, std::uint64_t off, bool& cut) {
  std::uint64_t size = 0;
  std::string rest;
  if (!platform::ReadFileWindow(RotatedLogPath(inbox), off, kTailWindow, size, rest) || size < off) return "";
  if (size - off > kTailWindow) cut = true;
  return rest;
}

}  // namespace

HttpAnswer HandleConsoleTail(const HttpRequest& request) {
  const std::string bot = GetParam(request.query, "bot");
  if (bot.empty()) return JsonError("400 Bad Request", "bot required");
  const std::string offText = GetParam(request.query, "off");
  long long requested = std::strtoll(offText.c_str(), nullptr, 10);
  std::uint64_t off = requested > 0 ? static_cast<std::uint64_t>(requested) : 0;

  // Direct messages already sent are in the inbox before it is read.
  FlushDmWrites();
  // The folder the chat core writes the inbox into; never created here.
  const std::string inbox = BotsRootPath() + "/" + SafeFileName(bot) + "/inbox.log";
  std::uint64_t size = 0;
  std::string data;
  if (!platform::ReadFileWindow(inbox, off, kTailWindow, size, data))
    return JsonOk(",\"off\":" + std::to_string(off) + ",\"data\":\"\"");
  const std::uint64_t start = off > size ? 0 : off;
  bool cut = size - start > kTailWindow;
  // A place past the end: the inbox was rotated to inbox.log.1 since (an
  // outside sender's lines bound it), and its rest comes first.
  if (off > size) data = RotatedRest(inbox, off, cut) + data;
  if (data.size() > kTailWindow) {
    data.erase(0, data.size() - kTailWindow);
    cut = true;
  }
  if (cut) {
    // Skipped ahead: begin at a line start when the window holds one.
    size_t lineEnd = data.find('\n');
    if (lineEnd != std::string::npos) data.erase(0, lineEnd + 1);
  }
  // Inboxes are written redacted; one written before that is shown so too.
  return JsonOk(",\"off\":" + std::to_string(size) + ",\"data\":" + JsonString(RedactSecrets(data)));
}

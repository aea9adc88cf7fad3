#include "server/inbox_tail.h"

#include <cstdlib>

#include "bots/bot_home.h"
#include "chat/dm_writer.h"
#include "platform/files.h"
#include "support/redact.h"

HttpAnswer HandleConsoleTail(const HttpRequest& request) {
  const std::string bot = GetParam(request.query, "bot");
  if (bot.empty()) return JsonError("400 Bad Request", "bot required");
  const std::string offText = GetParam(request.query, "off");
  long long requested = std::strtoll(offText.c_str(), nullptr, 10);
  std::uint64_t off = requested > 0 ? static_cast<std::uint64_t>(requested) : 0;

  // Direct messages already sent are in the inbox before it is read.
  FlushDmWrites();
  // The folder the chat core writes the inbox into; never created here.
  std::uint64_t size = 0;
  std::string data;
  if (!platform::ReadFileWindow(BotsRootPath() + "/" + SafeFileName(bot) + "/inbox.log", off, kTailWindow, size,
                                data))
    return JsonOk(",\"off\":" + std::to_string(off) + ",\"data\":\"\"");
  const std::uint64_t start = off > size ? 0 : off;
  if (size - start > kTailWindow) {
    // Skipped ahead: begin at a line start when the window holds one.
    size_t lineEnd = data.find('\n');
    if (lineEnd != std::string::npos) data.erase(0, lineEnd + 1);
  }
  // Inboxes are written redacted; one written before that is shown so too.
  return JsonOk(",\"off\":" + std::to_string(size) + ",\"data\":" + JsonString(RedactSecrets(data)));
}

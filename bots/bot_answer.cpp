#include "bots/bot_answer.h"

#include "support/json.h"
#include "support/utf8.h"

std::string BotJsonString(const std::string& text) { return "\"" + JsonEscape(ToValidUtf8(text)) + "\""; }

BotAnswer BotError(const std::string& status, const std::string& text) {
  return {status, "{\"ok\":false,\"error\":" + BotJsonString(text) + "}"};
}

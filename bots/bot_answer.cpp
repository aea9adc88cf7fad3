#include "bots/bot_answer.h"

#include "support/json.h"
#include "support/utf8.h"

std::string BotJsonString(const std::string& text) {
  // Appended piece by piece: g++ 12 falsely warns about "\"" + string once inlined.
  std::string out(1, '"');
  out += JsonEscape(ToValidUtf8(text));
  out += '"';
  return out;
}

BotAnswer BotError(const std::string& status, const std::string& text) {
  return {status, "{\"ok\":false,\"error\":" + BotJsonString(text) + "}"};
}

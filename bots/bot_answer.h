// The answer a bot operation gives a door: an HTTP status line text and a
// JSON body. The doors turn it into their own answer; nothing here knows
// about sockets.
#pragma once

#include <string>

struct BotAnswer {
  std::string status;  // "200 OK", "400 Bad Request" ...
  std::string body;    // JSON
};

// {"ok":false,"error":<text>} with the status.
BotAnswer BotError(const std::string& status, const std::string& text);

// A JSON string: the text made valid UTF-8, escaped and quoted.
std::string BotJsonString(const std::string& text);

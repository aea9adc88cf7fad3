#include "server/terminal_routes.h"

#include <cctype>
#include <cstdint>

#include "chat/chat_names.h"
#include "support/json.h"
#include "terminal/terminal_sessions.h"
#include "terminal/terminal_sharing.h"

namespace {

constexpr std::int16_t kDefaultCols = 120;
constexpr std::int16_t kDefaultRows = 30;

// A base-10 integer (leading blanks and a sign allowed; no digits: 0) cut
// to its low 16 bits.
std::int16_t Low16(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::uint16_t value = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
    value = static_cast<std::uint16_t>(value * 10 + (text[i++] - '0'));
  return static_cast<std::int16_t>(negative ? static_cast<std::uint16_t>(-value) : value);
}

std::int16_t SizeParam(const HttpRequest& request, const char* name, std::int16_t fallback) {
  std::int16_t value = Low16(GetParam(request.query, name));
  return value == 0 ? fallback : value;
}

std::uint64_t UnsignedParam(const std::string& text) {
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// The parameter, or the body unchanged when the parameter is empty.
std::string ParamOrBody(const HttpRequest& request, const char* name) {
  std::string value = GetParam(request.query, name);
  return value.empty() ? request.body : value;
}

HttpAnswer NoSessionOrEnded() { return JsonError("404 Not Found", "no such session or ended"); }

}  // namespace

std::string OpenTerminalForHook(const std::string& commandLine, const std::string& folder) {
  return OpenTerminal(commandLine, kDefaultCols, kDefaultRows, folder);
}

HttpAnswer HandleTermOpen(const HttpRequest& request) {
  // The caller's folder, as a shell typed there would start; none sent
  // (the browser's page): the resident's own.
  const std::string folder = CallerFolder(request);
  if (const std::string problem = SessionFolderProblem(folder); !problem.empty()) {
    return JsonError("400 Bad Request", problem + "; cd to a folder and try again");
  }
  std::string id = OpenTerminal(ParamOrBody(request, "cmd"), SizeParam(request, "cols", kDefaultCols),
                                SizeParam(request, "rows", kDefaultRows), folder);
  if (id.empty()) return JsonError("500 Internal Server Error", "spawn failed");
  return JsonOk(",\"id\":\"" + id + "\"");
}

HttpAnswer HandleTermShare(const HttpRequest& request) {
  std::string id = GetParam(request.query, "id");
  std::string rawBot = GetParam(request.query, "bot");
  std::string bot = rawBot.empty() ? std::string() : SanitizeBotName(rawBot);
  if (id.empty() || bot.empty()) return JsonError("400 Bad Request", "terminal id and bot required");
  std::string error;
  if (!ShareTerminalWithBot(id, bot, &error)) return JsonError("400 Bad Request", error);
  return JsonOk(",\"id\":\"" + JsonEscape(id) + "\",\"bot\":\"" + JsonEscape(bot) + "\"");
}

HttpAnswer HandleTermSend(const HttpRequest& request) {
  std::string id = GetParam(request.query, "id");
  std::string data = ParamOrBody(request, "data");
  bool sent = GetParam(request.query, "raw") == "1" ? SendTerminalRaw(id, data) : SendTerminalLine(id, data);
  return sent ? JsonOk() : NoSessionOrEnded();
}

HttpAnswer HandleTermResize(const HttpRequest& request) {
  bool resized = ResizeTerminal(GetParam(request.query, "id"), SizeParam(request, "cols", kDefaultCols),
                                SizeParam(request, "rows", kDefaultRows));
  return resized ? JsonOk() : NoSessionOrEnded();
}

HttpAnswer HandleTermRead(const HttpRequest& request) {
  TerminalRead read;
  if (!ReadTerminal(GetParam(request.query, "id"), UnsignedParam(GetParam(request.query, "since")), read))
    return JsonError("404 Not Found", "no such session");
  return TextAnswer("200 OK", "application/json; charset=utf-8",
                    "{\"ok\":true,\"len\":" + std::to_string(read.length) +
                        ",\"alive\":" + (read.alive ? "true" : "false") + ",\"data\":" + JsonString(read.data) +
                        "}");
}

HttpAnswer HandleTermClose(const HttpRequest& request) {
  CloseTerminal(GetParam(request.query, "id"));
  return JsonOk();
}

HttpAnswer HandleTermList(const HttpRequest&) { return TextAnswer("200 OK", "application/json", ListTerminalsJson()); }

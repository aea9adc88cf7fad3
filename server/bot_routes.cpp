#include "server/bot_routes.h"

#include "bots/adapter_catalog.h"
#include "bots/bot_admin.h"
#include "bots/bot_files.h"
#include "bots/bot_home.h"
#include "bots/launch_line.h"
#include "bots/spawn_worker.h"
#include "bots/workstyle.h"
#include "support/caller_names.h"
#include "support/interpreter_bridge.h"

namespace {

HttpAnswer FromBot(const BotAnswer& answer) {
  HttpAnswer http;
  http.status = answer.status;
  http.body = answer.body;
  return http;
}

HttpAnswer Json(const std::string& body) {
  HttpAnswer http;
  http.body = body;
  return http;
}

std::string Param(const HttpRequest& request, const char* name) { return GetParam(request.query, name); }

// A bot name from outside: the bot name rule, and none of the system's own.
bool AllowedBotName(const std::string& name) { return IsValidBotName(name) && !IsReservedCallerName(name); }

// A value spliced into "memory.<verb> N, C, A": one field of a
// comma-separated line, so no line break, NUL, ", " or brace.
bool FitsMemoryField(const std::string& value) {
  return value.find_first_of(std::string("\r\n\0{}", 5)) == std::string::npos && value.find(", ") == std::string::npos;
}

HttpAnswer Memory(const HttpRequest& request, const char* verb, bool withArg) {
  const std::string name = Param(request, "name"), context = Param(request, "context"), arg = Param(request, "arg");
  if (!AllowedBotName(name) || context.empty()) return JsonError("400 Bad Request", "name and context required");
  if (!FitsMemoryField(context) || (withArg && !FitsMemoryField(arg)))
    return JsonError("400 Bad Request", "context or arg holds a character the memory line cannot carry");
  std::string command = std::string("memory.") + verb + " " + name + ", " + context;
  if (withArg) command += ", " + arg;
  std::string reply;
  if (!CallInterpreterBridge(name, command, reply))
    return JsonError("503 Service Unavailable", "interpreter bridge not wired");
  return JsonOk(",\"cmd\":" + JsonString(command) + ",\"text\":" + JsonString(reply));
}

}  // namespace

HttpAnswer HandleBotsList(const HttpRequest&) { return Json(BotsListJson()); }

HttpAnswer HandleBotsCreate(const HttpRequest& request) {
  const std::string name = Param(request, "name");
  if (IsReservedCallerName(name)) return JsonError("400 Bad Request", "name must be [a-z0-9_-], <=40 chars");
  return FromBot(CreateBot(name));
}

HttpAnswer HandleBotsDelete(const HttpRequest& request) {
  const std::string name = Param(request, "name");
  if (IsReservedCallerName(name)) return JsonError("404 Not Found", "no such bot");
  return FromBot(DeleteBot(name));
}

HttpAnswer HandleBotsDespawn(const HttpRequest& request) {
  const std::string name = Param(request, "name");
  if (IsReservedCallerName(name)) return JsonError("400 Bad Request", "bad name");
  return FromBot(DespawnBot(name));
}

HttpAnswer HandleBotsSpawn(const HttpRequest& request) {
  const std::string name = Param(request, "name");
  if (!name.empty() && IsReservedCallerName(name))
    return JsonError("400 Bad Request", "'" + name + "' is a reserved name");
  std::string config = request.body;
  while (!config.empty() && (config.back() == '\r' || config.back() == '\n')) config.pop_back();
  const std::string result = SpawnWorker(name, Param(request, "adapter"), config, "");
  const bool ok = result.compare(0, 3, "OK:") == 0;
  HttpAnswer answer = Json(std::string("{\"ok\":") + (ok ? "true" : "false") + ",\"message\":" + JsonString(result) + "}");
  if (!ok) answer.status = IsWorkerBoundRefusal(result) ? "429 Too Many Requests" : "400 Bad Request";
  return answer;
}

HttpAnswer HandleBotsContexts(const HttpRequest& request) { return FromBot(BotContexts(Param(request, "name"))); }

HttpAnswer HandleBotsMemories(const HttpRequest& request) { return Memory(request, "browse", false); }
HttpAnswer HandleBotsMemory(const HttpRequest& request) { return Memory(request, "retrieve", true); }
HttpAnswer HandleBotsSearch(const HttpRequest& request) { return Memory(request, "keywords", true); }

HttpAnswer HandleBotsFiles(const HttpRequest& request) {
  const std::string body = BotFilesJson(Param(request, "name"), request.loopback);
  return body.empty() ? JsonError("404 Not Found", "no such bot") : Json(body);
}

HttpAnswer HandleBotsFileGet(const HttpRequest& request) {
  return FromBot(ReadBotFile(Param(request, "name"), Param(request, "path"), Param(request, "version")));
}

HttpAnswer HandleBotsFilePost(const HttpRequest& request) {
  return FromBot(WriteBotFile(Param(request, "name"), Param(request, "path"), request.body));
}

HttpAnswer HandleAdaptersList(const HttpRequest&) { return Json(AdaptersListJson()); }

HttpAnswer HandleAdaptersSchema(const HttpRequest& request) {
  return FromBot(AdaptersSchemaAnswer(Param(request, "type")));
}

HttpAnswer HandleAdaptersDock(const HttpRequest& request) {
  return FromBot(DockAdapter(Param(request, "type"), Param(request, "name"), request.body, IsReservedCallerName));
}

HttpAnswer HandleWorkstyle(const HttpRequest& request) {
  if (request.method != "POST") return Json(ReadWorkstyleJson());
  return FromBot(PostWorkstyle(Param(request, "mode"), Param(request, "names"), Param(request, "bots"),
                               IsReservedCallerName, [](const std::string& caller, const std::string& line) {
                                 std::string reply;
                                 return CallInterpreterBridge(caller, line, reply) ? reply : std::string();
                               }));
}

#include "server/agent_doors.h"
#include "server/door_refusal.h"
#include "support/caller_names.h"
#include "support/interpreter_bridge.h"
#include "support/caller_context.h"
#include "support/caller_name.h"

HttpAnswer HandleInterp(const HttpRequest& request) {
  const char* plain = "text/plain";
  if (std::optional<HttpAnswer> refusal = DoorRefusal(request, DoorForm::kText, "interp is loopback-only"))
    return *refusal;
  std::string command = GetParam(request.query, "cmd");
  if (command.empty()) command = request.body;
  // A given caller name becomes a turn-history key and a privilege: only
  // plain names, and none of the system's own doors; the default is "mcp".
  std::string caller = GetParam(request.query, "bot");
  if (caller.empty()) {
    caller = "mcp";
  } else if (!IsWellFormedCallerName(caller)) {
    return TextAnswer("400 Bad Request", plain, "bot name must be letters, digits, '.', '_' or '-'");
  } else if (IsReservedCallerName(caller)) {
    return TextAnswer("403 Forbidden", plain, "bot name is reserved");
  }
  if (command.empty()) return TextAnswer("400 Bad Request", plain, "cmd required (query ?cmd= or POST body)");
  std::string reply;
  bool wired;
  {
    CallerContext::Scope trusted(std::string(), false, true);
    wired = CallInterpreterBridge(caller, command, reply);
  }
  if (!wired) return TextAnswer("503 Service Unavailable", plain, kBridgeNotWired);
  return TextAnswer("200 OK", "text/plain; charset=utf-8", reply);
}

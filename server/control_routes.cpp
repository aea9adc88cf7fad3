// /health and /shutdown: how a client recognises the resident of its port
// and how it stops an older one.
#include "platform/signals.h"
#include "server/route_handlers.h"
#include "server/shutdown_token.h"

namespace {

std::string AppMembers() { return std::string(",\"app\":\"Marrowin\",\"version\":\"") + kProductVersion + "\""; }

}  // namespace

HttpAnswer HealthRoute(const HttpRequest&) { return JsonOk(AppMembers()); }

HttpAnswer ShutdownRoute(const HttpRequest& request) {
  // The token itself is never put into the refusal.
  if (!ShutdownTokenMatches(FindHeader(request.head, "x-mrw-control")))
    return JsonError("403 Forbidden", "missing or wrong X-Mrw-Control header");
  HttpAnswer answer = JsonOk(AppMembers() + ",\"shutting_down\":true");
  answer.afterSend = [] { platform::RequestShutdown(); };
  return answer;
}

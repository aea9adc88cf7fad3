// /health and /shutdown: how a client recognises the resident of its port
// and how it stops an older one.
#include <string>

#include "platform/process.h"
#include "platform/signals.h"
#include "server/route_handlers.h"
#include "server/shutdown_token.h"
#include "support/store_loading.h"

namespace {

std::string AppMembers() { return std::string(",\"app\":\"Marrowin\",\"version\":\"") + kProductVersion + "\""; }

}  // namespace

// While the stores are still being filled from disk the resident answers all
// the same (a client knows it is up), and says so: lines on a store wait
// until it is in.
HttpAnswer HealthRoute(const HttpRequest&) {
  return JsonOk(AppMembers() + (StoresLoading() ? ",\"loading\":true" : ""));
}

HttpAnswer ShutdownRoute(const HttpRequest& request) {
  // The token itself is never put into the refusal.
  if (!ShutdownTokenMatches(FindHeader(request, "x-mrw-control")))
    return JsonError("403 Forbidden", "missing or wrong X-Mrw-Control header");
  // With the process id the caller can wait until the process is gone,
  // which it is only once everything it started has ended.
  HttpAnswer answer =
      JsonOk(AppMembers() + ",\"shutting_down\":true,\"pid\":" + std::to_string(platform::OwnProcessId()));
  answer.afterSend = [] { platform::RequestShutdown(); };
  return answer;
}

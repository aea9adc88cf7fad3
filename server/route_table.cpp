#include "server/route_table.h"

#include "server/access_rule.h"
#include "server/mcp_door.h"
#include "server/route_handlers.h"

namespace {

enum Method : unsigned { kGet = 1, kPost = 2, kGetPost = kGet | kPost, kAnyMethod = 0xff };

enum class Access {
  kPublic,    // every peer
  kLoopback,  // loopback peers that pass the browser rule; others get 403
};

struct Route {
  unsigned methods;
  const char* path;
  bool prefix;          // path is a prefix rather than the exact path
  Access access;
  const char* refusal;  // the 403 error text for a peer outside loopback
  HttpAnswer (*handler)(const HttpRequest&);
};

constexpr const char* kLoopbackOnly = "loopback only";

HttpAnswer MarrownodeDisabled(const HttpRequest&) {
  return JsonError("503 Service Unavailable", "marrownode is disabled in this build");
}

HttpAnswer A2aHelp(const HttpRequest&) {
  return TextAnswer("200 OK", "text/plain; charset=utf-8",
                    "Marrowin A2A agent \xe2\x80\x94 GET /.well-known/agent.json for the card; POST JSON-RPC 2.0 "
                    "to /a2a.");
}

// In dispatch order. Routes of subsystems that are not built yet are not
// rows: until they are, such a request ends in "not found" like any path
// the table does not hold.
const Route kRoutes[] = {
    {kPost, "/console/exec", false, Access::kLoopback, "/console/exec is loopback-only", HandleConsoleExec},
    {kGet, "/manual/list", false, Access::kPublic, nullptr, ManualListRoute},
    {kGet, "/manual/page", false, Access::kPublic, nullptr, ManualPageRoute},
    {kAnyMethod, "/marrownode/", true, Access::kPublic, nullptr, MarrownodeDisabled},
    {kGet, "/mcp", false, Access::kPublic, nullptr, HandleMcpGet},
    {kPost, "/mcp", false, Access::kPublic, nullptr, HandleMcpPost},  // checks loopback itself: JSON-RPC 403 body
    {kGet, "/a2a", false, Access::kPublic, nullptr, A2aHelp},
    {kGet, "/health", false, Access::kPublic, nullptr, HealthRoute},
    {kPost, "/shutdown", false, Access::kLoopback, kLoopbackOnly, ShutdownRoute},
};

unsigned MethodBit(const std::string& method) {
  if (method == "GET") return kGet;
  if (method == "POST") return kPost;
  return 0;
}

bool Matches(const Route& route, const HttpRequest& request) {
  bool methodOk = route.methods == kAnyMethod || (route.methods & MethodBit(request.method)) != 0;
  if (!methodOk) return false;
  if (route.prefix) return request.path.compare(0, std::char_traits<char>::length(route.path), route.path) == 0;
  return request.path == route.path;
}

}  // namespace

HttpAnswer DispatchRequest(const HttpRequest& request) {
  for (const Route& route : kRoutes) {
    if (!Matches(route, request)) continue;
    if (route.access == Access::kLoopback) {
      if (!request.loopback) return JsonError("403 Forbidden", route.refusal);
      std::string refusal = BrowserRuleRefusal(request);
      if (!refusal.empty()) return JsonError("403 Forbidden", refusal);
    }
    return route.handler(request);
  }
  return TextAnswer("404 Not Found", "text/plain", "not found");
}

#include "server/route_table.h"

#include "server/access_rule.h"
#include "server/agent_doors.h"
#include "server/mcp_door.h"
#include "server/node_routes.h"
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
  RouteHandler handler;
  BodyRule body = {};   // the largest body the handler takes (POST only)
};

constexpr const char* kLoopbackOnly = "loopback only";

// The console's own limit is on the command after its line ends and one
// leading ">" are cut, so the body may be a few bytes longer.
constexpr BodyRule kConsoleBody = {1048576 + 4096, "command too large (limit 1 MiB)"};
// An MCP message may carry a whole file: as long as a line of mw mcp.
constexpr BodyRule kMcpBody = {kBodyLimit, "mcp message too large (limit 32 MiB)"};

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
// the table does not hold. A row whose handler reads a body larger than
// kDefaultBodyLimit, or none at all, says so in its last member.
const Route kRoutes[] = {
    {kPost, "/console/exec", false, Access::kLoopback, "/console/exec is loopback-only", HandleConsoleExec,
     kConsoleBody},
    {kGet, "/manual/list", false, Access::kPublic, nullptr, ManualListRoute},
    {kGet, "/manual/page", false, Access::kPublic, nullptr, ManualPageRoute},
    {kGet, "/nodes/specs", false, Access::kPublic, nullptr, HandleNodesSpecs},
    {kGet, "/nodes/template", false, Access::kPublic, nullptr, HandleNodesTemplate},
    {kGet, "/nodes/list", false, Access::kLoopback, kLoopbackOnly, HandleNodesList},
    {kAnyMethod, "/marrownode/", true, Access::kPublic, nullptr, MarrownodeDisabled, kNoBody},
    {kGet, "/mcp", false, Access::kPublic, nullptr, HandleMcpGet},
    // The agent doors check access themselves, to refuse with their own
    // protocol's error body; a body of no protocol is 400 for any peer.
    {kPost, "/", false, Access::kPublic, nullptr, HandleJsonRpcRoute, kMcpBody},
    {kPost, "/rpc", false, Access::kPublic, nullptr, HandleJsonRpcRoute, kMcpBody},
    {kPost, "/mcp", false, Access::kPublic, nullptr, HandleJsonRpcRoute, kMcpBody},
    {kPost, "/a2a", false, Access::kPublic, nullptr, HandleJsonRpcRoute, kMcpBody},
    {kGet, "/a2a", false, Access::kPublic, nullptr, A2aHelp},
    {kGet, "/.well-known/agent.json", false, Access::kPublic, nullptr, HandleAgentCardRoute},
    {kGet, "/.well-known/agent-card.json", false, Access::kPublic, nullptr, HandleAgentCardRoute},
    {kGetPost, "/interp", false, Access::kPublic, nullptr, HandleInterp, kConsoleBody},
    {kPost, "/v1/chat/completions", false, Access::kPublic, nullptr, HandleChatCompletionsRoute},
    {kGet, "/v1/models", false, Access::kPublic, nullptr, HandleModelsRoute},
    {kGet, "/skills", false, Access::kPublic, nullptr, HandleSkillsRoute},
    {kGet, "/skills/", true, Access::kPublic, nullptr, HandleSkillsRoute},
    {kGet, "/prompts", false, Access::kPublic, nullptr, HandlePromptsRoute},
    {kGet, "/prompts/", true, Access::kPublic, nullptr, HandlePromptsRoute},
    {kGet, "/health", false, Access::kPublic, nullptr, HealthRoute},
    {kPost, "/shutdown", false, Access::kLoopback, kLoopbackOnly, ShutdownRoute, kNoBody},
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

RouteDecision DecideRoute(const HttpRequest& request) {
  RouteDecision decision;
  for (const Route& route : kRoutes) {
    if (!Matches(route, request)) continue;
    if (route.access == Access::kLoopback) {
      if (!request.loopback) {
        decision.refusal = JsonError("403 Forbidden", route.refusal);
        return decision;
      }
      std::string refusal = BrowserRuleRefusal(request);
      if (!refusal.empty()) {
        decision.refusal = JsonError("403 Forbidden", refusal);
        return decision;
      }
    }
    decision.handler = route.handler;
    decision.body = route.body;
    return decision;
  }
  decision.refusal = TextAnswer("404 Not Found", "text/plain", "not found");
  return decision;
}

HttpAnswer BodyTooLarge(const RouteDecision& decision) {
  return JsonError("413 Payload Too Large",
                   decision.body.tooLarge != nullptr ? decision.body.tooLarge : "request body too large");
}

HttpAnswer DispatchRequest(const HttpRequest& request) {
  RouteDecision decision = DecideRoute(request);
  if (decision.handler == nullptr) return decision.refusal;
  if (decision.body.limit != 0 && request.body.size() > decision.body.limit) return BodyTooLarge(decision);
  return decision.handler(request);
}

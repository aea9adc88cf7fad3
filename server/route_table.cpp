#include "server/route_table.h"

#include "server/access_rule.h"
#include "server/chat_routes.h"
#include "server/agent_doors.h"
#include "server/door_refusal.h"
#include "server/bot_routes.h"
#include "server/marrownode_routes.h"
#include "server/mcp_door.h"
#include "server/meistro_routes.h"
#include "server/node_routes.h"
#include "server/harness_routes.h"
#include "server/inbox_tail.h"
#include "server/otask_routes.h"
#include "server/page_key.h"
#include "server/page_routes.h"
#include "server/vc_routes.h"
#include "server/work_route.h"
#include "server/vc_view_routes.h"
#include "server/route_handlers.h"
#include "server/scan_routes.h"
#include "server/taskforce_routes.h"
#include "server/team_routes.h"
#include "server/terminal_routes.h"

namespace {

enum Method : unsigned { kGet = 1, kPost = 2, kGetPost = kGet | kPost, kAnyMethod = 0xff };

enum class Access {
  kPublic,    // every peer
  // Loopback peers that pass LocalClientRefusal (the browser rule, and a
  // browser's request only from the person's own page); others get 403.
  kLoopback,
  // As kLoopback, for the agent doors: the 403 is in the form of the
  // door's protocol (DoorRefusal), with the row's refusal for a peer
  // outside loopback and LocalClientRefusal's reason for a loopback one. It
  // is decided from the head: a stranger's body is never read.
  kRpcDoor,
  kGatewayDoor,
  kTextDoor,
  // As kLoopback, and only for the person's own page (PageProofRefusal),
  // also when the request shows no browser: routes that only the pages
  // call, and no client of ours that is not a browser.
  kPage,
  // As kLoopback, and only for the operator (OperatorProofRefusal): the
  // approval and force routes, which the chat's operator join matches.
  kOperator,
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
constexpr const char* kGatewayRefusal = "oai-gateway is loopback-only";
constexpr const char* kScansRefusal = "scans are loopback-only (this endpoint refuses non-local peers)";

// The console's own limit is on the command after its line ends and one
// leading ">" are cut, so the body may be a few bytes longer.
constexpr BodyRule kConsoleBody = {1048576 + 4096, "command too large (limit 1 MiB)"};
// An MCP message may carry a whole file: as long as a line of mw mcp.
constexpr BodyRule kMcpBody = {kBodyLimit, "mcp message too large (limit 32 MiB)"};

// A task's text goes into every prompt of its workers.
constexpr BodyRule kTaskTextBody = {65536, "task text too large (limit 64 KiB)"};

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
constexpr Route kRoutes[] = {
    {kPost, "/console/exec", false, Access::kLoopback, "/console/exec is loopback-only", HandleConsoleExec,
     kConsoleBody},
    {kGet, "/manual/list", false, Access::kPublic, nullptr, ManualListRoute},
    {kGet, "/manual/page", false, Access::kPublic, nullptr, ManualPageRoute},
    {kGet, "/nodes/specs", false, Access::kPublic, nullptr, HandleNodesSpecs},
    {kGet, "/nodes/template", false, Access::kPublic, nullptr, HandleNodesTemplate},
    {kGet, "/nodes/list", false, Access::kLoopback, kLoopbackOnly, HandleNodesList},
    {kGet, "/channels", false, Access::kLoopback, kLoopbackOnly, HandleChannels},
    {kGet, "/chatlog", false, Access::kLoopback, kLoopbackOnly, HandleChatLog},
    {kGet, "/roster", false, Access::kLoopback, kLoopbackOnly, HandleRoster},
    {kGet, "/console/bots", false, Access::kLoopback, kLoopbackOnly, HandleConsoleBots},
    {kPost, "/dialog/bind", false, Access::kLoopback, "dialog bind is loopback-only", HandleDialogBind, kNoBody},
    {kGet, "/dialog/bindings", false, Access::kLoopback, kLoopbackOnly, HandleDialogBindings},
    {kGet, "/dm/thread", false, Access::kLoopback, kLoopbackOnly, HandleDmThread},
    {kGet, "/chat/next", false, Access::kLoopback, kLoopbackOnly, HandleChatNext, kNoBody},
    {kGetPost, "/chat/say", false, Access::kLoopback, kLoopbackOnly, HandleChatSay},
    {kPost, "/chat/draft", false, Access::kLoopback, kLoopbackOnly, HandleChatDraft},
    {kGet, "/debug/stream", false, Access::kLoopback, "debug stream is loopback-only", HandleDebugStream, kNoBody},
    // A marrownode's workers and tasks are the local user's.
    {kPost, "/marrownode/attach", false, Access::kLoopback, kLoopbackOnly, HandleMarrownodeAttach, kNoBody},
    {kPost, "/marrownode/queue", false, Access::kLoopback, kLoopbackOnly, HandleMarrownodeQueue, kTaskTextBody},
    {kGet, "/marrownode/list", false, Access::kLoopback, kLoopbackOnly, HandleMarrownodeList, kNoBody},
    {kAnyMethod, "/marrownode/", true, Access::kPublic, nullptr, MarrownodeDisabled, kNoBody},
    {kGet, "/mcp", false, Access::kPublic, nullptr, HandleMcpGet},
    // The agent doors tell MCP, A2A and gateway bodies apart by the body;
    // a peer they refuse is told so in the form of the path's protocol.
    {kPost, "/", false, Access::kRpcDoor, kLoopbackOnly, HandleJsonRpcRoute, kMcpBody},
    {kPost, "/rpc", false, Access::kRpcDoor, kLoopbackOnly, HandleJsonRpcRoute, kMcpBody},
    {kPost, "/mcp", false, Access::kRpcDoor, "mcp is loopback-only", HandleJsonRpcRoute, kMcpBody},
    {kPost, "/a2a", false, Access::kRpcDoor, "a2a is loopback-only", HandleJsonRpcRoute, kMcpBody},
    {kGet, "/a2a", false, Access::kPublic, nullptr, A2aHelp},
    // The emits waiting for the operator, and what one would write: read by
    // the panel's approval view alone.
    {kGet, "/vc/pending", false, Access::kPage, kLoopbackOnly, HandleVcPending},
    // Carrying out an emit is the operator's approval.
    {kGetPost, "/vc/emit", false, Access::kOperator, kLoopbackOnly, HandleVcEmit, kNoBody},
    {kGetPost, "/vc/approve", false, Access::kOperator, kLoopbackOnly, HandleVcEmit, kNoBody},
    // The panel's read views: names, versions and folders go as values.
    {kGet, "/vc/files", false, Access::kLoopback, kLoopbackOnly, HandleVcView, kNoBody},
    {kGet, "/vc/log", false, Access::kLoopback, kLoopbackOnly, HandleVcView, kNoBody},
    {kGet, "/vc/diff", false, Access::kLoopback, kLoopbackOnly, HandleVcView, kNoBody},
    {kGet, "/vc/open", false, Access::kLoopback, kLoopbackOnly, HandleVcView, kNoBody},
    // The recent changes and an emit's preview are asked by the panel alone.
    {kGet, "/vc/changes", false, Access::kPage, kLoopbackOnly, HandleVcView, kNoBody},
    {kGet, "/vc/preview", false, Access::kPage, kLoopbackOnly, HandleVcView, kNoBody},
    {kGet, "/.well-known/agent.json", false, Access::kPublic, nullptr, HandleAgentCardRoute},
    {kGet, "/.well-known/agent-card.json", false, Access::kPublic, nullptr, HandleAgentCardRoute},
    {kGetPost, "/interp", false, Access::kTextDoor, "interp is loopback-only", HandleInterp, kConsoleBody},
    {kPost, "/v1/chat/completions", false, Access::kGatewayDoor, kGatewayRefusal, HandleChatCompletionsRoute},
    {kGet, "/v1/models", false, Access::kGatewayDoor, kGatewayRefusal, HandleModelsRoute},
    {kGet, "/v1/models/", true, Access::kGatewayDoor, kGatewayRefusal, HandleModelsRoute},
    {kGet, "/skills", false, Access::kPublic, nullptr, HandleSkillsRoute},
    {kGet, "/skills/", true, Access::kPublic, nullptr, HandleSkillsRoute},
    {kGet, "/prompts", false, Access::kPublic, nullptr, HandlePromptsRoute},
    {kGet, "/prompts/", true, Access::kPublic, nullptr, HandlePromptsRoute},
    {kGet, "/health", false, Access::kPublic, nullptr, HealthRoute},
    {kPost, "/shutdown", false, Access::kLoopback, kLoopbackOnly, ShutdownRoute, kNoBody},
    {kPost, "/vc/add", false, Access::kLoopback, "/vc/add is loopback-only", HandleVcAdd},
    {kGet, "/vc/dirs", false, Access::kLoopback, "/vc/dirs is loopback-only", HandleVcDirs, kNoBody},
    {kGet, "/vc/list", false, Access::kLoopback, kLoopbackOnly, HandleVcList, kNoBody},
    {kGetPost, "/vc/unenroll", false, Access::kLoopback, kLoopbackOnly, HandleVcUnenroll},
    {kGet, "/console/tail", false, Access::kLoopback, "/console/tail is loopback-only", HandleConsoleTail, kNoBody},
    {kGet, "/", false, Access::kPublic, nullptr, IndexPageRoute},
    {kGet, "/index.html", false, Access::kPublic, nullptr, IndexPageRoute},
    {kGet, "/panel", false, Access::kPublic, nullptr, PanelPageRoute},
    {kGet, "/Marrowin_panel.html", false, Access::kPublic, nullptr, PanelPageRoute},
    {kGet, "/orchestration", false, Access::kPublic, nullptr, OrchestrationPageRoute},
    {kGet, "/orch", false, Access::kPublic, nullptr, OrchestrationPageRoute},
    {kGet, "/onboard", false, Access::kPublic, nullptr, OnboardPageRoute},
    {kGet, "/config_collector.html", false, Access::kPublic, nullptr, OnboardPageRoute},
    {kGet, "/configure", false, Access::kPublic, nullptr, OnboardPageRoute},
    {kGet, "/tasksync", false, Access::kPublic, nullptr, TasksyncPageRoute},
    {kGet, "/ui", true, Access::kPublic, nullptr, UiFileRoute},
    {kGet, "/screensaver-", true, Access::kPublic, nullptr, ScreensaverRoute},
    {kGet, "/backgrounds/", true, Access::kPublic, nullptr, BackgroundRoute},
    // Terminal input and output, and their list, are the local user's alone.
    {kGetPost, "/term/open", false, Access::kLoopback, kLoopbackOnly, HandleTermOpen},
    {kGetPost, "/term/share", false, Access::kLoopback, kLoopbackOnly, HandleTermShare, kNoBody},
    {kGetPost, "/term/send", false, Access::kLoopback, kLoopbackOnly, HandleTermSend},
    {kGetPost, "/term/resize", false, Access::kLoopback, kLoopbackOnly, HandleTermResize, kNoBody},
    {kGet, "/term/read", false, Access::kLoopback, kLoopbackOnly, HandleTermRead, kNoBody},
    {kGetPost, "/term/close", false, Access::kLoopback, kLoopbackOnly, HandleTermClose, kNoBody},
    {kGet, "/term/list", false, Access::kLoopback, kLoopbackOnly, HandleTermList, kNoBody},
    // The bot workforce. Lists, files, contexts and the recorded workstyle
    // are private too: only adapter specs are open to every peer.
    {kGet, "/bots/list", false, Access::kLoopback, kLoopbackOnly, HandleBotsList, kNoBody},
    {kPost, "/bots/create", false, Access::kLoopback, "bot mutations are loopback-only", HandleBotsCreate, kNoBody},
    {kPost, "/bots/delete", false, Access::kLoopback, "bot mutations are loopback-only", HandleBotsDelete, kNoBody},
    {kPost, "/bots/despawn", false, Access::kLoopback, "bot mutations are loopback-only", HandleBotsDespawn, kNoBody},
    {kPost, "/bots/spawn", false, Access::kLoopback, "spawn is loopback-only", HandleBotsSpawn},
    {kGet, "/bots/contexts", false, Access::kLoopback, kLoopbackOnly, HandleBotsContexts, kNoBody},
    {kGet, "/bots/memories", false, Access::kLoopback, "bot memory read is loopback-only", HandleBotsMemories, kNoBody},
    {kGet, "/bots/memory", false, Access::kLoopback, "bot memory read is loopback-only", HandleBotsMemory, kNoBody},
    {kGet, "/bots/search", false, Access::kLoopback, "bot memory read is loopback-only", HandleBotsSearch, kNoBody},
    {kGet, "/bots/files", false, Access::kLoopback, kLoopbackOnly, HandleBotsFiles, kNoBody},
    {kGet, "/bots/file", false, Access::kLoopback, "bot file read is loopback-only", HandleBotsFileGet, kNoBody},
    {kPost, "/bots/file", false, Access::kLoopback, "bot file writes are loopback-only", HandleBotsFilePost},
    {kGet, "/adapters/list", false, Access::kPublic, nullptr, HandleAdaptersList},
    {kGet, "/adapters/schema", false, Access::kPublic, nullptr, HandleAdaptersSchema},
    {kPost, "/adapters/dock", false, Access::kLoopback, kLoopbackOnly, HandleAdaptersDock},
    {kAnyMethod, "/workstyle", false, Access::kLoopback, kLoopbackOnly, HandleWorkstyle, kNoBody},
    // The pair-programming harness: tasks, their events and the roster are
    // private; only the create route reads a body (its goal and seed steps).
    {kGet, "/task/list", false, Access::kLoopback, kLoopbackOnly, HandleTaskList, kNoBody},
    {kGet, "/task/get", false, Access::kLoopback, kLoopbackOnly, HandleTaskGet, kNoBody},
    {kGet, "/task/roster", false, Access::kLoopback, kLoopbackOnly, HandleTaskRoster, kNoBody},
    {kPost, "/task/create", false, Access::kLoopback, kLoopbackOnly, HandleTaskCreate},
    {kPost, "/task/assign", false, Access::kLoopback, kLoopbackOnly, HandleTaskAssign, kNoBody},
    {kPost, "/task/start", false, Access::kLoopback, kLoopbackOnly, HandleTaskStart, kNoBody},
    {kPost, "/task/pause", false, Access::kLoopback, kLoopbackOnly, HandleTaskPause, kNoBody},
    {kPost, "/task/delete", false, Access::kLoopback, kLoopbackOnly, HandleTaskDelete, kNoBody},
    // The arena lanes script: its status as well as its start and stop.
    {kAnyMethod, "/arena/lanes", false, Access::kLoopback, "lanes control is loopback-only", HandleArenaLanes,
     kNoBody},
    // Crews and their tick engine: spawning, retiring, renaming and the
    // state of a crew, a tick on demand and the task-step log are the local
    // user's alone.
    {kPost, "/team/spawn", false, Access::kLoopback, "team spawn is loopback-only", HandleTeamSpawn, kNoBody},
    {kPost, "/team/despawn", false, Access::kLoopback, "team despawn is loopback-only", HandleTeamDespawn, kNoBody},
    {kPost, "/team/rename", false, Access::kLoopback, "team rename is loopback-only", HandleTeamRename, kNoBody},
    {kGet, "/team/state", false, Access::kLoopback, "team state is loopback-only", HandleTeamState, kNoBody},
    {kPost, "/tick/run", false, Access::kLoopback, "tick run is loopback-only", HandleTickRun, kNoBody},
    {kGet, "/task_step/backfill", false, Access::kLoopback, kLoopbackOnly, HandleTaskStepBackfill, kNoBody},
    // Meistros and their crews: the organisation is private, and changing
    // it is the local user's alone.
    {kGet, "/meistro/list", false, Access::kLoopback, kLoopbackOnly, HandleMeistroList, kNoBody},
    {kPost, "/meistro/new", false, Access::kLoopback, kLoopbackOnly, HandleMeistroNew, kNoBody},
    {kPost, "/meistro/crew", false, Access::kLoopback, kLoopbackOnly, HandleMeistroCrew, kNoBody},
    {kPost, "/meistro/delete", false, Access::kLoopback, kLoopbackOnly, HandleMeistroDelete, kNoBody},
    {kPost, "/meistro/status", false, Access::kLoopback, kLoopbackOnly, HandleMeistroStatus, kNoBody},
    // Taskforces: preparing a goal, the meistro's answers, the crew's
    // agreement, the approval, the lights and the status are the local
    // user's alone; only prepare reads a body (the goal).
    {kPost, "/taskforce/prepare", false, Access::kLoopback, kLoopbackOnly, HandleTaskforcePrepare},
    {kPost, "/taskforce/split", false, Access::kLoopback, kLoopbackOnly, HandleTaskforceSplit, kNoBody},
    {kPost, "/taskforce/atomic", false, Access::kLoopback, kLoopbackOnly, HandleTaskforceAtomic, kNoBody},
    {kPost, "/taskforce/agree", false, Access::kLoopback, kLoopbackOnly, HandleTaskforceAgree, kNoBody},
    {kPost, "/taskforce/approve", false, Access::kOperator, kLoopbackOnly, HandleTaskforceApprove, kNoBody},
    {kPost, "/taskforce/green", false, Access::kLoopback, kLoopbackOnly, HandleTaskforceGreen, kNoBody},
    {kGet, "/taskforce/status", false, Access::kLoopback, kLoopbackOnly, HandleTaskforceStatus, kNoBody},
    // Otasks: plans, progress and pending sign-offs are the team's private work.
    {kGet, "/otask/list", false, Access::kLoopback, kLoopbackOnly, HandleOtaskList, kNoBody},
    // The work lanes are private work: reading them is loopback-only too.
    {kAnyMethod, "/work", false, Access::kLoopback, "work control is loopback-only", HandleWorkRoute, kNoBody},
    // The security scanner: starting work and the last report are the local
    // user's; whether a scan runs and how many signatures are loaded are open.
    {kPost, "/scan/nmap", false, Access::kLoopback, kScansRefusal, HandleScanNmap, kNoBody},
    {kPost, "/scan/av", false, Access::kLoopback, kScansRefusal, HandleScanAv, kNoBody},
    {kPost, "/scan/sig", false, Access::kLoopback, kScansRefusal, HandleScanSig, kNoBody},
    {kPost, "/scan/sigupdate", false, Access::kLoopback, kScansRefusal, HandleScanSigUpdate, kNoBody},
    {kPost, "/scan/cancel", false, Access::kLoopback, kScansRefusal, HandleScanCancel, kNoBody},
    {kGet, "/scan/sigcount", false, Access::kPublic, nullptr, HandleScanSigCount, kNoBody},
    {kGet, "/scan/status", false, Access::kPublic, nullptr, HandleScanStatus, kNoBody},
    {kGet, "/security/last", false, Access::kLoopback, kLoopbackOnly, HandleSecurityLast, kNoBody},
};

// The last segment of a route's path: what it does.
constexpr std::string_view LastSegment(std::string_view path) { return path.substr(path.rfind('/') + 1); }

// A row that approves, forces or emits asks the operator's proof: a new
// such route that forgets it does not build.
constexpr bool ApprovalsAskTheOperator() {
  for (const Route& route : kRoutes) {
    const std::string_view verb = LastSegment(route.path);
    if ((verb == "approve" || verb == "force" || verb == "emit") && route.access != Access::kOperator) return false;
  }
  return true;
}
static_assert(ApprovalsAskTheOperator(), "an approval, force or emit route without Access::kOperator");

std::optional<DoorForm> DoorFormOf(Access access) {
  switch (access) {
    case Access::kRpcDoor:
      return DoorForm::kJsonRpc;
    case Access::kGatewayDoor:
      return DoorForm::kGateway;
    case Access::kTextDoor:
      return DoorForm::kText;
    case Access::kPublic:
    case Access::kLoopback:
    case Access::kPage:
    case Access::kOperator:
      break;
  }
  return std::nullopt;
}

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

// The refusal of a loopback request at a row of the access, or empty.
std::string LoopbackRefusal(Access access, const HttpRequest& request) {
  switch (access) {
    case Access::kPage:
      return PageProofRefusal(request);
    case Access::kOperator:
      return OperatorProofRefusal(request);
    case Access::kPublic:
    case Access::kLoopback:
    case Access::kRpcDoor:
    case Access::kGatewayDoor:
    case Access::kTextDoor:
      break;
  }
  return LocalClientRefusal(request);
}

}  // namespace

RouteDecision DecideRoute(const HttpRequest& request) {
  RouteDecision decision;
  // A page of an earlier start asks nothing of this one, whatever the
  // route: the distinct refusal tells it to reload for this start's key.
  if (CheckPageKey(request) == PageKeyCheck::kStale) {
    decision.refusal = JsonError("403 Forbidden", kStalePageKey);
    return decision;
  }
  for (const Route& route : kRoutes) {
    if (!Matches(route, request)) continue;
    if (const std::optional<DoorForm> form = DoorFormOf(route.access)) {
      if (std::optional<HttpAnswer> refusal = DoorRefusal(request, *form, route.refusal)) {
        decision.refusal = std::move(*refusal);
        return decision;
      }
    }
    if (route.access == Access::kLoopback || route.access == Access::kPage || route.access == Access::kOperator) {
      if (!request.loopback) {
        decision.refusal = JsonError("403 Forbidden", route.refusal);
        return decision;
      }
      std::string refusal = LoopbackRefusal(route.access, request);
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

std::vector<std::string> PublicRoutes() {
  std::vector<std::string> routes;
  for (const Route& route : kRoutes) {
    if (route.access != Access::kPublic) continue;
    const char* methods = route.methods == kAnyMethod ? "ANY" : route.methods == kGetPost ? "GET POST"
                          : route.methods == kPost    ? "POST"
                                                      : "GET";
    routes.push_back(std::string(methods) + " " + route.path + (route.prefix ? "*" : ""));
  }
  return routes;
}

#include "cli/mcp_road.h"

#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string_view>

#include "agentproto/json_rpc.h"
#include "agentproto/mcp_stdio.h"
#include "cli/engine.h"
#include "cli/resident_client.h"
#include "configurator/claude_cli.h"
#include "fscommands/startup_enrolment.h"
#include "platform/env.h"
#include "platform/process.h"
#include "server/product_version.h"
#include "support/caller_context.h"
#include "support/caller_name.h"
#include "support/caller_names.h"

namespace {

// Whether a resident of this version serves the port after the client
// road's rules: started when nothing listens, an older one replaced. The
// bridge asks again when its resident is gone, so both find it one way.
enum class McpResident { kServes, kNone, kRefused };

constexpr std::string_view kErrorPrefix = "ERROR: ";

// *why: what went wrong and what to run, when it does not serve.
McpResident ResidentOnPort(std::uint16_t port, const ResidentLaunch& launch, std::string* why) {
  std::string version, refusal;
  const auto refused = [&refusal, why] {
    *why = refusal;
    return McpResident::kRefused;
  };
  // A resident started here; one that says why it does not start is a
  // refusal, its line given as the reason (said once, by the caller).
  const auto start = [&launch, port, why]() -> std::optional<McpResident> {
    std::ostringstream said;
    const ResidentStart started = EnsureResident(port, launch, said);
    if (started == ResidentStart::kServes) {
      std::cerr << said.str();
      return McpResident::kServes;
    }
    if (started == ResidentStart::kNotStarted) return std::nullopt;
    const std::string line = said.str();
    *why = line.rfind(kErrorPrefix, 0) == 0 ? line.substr(kErrorPrefix.size()) : line;
    while (!why->empty() && why->back() == '\n') why->pop_back();
    return McpResident::kRefused;
  };
  ProbeResult probe = ProbeProvenResident(port, &version, &refusal);
  if (probe == kProbeUnproven) return refused();
  if (probe == kProbeSameVersion) return McpResident::kServes;
  const std::string boot = FrontDoorCommand(port, launch, "boot");
  if (probe == kProbeNothing) {
    if (const std::optional<McpResident> started = start()) return *started;
    *why = "no resident answers on port " + std::to_string(port) + " and one started there did not answer; run: " +
           boot + " (its standard error says why), then call again";
    return McpResident::kNone;
  }
  if (OlderResidentAnswers(probe, version)) {
    std::fprintf(stderr, "Marrowin: evicting stale resident %s on port %u, starting %s\n", version.c_str(), port,
                 kProductVersion);
    const ShutdownOutcome stop = RequestShutdown(port, &refusal);
    if (stop == ShutdownOutcome::kUnproven) return refused();
    if (stop == ShutdownOutcome::kStopped) {
      if (const std::optional<McpResident> started = start()) return *started;
    }
  }
  *why = "port " + std::to_string(port) + " is held by " +
         (probe == kProbeNotResident ? std::string("another program") : "a resident of version " + version) +
         ", not a resident of this version; free it, run: " + boot + ", then call again";
  return McpResident::kNone;
}

// The worker bot named in this process's environment, when it is a name a
// bot may have; otherwise the door acts as "mcp".
std::string WorkerBotOfEnvironment() {
  const std::string bot = platform::GetEnv(kWorkerBotVariable).value_or("");
  return IsWellFormedCallerName(bot) && !IsReservedCallerName(bot) ? bot : std::string();
}

// Why this process serves no MCP; set once before the refusal's loop runs
// its lines.
const std::string* gRefusal = nullptr;

// The handshake is answered, so the client lists the tools and the agent
// meets the reason on its first call; every other request is the -32603
// error with the reason.
std::optional<JsonRpcOutcome> RefusingMethod(const JsonRpcRequest& request) {
  static constexpr std::string_view kHandshake[] = {"initialize", "ping", "logging/setLevel", "tools/list"};
  for (const std::string_view method : kHandshake)
    if (request.method == method) return DispatchMcpMethod(request);
  return JsonRpcOutcome::Error(kJsonRpcInternalError, *gRefusal);
}

std::string RefuseLine(const std::string& line, void*) { return HandleJsonRpcText(line, RefusingMethod); }

// The MCP road that may not serve: the reason on standard error, and an
// answer to every request until the client goes (so it shows the reason
// where its user and agent see it, not only in a log). Exit code 1.
int ServeRefusal(const std::string& why) {
  std::fprintf(stderr, "ERROR: %s\n", why.c_str());
  static std::string refusal;
  refusal = why;
  gRefusal = &refusal;
  RunMcpLineLoop(platform::ReadStandardInput, stdout, RefuseLine, nullptr);
  return 1;
}

// The engine in this process, once it owns the data root (or, beside the
// data root's resident, reading only); otherwise the refusal naming who
// holds it.
int ServeInProcess() {
  if (const std::string why = ClaimEngineDataRoot(EngineUse::kOwnOrView); !why.empty()) return ServeRefusal(why);
  Engine engine;
  CallerContext::SetTrusted(true);
  CallerContext::SetCwd(platform::CurrentDirectory().value_or(""));
  ResidentBridge bridge(engine.console());
  std::string report = RestoreEnrollments(engine.console());
  if (!report.empty()) std::fputs(report.c_str(), stderr);
  return McpStdioServer(WorkerBotOfEnvironment());
}

}  // namespace

int RunMcpRoad(const FrontArguments& front, const std::string& executable) {
  const std::uint16_t port = static_cast<std::uint16_t>(front.port);
  // Claude Code's health check of the registration, run by the setup: no
  // resident is started or waited for (the resident itself may be the one
  // checking, before it listens); an engine here only on a data root no
  // other engine holds. Port 0 names no resident: the engine is here.
  if (platform::GetEnv(kMcpInProcessVariable).value_or("") == "1" || port == 0) return ServeInProcess();
  // The caller's folder goes along as where the resident was started from:
  // a resident a session starts writes no report for duty.
  const std::string here = platform::CurrentDirectory().value_or("");
  const ResidentLaunch launch{executable, front.homeOverride, here};
  std::string why;
  // Anything but this data root's resident on the port: no message goes
  // there, and no engine serves here in its place.
  if (ResidentOnPort(port, launch, &why) != McpResident::kServes) return ServeRefusal(why);
  // The resident stopped under a session ("mw shutdown", a restart): it is
  // brought back on the same port with the same data root.
  const auto bringBack = [port, launch] {
    std::string reason;
    return ResidentOnPort(port, launch, &reason) == McpResident::kServes ? std::string() : reason;
  };
  return McpStdioBridge(port, EncodeCallerFolder(here), WorkerBotOfEnvironment(), bringBack);
}

// Registering this program as Claude Code's user-scope stdio MCP server
// "Marrowin" through Claude Code's own command line ("claude mcp get",
// "add", "remove", by argv, never through a shell). Every claude run is
// time-limited and runs in a fresh temporary folder, so no project's own
// MCP settings take part; its health check starts "mw mcp" with
// MW_MCP_IN_PROCESS=1, which serves in that process and never starts or
// waits for a resident (the resident on the default port runs this check
// before it listens).
#pragma once

#include <string>
#include <vector>

#include "configurator/setup_run.h"

inline constexpr const char kMcpServerName[] = "Marrowin";

// Set to "1" for every claude the setup runs: "mw mcp" then serves in its
// own process.
inline constexpr const char kMcpInProcessVariable[] = "MW_MCP_IN_PROCESS";

struct ClaudeRun {
  bool found = false;     // claude is on PATH
  bool ran = false;       // started and ended within its time
  std::uint32_t exitCode = 0;
  std::string output;     // standard output and error
};

// claude with the arguments (see above); found false when claude is missing.
ClaudeRun RunClaude(const std::vector<std::string>& args);

// What "claude mcp get Marrowin" printed; "" when claude is missing or the
// server is not registered.
std::string ProbeMcpRegistration();

// Whether a "claude mcp get" reply shows the stdio server started as
// program: a "Command: <program>" line and a "Type: stdio" line.
bool RegistrationIsCurrent(const std::string& reply, const std::string& program);

// Registers the front door with the argument "mcp" unless that is what is
// registered already; an old or foreign registration is removed first.
// "registered (user scope)"; BLOCKED without claude. When add fails (as it
// does with "already exists" after another process registered meanwhile)
// the registration is probed again: right now, it is "current" (or
// "registered" when this run removed an old one); otherwise FAILED with
// add's reply.
StepOutcome EnsureMcpRegistration(SetupRun& run);

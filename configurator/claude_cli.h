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

// What Claude Code has registered as the server "Marrowin", judged against
// the resident this process acts for. The one reading every view of the
// registration takes (setup, doctor, status, startup, show, profiles), so
// none calls a registration for another resident "OK".
struct McpRegistration {
  enum class State {
    kNoClaude,    // claude is not on PATH: nothing can be read or registered
    kUnreadable,  // .claude.json is not JSON, or claude gave no answer: reason says which
    kAbsent,      // no server of that name
    kOtherKind,   // registered, but not as a stdio server
    kElsewhere,   // a stdio server for another resident: reason says what differs
    kOurs,        // a stdio server started with this resident's options and "mcp"
  };
  State state = State::kAbsent;
  std::string command;  // the registered program ("Command:"), when read
  std::string args;     // its arguments as claude prints them ("Args:"), blank-separated
  std::string reason;
};

// .claude.json is read first: a file that is not JSON makes claude move it
// aside and answer for an empty one, so it is kUnreadable with "<path> is
// not valid JSON at line L column C — mend it by hand" and claude is
// not run. Otherwise "claude mcp get Marrowin" answers.
McpRegistration ReadMcpRegistration();

// The words the registration must start the program with:
// FrontDoorOptions() and "mcp", blank-separated as claude prints them.
std::string ExpectedMcpArgs();

// What the setup brings about: kOurs, started as program.
bool RegistrationIsCurrent(const McpRegistration& registration, const std::string& program);

// "claude mcp add --scope user Marrowin -- <front door> <FrontDoorOptions>
// mcp".
ClaudeRun AddMcpRegistration();

// Registers the front door with FrontDoorOptions() and "mcp" unless that is
// what is registered already; an old, foreign or other resident's
// registration is removed first; an unreadable .claude.json is FAILED with
// its reason, untouched.
// "registered (user scope)"; BLOCKED without claude. When add fails (as it
// does with "already exists" after another process registered meanwhile)
// the registration is probed again: right now, it is "current" (or
// "registered" when this run removed an old one); otherwise FAILED with
// add's reply.
StepOutcome EnsureMcpRegistration(SetupRun& run);

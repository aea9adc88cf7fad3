// The MCP methods' only way out of the door: three process-wide callables,
// run (one command line as the caller "mcp"), say (a chat line as "mcp")
// and read (the chat's long poll of "mcp"). They are filled once per process
// by InitMcpBridge and only read afterwards; the callables keep no state and
// may run on many threads at once (run serializes on the interpreter lock).
#pragma once

#include <functional>
#include <string>

using McpRunFn = std::function<std::string(const std::string& line)>;
using McpSayFn = std::function<std::string(const std::string& channel, const std::string& text)>;
using McpReadFn = std::function<std::string(const std::string& channel)>;

// The caller name of every command and the sender of every chat line of the
// MCP door.
inline constexpr const char* kMcpIdentity = "mcp";

// Installs run, say and read once per process; later calls return at once,
// concurrent first callers wait for the first to finish.
void InitMcpBridge();

// Moves the callables into the slots, replacing what they held. For
// InitMcpBridge and for tests; not to be called while messages are handled.
void SetMcpBridgeCallbacks(McpRunFn run, McpSayFn say, McpReadFn read);

// The installed run callable: the line through the interpreter bridge as
// "mcp" (as the worker bot of CallerContext::WorkerBot when one is set), or
// "ERROR: interpreter bridge not wired" when none is installed.
std::string McpRunHook(const std::string& line);
// The installed say callable: the line goes through the chat's say router
// as "mcp" ("general" when no channel is named), commands allowed (the MCP
// door serves only the local road and loopback peers); answers "posted".
std::string McpSayHook(const std::string& channel, const std::string& text);

// The output of the run slot for the line; "ERROR: mcp: interpreter bridge
// not wired" when the slot is empty.
std::string CallMcpBridge(const std::string& line);
// The say and read slots; "ERROR: chat not wired" when empty. An empty reply
// of say becomes "posted".
std::string CallMcpSay(const std::string& channel, const std::string& text);
std::string CallMcpRead(const std::string& channel);

// The process-wide record-query callable: (caller, "?( ... )" line) ->
// reply. The front end installs it next to the interpreter bridge (an empty
// callable uninstalls it); safe while other threads call it, a call in flight
// finishes with the callable it took.
using RecordQueryBridgeFn = std::function<std::string(const std::string& caller, const std::string& line)>;
void InstallRecordQueryBridge(RecordQueryBridgeFn bridge);

// A "?( ... )" record query that the door built itself (the find tool, the
// query resource), run as "mcp". The line router refuses such lines from
// every door by design, so they go through the record-query bridge instead;
// without one the reply is "ERROR: record query is not available in this
// build".
std::string CallMcpRecordQuery(const std::string& line);

// The MCP methods other than resources and prompts (mcp_resources.h). Each
// answers one request from its params (an object, or nullptr when the
// request had none): the result JSON text, or the -32602 error of params
// the method cannot take. They keep no state; tools/call and
// completion/complete run commands through the MCP bridge and so wait for
// the interpreter lock.
#pragma once

#include <string>
#include <vector>

#include "agentproto/json_rpc.h"
#include "support/json_value.h"

// The protocol versions this server speaks, newest first: "2025-06-18,
// 2025-03-26, 2024-11-05", and whether a version is one of them.
std::string SupportedMcpVersions();
bool IsSupportedMcpVersion(const std::string& version);

// Agrees to the version the client asks for when it is one of ours, else
// offers the newest.
JsonRpcOutcome McpInitialize(const JsonValue* params);
// ping: {}.
JsonRpcOutcome McpEmptyResult(const JsonValue* params);
// {} for one of the eight levels of the protocol; the level is not kept
// (the server sends no log notifications).
JsonRpcOutcome McpSetLevel(const JsonValue* params);
JsonRpcOutcome McpToolsList(const JsonValue* params);
// An unknown tool, and arguments that do not fit the tool's schema, are
// -32602; a failing command is a result with isError.
JsonRpcOutcome McpToolsCall(const JsonValue* params);
JsonRpcOutcome McpCompletionComplete(const JsonValue* params);

// {"content":[{"type":"text","text":<output>}],"isError":<begins "ERROR:">}.
std::string McpToolResult(const std::string& output);

// The run slot's outputs of the lines joined with one LF between two.
std::string RunCommandsJoined(const std::vector<std::string>& lines);

// The text cut at every LF, every CR dropped; empty pieces between two LFs
// kept, the piece after the last LF only when not empty.
std::vector<std::string> SplitOutputLines(const std::string& text);

// The command line of a glob query expression (path("x"), topics("y*"),
// a bare "glob"), or "" when the expression has no such shape.
std::string GlobQueryLine(const std::string& expression);

// The MCP methods other than resources and prompts (mcp_resources.h). Each builds the result
// JSON text of one request from its params (nullptr or any value: members
// are looked up, so a missing or odd params reads as empty). They keep no
// state; tools/call and completion/complete run commands through the MCP
// bridge and so wait for the interpreter lock.
#pragma once

#include <string>
#include <vector>

#include "agentproto/json_value.h"

std::string McpInitialize(const JsonValue* params);
// ping and logging/setLevel: {}.
std::string McpEmptyResult(const JsonValue* params);
std::string McpToolsList(const JsonValue* params);
std::string McpToolsCall(const JsonValue* params);
std::string McpCompletionComplete(const JsonValue* params);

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

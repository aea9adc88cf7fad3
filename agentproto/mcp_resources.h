// The MCP resources and prompts: the workspace's files, memory contexts and
// topics, record queries and the turn ring as "mrw:///" resources, and the
// built-in skills and prompt, the command manual and the stored action
// records as prompts. Nothing is cached: every listing and read runs its
// commands through the MCP bridge as "mcp" at the moment of the call.
#pragma once

#include <string>

#include "agentproto/json_rpc.h"
#include "support/json_value.h"

JsonRpcOutcome McpResourcesList(const JsonValue* params);
JsonRpcOutcome McpResourceTemplatesList(const JsonValue* params);
// The resource's text; -32602 for a URI of no form of ours or whose slots
// the command line could not carry, -32002 for a file or memory topic that
// does not exist. A file or memory URI is read as its escapes spell it and,
// when that names nothing, as the raw bytes it holds.
JsonRpcOutcome McpResourcesRead(const JsonValue* params);
// resources/subscribe and resources/unsubscribe: {} for any uri (nothing is
// recorded, no notification is ever sent); -32602 without one.
JsonRpcOutcome McpResourceSubscription(const JsonValue* params);
JsonRpcOutcome McpPromptsList(const JsonValue* params);
// The prompt as one user message; -32602 for a name that is no skill, no
// prompt, not the manual and no stored action record.
JsonRpcOutcome McpPromptsGet(const JsonValue* params);

// "%XY" as the byte of the hex number XY ("%" with fewer than two bytes
// after it is copied), "+" as a blank.
std::string PercentDecodeUri(const std::string& text);

// Entries per page of resources/list.
inline constexpr std::size_t kResourcePageSize = 250;

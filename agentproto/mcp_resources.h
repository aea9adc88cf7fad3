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
// The resource's text. The scheme is matched without regard to case; the
// path is read as its escapes spell it, nothing else. Every failure is a
// JSON-RPC error, never a text: -32602 for a URI of no form of ours, one
// whose escapes spell no bytes (PercentDecodeUri) or whose slots the command
// line could not carry, and for a record query the query refused; -32002 for
// a file or memory context or topic that is not there to read (missing, one
// of several, outside every project), with the command's reason.
JsonRpcOutcome McpResourcesRead(const JsonValue* params);
// resources/subscribe and resources/unsubscribe: {} for any uri (nothing is
// recorded, no notification is ever sent); -32602 without one.
JsonRpcOutcome McpResourceSubscription(const JsonValue* params);
JsonRpcOutcome McpPromptsList(const JsonValue* params);
// The prompt as one user message; -32602 for a name that is no skill, no
// prompt, not the manual and no stored action record.
JsonRpcOutcome McpPromptsGet(const JsonValue* params);

// The bytes a URI's path spells (RFC 3986): each "%XY" of two hex digits
// is the byte XY, every other byte stands as it is ("+" too: a path is no
// form field). A "%" without two hex digits after it spells nothing, and no
// name or query holds a NUL ("%00" or raw): each gives a fault, and bytes
// are then not to be used.
struct UriPathText {
  std::string bytes;
  std::string fault;  // "" when the text decoded
};
UriPathText PercentDecodeUri(const std::string& text);

// Entries per page of resources/list.
inline constexpr std::size_t kResourcePageSize = 250;

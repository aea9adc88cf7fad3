// The MCP resources and prompts: the workspace's files, memory contexts and
// topics, record queries and the turn ring as "mrw:///" resources, and the
// built-in skills and prompt, the command manual and the stored action
// records as prompts. Nothing is cached: every listing and read runs its
// commands through the MCP bridge as "mcp" at the moment of the call.
#pragma once

#include <string>

#include "agentproto/json_value.h"

std::string McpResourcesList(const JsonValue* params);
std::string McpResourceTemplatesList(const JsonValue* params);
// The whole reply: the result, or the -32602 error of a URI that names no
// resource or whose slots the command line could not carry.
std::string McpResourcesRead(const std::string& idText, const JsonValue* params);
std::string McpPromptsList(const JsonValue* params);
std::string McpPromptsGet(const JsonValue* params);

// "%XY" as the byte of the hex number XY ("%" with fewer than two bytes
// after it is copied), "+" as a blank.
std::string PercentDecodeUri(const std::string& text);

// Entries per page of resources/list.
inline constexpr std::size_t kResourcePageSize = 250;

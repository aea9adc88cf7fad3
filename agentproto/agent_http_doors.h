// Wiring of the agent-protocol doors into the resident's HTTP server: the
// JSON-RPC classifier of the four POST paths, the agent card and the
// OpenAI-style gateway.
#pragma once

#include "server/http_answer.h"
#include "server/http_request.h"

// Sends a body to the door of its protocol, whatever path it came on (a
// byte-order mark and whitespace before the JSON allowed): a top-level
// "method", or in a batch its first element's (an A2A method to A2A,
// anything else to MCP), else a top-level "messages" to the gateway;
// anything else to the MCP door, whose JSON-RPC envelope answers it. A request that says
// "X-Mrw-Protocol: mcp" (the stdio bridge) goes to the MCP door whatever
// it holds. The doors apply their own access rule.
HttpAnswer DispatchJsonRpc(const HttpRequest& request);

// Installs the doors. Call once on the main thread before the server starts.
void InstallAgentHttpDoors();

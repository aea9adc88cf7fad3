// The MCP door of the resident: POST /mcp hands the request to the MCP
// handler, which the agent protocol layer installs at start-up (it lives
// above the server), and GET /mcp says how to use it.
#pragma once

#include <functional>
#include <string>

#include "server/http_answer.h"
#include "server/http_request.h"

// A request that passed the door's access rule -> its answer.
using McpDoorFn = std::function<HttpAnswer(const HttpRequest& request)>;

// Installs the handler; call once on the main thread before the server runs.
void InstallMcpDoor(McpDoorFn handler);

// POST /mcp: loopback peers that pass the browser rule only (others get 403
// with a JSON-RPC error body); the handler runs trusted, with the caller's
// folder from "X-Mrw-Cwd" and, from "X-Mrw-Worker", the worker bot it acts
// for (a reserved or malformed name is 400).
HttpAnswer HandleMcpPost(const HttpRequest& request);

// GET /mcp: 405 for a client that asks for an event stream (this door
// serves none), else the help text.
HttpAnswer HandleMcpGet(const HttpRequest& request);

// Wiring of the MCP door into the resident's HTTP server.
#pragma once

#include "server/http_answer.h"
#include "server/http_request.h"

// The MCP answer to a POST that passed the door's access rule (the
// Streamable HTTP transport of MCP, JSON answers only): 400 for an
// MCP-Protocol-Version header of a version this server does not speak;
// else the body through HandleMcpMessage, the MCP bridge installed at the
// first message. Nothing to send (notifications, responses) is 202 with no
// body; an error no request can be matched to (id null: the body is no
// JSON or no request) is 400; every other reply is 200.
HttpAnswer AnswerMcpPost(const HttpRequest& request);

// Hands POST /mcp to AnswerMcpPost. Call once on the main thread before the
// server starts.
void InstallMcpHttpDoor();

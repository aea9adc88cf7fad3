// The agent-protocol doors of the resident that live above the server: the
// JSON-RPC classifier of the four POST paths, the agent card and the
// OpenAI-style gateway. The agent protocol layer installs them at start-up;
// until it has, their routes answer 503. The doors check access themselves
// (each refusal carries its own protocol's error body).
#pragma once

#include <functional>

#include "server/http_answer.h"
#include "server/http_request.h"

enum class AgentDoor { kJsonRpc, kAgentCard, kChatCompletions, kModels, kCount };

using AgentDoorFn = std::function<HttpAnswer(const HttpRequest& request)>;

// Installs one door; call on the main thread before the server runs.
void InstallAgentDoor(AgentDoor door, AgentDoorFn handler);

// The route handlers of the table.
HttpAnswer HandleJsonRpcRoute(const HttpRequest& request);  // POST "/", "/rpc", "/mcp", "/a2a"
HttpAnswer HandleAgentCardRoute(const HttpRequest& request);
HttpAnswer HandleChatCompletionsRoute(const HttpRequest& request);
HttpAnswer HandleModelsRoute(const HttpRequest& request);

// GET or POST /interp: one command line (?cmd= or the body) as the caller
// ?bot= (default "mcp"), for trusted local requests only.
HttpAnswer HandleInterp(const HttpRequest& request);

// GET /skills, /skills/<name>, /prompts, /prompts/<name>: the built-in
// catalogue.
HttpAnswer HandleSkillsRoute(const HttpRequest& request);
HttpAnswer HandlePromptsRoute(const HttpRequest& request);

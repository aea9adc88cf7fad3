// The OpenAI-style gateway: a chat-completions request becomes one direct
// message to a bot of the chat from a participant of its own
// ("oai-gateway#N"), and the bot's first direct message back the
// completion (streamed as server-sent events when asked); the bot folders
// whose member can answer now (connected, or live by its presence) are the
// models. A model nobody could answer is refused at once (404
// "model_not_found"); a member whose agent program failed answers with an
// "ERROR: " reply, which is a 502 with its reason, not a completion. Keeps no conversation: only the last user message of a
// request is passed on. Many requests may wait at once, each on its own
// participant; none holds ChatMutex while it waits.
#pragma once

#include <string>
#include <vector>

#include "server/http_answer.h"
#include "server/http_request.h"

// POST /v1/chat/completions (and a "messages" body on the JSON-RPC paths):
// trusted local requests only; 403 with the gateway's error body otherwise.
// The participant's presence is transient, so the chat writes no bot home
// or inbox for it.
HttpAnswer HandleChatCompletions(const HttpRequest& request);

// GET /v1/models: the bot folders whose member can answer, as models;
// GET /v1/models/<id>: that one model, or a 404 "model_not_found" when no
// member could answer as it. Trusted local requests only.
HttpAnswer HandleModelsList(const HttpRequest& request);

// The qualifying bot folder names, sorted by bytes: directories (not links)
// of 1 to 40 letters, digits, "_" or "-", not beginning with "." and not
// "versioncontrol". None when the bots folder is missing.
std::vector<std::string> ListBotFolders();

// What the gateway takes from a request body: the "model" string and the
// text of the last message whose role is "user" (a "content" given as
// parts gives its text parts joined by line feeds).
struct GatewayRequest {
  bool readable = true;  // false: the reader failed, nothing else is set
  bool stream = false;   // "stream": true
  std::string model;
  std::string userText;
};
GatewayRequest ReadGatewayRequest(const std::string& body);

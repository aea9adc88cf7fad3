// The bot workforce's HTTP door: /bots/*, /adapters/* and /workstyle. Each
// handler reads its parameters, checks every outside value for its slot
// (bot names by the bot name rule and the reserved names, memory values
// for the comma-separated verb line) and makes one call into bots/.
#pragma once

#include "server/http_answer.h"
#include "server/http_request.h"

HttpAnswer HandleBotsList(const HttpRequest& request);
HttpAnswer HandleBotsCreate(const HttpRequest& request);
HttpAnswer HandleBotsDelete(const HttpRequest& request);
HttpAnswer HandleBotsDespawn(const HttpRequest& request);
HttpAnswer HandleBotsSpawn(const HttpRequest& request);
HttpAnswer HandleBotsContexts(const HttpRequest& request);
// /bots/memories, /bots/memory and /bots/search.
HttpAnswer HandleBotsMemories(const HttpRequest& request);
HttpAnswer HandleBotsMemory(const HttpRequest& request);
HttpAnswer HandleBotsSearch(const HttpRequest& request);
HttpAnswer HandleBotsFiles(const HttpRequest& request);
HttpAnswer HandleBotsFileGet(const HttpRequest& request);
HttpAnswer HandleBotsFilePost(const HttpRequest& request);
HttpAnswer HandleAdaptersList(const HttpRequest& request);
HttpAnswer HandleAdaptersSchema(const HttpRequest& request);
HttpAnswer HandleAdaptersDock(const HttpRequest& request);
// Any method: GET reads the recorded choice, POST records one.
HttpAnswer HandleWorkstyle(const HttpRequest& request);

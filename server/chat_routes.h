// The chat's HTTP routes: channels and their logs, the roster and the bot
// list, dialog bindings and the direct-message thread. Each is a thin door:
// it reads its parameters, calls the chat core (taking ChatMutex only for
// the core call) and formats the answer. All are loopback-only rows of the
// route table, so the handlers never see an outside peer.
#pragma once

#include "server/http_answer.h"
#include "server/http_request.h"

HttpAnswer HandleChannels(const HttpRequest& request);        // GET /channels
HttpAnswer HandleChatLog(const HttpRequest& request);         // GET /chatlog?channel=&tail=
HttpAnswer HandleRoster(const HttpRequest& request);          // GET /roster?channel=
HttpAnswer HandleConsoleBots(const HttpRequest& request);     // GET /console/bots
HttpAnswer HandleDialogBind(const HttpRequest& request);      // POST /dialog/bind?channel=&ctx=&topic=
HttpAnswer HandleDialogBindings(const HttpRequest& request);  // GET /dialog/bindings
HttpAnswer HandleDebugStream(const HttpRequest& request);     // GET /debug/stream?since=
HttpAnswer HandleDmThread(const HttpRequest& request);        // GET /dm/thread?a=&b=&since=

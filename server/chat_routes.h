// The chat's HTTP routes: channels and their logs, the roster and the bot
// list, dialog bindings, the direct-message thread and the bots' long poll,
// say and draft. Each is a thin door:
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

// HTTP chat for bots. Loopback-only rows too: a bot on another machine
// speaks through the WebSocket chat with the password. A reserved name is
// refused (403) before anything happens.
HttpAnswer HandleChatNext(const HttpRequest& request);   // GET /chat/next?bot=&channel= (long poll, 25 s)
HttpAnswer HandleChatSay(const HttpRequest& request);    // GET|POST /chat/say?bot=&channel=&text=&dm=
HttpAnswer HandleChatDraft(const HttpRequest& request);  // POST /chat/draft?bot=&channel=

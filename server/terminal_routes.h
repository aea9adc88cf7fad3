// The terminal sessions on the resident's port: /term/open, share, send,
// resize, read, close and list. Every one is loopback-only and passes the
// browser rule (the route table checks both before a handler runs).
#pragma once

#include "server/http_answer.h"
#include "server/http_request.h"

HttpAnswer HandleTermOpen(const HttpRequest& request);
HttpAnswer HandleTermShare(const HttpRequest& request);
HttpAnswer HandleTermSend(const HttpRequest& request);
HttpAnswer HandleTermResize(const HttpRequest& request);
HttpAnswer HandleTermRead(const HttpRequest& request);
HttpAnswer HandleTermClose(const HttpRequest& request);
HttpAnswer HandleTermList(const HttpRequest& request);

// What StartServer installs as the terminal hook: a 120 x 30 session.
std::string OpenTerminalForHook(const std::string& commandLine, const std::string& folder);

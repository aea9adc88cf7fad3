// The handlers that the route table calls. Each takes the request read by
// the connection thread and returns the one answer to send; none writes to
// the socket itself. Access (loopback, browser rule) is checked by the table
// before a handler of a loopback-only route runs.
#pragma once

#include "server/http_answer.h"
#include "server/http_request.h"
#include "server/product_version.h"

// GET /health: who answers on this port, and which version.
HttpAnswer HealthRoute(const HttpRequest& request);

// POST /shutdown: with the shutdown token in "X-Mrw-Control", answers and
// then sets the shutdown event that ends the resident's wait.
HttpAnswer ShutdownRoute(const HttpRequest& request);

// POST /console/exec: one command line through the interpreter bridge.
HttpAnswer HandleConsoleExec(const HttpRequest& request);

// GET /manual/list and GET /manual/page?name=...: the Markdown pages of
// docs/manual beside the executable.
HttpAnswer ManualListRoute(const HttpRequest& request);
HttpAnswer ManualPageRoute(const HttpRequest& request);

// GET /vc/pending: the pending emits as JSON records. GET or POST /vc/emit
// and /vc/approve: approve one (query id, mode, path, asof, dest; by, the
// approving person, becomes the author of the versions it makes).
HttpAnswer HandleVcPending(const HttpRequest& request);
HttpAnswer HandleVcEmit(const HttpRequest& request);

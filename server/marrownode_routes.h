// The marrownode routes: POST /marrownode/attach puts a chat bot on a
// worker of a named marrownode node (or takes it off), POST
// /marrownode/queue gives the node a task, GET /marrownode/list shows the
// workers and tasks. Loopback-only under the browser rule (the route table
// checks that); parameters come from the query text, the task's text is the
// body. Each takes ChatMutex, then the engine lock, and answers after
// letting both go.
#pragma once

#include "server/http_answer.h"
#include "server/http_request.h"

HttpAnswer HandleMarrownodeAttach(const HttpRequest& request);
HttpAnswer HandleMarrownodeQueue(const HttpRequest& request);
HttpAnswer HandleMarrownodeList(const HttpRequest& request);

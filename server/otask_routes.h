// GET /otask/list: the otask registry for the workstation. Loopback-only
// under the browser rule (the route table checks that): plans and pending
// sign-offs are the team's private work.
#pragma once

#include "server/http_answer.h"
#include "server/http_request.h"

HttpAnswer HandleOtaskList(const HttpRequest& request);

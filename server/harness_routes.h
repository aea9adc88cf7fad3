// The doors of the pair-programming harness (/task/*) and of the arena
// lanes script (/arena/lanes): each reads its query parameters and hands
// them to the work lanes subsystem, which decides the answer. Access is the
// route table's: every one of them is loopback-only under the browser rule.
#pragma once

#include "server/http_answer.h"
#include "server/http_request.h"

HttpAnswer HandleTaskList(const HttpRequest& request);
HttpAnswer HandleTaskGet(const HttpRequest& request);
HttpAnswer HandleTaskRoster(const HttpRequest& request);
HttpAnswer HandleTaskCreate(const HttpRequest& request);
HttpAnswer HandleTaskAssign(const HttpRequest& request);
HttpAnswer HandleTaskStart(const HttpRequest& request);
HttpAnswer HandleTaskPause(const HttpRequest& request);
HttpAnswer HandleTaskDelete(const HttpRequest& request);

// Any method: POST starts or stops the script ("action" of the query),
// every other method reads its status ("tail", "qa").
HttpAnswer HandleArenaLanes(const HttpRequest& request);

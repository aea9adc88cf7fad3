// The crew routes: POST /team/spawn, /team/despawn and /team/rename, GET
// /team/state, and the tick engine's POST /tick/run and GET
// /task_step/backfill. Every one is loopback-only under the browser rule
// (the route table checks that); parameters come from the query text, for
// POST too.
#pragma once

#include "server/http_answer.h"
#include "server/http_request.h"

HttpAnswer HandleTeamSpawn(const HttpRequest& request);
HttpAnswer HandleTeamDespawn(const HttpRequest& request);
HttpAnswer HandleTeamRename(const HttpRequest& request);
HttpAnswer HandleTeamState(const HttpRequest& request);
HttpAnswer HandleTickRun(const HttpRequest& request);
HttpAnswer HandleTaskStepBackfill(const HttpRequest& request);

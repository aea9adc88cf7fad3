// The meistro routes: GET /meistro/list and POST /meistro/new, /meistro/crew,
// /meistro/delete and /meistro/status. All are loopback-only under the
// browser rule (the route table checks that); parameters come from the
// query text, for POST too. A name that is not a meistro name (or a bot
// name, where one is given) is answered 400 "bad name" before anything
// changes; a change is on disk before its answer is returned.
#pragma once

#include "server/http_answer.h"
#include "server/http_request.h"

HttpAnswer HandleMeistroList(const HttpRequest& request);
HttpAnswer HandleMeistroNew(const HttpRequest& request);
HttpAnswer HandleMeistroCrew(const HttpRequest& request);
HttpAnswer HandleMeistroDelete(const HttpRequest& request);
HttpAnswer HandleMeistroStatus(const HttpRequest& request);

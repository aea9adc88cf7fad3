// The work lanes route "/work": GET reads the lanes as JSON, POST runs one
// lane operation named by the query ("op", "lane", "text"; the body is not
// read). Loopback peers that pass the browser rule only (the route table).
#pragma once

#include "server/http_answer.h"
#include "server/http_request.h"

HttpAnswer HandleWorkRoute(const HttpRequest& request);

// The resident's one table of routes: dispatch and access both read it.
#pragma once

#include "server/http_answer.h"
#include "server/http_request.h"

// Finds the first row whose method and path match and answers through it,
// after the row's access rule; "404 Not Found" "not found" when no row does.
HttpAnswer DispatchRequest(const HttpRequest& request);

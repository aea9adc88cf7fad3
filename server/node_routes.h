// The node runtime's routes: the live tree (loopback only, browser rule)
// and the node specs shipped beside the executable (open to every peer).
#pragma once

#include "server/http_answer.h"
#include "server/http_request.h"

// GET /nodes/list: {"ok":true,"nodes":[...]}, built under ChatMutex and sent
// after its release.
HttpAnswer HandleNodesList(const HttpRequest& request);

// GET /nodes/specs[?type=KIND]: the list of specs, or the XML of the first
// spec of that type (404 {"error":"no such spec"} when none).
HttpAnswer HandleNodesSpecs(const HttpRequest& request);

// GET /nodes/template?type=KIND: a node file skeleton from the node spec (404
// {"error":"no such spec type"} when none).
HttpAnswer HandleNodesTemplate(const HttpRequest& request);

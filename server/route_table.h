// The resident's one table of routes: dispatch, access and body limits all
// read it. A route is decided from the request line and headers alone, so a
// request that will be refused (no route, access denied, body over the
// route's limit) is answered before a byte of its body is read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/http_answer.h"
#include "server/http_request.h"

// What a row says about bodies: the largest Content-Length it takes (a
// larger one is answered 413 unread) and the error text of that answer.
// A row that states nothing takes up to kDefaultBodyLimit; a limit of 0
// says the handler uses no body: whatever is announced is left unread.
inline constexpr std::uint64_t kDefaultBodyLimit = 1048576;
struct BodyRule {
  std::uint64_t limit = kDefaultBodyLimit;
  const char* tooLarge = nullptr;  // null: "request body too large"
};
inline constexpr BodyRule kNoBody = {0, nullptr};

using RouteHandler = HttpAnswer (*)(const HttpRequest&);

// The table's decision for one request head.
struct RouteDecision {
  RouteHandler handler = nullptr;  // null: answer with refusal, read no body
  HttpAnswer refusal;              // 404 for no row, 403 from the access rule
  BodyRule body;                   // of the row that will run
};

// Finds the first row whose method and path match and applies its access
// rule. Reads request.head, method, path, loopback and serverPort only.
RouteDecision DecideRoute(const HttpRequest& request);

// The 413 answer of a body over the decided row's limit.
HttpAnswer BodyTooLarge(const RouteDecision& decision);

// Decides and answers a request whose body is already in hand (a body over
// the row's limit gets the 413): the whole table in one call.
HttpAnswer DispatchRequest(const HttpRequest& request);

// The rows that answer every peer, in table order, as the documentation
// names them: the method ("GET", "POST", "GET POST" or "ANY"), a blank and
// the path, with "*" after a path that is a prefix ("GET /ui*"). An earlier
// row for a path that a prefix covers still decides that path.
std::vector<std::string> PublicRoutes();

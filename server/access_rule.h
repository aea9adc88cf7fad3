// Who may use a route. The listener serves every interface, so routes that
// run commands, change state or read private data answer only loopback
// peers, and of those only requests that no web page could have made: a
// page in the user's browser is a loopback peer too (cross-site requests,
// DNS rebinding). Clients that are not browsers send none of the headers
// looked at here.
#pragma once

#include <string>

struct HttpRequest;

// The reason a loopback request fails the browser rule, or empty when it
// passes: a Host header, when present, must name 127.0.0.1, localhost or
// [::1] (any port or none), else "Host '<host>' is not this server
// (DNS-rebinding guard)"; an Origin header, when present, must be this
// server's own origin (http://127.0.0.1:PORT or http://localhost:PORT); a
// Sec-Fetch-Site header, when present, must be "same-origin" or "none".
std::string BrowserRuleRefusal(const HttpRequest& request);

// Whether the request comes from a loopback peer and passes the browser
// rule: the doors that may run shell lines and engine commands.
bool IsTrustedLocalRequest(const HttpRequest& request);

// The reason a request is not the operator's, or empty when it is: the
// operator is the person's own page, a loopback peer that passes the browser
// rule and names this server's own origin in its Origin header (a browser
// always sends it on a WebSocket opening and on a POST; a program of another
// site cannot, a bot's plain request does not). The chat's operator join
// and every approval or force route ask this one proof; a caller name or
// any other header proves nothing.
std::string OperatorProofRefusal(const HttpRequest& request);

// Whether OperatorProofRefusal has no reason against the request.
bool IsOperatorPageRequest(const HttpRequest& request);

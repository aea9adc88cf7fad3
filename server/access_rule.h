// Who may use a route. The listener serves every interface, so routes that
// run commands, change state or read private data answer only loopback
// peers, and of those only requests that no web page could have made but
// the person's own: a page in the user's browser is a loopback peer too
// (cross-site requests, DNS rebinding, another account's server holding an
// address of our origin). The person's page proves itself by the page key
// (server/page_key.h), never by an address it names; Origin and Sec-Fetch
// headers are a second check, and neither grants anything alone. Clients
// that are not browsers send none of the headers looked at here.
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

// Whether the request shows it comes from a browser: an Origin header, or
// a Sec-Fetch-Site, Sec-Fetch-Dest or Sec-Fetch-User header. A browser sends
// Sec-Fetch-Site with every Sec-Fetch-Mode; Node's fetch (the MCP SDK, the
// OpenAI client) sends Sec-Fetch-Mode alone, so that one alone is no mark.
bool ShowsBrowser(const HttpRequest& request);

// Whether a page of ours answered to this request carries the page key: a
// loopback peer (this account) whose request passes the browser rule and,
// when it says what it fetches (Sec-Fetch-Dest), is a navigation to a
// document. A script's fetch('/') or a page of another site that opens ours
// gets the page without it.
bool MayReceivePageKey(const HttpRequest& request);

// The reason a request is not the person's own page, or empty when it is:
// a loopback peer that passes the browser rule and carries this start's
// page key. A missing key and a stale one (kStalePageKey) are told apart.
std::string PageProofRefusal(const HttpRequest& request);

// The reason a loopback request is refused at a door of this machine's
// clients, or empty: the browser rule, and a request that shows it comes
// from a browser, or carries a page key, must be the person's own page
// (PageProofRefusal). mw, curl, the MCP SDK and bots show none of it and
// pass as before. The caller has checked that the peer is on loopback.
std::string LocalClientRefusal(const HttpRequest& request);

// Whether the request comes from a loopback peer and LocalClientRefusal has
// no reason against it: the doors that may run shell lines and engine
// commands.
bool IsTrustedLocalRequest(const HttpRequest& request);

// The reason a request is not the operator's, or empty when it is: the
// operator is the person's own page (PageProofRefusal) that names this
// server's own origin in its Origin header (a browser always sends it on a
// WebSocket opening and on a POST; a bot's plain request does not). The
// chat's operator join and every approval or force route ask this one
// proof; a caller name, an Origin or any other header alone proves nothing.
std::string OperatorProofRefusal(const HttpRequest& request);

// Whether OperatorProofRefusal has no reason against the request.
bool IsOperatorPageRequest(const HttpRequest& request);

// The rules every request head is held to, whatever road it takes: the
// routes, the agent doors, the pages and a WebSocket's opening all come
// through ReadHttpHead, which applies these once. A head that breaks one is
// answered with its refusal and the connection closes before anything runs.
#pragma once

#include <cstddef>
#include <string_view>

#include "server/http_request.h"

// Where the head in bytes ends: the offset just past the empty line that
// ends it, or npos while it has not come. A line ends with LF; a CR right
// before the LF belongs to the line end. The search starts at from (the
// bytes before it were searched already and hold no end).
std::size_t FindHeadEnd(std::string_view bytes, std::size_t from);

// How many bytes of empty lines (CR LF or LF) stand before the request line:
// a server ignores them (RFC 9112 section 2.2), as a client may send one
// after the body of its last request.
std::size_t LeadingEmptyLines(std::string_view bytes);

// Reads request.head (indexed already): sets method, path, query,
// httpMinor and expectsContinue, and says why the head breaks a rule:
// - the request line: exactly "method SP target SP HTTP/1.x", a token for
//   method; a target that is a path, "*" (OPTIONS) or an absolute http URI
//   whose authority is the Host line's value (400); another major version
//   (505);
// - every line: no CR but the one before its LF (400);
// - header lines: no line folded onto the one before, none without a
//   colon, a token for name with no blank before the colon, no control
//   character in a value (400);
// - Host: one line at most, required with a host name on HTTP/1.1 (400);
// - Expect: 100-continue or nothing (417).
HeadRefusal CheckHttpHead(HttpRequest& request);

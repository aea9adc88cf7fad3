// Read-only routes for a local follower of the bots: the new bytes of one
// bot's inbox log (GET /console/tail) and the action log's newer records
// (GET /debug/stream). The follower holds its own position; nothing is
// kept between requests. Both answer loopback peers only.
#pragma once

#include <cstdint>

#include "server/http_answer.h"
#include "server/http_request.h"

// Most bytes of inbox text in one answer.
inline constexpr std::uint64_t kTailWindow = 65536;

// bot, off: {"ok":true,"off":N,"data":"..."}. "off" is where the returned
// bytes end, so sending it back never returns a byte twice; when more than
// the window is waiting, the answer holds the last window, from its first
// line start when it has one. An "off" past the inbox's end after it was
// rotated reads on from there in inbox.log.1, then the new inbox.
HttpAnswer HandleConsoleTail(const HttpRequest& request);

// A connection whose request asked for a WebSocket: the handshake, the frame
// loop and the end of the connection, all on the connection's own thread.
#pragma once

#include "platform/net.h"

struct HttpRequest;

// Answers the handshake (or refuses it: 403 with a JSON error, or no answer
// at all without a key), then reads frames until the peer closes, breaks a
// limit or the connection breaks. Every complete message goes to the chat's
// message entry; at the end the chat forgets the client, under ChatMutex,
// before the socket (owned by the caller) closes. request.rest holds the
// bytes that followed the head: the first frames may come with it.
void ServeWebSocket(const platform::Socket& socket, const HttpRequest& request);

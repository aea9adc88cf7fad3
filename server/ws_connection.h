// A connection whose request asked for a WebSocket: the handshake, the frame
// loop and the end of the connection, all on the connection's own thread.
#pragma once

#include "platform/net.h"

struct HttpRequest;

// Answers the handshake (or refuses it with a JSON error: 403 for a peer
// the access rule turns away, 400 or 426 for a request that is no sound
// handshake), then reads frames until the peer closes, breaks a frame rule
// (answered with a close frame of the rule's code) or the connection
// breaks. Every complete message goes to the chat's
// message entry; at the end the chat forgets the client, under ChatMutex,
// before the socket (owned by the caller) closes. A request for the event
// stream (kUiEventStreamPath) becomes a watcher instead: a loopback page
// that passes the browser rule, sent the hello and every UI event, whose
// messages are read and ignored. request.rest holds the
// bytes that followed the head: the first frames may come with it. The
// request is let go before the loop (a member holds none of its text).
void ServeWebSocket(const platform::Socket& socket, HttpRequest&& request);

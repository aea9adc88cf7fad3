// The opening of a WebSocket: who may open one, and the accept value of the
// answer. A request becomes a WebSocket by its "upgrade" header alone,
// whatever its method and path; the route table never sees it.
#pragma once

#include <string>

struct HttpRequest;

// Whether "websocket" is among the protocols of the Upgrade lines.
bool IsWebSocketUpgrade(const HttpRequest& request);

// Why the handshake is refused (answered 403 with this JSON error), or
// empty. A loopback peer must pass LocalClientRefusal, so no web page but
// the person's own (its page key) can open the chat, and bots that are no
// browsers open it as before. A peer outside loopback is refused while
// no chat password is set (ReadChatPassword() empty); with one set it may
// open the socket, and its join is checked against the password.
std::string WebSocketRefusal(const HttpRequest& request);

// What makes the request no opening handshake RFC 6455 section 4.2.1
// accepts: a method other than GET, a request line of a version before
// HTTP/1.1, no "upgrade" option among the Connection lines' (the head's
// rules have refused a request of HTTP/1.1 without Host), a
// Sec-WebSocket-Key or Sec-WebSocket-Version given more than once, a
// Sec-WebSocket-Key that is not 16 bytes in Base64 (status "400 Bad
// Request"), or a Sec-WebSocket-Version other than 13 (status "426 Upgrade
// Required", answered with "Sec-WebSocket-Version: 13"). Empty status when
// the handshake is sound.
struct WebSocketHandshakeFault {
  std::string status;
  std::string why;
};
WebSocketHandshakeFault CheckWebSocketHandshake(const HttpRequest& request);

// SHA-1 (20 bytes) and standard Base64 with "=" padding.
std::string Sha1Digest(const std::string& bytes);
std::string Base64Encode(const std::string& bytes);

// Base64 of the SHA-1 of the key text followed by the fixed GUID of the
// protocol: the Sec-WebSocket-Accept value.
std::string WsAcceptValue(const std::string& key);

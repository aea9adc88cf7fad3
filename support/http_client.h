// One blocking HTTP(S) exchange over libcurl, shared by the clients of the
// program (update check, embeddings). Sockets are close-on-exec, HTTPS
// verifies the peer, and every call is bounded in time and reply size.
#pragma once

#include <cstddef>
#include <string>

// Named apart from the server's HttpRequest: two classes of one name in
// one program break the one-definition rule (their inline members merge).
struct OutgoingHttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::string body;           // POST only
  std::string contentType = "application/json";
  std::string userAgent = "Marrowin-client/1.0";
  long connectTimeoutMs = 30000;
  long idleTimeoutMs = 0;     // no byte in either direction for this long ends the call; 0: no such limit
  long totalTimeoutMs = 60000;
  std::size_t replyLimit = 65536;  // a longer body ends the call
  bool useProxy = true;       // false for servers on this machine
};

struct HttpReply {
  bool answered = false;  // a whole reply arrived within the limits
  long status = 0;
  std::string body;
};

HttpReply HttpExchange(const OutgoingHttpRequest& request);

// One blocking HTTP(S) exchange over libcurl, shared by the clients of the
// program (update check, embeddings, signature feed). Sockets are
// close-on-exec, a server (or proxy) on a loopback address is used only
// when an account this process trusts holds it (support/loopback_servers.h),
// HTTPS verifies the peer, and every call is bounded in time and reply size.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "support/loopback_servers.h"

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
  // Not empty when the server (or proxy) is on a loopback address and was
  // refused for the account that holds it (support/loopback_servers.h):
  // why. Nothing was sent.
  std::string refusal;
};

HttpReply HttpExchange(const OutgoingHttpRequest& request);

// Who holds a server's port, found without sending it a byte: the URL's
// host and port are connected as HttpExchange connects them (no proxy),
// each loopback connection judged and its holder described
// (ServerVerdict::holder), then closed.
struct ServerProbe {
  bool connected = false;              // a connection was made and kept
  std::optional<ServerVerdict> verdict;  // the loopback server judged (the one used, else the last refused)
};
ServerProbe ProbeServer(const std::string& url, long connectTimeoutMs);

// A GET whose body is too large to hold, taken in pieces as it arrives:
// HTTPS only, redirects followed only to HTTPS, the peer's certificate and
// host name verified.
struct StreamedGetRequest {
  std::string url;
  std::string userAgent = "Marrowin-client/1.0";
  long connectTimeoutMs = 30000;
  long stallTimeoutMs = 30000;     // no byte for this long, at any stage, ends the call
  std::size_t chunkBytes = 65536;  // the largest piece the sink is given
  std::string caFile;              // trusted instead of the system's certificates; empty: the system's
  std::function<bool()> cancelled;  // asked now and then; true ends the call (may be empty)
};

enum class StreamedGetEnd {
  kComplete,       // the whole body arrived (whatever the status)
  kMalformedUrl,   // the URL does not parse (an empty one included)
  kNotHttps,       // a scheme other than https: nothing was sent
  kNoClient,       // the client could not be set up
  kFailed,         // the exchange failed before any body byte: curlCode says why
  kBodyFailed,     // the exchange failed after body bytes came: curlCode says why
  kStoppedBySink,  // the sink asked to stop
  kRefused,        // the server is on a loopback address another account holds: nothing was sent
};

struct StreamedGetOutcome {
  StreamedGetEnd end = StreamedGetEnd::kNoClient;
  int curlCode = 0;     // libcurl's result code of a failed exchange
  long status = 0;      // the status of the final answer; 0 when none was read
  std::string refusal;  // kRefused: why (HttpReply::refusal)
};

// Receives each piece of the final answer's body with that answer's status;
// false stops the transfer.
using BodySink = std::function<bool(long status, const char* data, std::size_t size)>;

// Runs the request on the calling thread; the sink runs there too.
StreamedGetOutcome StreamedGet(const StreamedGetRequest& request, const BodySink& sink);

#include "server/http_answer.h"

#include "platform/net.h"
#include "support/json.h"
#include "support/utf8.h"

namespace {

// No page of another site may frame an answer (clickjacking). Browsers obey
// these only as HTTP headers, never from a <meta> tag; every answer carries
// them, so no page, UI file or error page is left out.
const char kFramingHeaders[] = "\r\nX-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'";

// The idle time a client may count on is announced far below the server's
// own (kKeepAliveIdleMs), so a client never sends on a connection the
// server is closing, even one that noticed the time late.
const char kKeepAliveHeaders[] =
    "\r\nCache-Control: no-store\r\nConnection: keep-alive\r\nKeep-Alive: timeout=4\r\n\r\n";

}  // namespace

void SendHttpResponse(const platform::Socket& socket, const std::string& status,
                      const std::string& contentType, const std::string& body, bool keepAlive,
                      const std::string& extraHeaders, bool headOnly) {
  std::string bytes = HttpResponseBytes(status, contentType, body, keepAlive, extraHeaders);
  if (headOnly) bytes.resize(bytes.size() - body.size());
  platform::SendAll(socket, bytes);
}

std::string HttpResponseBytes(const std::string& status, const std::string& contentType, const std::string& body,
                              bool keepAlive, const std::string& extraHeaders) {
  std::string answer;
  answer.reserve(160 + body.size());
  answer += "HTTP/1.1 ";
  answer += status;
  answer += "\r\n" + extraHeaders;
  answer += "Content-Type: ";
  answer += contentType;
  answer += "\r\nContent-Length: ";
  answer += std::to_string(body.size());
  answer += kFramingHeaders;
  answer += keepAlive ? kKeepAliveHeaders : "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  answer += body;
  return answer;
}

HttpAnswer JsonOk(const std::string& moreMembers) {
  HttpAnswer answer;
  answer.body = "{\"ok\":true" + moreMembers + "}";
  return answer;
}

HttpAnswer JsonError(const std::string& status, const std::string& errorText) {
  HttpAnswer answer;
  answer.status = status;
  answer.body = "{\"ok\":false,\"error\":" + JsonString(errorText) + "}";
  return answer;
}

HttpAnswer TextAnswer(const std::string& status, const std::string& contentType, const std::string& body) {
  HttpAnswer answer;
  answer.status = status;
  answer.contentType = contentType;
  answer.body = body;
  return answer;
}

// Text that leaves as JSON must be UTF-8: invalid bytes become U+FFFD.
std::string JsonString(const std::string& text) {
  std::string quoted = "\"";
  quoted += JsonEscape(ToValidUtf8(text));
  quoted += '"';
  return quoted;
}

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

// Everything of the answer before its body.
std::string HttpResponseHead(const std::string& status, const std::string& contentType, std::size_t bodySize,
                             bool keepAlive, const std::string& extraHeaders) {
  std::string head;
  head.reserve(160 + extraHeaders.size() + status.size() + contentType.size());
  head += "HTTP/1.1 ";
  head += status;
  head += "\r\n";
  head += extraHeaders;
  head += "Content-Type: ";
  head += contentType;
  head += "\r\nContent-Length: ";
  head += std::to_string(bodySize);
  head += kFramingHeaders;
  head += keepAlive ? kKeepAliveHeaders : "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  return head;
}

}  // namespace

// The body leaves from where it lies: a reply of many megabytes is not
// copied once more behind its head.
void SendHttpResponse(const platform::Socket& socket, const std::string& status,
                      const std::string& contentType, const std::string& body, bool keepAlive,
                      const std::string& extraHeaders, bool headOnly) {
  const std::string head = HttpResponseHead(status, contentType, body.size(), keepAlive, extraHeaders);
  platform::SendAll(socket, head, headOnly ? std::string_view() : std::string_view(body));
}

std::string HttpResponseBytes(const std::string& status, const std::string& contentType, const std::string& body,
                              bool keepAlive, const std::string& extraHeaders) {
  std::string answer = HttpResponseHead(status, contentType, body.size(), keepAlive, extraHeaders);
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

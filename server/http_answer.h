// Answers of the resident's routes. A handler builds an HttpAnswer; the
// connection thread writes it with SendHttpResponse, half-closes, runs
// afterSend, drains and closes. JSON answers are {"ok":true,...} or
// {"ok":false,"error":"..."}, built as text with JsonEscape.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace platform {
class Socket;
}

struct HttpAnswer {
  std::string status = "200 OK";         // "200 OK", "403 Forbidden" ...
  std::string contentType = "application/json";
  std::string body;
  // Further header lines, each "Name: value\r\n"; usually empty.
  std::string headers;
  // Runs once the answer has been sent (shut-down waits for its answer to
  // leave before the process begins to end; the gateway tidies up after its
  // answer), before the connection reads a next request. May be empty.
  std::function<void()> afterSend;
  // An answer the handler began to send itself (a long poll answered by
  // the thread that handed it its lines): the whole response, of which the
  // first begunSent bytes have left. The connection sends the rest and goes
  // on as after any answer; status, type, body and headers are not used.
  std::string begun;
  std::size_t begunSent = 0;
};

// Writes one complete answer with exactly the headers Content-Type,
// Content-Length, "X-Frame-Options: DENY", "Content-Security-Policy:
// frame-ancestors 'none'", "Cache-Control: no-store" and "Connection:
// close", in one send; with keepAlive, "Connection: keep-alive" and
// "Keep-Alive: timeout=4" instead. extraHeaders, whole lines each ended by
// CR LF, come right after the status line. With headOnly (the answer to a
// HEAD request) the body is left out, its Content-Length kept. A failed
// send is not reported.
void SendHttpResponse(const platform::Socket& socket, const std::string& status,
                      const std::string& contentType, const std::string& body, bool keepAlive = false,
                      const std::string& extraHeaders = std::string(), bool headOnly = false);
// The bytes SendHttpResponse sends.
std::string HttpResponseBytes(const std::string& status, const std::string& contentType, const std::string& body,
                              bool keepAlive = false, const std::string& extraHeaders = std::string());

// {"ok":true} followed by the members given (each written "key":value with
// a comma before it; values are JSON already): JsonOk(",\"bot\":\"cli\"").
HttpAnswer JsonOk(const std::string& moreMembers = std::string());

// {"ok":false,"error":<text escaped>} with the status.
HttpAnswer JsonError(const std::string& status, const std::string& errorText);

// A text answer with the given status and content type.
HttpAnswer TextAnswer(const std::string& status, const std::string& contentType, const std::string& body);

// A quoted JSON string of the text: made valid UTF-8, JsonEscape, quotes.
std::string JsonString(const std::string& text);

// Reading one request: the header and parameter helpers, and the limits a
// real server applies to what a peer sends.
#include <gtest/gtest.h>

#include "server/http_request.h"
#include "support/interpreter_bridge.h"
#include "test_server.h"

using testing_server::Parse;
using testing_server::RawExchange;
using testing_server::Shared;

TEST(HttpHelpers, FindHeader) {
  std::string head =
      "GET /x HTTP/1.1\r\nHost: a\r\nCONTENT-LENGTH:   12\r\nX-Tab:\tv\r\nbroken line\r\n"
      "X-Empty:\r\nX-Twice: first\r\nx-twice: second\r\nX-Trail: v  \r\nX-Spaced : v\r\nX-Last: z";
  struct Case {
    const char* name;
    const char* value;
  } cases[] = {
      {"content-length", "12"}, {"x-tab", "v"},       {"x-empty", ""},  {"x-twice", "first"},
      {"x-trail", "v"},       {"missing", ""},      {"host", "a"},    {"get /x http/1.1", ""},
      {"x-tw", ""},             {"x-twice-more", ""}, {"x-spaced", ""}, {"x-last", "z"},
  };
  for (const Case& c : cases) EXPECT_EQ(FindHeader(head, c.name), c.value) << c.name;
  // A request keeps its index of the head through a move and a copy.
  HttpRequest read;
  read.head = head;
  read.headers = IndexHttpHeaders(read.head);
  read.headersIndexed = true;
  HttpRequest moved = std::move(read);
  const HttpRequest copied = moved;
  for (const Case& c : cases) {
    EXPECT_EQ(FindHeader(moved, c.name), c.value) << c.name;
    EXPECT_EQ(FindHeader(copied, c.name), c.value) << c.name;
  }
}

TEST(HttpHelpers, GetParam) {
  std::string text = "a=1&b=x+y%21%zz&c&=e&cmd=fs%3Aread%20x";
  struct Case {
    const char* name;
    const char* value;
  } cases[] = {
      {"a", "1"}, {"b", "x y!%zz"}, {"c", ""}, {"", "e"}, {"cmd", "fs:read x"}, {"d", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(GetParam(text, c.name), c.value) << c.name;
  EXPECT_EQ(GetParam("", "a"), "");
  EXPECT_EQ(GetParam("a", "a"), "");
}

TEST(HttpReading, HeadArrivingInPiecesIsAssembled) {
  std::uint16_t port = Shared().port();
  platform::Socket socket = platform::ConnectLoopback(port, 2000);
  std::string request = "GET /health?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (char c : request) platform::SendAll(socket, std::string(1, c));
  std::string answer;
  char buffer[1024];
  long n;
  while ((n = platform::Receive(socket, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(n));
  EXPECT_EQ(Parse(answer).status, "200 OK");
}

TEST(HttpReading, OversizeHeadIsClosedWithoutAnswer) {
  std::uint16_t port = Shared().port();
  // A head that never ends within the limit.
  std::string endless = "GET /health HTTP/1.1\r\nX-Fill: " + std::string(70000, 'a');
  EXPECT_EQ(RawExchange(port, endless, true), "");
  // A head just under the limit still completes.
  std::string big = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Fill: " + std::string(60000, 'a') + "\r\n\r\n";
  EXPECT_EQ(Parse(RawExchange(port, big)).status, "200 OK");
}

// How a body is framed: by one Content-Length that is a number, or in
// chunks (RFC 9112 sections 6 and 7). A framing that cannot be trusted is
// answered with a status line and the connection closes; a chunked body is
// read as one given by its length, within the same limits.
TEST(HttpReading, EveryFramingIsReadOrAnswered) {
  std::uint16_t port = Shared().port();
  InstallInterpreterBridge([](const std::string&, const std::string& line) { return "got " + line; });
  const std::string post = "POST /console/exec?bot=cli HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
  const std::string ran = "{\"ok\":true,\"bot\":\"cli\",\"out\":\"got fs:read x\"}";
  const std::string tooLarge = "{\"ok\":false,\"error\":\"command too large (limit 1 MiB)\"}";
  const auto refused = [](const std::string& why) { return "{\"ok\":false,\"error\":\"" + why + "\"}"; };
  const std::string badLength = refused("Content-Length must be a number of bytes");
  const std::string badChunks = refused("request body breaks the chunked coding");
  const std::string badField = refused("whitespace between a header field's name and its colon");
  const std::string twoHosts = refused("Host given more than once");
  struct Case {
    std::string request;
    std::string status, body;
  } cases[] = {
      {post + "Content-Length: 9\r\n\r\nfs:read x", "200 OK", ran},
      // The same length twice, in two lines or one list, is one length.
      {post + "Content-Length: 9\r\ncontent-length: 9\r\n\r\nfs:read x", "200 OK", ran},
      {post + "Content-Length: 9, 9\r\n\r\nfs:read x", "200 OK", ran},
      {post + "Content-Length: -1\r\n\r\n", "400 Bad Request", badLength},
      {post + "Content-Length: +9\r\n\r\nfs:read x", "400 Bad Request", badLength},
      {post + "Content-Length: 9x\r\n\r\nfs:read x", "400 Bad Request", badLength},
      {post + "Content-Length: \r\n\r\n", "400 Bad Request", badLength},
      {post + "Content-Length: 9,\r\n\r\nfs:read x", "400 Bad Request", badLength},
      {post + "Content-Length: 9\r\nContent-Length: 8\r\n\r\nfs:read x", "400 Bad Request",
       refused("Content-Length given twice with different values")},
      {post + "Content-Length: 9, 10\r\n\r\nfs:read x", "400 Bad Request",
       refused("Content-Length given twice with different values")},
      // Lengths beyond the route's limit, or beyond any number, are too large.
      {post + "Content-Length: 33554433\r\n\r\n", "413 Payload Too Large", tooLarge},
      {post + "Content-Length: 99999999999999999999\r\n\r\n", "413 Payload Too Large", tooLarge},
      // Chunks, with extensions and a trailer.
      {chunked + "3\r\nfs:\r\n6;note=x\r\nread x\r\n0\r\n\r\n", "200 OK", ran},
      {chunked + "0003 \r\nfs:\r\n6\r\nread x\r\n000\r\nX-Sum: 1\r\n\r\n", "200 OK", ran},
      {post + "Transfer-Encoding: Chunked\r\n\r\n9\r\nfs:read x\r\n0\r\n\r\n", "200 OK", ran},
      {chunked + "zz\r\nfs:\r\n0\r\n\r\n", "400 Bad Request", badChunks},
      {chunked + "\r\nfs:\r\n0\r\n\r\n", "400 Bad Request", badChunks},
      {chunked + "3\r\nfs:read x\r\n0\r\n\r\n", "400 Bad Request", badChunks},
      {chunked + "3\r\nfs:", "400 Bad Request", refused("request body ended before all its bytes came")},
      {chunked + "3\r\nfs:\r\n", "400 Bad Request", refused("request body ended before all its bytes came")},
      {chunked + "101001\r\n", "413 Payload Too Large", tooLarge},
      {chunked + "FFFFFFFFFFFFFFFFFFFFFFFF\r\n", "413 Payload Too Large", tooLarge},
      {chunked + "80000\r\n" + std::string(0x80000, 'a') + "\r\n80000\r\n" + std::string(0x80000, 'a') +
           "\r\n2000\r\n",
       "413 Payload Too Large", tooLarge},
      // Codings other than chunked alone, and two framings at once.
      {post + "Transfer-Encoding: gzip, chunked\r\n\r\n", "501 Not Implemented",
       refused("transfer coding not supported (only chunked alone is)")},
      {post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", "501 Not Implemented",
       refused("transfer coding not supported (only chunked alone is)")},
      {post + "Transfer-Encoding: chunked, gzip\r\n\r\n", "400 Bad Request",
       refused("a request body's last transfer coding must be chunked")},
      {post + "Transfer-Encoding: chunked\r\nContent-Length: 9\r\n\r\n9\r\nfs:read x\r\n0\r\n\r\n",
       "400 Bad Request", refused("Content-Length beside Transfer-Encoding")},
      // A head whose fields two readers could take apart: a blank before a
      // colon (whatever the field), a second Host (even the same one).
      {post + "Content-Length : 9\r\n\r\nfs:read x", "400 Bad Request", badField},
      {post + "Content-Length\t: 9\r\n\r\nfs:read x", "400 Bad Request", badField},
      {post + "X-Note : hi\r\nContent-Length: 9\r\n\r\nfs:read x", "400 Bad Request", badField},
      {"GET /health HTTP/1.1\r\nHost : evil.example\r\nHost: 127.0.0.1\r\n\r\n", "400 Bad Request", badField},
      {post + "Host: evil.example\r\nContent-Length: 9\r\n\r\nfs:read x", "400 Bad Request", twoHosts},
      {"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nhost: 127.0.0.1\r\n\r\n", "400 Bad Request", twoHosts},
  };
  for (const Case& c : cases) {
    // Each asks to keep the connection: an answer to a framing that was not
    // read by its length still closes it.
    const std::string head = c.request.substr(0, c.request.find("\r\n\r\n"));
    const std::string request = head + "\r\nConnection: keep-alive" + c.request.substr(head.size());
    testing_server::Answer answer = Parse(RawExchange(port, request, true));
    EXPECT_EQ(answer.status, c.status) << head;
    EXPECT_EQ(answer.body, c.body) << head;
    if (answer.status != "200 OK") {
      EXPECT_NE(answer.head.find("\r\nConnection: close\r\n"), std::string::npos) << head;
    }
  }
  InstallInterpreterBridge(nullptr);
}

// A body in chunks sent a byte at a time, with the head in the same
// stream, is read whole; the connection then closes.
TEST(HttpReading, ChunksInPiecesAreAssembled) {
  InstallInterpreterBridge([](const std::string&, const std::string& line) { return "got " + line; });
  platform::Socket socket = platform::ConnectLoopback(Shared().port(), 2000);
  const std::string request =
      "POST /console/exec?bot=cli HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n"
      "Transfer-Encoding: chunked\r\n\r\n4\r\nfs:r\r\n5\r\nead x\r\n0\r\n\r\n";
  for (char c : request) platform::SendAll(socket, std::string(1, c));
  std::string raw;
  char buffer[1024];
  long n;
  while ((n = platform::Receive(socket, buffer, sizeof buffer)) > 0) raw.append(buffer, static_cast<size_t>(n));
  testing_server::Answer answer = Parse(raw);
  EXPECT_EQ(answer.status, "200 OK");
  EXPECT_EQ(answer.body, "{\"ok\":true,\"bot\":\"cli\",\"out\":\"got fs:read x\"}");
  EXPECT_NE(answer.head.find("\r\nConnection: close\r\n"), std::string::npos) << answer.head;
  InstallInterpreterBridge(nullptr);
}

TEST(HttpReading, BodyShorterThanContentLengthIsRefusedNotRun) {
  std::uint16_t port = Shared().port();
  std::string request = "POST /console/exec?bot=cli HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nfs:";
  testing_server::Answer answer = Parse(RawExchange(port, request, true));
  EXPECT_EQ(answer.status, "400 Bad Request");
  EXPECT_NE(answer.body.find("\"ok\":false"), std::string::npos);
}

TEST(HttpReading, EveryAnswerCarriesTheFixedHeaders) {
  testing_server::Answer answer = testing_server::Request(Shared().port(), "GET", "/health");
  EXPECT_EQ(answer.head,
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(answer.body.size()) +
                "\r\nX-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'"
                "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
}

namespace {

// One whole answer from the socket, read by its Content-Length; what came
// in behind it stays in pending.
std::string ReadOneAnswer(const platform::Socket& socket, std::string& pending) {
  char buffer[4096];
  for (;;) {
    size_t end = pending.find("\r\n\r\n");
    if (end != std::string::npos) {
      size_t length = std::stoul(FindHeader(pending.substr(0, end + 4), "content-length"));
      if (pending.size() >= end + 4 + length) {
        std::string answer = pending.substr(0, end + 4 + length);
        pending.erase(0, answer.size());
        return answer;
      }
    }
    long n = platform::ReceiveWithin(socket, buffer, sizeof buffer, 30000);
    if (n <= 0) return "<closed>";
    pending.append(buffer, static_cast<size_t>(n));
  }
}

bool ClosedAfter(const platform::Socket& socket, const std::string& pending) {
  char byte;
  return pending.empty() && platform::ReceiveWithin(socket, &byte, 1, 30000) == 0;
}

}  // namespace

TEST(HttpReading, KeptConnectionCarriesRequestsUntilOneDoesNotAsk) {
  platform::Socket socket = platform::ConnectLoopback(Shared().port(), 2000);
  const std::string keep = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Keep-Alive\r\n\r\n";
  // Two requests in one send: the second came in behind the first.
  platform::SendAll(socket, keep + keep);
  std::string pending;
  for (int i = 0; i < 2; ++i) {
    testing_server::Answer answer = Parse(ReadOneAnswer(socket, pending));
    EXPECT_EQ(answer.status, "200 OK") << i;
    EXPECT_NE(answer.head.find("\r\nConnection: keep-alive\r\nKeep-Alive: timeout=4\r\n"), std::string::npos);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  platform::SendAll(socket, keep);
  EXPECT_EQ(Parse(ReadOneAnswer(socket, pending)).status, "200 OK");
  platform::SendAll(socket, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_NE(ReadOneAnswer(socket, pending).find("Connection: close"), std::string::npos);
  EXPECT_TRUE(ClosedAfter(socket, pending));
}

TEST(HttpReading, KeptConnectionStaysOpenWellPastTheIdleTimeItAnnounces) {
  // A client busy past the announced four seconds (its event loop writing
  // files, say) still sends its next request on the connection it kept:
  // the resident must not have closed it under that request.
  platform::Socket socket = platform::ConnectLoopback(Shared().port(), 2000);
  const std::string keep = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n";
  platform::SendAll(socket, keep);
  std::string pending;
  ASSERT_EQ(Parse(ReadOneAnswer(socket, pending)).status, "200 OK");
  char byte;
  EXPECT_EQ(platform::ReceiveWithin(socket, &byte, 1, 7000), platform::kTimedOut) << "closed while idle";
  platform::SendAll(socket, keep);
  EXPECT_EQ(Parse(ReadOneAnswer(socket, pending)).status, "200 OK");
}

TEST(HttpReading, ConnectionIsNotKeptAfterABodyLeftUnread) {
  // Bodies that are never read: one refused from its head, one in chunks.
  // The bytes after the head cannot be told from a next request.
  const std::string smuggled = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Smuggled: 1\r\n\r\n";
  const std::string requests[] = {
      "POST /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\nContent-Length: 56\r\n\r\n" +
          smuggled,
      "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
      "38\r\n" + smuggled,
  };
  for (const std::string& request : requests) {
    platform::Socket socket = platform::ConnectLoopback(Shared().port(), 2000);
    platform::SendAll(socket, request);
    std::string pending;
    std::string answer = ReadOneAnswer(socket, pending);
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << request;
    EXPECT_TRUE(ClosedAfter(socket, pending)) << request;
  }
}

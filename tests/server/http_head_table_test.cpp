// One table of request heads, run on every road of a real server: a plain
// route, the page, the MCP door, the A2A door, the OpenAI-style gateway and
// a WebSocket's opening. Each row is bytes in (a head made from the road's
// own sound request), and out the status and whether the connection stays
// for the request piped behind it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "copied_resident.h"
#include "platform/net.h"
#include "server/route_table.h"
#include "test_server.h"

namespace {

// A real resident, whose agent doors and gateway are wired as a user's are.
std::uint16_t HeadTablePort() {
  static testing_server::CopiedResident resident;
  static const bool started = resident.Start();
  EXPECT_TRUE(started);
  return resident.port();
}

// One road's sound request, in parts a row may change.
struct HeadParts {
  std::string method, target, version = "HTTP/1.1";
  std::vector<std::string> fields;  // whole lines without their line end
  std::string body;
  std::string lineEnd = "\r\n";
  std::string emptyLine;  // the line end of the empty line that ends the head; empty: lineEnd

  std::string Bytes() const {
    std::string bytes = method + " " + target + (version.empty() ? "" : " " + version) + lineEnd;
    for (const std::string& field : fields) bytes += field + lineEnd;
    return bytes + (emptyLine.empty() ? lineEnd : emptyLine) + body;
  }
  // Drops the fields whose name (lower case, up to the colon) is given.
  void Drop(const std::string& lowerName) {
    std::erase_if(fields, [&](const std::string& field) {
      std::string name = field.substr(0, field.find(':'));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return name == lowerName;
    });
  }
};

struct Road {
  std::string name;
  HeadParts sound;
  bool upgrade = false;  // a WebSocket's opening: its sound answer is 101 and frames follow
};

std::vector<Road> Roads(std::uint16_t port) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port);
  const auto get = [&](std::string target) {
    HeadParts parts;
    parts.method = "GET";
    parts.target = std::move(target);
    parts.fields = {host, "Connection: keep-alive"};
    return parts;
  };
  const auto post = [&](std::string target, std::string body) {
    HeadParts parts;
    parts.method = "POST";
    parts.target = std::move(target);
    parts.fields = {host, "Content-Type: application/json", "Accept: application/json, text/event-stream",
                    "Connection: keep-alive", "Content-Length: " + std::to_string(body.size())};
    parts.body = std::move(body);
    return parts;
  };
  HeadParts websocket = get("/chat");
  websocket.fields = {host, "Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
                      "Sec-WebSocket-Version: 13"};
  return {
      {"route", get("/health")},
      {"page", get("/")},
      {"mcp", post("/mcp", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}")},
      {"a2a", post("/a2a", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tasks/get\",\"params\":{\"id\":\"none\"}}")},
      {"gateway", get("/v1/models")},
      {"websocket", websocket, true},
  };
}

// The answers on one connection in their order, read as they come: each
// status, and the first answer's head and body.
class AnswerReader {
 public:
  explicit AnswerReader(const platform::Socket& socket) : socket_(socket) {}

  // The next answer's status, its content skipped ("" when the connection
  // ends first). A 101 ends the reading: frames follow it.
  std::string Next(bool headOnly = false) {
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n", at_)) == std::string::npos)
      if (!More()) return std::string();
    const std::string head = buffer_.substr(at_, end + 4 - at_);
    at_ = end + 4;
    const std::string status = head.substr(9, head.find("\r\n") - 9);
    if (firstHead_.empty()) firstHead_ = head;
    if (status.rfind("1", 0) == 0) return status;
    const std::size_t length = head.find("Content-Length: ");
    const std::size_t size = headOnly || length == std::string::npos ? 0 : std::stoul(head.substr(length + 16));
    while (buffer_.size() - at_ < size)
      if (!More()) return std::string();
    if (firstBody_.empty() && firstHead_ == head) firstBody_ = buffer_.substr(at_, size);
    at_ += size;
    return status;
  }
  // Whether the server closes the connection with nothing more said.
  bool Ends() {
    while (at_ == buffer_.size())
      if (!More()) return true;
    return false;
  }
  const std::string& firstHead() const { return firstHead_; }

 private:
  bool More() {
    char chunk[4096];
    const long n = platform::ReceiveWithin(socket_, chunk, sizeof chunk, testing_server::kAnswerWaitMs);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  const platform::Socket& socket_;
  std::string buffer_;
  std::size_t at_ = 0;
  std::string firstHead_, firstBody_;
};

const char kPiped[] = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

// What a row expects of a road.
enum class Out {
  kSound,         // the road's sound answer; the piped request is answered too (101: upgraded)
  kSoundClosed,   // the road's sound answer, and the connection closes
  kHeadOnly,      // the road's sound answer without its content; the piped request is answered too
  kBad,           // 400, closed
  kVersion,       // 505, closed
  kExpectation,   // 417, closed
  kNotForRoad,    // the row does not apply to this road
};

struct Row {
  std::string name;
  // Changes the road's sound request; returns what the road expects.
  std::function<Out(const Road&, HeadParts&)> change;
};

Out Same(const Road&, HeadParts&) { return Out::kSound; }

// A row that only changes the parts and expects the same on every road.
Row Change(std::string name, std::function<void(HeadParts&)> change, Out out) {
  return {std::move(name), [change, out](const Road&, HeadParts& parts) {
            change(parts);
            return out;
          }};
}

std::vector<Row> Rows(std::uint16_t port) {
  const std::string authority = "127.0.0.1:" + std::to_string(port);
  const auto add = [](std::string field) { return [field](HeadParts& parts) { parts.fields.push_back(field); }; };
  const auto drop = [](std::string name) { return [name](HeadParts& parts) { parts.Drop(name); }; };
  // Rows of keep-alive: a WebSocket's Connection must name Upgrade and its
  // connection is the socket's own, so they are for the other roads.
  const auto connection = [](std::string name, std::vector<std::string> lines, Out out) {
    return Row{std::move(name), [lines, out](const Road& road, HeadParts& parts) {
                 if (road.upgrade) return Out::kNotForRoad;
                 parts.Drop("connection");
                 for (const std::string& line : lines) parts.fields.push_back(line);
                 return out;
               }};
  };
  return {
      {"sound", Same},
      // Host: required on HTTP/1.1, one line, a host name.
      Change("no Host", drop("host"), Out::kBad),
      Change("empty Host", [](HeadParts& p) { p.Drop("host"), p.fields.insert(p.fields.begin(), "Host:"); }, Out::kBad),
      Change("two Host lines", add("Host: 127.0.0.1"), Out::kBad),
      Change("a blank before Host's colon",
             [](HeadParts& p) { p.Drop("host"), p.fields.push_back("Host : 127.0.0.1"); }, Out::kBad),
      Change("Host no host name", [](HeadParts& p) { p.Drop("host"), p.fields.push_back("Host: a b"); }, Out::kBad),
      // Field lines: no fold, no line without a colon, no control byte.
      Change("a folded line", [](HeadParts& p) { p.fields.push_back("X-Foo: a"), p.fields.push_back(" b"); }, Out::kBad),
      Change("a folded Host", [](HeadParts& p) { p.fields[0] += "\r\n evil.example"; }, Out::kBad),
      Change("a line without a colon", add("X-Foo"), Out::kBad),
      Change("a field name that is no token", add("X(Foo): a"), Out::kBad),
      Change("a bare CR in a value", add("X-Foo: a\rb"), Out::kBad),
      Change("a NUL in a value", add(std::string("X-Foo: a\0b", 10)), Out::kBad),
      Change("blanks around a value", add("X-Foo: \t a \t"), Out::kSound),
      // One line-end rule: LF, a CR before it dropped, the same everywhere.
      Change("bare LF line ends", [](HeadParts& p) { p.lineEnd = "\n"; }, Out::kSound),
      Change("a bare LF among CR LF", [](HeadParts& p) { p.fields[0] += "\nX-Foo: a"; }, Out::kSound),
      Change("the head ended by a bare LF", [](HeadParts& p) { p.emptyLine = "\n"; }, Out::kSound),
      Change("CR LF lines ended by a bare LF", [](HeadParts& p) { p.lineEnd = "\n", p.emptyLine = "\r\n"; },
             Out::kSound),
      Change("empty lines before the request line", [](HeadParts& p) { p.method = "\r\n\n" + p.method; }, Out::kSound),
      // The request line.
      Change("absolute-form", [authority](HeadParts& p) { p.target = "http://" + authority + p.target; }, Out::kSound),
      Change("absolute-form in other case",
             [authority](HeadParts& p) { p.target = "HTTP://" + authority + p.target; }, Out::kSound),
      Change("absolute-form naming another host", [](HeadParts& p) { p.target = "http://evil.example" + p.target; },
             Out::kBad),
      Change("absolute-form without Host",
             [authority](HeadParts& p) { p.target = "http://" + authority + p.target, p.Drop("host"); }, Out::kBad),
      Change("absolute-form with user information",
             [authority](HeadParts& p) { p.target = "http://me@" + authority + p.target; }, Out::kBad),
      Change("a target that is no path", [](HeadParts& p) { p.target = p.target.substr(1) + "x"; }, Out::kBad),
      Change("no version", [](HeadParts& p) { p.version.clear(); }, Out::kBad),
      Change("FOO/1.1", [](HeadParts& p) { p.version = "FOO/1.1"; }, Out::kBad),
      Change("http/1.1 in lower case", [](HeadParts& p) { p.version = "http/1.1"; }, Out::kBad),
      Change("HTTP/1.12", [](HeadParts& p) { p.version = "HTTP/1.12"; }, Out::kBad),
      Change("two blanks", [](HeadParts& p) { p.target = " " + p.target; }, Out::kBad),
      Change("HTTP/1.2 as HTTP/1.1", [](HeadParts& p) { p.version = "HTTP/1.2"; }, Out::kSound),
      Change("HTTP/2.0", [](HeadParts& p) { p.version = "HTTP/2.0"; }, Out::kVersion),
      {"HTTP/1.0 without Host",
       [](const Road& road, HeadParts& p) {
         p.version = "HTTP/1.0";
         p.Drop("host");
         return road.upgrade ? Out::kBad : Out::kSound;
       }},
      // Connection: options over every line, close wins, whole tokens.
      connection("close beside keep-alive", {"Connection: close, keep-alive"}, Out::kSoundClosed),
      connection("close and keep-alive on two lines", {"Connection: keep-alive", "Connection: close"},
                 Out::kSoundClosed),
      connection("a token holding keep-alive", {"Connection: not-keep-alive"}, Out::kSoundClosed),
      connection("keep-alive in another case", {"Connection: TE, Keep-Alive"}, Out::kSound),
      // Upgrade and Connection as lists over every line: a WebSocket opens
      // whatever else is offered beside it; elsewhere h2c is not taken up.
      {"Upgrade: h2c, websocket",
       [](const Road& road, HeadParts& p) {
         p.Drop("upgrade");
         p.fields.push_back(road.upgrade ? "Upgrade: h2c, websocket" : "Upgrade: h2c");
         return Out::kSound;
       }},
      {"Connection's options on two lines",
       [](const Road& road, HeadParts& p) {
         if (!road.upgrade) return Out::kNotForRoad;
         p.Drop("connection");
         p.fields.push_back("Connection: keep-alive");
         p.fields.push_back("Connection: Upgrade");
         return Out::kSound;
       }},
      // Expectations: 100-continue or none.
      Change("another expectation", add("Expect: gzip"), Out::kExpectation),
      Change("Expect: 100-continue", add("Expect: 100-Continue"), Out::kSound),
      // HEAD: a GET without content.
      {"HEAD", [](const Road& road, HeadParts& p) {
         if (p.method != "GET") return Out::kNotForRoad;
         p.method = "HEAD";
         if (road.upgrade) return Out::kBad;
         return Out::kHeadOnly;
       }},
  };
}

// Sends the row's request of the road with a request piped behind it (not
// behind a WebSocket's opening) and checks the answers.
void RunRow(std::uint16_t port, const Road& road, const Row& row, const std::string& soundStatus) {
  HeadParts parts = road.sound;
  const Out out = row.change(road, parts);
  if (out == Out::kNotForRoad) return;
  const std::string what = road.name + ": " + row.name;
  platform::Socket socket = platform::ConnectLoopback(port, testing_server::kAnswerWaitMs);
  ASSERT_TRUE(socket.Valid()) << what;
  const bool upgrades = road.upgrade && (out == Out::kSound || out == Out::kSoundClosed);
  ASSERT_TRUE(platform::SendAll(socket, parts.Bytes() + (upgrades ? "" : kPiped))) << what;
  AnswerReader reader(socket);
  std::string status = reader.Next(out == Out::kHeadOnly);
  if (status == "100 Continue") status = reader.Next();
  switch (out) {
    case Out::kHeadOnly:
    case Out::kSound:
    case Out::kSoundClosed:
      EXPECT_EQ(status, soundStatus) << what;
      if (upgrades) return;
      if (out != Out::kSoundClosed)
        EXPECT_EQ(reader.Next(), "200 OK") << what << ": the piped request";
      else
        EXPECT_NE(reader.firstHead().find("Connection: close\r\n"), std::string::npos) << what;
      break;
    case Out::kBad:
      EXPECT_EQ(status, "400 Bad Request") << what;
      break;
    case Out::kVersion:
      EXPECT_EQ(status, "505 HTTP Version Not Supported") << what;
      break;
    case Out::kExpectation:
      EXPECT_EQ(status, "417 Expectation Failed") << what;
      break;
    case Out::kNotForRoad:
      break;
  }
  EXPECT_TRUE(reader.Ends()) << what << ": the connection stays after its last answer";
}

}  // namespace

TEST(HttpHeadTable, EveryRoadReadsEveryHeadAlike) {
  const std::uint16_t port = HeadTablePort();
  const std::vector<Road> roads = Roads(port);
  const std::vector<Row> rows = Rows(port);
  for (const Road& road : roads) {
    platform::Socket socket = platform::ConnectLoopback(port, testing_server::kAnswerWaitMs);
    ASSERT_TRUE(platform::SendAll(socket, road.sound.Bytes()));
    const std::string sound = AnswerReader(socket).Next();
    EXPECT_EQ(sound, road.upgrade ? "101 Switching Protocols" : "200 OK") << road.name;
    for (const Row& row : rows) RunRow(port, road, row, sound);
  }
}

// "Expect: 100-continue": the interim 100 comes before the body is sent,
// once the route will read it; a body over the route's limit, or a request
// refused before its body, gets its final answer at once.
TEST(HttpHeadTable, ContinueComesBeforeTheBody) {
  const std::uint16_t port = HeadTablePort();
  const std::string ping = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}";
  const auto head = [](const std::string& target, std::uint64_t length, const std::string& more = "") {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + more +
           "Expect: 100-continue\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  struct Case {
    std::string target;
    std::uint64_t length;
    std::string more;  // header lines
    std::string first, final;  // the first answer, and the one after the body ("" when none is sent)
  } cases[] = {
      {"/mcp", ping.size(), "", "100 Continue", "200 OK"},
      {"/a2a", ping.size(), "", "100 Continue", "200 OK"},
      {"/mcp", ping.size(), "Transfer-Encoding: chunked\r\n", "400 Bad Request", ""},
      {"/mcp", kBodyLimit + 1, "", "413 Payload Too Large", ""},
      {"/v1/chat/completions", kDefaultBodyLimit + 1, "", "413 Payload Too Large", ""},
      {"/nowhere", ping.size(), "", "404 Not Found", ""},
      // No body, nothing to wait for: the door's own answer to an empty message.
      {"/mcp", 0, "", "400 Bad Request", ""},
  };
  for (const Case& c : cases) {
    platform::Socket socket = platform::ConnectLoopback(port, testing_server::kAnswerWaitMs);
    ASSERT_TRUE(platform::SendAll(socket, head(c.target, c.length, c.more)));
    AnswerReader reader(socket);
    EXPECT_EQ(reader.Next(), c.first) << c.target << " " << c.length;
    if (!c.final.empty()) {
      ASSERT_TRUE(platform::SendAll(socket, ping));
      EXPECT_EQ(reader.Next(), c.final) << c.target;
    }
    EXPECT_TRUE(reader.Ends()) << c.target;
  }
}

// A chunked body is held to the head's line-end rule: LF ends a line, a CR
// that ends none is refused.
TEST(HttpHeadTable, ChunkLinesEndAsHeadLines) {
  const std::uint16_t port = HeadTablePort();
  const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string ping = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}";
  char size[8];
  std::snprintf(size, sizeof size, "%zx", ping.size());
  struct Case {
    std::string chunks, status;
  } cases[] = {
      {std::string(size) + "\r\n" + ping + "\r\n0\r\n\r\n", "200 OK"},
      {std::string(size) + "\n" + ping + "\n0\n\n", "200 OK"},
      {std::string(size) + ";x=\ra\r\n" + ping + "\r\n0\r\n\r\n", "400 Bad Request"},
      {std::string(size) + "\r\n" + ping + "\r\r\n0\r\n\r\n", "400 Bad Request"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(testing_server::Parse(testing_server::RawExchange(port, head + c.chunks)).status, c.status) << c.chunks;
}

// HEAD runs the GET of its target, except where that GET takes what it
// answers: a chat poll's lines stay for the GET that shows them.
TEST(HttpHeadTable, HeadTakesNoChatLines) {
  const std::uint16_t port = HeadTablePort();
  const std::string head = testing_server::RawExchange(
      port, "HEAD /chat/next?bot=headreader HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  const testing_server::Answer answer = testing_server::Parse(head);
  EXPECT_EQ(answer.status, "405 Method Not Allowed");
  EXPECT_NE(answer.head.find("\r\nAllow: GET\r\n"), std::string::npos);
  EXPECT_EQ(answer.body, "");
}

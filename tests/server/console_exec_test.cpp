// POST /console/exec: how the command line and the caller's context reach
// the interpreter bridge, and what comes back.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "support/interpreter_bridge.h"
#include "server/route_handlers.h"
#include "support/caller_context.h"
#include "test_server.h"

using testing_server::Request;
using testing_server::Shared;

namespace {

// What the bridge saw on its last call.
struct Seen {
  std::string caller, line, folder;
  bool tty = false, trusted = false, proven = false;
};
std::mutex gSeenMutex;
Seen gSeen;

void InstallRecordingBridge(const std::string& reply) {
  InstallInterpreterBridge([reply](const std::string& caller, const std::string& line) {
    std::lock_guard<std::mutex> lock(gSeenMutex);
    gSeen = Seen{caller,
                 line,
                 CallerContext::Cwd(),
                 CallerContext::IsTty(),
                 CallerContext::IsTrusted(),
                 CallerContext::PersonAtTerminalProven()};
    return reply;
  });
}

Seen LastSeen() {
  std::lock_guard<std::mutex> lock(gSeenMutex);
  return gSeen;
}

}  // namespace

TEST(ConsoleExec, LineAndCallerReachTheBridge) {
  std::uint16_t port = Shared().port();
  InstallRecordingBridge("OK done");
  struct Case {
    const char* target;
    const char* body;
    const char* line;
  } cases[] = {
      {"/console/exec?bot=cli", "fs:read x\r\n\r\n", "fs:read x"},
      {"/console/exec?bot=cli", ">fs:read x", "fs:read x"},
      {"/console/exec?bot=cli", ">>x", ">x"},
      {"/console/exec?bot=cli", "x \n", "x "},
      {"/console/exec?bot=cli&cmd=fs%3Aread%20x", "", "fs:read x"},
      {"/console/exec?bot=cli&cmd=ignored", "body wins", "body wins"},
      {"/console/exec?bot=alice", "memory.help", "memory.help"},
  };
  for (const Case& c : cases) {
    testing_server::Answer answer = Request(port, "POST", c.target, "", c.body);
    EXPECT_EQ(answer.status, "200 OK") << c.target << " " << c.body;
    EXPECT_EQ(LastSeen().line, c.line);
  }
  EXPECT_EQ(LastSeen().caller, "alice");
  testing_server::Answer answer = Request(port, "POST", "/console/exec?bot=cli", "", "x");
  EXPECT_EQ(answer.body, "{\"ok\":true,\"bot\":\"cli\",\"out\":\"OK done\"}");
}

TEST(ConsoleExec, RefusalsComeBeforeTheBridge) {
  std::uint16_t port = Shared().port();
  InstallInterpreterBridge(nullptr);
  struct Case {
    const char* target;
    std::string body;
    const char* status;
    const char* body_expected;
  } cases[] = {
      {"/console/exec", "x", "400 Bad Request", "{\"ok\":false,\"error\":\"bot and command required\"}"},
      {"/console/exec?bot=cli", ">", "400 Bad Request", "{\"ok\":false,\"error\":\"bot and command required\"}"},
      {"/console/exec?bot=cli", "\r\n", "400 Bad Request", "{\"ok\":false,\"error\":\"bot and command required\"}"},
      {"/console/exec?bot=versioncontrol", "x", "403 Forbidden", "{\"ok\":false,\"error\":\"reserved caller name\"}"},
      {"/console/exec?bot=Console", "x", "403 Forbidden", "{\"ok\":false,\"error\":\"reserved caller name\"}"},
      {"/console/exec?bot=cli", std::string(1048577, 'a'), "413 Payload Too Large",
       "{\"ok\":false,\"error\":\"command too large (limit 1 MiB)\"}"},
      {"/console/exec?bot=cli", std::string(1048576, 'a'), "503 Service Unavailable",
       "{\"ok\":false,\"error\":\"interpreter bridge not wired\"}"},
  };
  for (const Case& c : cases) {
    testing_server::Answer answer = Request(port, "POST", c.target, "", c.body);
    EXPECT_EQ(answer.status, c.status) << c.target;
    EXPECT_EQ(answer.body, c.body_expected) << c.target;
  }
}

// A caller name becomes a turn-history key and later file names: only
// [A-Za-z0-9._-]{1,64}, never "." or "..", checked before the reserved
// names, so that a reserved name with a NUL or a blank behind it is no way in.
TEST(ConsoleExec, CallerNamesHaveOneShape) {
  std::uint16_t port = Shared().port();
  InstallRecordingBridge("OK");
  const std::string refused = "{\"ok\":false,\"error\":\"caller name must be 1-64 of A-Z a-z 0-9 . _ - (not . or ..)\"}";
  const std::string tooLong(65, 'b');
  for (const std::string& bot : {std::string("console%00"), std::string("console%20"), std::string("."),
                                 std::string(".."), std::string("a%2Fb"), std::string("a%0Ab"), std::string("%C3%A9"),
                                 tooLong}) {
    testing_server::Answer answer = Request(port, "POST", "/console/exec?bot=" + bot, "", "x");
    EXPECT_EQ(answer.status, "400 Bad Request") << bot;
    EXPECT_EQ(answer.body, refused) << bot;
  }
  for (const std::string& bot : {std::string("bot-1_a.b"), std::string(64, 'c')}) {
    EXPECT_EQ(Request(port, "POST", "/console/exec?bot=" + bot, "", "x").status, "200 OK") << bot;
    EXPECT_EQ(LastSeen().caller, bot);
  }
  InstallInterpreterBridge(nullptr);
}

// A client that asks for it hears "102 Processing" every few seconds while
// its line waits or runs, and then the one real answer. The line ends
// halfway between the first and second 5 s beat: one beat at least, and
// never more than one for each 5 s the exchange took (a loaded machine may
// start the line late and hear a second one).
TEST(ConsoleExec, AWaitingLineIsKeptAliveForClientsThatAsk) {
  std::uint16_t port = Shared().port();
  InstallInterpreterBridge([](const std::string&, const std::string&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(7500));
    return std::string("OK late");
  });
  const std::string head = "POST /console/exec?bot=cli HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1\r\n";
  std::string quiet;
  std::thread plain([&] {
    platform::Socket socket = platform::ConnectLoopback(port, 5000);
    platform::SetReceiveTimeout(socket, 15000);
    platform::SendAll(socket, head + "Connection: close\r\n\r\nx");
    char buffer[4096];
    long n;
    while ((n = platform::Receive(socket, buffer, sizeof buffer)) > 0) quiet.append(buffer, static_cast<size_t>(n));
  });
  const auto asked = std::chrono::steady_clock::now();
  const std::string kept =
      testing_server::RawExchange(port, head + "X-Mrw-Keepalive: 1\r\nConnection: close\r\n\r\nx");
  const auto took = std::chrono::steady_clock::now() - asked;
  plain.join();
  const std::string interim = "HTTP/1.1 102 Processing\r\n\r\n";
  std::string answer = kept;
  std::size_t beats = 0;
  for (; answer.rfind(interim, 0) == 0; ++beats) answer.erase(0, interim.size());
  EXPECT_GE(beats, 1u) << kept;
  EXPECT_LE(beats, static_cast<std::size_t>(took / std::chrono::seconds(5))) << kept;
  ASSERT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << kept;
  EXPECT_EQ(testing_server::Parse(answer).body, "{\"ok\":true,\"bot\":\"cli\",\"out\":\"OK late\"}");
  EXPECT_EQ(quiet.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << quiet;
  InstallInterpreterBridge(nullptr);
}

TEST(ConsoleExec, CallerContextHoldsOnlyForTheOneCall) {
  std::uint16_t port = Shared().port();
  InstallRecordingBridge("OK");
  struct Case {
    std::string headers;
    const char* folder;
    bool tty;
  } cases[] = {
      {"X-Mrw-Cwd: /home/u/my%20proj/%C3%A9t%C3%A9+x\r\nX-Mrw-Tty: 1\r\n", "/home/u/my proj/\xc3\xa9t\xc3\xa9+x", true},
      {"X-Mrw-Cwd: /tmp/a%0Ab\r\nX-Mrw-Tty: true\r\n", "", false},  // control byte: no folder at all
      {"X-Mrw-Cwd: /tmp/a%1b[31m\r\n", "", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    Request(port, "POST", "/console/exec?bot=cli", c.headers, "x");
    Seen seen = LastSeen();
    EXPECT_EQ(seen.folder, c.folder) << c.headers;
    EXPECT_EQ(seen.tty, c.tty) << c.headers;
    EXPECT_TRUE(seen.trusted);
    // The terminal header is a colour hint: this test is no front door.
    EXPECT_FALSE(seen.proven) << c.headers;
  }

  // On the handler's own thread the context is put back after the call.
  HttpRequest request;
  request.method = "POST";
  request.path = "/console/exec";
  request.query = "bot=cli";
  request.body.assign(1, 'x');  // assign: g++ 12 warns wrongly on = "x" here
  request.loopback = true;
  request.head = "POST /console/exec HTTP/1.1\r\nX-Mrw-Cwd: /srv\r\nX-Mrw-Tty: 1\r\n\r\n";
  HandleConsoleExec(request);
  EXPECT_EQ(LastSeen().folder, "/srv");
  EXPECT_EQ(CallerContext::Cwd(), "");
  EXPECT_FALSE(CallerContext::IsTty());
  EXPECT_FALSE(CallerContext::IsTrusted());
}

TEST(ConsoleExec, ReplyBytesAreEscapedAndKeptUtf8) {
  std::uint16_t port = Shared().port();
  InstallRecordingBridge("a\"b\\c\r\n\t\x01 \xc3\xa9 \xff");
  testing_server::Answer answer = Request(port, "POST", "/console/exec?bot=cli", "", "x");
  EXPECT_EQ(answer.body, "{\"ok\":true,\"bot\":\"cli\",\"out\":\"a\\\"b\\\\c\\r\\n\\t\\u0001 \xc3\xa9 \xef\xbf\xbd\"}");
}

TEST(ConsoleExec, ASlowCommandHoldsOnlyItsOwnConnection) {
  std::uint16_t port = Shared().port();
  std::atomic<bool> release{false};
  InstallInterpreterBridge([&release](const std::string&, const std::string&) {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return std::string("OK slow");
  });
  std::vector<std::thread> slow;
  std::vector<std::string> bodies(4);
  for (int i = 0; i < 4; ++i)
    slow.emplace_back([&, i] { bodies[i] = Request(port, "POST", "/console/exec?bot=cli", "", "x").body; });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Request(port, "GET", "/health").status, "200 OK");
  release = true;
  for (std::thread& t : slow) t.join();
  for (const std::string& body : bodies) EXPECT_EQ(body, "{\"ok\":true,\"bot\":\"cli\",\"out\":\"OK slow\"}");
  InstallInterpreterBridge(nullptr);
}

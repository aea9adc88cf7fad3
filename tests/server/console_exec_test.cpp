// POST /console/exec: how the command line and the caller's context reach
// the interpreter bridge, and what comes back.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "server/interpreter_bridge.h"
#include "server/route_handlers.h"
#include "support/caller_context.h"
#include "test_server.h"

using testing_server::Request;
using testing_server::Shared;

namespace {

// What the bridge saw on its last call.
struct Seen {
  std::string caller, line, folder;
  bool tty = false, trusted = false;
};
std::mutex gSeenMutex;
Seen gSeen;

void InstallRecordingBridge(const std::string& reply) {
  InstallInterpreterBridge([reply](const std::string& caller, const std::string& line) {
    std::lock_guard<std::mutex> lock(gSeenMutex);
    gSeen = Seen{caller, line, CallerContext::Cwd(), CallerContext::IsTty(), CallerContext::IsTrusted()};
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

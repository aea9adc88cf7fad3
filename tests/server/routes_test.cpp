// The route table against a real server: what each route answers and who
// it refuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/signals.h"
#include "server/route_table.h"
#include "server/shutdown_token.h"
#include "platform/files.h"
#include "support/interpreter_bridge.h"
#include "test_server.h"

using testing_server::Request;
using testing_server::Shared;

TEST(Routes, HealthAndTheFixedAnswers) {
  std::uint16_t port = Shared().port();
  struct Case {
    const char* method;
    const char* target;
    const char* status;
    const char* body;
  } cases[] = {
      {"GET", "/health", "200 OK", "{\"ok\":true,\"app\":\"Marrowin\",\"version\":\"1.0.11\"}"},
      {"GET", "/health?probe=1", "200 OK", "{\"ok\":true,\"app\":\"Marrowin\",\"version\":\"1.0.11\"}"},
      {"get", "/health", "404 Not Found", "not found"},
      {"POST", "/health", "404 Not Found", "not found"},
      {"GET", "/Health", "404 Not Found", "not found"},
      {"GET", "/nowhere", "404 Not Found", "not found"},
      {"DELETE", "/marrownode/x", "503 Service Unavailable",
       "{\"ok\":false,\"error\":\"marrownode is disabled in this build\"}"},
      {"GET", "/shutdown", "404 Not Found", "not found"},
  };
  for (const Case& c : cases) {
    testing_server::Answer answer = Request(port, c.method, c.target);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(answer.body, c.body) << c.method << " " << c.target;
  }
}

TEST(Routes, ShutdownNeedsTheTokenAndNeverEchoesIt) {
  std::uint16_t port = Shared().port();
  platform::ClearShutdown();
  std::string token = ShutdownToken();
  ASSERT_EQ(token.size(), 64u);
  // The token file is private to the user.
  EXPECT_EQ(ShutdownToken(), token);

  for (const std::string& header : {std::string(), std::string("X-Mrw-Control: wrong\r\n"),
                                    "X-Mrw-Control: " + token.substr(0, 63) + "\r\n"}) {
    testing_server::Answer refused = Request(port, "POST", "/shutdown", header);
    EXPECT_EQ(refused.status, "403 Forbidden");
    EXPECT_EQ(refused.body.find(token.substr(0, 16)), std::string::npos);
    EXPECT_FALSE(platform::ShutdownRequested());
  }
  // A page in the browser cannot stop the resident even with a guessed token.
  testing_server::Answer crossSite = Request(
      port, "POST", "/shutdown", "Origin: http://evil.example\r\nX-Mrw-Control: " + token + "\r\n");
  EXPECT_EQ(crossSite.status, "403 Forbidden");
  EXPECT_FALSE(platform::ShutdownRequested());

  testing_server::Answer accepted = Request(port, "POST", "/shutdown", "X-Mrw-Control: " + token + "\r\n");
  EXPECT_EQ(accepted.status, "200 OK");
  EXPECT_EQ(accepted.body, "{\"ok\":true,\"app\":\"Marrowin\",\"version\":\"1.0.11\",\"shutting_down\":true,\"pid\":" +
                               std::to_string(getpid()) + "}");
  EXPECT_TRUE(platform::WaitForShutdownFor(2000));
  platform::ClearShutdown();
}

// The token is on disk, private to the user, as soon as the server answers:
// whoever may stop the resident can read it before the first request.
TEST(Routes, ShutdownTokenFileIsMadeAtStartAndPrivate) {
  Shared();
  platform::FileStat stat = platform::Stat(ShutdownTokenPath());
  ASSERT_EQ(stat.kind, platform::FileKind::File);
  EXPECT_EQ(stat.permissions & 0777, 0600u);
}

// A request as the connection thread hands it over, for the access rule.
HttpRequest Local(const std::string& method, const std::string& path, const std::string& headers) {
  HttpRequest request;
  request.method = method;
  request.path = path;
  request.query = "bot=cli";
  request.head = method + " " + path + " HTTP/1.1\r\n" + headers + "\r\n";
  request.body = "x";
  request.loopback = true;
  request.peerAddress = "127.0.0.1";
  request.serverPort = 4567;
  return request;
}

TEST(Routes, LoopbackAndBrowserRules) {
  struct Case {
    const char* headers;
    bool loopback;
    const char* status;
    const char* errorPart;
  } cases[] = {
      {"", false, "403 Forbidden", "/console/exec is loopback-only"},
      {"Host: 127.0.0.1:4567\r\n", true, "503 Service Unavailable", "bridge not wired"},
      {"Host: localhost\r\n", true, "503 Service Unavailable", "bridge not wired"},
      {"Host: [::1]:4567\r\n", true, "503 Service Unavailable", "bridge not wired"},
      {"Host: evil.example:4567\r\n", true, "403 Forbidden", "Host"},
      {"Host: 127.0.0.1.evil.example\r\n", true, "403 Forbidden", "Host"},
      {"Origin: http://evil.example\r\n", true, "403 Forbidden", "cross-origin"},
      {"Origin: http://127.0.0.1:9999\r\n", true, "403 Forbidden", "cross-origin"},
      {"Origin: null\r\n", true, "403 Forbidden", "cross-origin"},
      // A browser's request that passes the browser rule is still no page
      // of ours without the page key (page_proof_test.cpp has the rest).
      {"Origin: http://127.0.0.1:4567\r\n", true, "403 Forbidden", "no page key"},
      {"Origin: http://localhost:4567\r\n", true, "403 Forbidden", "no page key"},
      {"Sec-Fetch-Site: cross-site\r\n", true, "403 Forbidden", "cross-site"},
      {"Sec-Fetch-Site: same-site\r\n", true, "403 Forbidden", "cross-site"},
      {"Sec-Fetch-Site: same-origin\r\n", true, "403 Forbidden", "no page key"},
      {"Sec-Fetch-Site: none\r\n", true, "403 Forbidden", "no page key"},
      // Node's fetch (the MCP SDK) sends Sec-Fetch-Mode alone: no browser.
      {"Sec-Fetch-Mode: cors\r\n", true, "503 Service Unavailable", "bridge not wired"},
  };
  InstallInterpreterBridge(nullptr);
  for (const Case& c : cases) {
    HttpRequest request = Local("POST", "/console/exec", c.headers);
    request.loopback = c.loopback;
    HttpAnswer answer = DispatchRequest(request);
    EXPECT_EQ(answer.status, c.status) << c.headers;
    EXPECT_NE(answer.body.find(c.errorPart), std::string::npos) << c.headers << answer.body;
  }
  // Public routes answer every peer, browsers included.
  HttpRequest health = Local("GET", "/health", "Origin: http://evil.example\r\n");
  health.loopback = false;
  EXPECT_EQ(DispatchRequest(health).status, "200 OK");
  HttpRequest shutdown = Local("POST", "/shutdown", "");
  shutdown.loopback = false;
  EXPECT_EQ(DispatchRequest(shutdown).body, "{\"ok\":false,\"error\":\"loopback only\"}");
}

// A real resident ("mw boot") and a peer of another account on the same
// machine: it connects over loopback like the resident's own user, but it
// is a peer from outside at every door (commands, MCP and the other agent
// doors, private reads, the WebSocket chat and event stream, long polls)
// and in the connection slots. The same requests from this account are
// served, so each refusal is the account's doing. Needs root to play the
// other account (uid 65534); skipped otherwise.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "../cli/chat_resident.h"
#include "another_account.h"
#include "platform/net.h"
#include "test_server.h"

using testing_account::AnotherAccount;
using testing_chat::ChatResident;

namespace {

bool ServesHealth(const ChatResident& resident) { return resident.Get("/health").status == "200 OK"; }

// The answer to one request: all of it up to the server's close, or the
// head alone when the server switched to WebSocket (it then stays open).
std::string PeerAnswer(std::uint16_t port, const std::string& request) {
  platform::Socket socket = platform::ConnectLoopback(port, testing_server::kAnswerWaitMs);
  if (!socket.Valid() || !platform::SendAll(socket, request)) return "<no connection>";
  std::string answer;
  char buffer[4096];
  long n;
  while ((n = platform::Receive(socket, buffer, sizeof buffer)) > 0) {
    answer.append(buffer, static_cast<std::size_t>(n));
    if (answer.rfind("HTTP/1.1 101 ", 0) == 0 && answer.find("\r\n\r\n") != std::string::npos) break;
  }
  return answer;
}

std::string PostRequestText(const std::string& target, const std::string& body) {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

std::string GetRequestText(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

}  // namespace

// One row per kind of door. The other account asks first: its shell line
// must never run, so the file it names appears only when this account asks.
TEST(AnotherAccount, IsAPeerFromOutsideAtEveryDoor) {
  if (!testing_account::Possible()) GTEST_SKIP() << "playing another account needs root (setuid to 65534)";
  ChatResident resident;
  ASSERT_TRUE(ServesHealth(resident));
  const std::string written = resident.world().work() + "/other.txt";
  const std::string mcpInitialize =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-03-26\","
      "\"capabilities\":{},\"clientInfo\":{\"name\":\"peer\",\"version\":\"1\"}}}";
  struct Door {
    const char* kind;
    std::string request;
    const char* refusal;  // in the other account's 403
    const char* served;   // the head of this account's answer
  } doors[] = {
      {"shell line", PostRequestText("/console/exec?bot=cli", "!id > " + written), "/console/exec is loopback-only",
       "HTTP/1.1 200 OK"},
      {"engine command", PostRequestText("/console/exec?bot=cli", ">fs:read nosuch"), "/console/exec is loopback-only",
       "HTTP/1.1 200 OK"},
      {"interpreter door", PostRequestText("/interp", "fs:read nosuch"), "interp is loopback-only", "HTTP/1.1 200 OK"},
      {"MCP", PostRequestText("/mcp", mcpInitialize), "mcp is loopback-only", "HTTP/1.1 200 OK"},
      {"A2A", PostRequestText("/a2a", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"nosuch\"}"), "a2a is loopback-only",
       "HTTP/1.1 200 OK"},
      {"OpenAI-style gateway", GetRequestText("/v1/models"), "oai-gateway is loopback-only", "HTTP/1.1 200 OK"},
      {"private read", GetRequestText("/vc/list"), "loopback only", "HTTP/1.1 200 OK"},
      {"terminals", GetRequestText("/term/list"), "loopback only", "HTTP/1.1 200 OK"},
      {"long poll", GetRequestText("/chat/next?bot="), "loopback only", "HTTP/1.1 400 Bad Request"},
      {"WebSocket chat", ws_test::HandshakeRequest(), "may not open the chat while no chat password is set",
       "HTTP/1.1 101 Switching Protocols"},
      // With the page key, which the other account could only have been
      // handed: the key proves a page, never the account of a peer.
      {"event stream", ws_test::HandshakeRequest("X-Mrw-Page-Key: " + testing_server::PageKey(resident.port()) + "\r\n",
                                                 "/ui/events"),
       "the event stream is loopback-only", "HTTP/1.1 101 Switching Protocols"},
  };
  const std::uint16_t port = resident.port();
  for (const Door& door : doors) {
    AnotherAccount other([&] { return PeerAnswer(port, door.request); });
    ASSERT_TRUE(other.Started());
    const std::string answer = other.Report();
    EXPECT_TRUE(other.Release()) << door.kind;
    EXPECT_EQ(answer.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << door.kind << ": " << answer;
    EXPECT_NE(answer.find(door.refusal), std::string::npos) << door.kind << ": " << answer;
  }
  EXPECT_FALSE(std::ifstream(written).good()) << "the other account's shell line ran";
  // Public routes still answer it, as they answer anyone; its page carries
  // no page key, which this account's does.
  AnotherAccount health([&] { return PeerAnswer(port, GetRequestText("/health")); });
  EXPECT_EQ(health.Report().rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  AnotherAccount page([&] { return PeerAnswer(port, GetRequestText("/")); });
  const std::string otherPage = page.Report();
  EXPECT_EQ(otherPage.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_EQ(otherPage.find("mw-page-key"), std::string::npos);
  EXPECT_NE(PeerAnswer(port, GetRequestText("/")).find("<meta name=\"mw-page-key\""), std::string::npos);

  for (const Door& door : doors)
    EXPECT_EQ(PeerAnswer(port, door.request).rfind(door.served, 0), 0u) << door.kind;
  std::ifstream ran(written);
  std::string line;
  EXPECT_TRUE(std::getline(ran, line));
  EXPECT_EQ(line.rfind("uid=" + std::to_string(::geteuid()) + "(", 0), 0u) << line;

  // The resident said once why it turned the other account away, not once
  // per request.
  const std::string err = resident.Log();
  const std::string notice = "Marrowin: a loopback peer of ";
  const std::size_t first = err.find(notice);
  EXPECT_NE(first, std::string::npos) << err;
  EXPECT_NE(err.find("uid 65534", first), std::string::npos) << err;
  EXPECT_EQ(err.find(notice, first + 1), std::string::npos) << err;
}

// The other account's connections from 127.0.0.1 take the outside slots of
// that address (32): one more is closed unanswered, while this account's
// connections from the same address are served as before.
TEST(AnotherAccount, HoldsOnlyTheOutsideSlotsOfItsAddress) {
  if (!testing_account::Possible()) GTEST_SKIP() << "playing another account needs root (setuid to 65534)";
  ChatResident resident;
  ASSERT_TRUE(ServesHealth(resident));
  constexpr int kPerAddress = 32;
  const std::uint16_t port = resident.port();
  std::vector<platform::Socket> held;  // the child's copy holds its connections until released
  AnotherAccount other([&] {
    for (int i = 0; i < kPerAddress + 1; ++i) held.push_back(platform::ConnectLoopback(port, 5000));
    return std::to_string(testing_server::ClosedAmong(held, 0, 1));
  });
  EXPECT_EQ(other.Report(), "1");
  // While they are held (they are cut 15 s after they opened).
  EXPECT_EQ(PeerAnswer(port, PostRequestText("/console/exec?bot=cli", ">fs:read nosuch")).rfind("HTTP/1.1 200 OK", 0), 0u);
  EXPECT_TRUE(ServesHealth(resident));
  EXPECT_TRUE(other.Release());
}

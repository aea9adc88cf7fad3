// POST and GET /mcp on a real resident.
#include <gtest/gtest.h>

#include "../server/test_server.h"
#include "mcp_session.h"

using testing_mcp::TestResident;
using testing_mw::MwWorld;
using testing_server::Request;

namespace {

TEST(McpHttpDoor, AnswersLocalClientsAndRefusesBrowsers) {
  MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  TestResident resident(world, port);
  const std::string json = "Content-Type: application/json\r\n";

  auto ping = Request(port, "POST", "/mcp", json, "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\"}");
  EXPECT_EQ(ping.status, "200 OK");
  EXPECT_NE(ping.head.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_EQ(ping.body, "{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":{}}");

  auto notification = Request(port, "POST", "/mcp", json, "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/x\"}");
  EXPECT_EQ(notification.status, "202 Accepted");
  EXPECT_EQ(notification.body, "");

  auto broken = Request(port, "POST", "/mcp", json, "{\"jsonrpc\":\"2.0\",\"method\":\"tools/call\",\"id\":");
  EXPECT_EQ(broken.body, "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"parse error\"}}");

  // A tool call runs trusted, as the local road would.
  auto run = Request(port, "POST", "/mcp", json,
                     "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"mrw.run\",\"arguments\":{"
                     "\"command\":\"fsmk:file <path>h.txt</path><content><![CDATA[hi]]></content>\"}}}");
  EXPECT_NE(run.body.find("OK: created file h.txt v1"), std::string::npos) << run.body;

  // A page in the browser is told what of its request was refused.
  for (const auto& [header, reason] : {std::pair<std::string, std::string>("Origin: http://evil.example\r\n",
                                                                           "refused: cross-origin request"),
                                       std::pair<std::string, std::string>("Sec-Fetch-Site: cross-site\r\n",
                                                                           "refused: cross-site request")}) {
    auto page = Request(port, "POST", "/mcp", json + header, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}");
    EXPECT_EQ(page.status, "403 Forbidden") << header;
    EXPECT_EQ(page.body, "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32600,\"message\":\"" + reason + "\"}}")
        << header;
  }

  auto stream = Request(port, "GET", "/mcp", "Accept: text/event-stream\r\n");
  EXPECT_EQ(stream.status, "405 Method Not Allowed");
  auto help = Request(port, "GET", "/mcp");
  EXPECT_EQ(help.status, "200 OK");
  EXPECT_EQ(help.body, "Marrowin MCP server \xe2\x80\x94 POST JSON-RPC 2.0 to /mcp. Call tools/list to begin.");
}

}  // namespace

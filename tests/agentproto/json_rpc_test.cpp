#include "agentproto/json_rpc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agentproto/mcp_bridge.h"
#include "rpc_texts.h"

using testing_rpc::Result;
using testing_rpc::Error;

namespace {

class JsonRpcEnvelope : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMcpBridgeCallbacks(
        [this](const std::string& line) {
          lines.push_back(line);
          return std::string("OK");
        },
        nullptr, nullptr);
  }
  void TearDown() override { SetMcpBridgeCallbacks(nullptr, nullptr, nullptr); }
  std::vector<std::string> lines;  // what the run slot was given
};

// The envelope's rules, whatever the protocol behind it (the roads test
// drives the same cases through the real mw).
TEST_F(JsonRpcEnvelope, RepliesIdsAndErrors) {
  const std::string invalidObject = Error("null", -32600, "invalid request: not a JSON-RPC object");
  const auto badVersion = [](const std::string& id) {
    return Error(id, -32600, "invalid request: jsonrpc must be \\\"2.0\\\"");
  };
  const std::pair<std::string, std::string> cases[] = {
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}", Result("1", "{}")},
      {"{\"jsonrpc\":\"2.0\",\"id\":1.50,\"method\":\"ping\"}", Result("1.50", "{}")},
      {"{\"jsonrpc\":\"2.0\",\"id\":12345678901234567890,\"method\":\"ping\"}", Result("12345678901234567890", "{}")},
      {"{\"jsonrpc\":\"2.0\",\"id\":\"7\",\"method\":\"ping\"}", Result("\"7\"", "{}")},
      {"{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"ping\"}", Result("null", "{}")},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"params\":null}", Result("1", "{}")},
      {"{\"jsonrpc\":\"2.0\",\"id\":true,\"method\":\"ping\"}", Error("null", -32600, "invalid request: id must be a string, a number or null")},
      {"{\"jsonrpc\":\"2.0\",\"id\":{\"x\":1},\"method\":\"ping\"}",
       Error("null", -32600, "invalid request: id must be a string, a number or null")},
      {"{\"jsonrpc\":\"2.0\",\"id\":null}", Error("null", -32600, "invalid request: missing method")},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":5}", Error("1", -32600, "invalid request: missing method")},
      // Only "2.0" itself, as a string, says JSON-RPC 2.0; a message
      // without it is no request of this version, a notification neither.
      {"{\"id\":1,\"method\":\"ping\",\"jsonrpc\":\"1.0\"}", badVersion("1")},
      {"{\"id\":2,\"method\":\"ping\"}", badVersion("2")},
      {"{\"jsonrpc\":2.0,\"id\":3,\"method\":\"ping\"}", badVersion("3")},
      {"{\"jsonrpc\":\"2.0 \",\"id\":4,\"method\":\"ping\"}", badVersion("4")},
      {"{\"jsonrpc\":null,\"id\":5,\"method\":\"ping\"}", badVersion("5")},
      {"{\"method\":\"notifications/initialized\"}", badVersion("null")},
      {"[{\"jsonrpc\":\"2.0\",\"id\":6,\"method\":\"ping\"},{\"id\":7,\"method\":\"ping\"}]",
       "[" + Result("6", "{}") + "," + badVersion("7") + "]"},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"params\":\"x\"}",
       Error("1", -32600, "invalid request: params must be an object or an array")},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"params\":[]}", Error("1", -32602, "invalid params: params must be an object")},
      {"{\"jsonrpc\":\"2.0\",\"id\":\"abc\",\"method\":\"no/such\"}", Error("\"abc\"", -32601, "method not found: no/such")},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"Ping\"}", Error("1", -32601, "method not found: Ping")},
      // A request that names a notification method still wants its answer.
      {"{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"notifications/cancelled\"}", Error("9", -32601, "method not found: notifications/cancelled")},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"", Error("null", -32700, "parse error")},
      {"{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"} trailing words", Error("null", -32700, "parse error")},
      {"{\"jsonrpc\":\"2.0\",\"id\":+2,\"method\":\"ping\"}", Error("null", -32700, "parse error")},
      {"\xef\xbb\xbf \n{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\t", Result("2", "{}")},
      {"[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"},{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"},{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"x\"}]",
       std::string("[") + Result("1", "{}") + "," + Error("2", -32601, "method not found: x") + "]"},
      {"[[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}],3]", "[" + invalidObject + "," + invalidObject + "]"},
      {"[1,2]", "[" + invalidObject + "," + invalidObject + "]"},
      {"[]", Error("null", -32600, "invalid request: empty batch")},
      {"{}", Error("null", -32600, "invalid request: missing method")},
      {"42", invalidObject},
      {"\"text\"", invalidObject},
      {"null", invalidObject},
      // Nothing is sent for notifications, nor for a client's responses;
      // a notification of a method that answers is not run either.
      {"{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}", ""},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"no/such\"}", ""},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"tools/call\",\"params\":{\"name\":\"mrw.run\",\"arguments\":{\"command\":\"x\"}}}", ""},
      {"[{\"jsonrpc\":\"2.0\",\"method\":\"notifications/a\"},{\"jsonrpc\":\"2.0\",\"method\":\"notifications/b\"}]", ""},
      {"{\"jsonrpc\":\"2.0\",\"id\":5,\"result\":{}}", ""},
      {"{\"jsonrpc\":\"2.0\",\"id\":5,\"error\":{\"code\":1,\"message\":\"no\"}}", ""},
  };
  for (const auto& [message, reply] : cases) EXPECT_EQ(HandleMcpMessage(message), reply) << message;
  EXPECT_TRUE(lines.empty()) << "a notification ran " << lines.front();
}

TEST_F(JsonRpcEnvelope, InitializeChoosesAVersion) {
  const std::pair<std::string, std::string> cases[] = {
      {"{\"protocolVersion\":\"2025-03-26\"}", "2025-03-26"},
      {"{\"protocolVersion\":\"2024-11-05\"}", "2024-11-05"},
      {"{\"protocolVersion\":\"2025-11-25\"}", "2025-06-18"},
      {"{\"protocolVersion\":\"2023-01-01\"}", "2025-06-18"},
      {"{\"protocolVersion\":20250326}", "2025-06-18"},
  };
  for (const auto& [params, version] : cases) {
    std::string reply = HandleMcpMessage("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":" + params + "}");
    EXPECT_EQ(reply.rfind("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"protocolVersion\":\"" + version +
                              "\",\"capabilities\":{\"tools\":{\"listChanged\":false},\"resources\":{\"subscribe\":"
                              "false,\"listChanged\":false},\"prompts\":{\"listChanged\":false},\"logging\":{},"
                              "\"completions\":{}},\"serverInfo\":{\"name\":\"Marrowin-mcp\",\"version\":\"1.0.0\"},"
                              "\"instructions\":\"Marrowin \xe2\x80\x94 an LLM-native",
                          0),
              0u)
        << params;
  }
  EXPECT_NE(HandleMcpMessage("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}").find("\"protocolVersion\":\"2025-06-18\""),
            std::string::npos);
}

}  // namespace

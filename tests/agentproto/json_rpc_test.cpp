#include "agentproto/json_rpc.h"

#include <gtest/gtest.h>

#include <string>

#include "agentproto/mcp_bridge.h"

namespace {

class JsonRpcEnvelope : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMcpBridgeCallbacks([](const std::string&) { return std::string("OK"); }, nullptr, nullptr);
  }
  void TearDown() override { SetMcpBridgeCallbacks(nullptr, nullptr, nullptr); }
};

TEST_F(JsonRpcEnvelope, RepliesIdsAndErrors) {
  const std::pair<std::string, std::string> cases[] = {
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}", "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}"},
      {"{\"method\":\"ping\"}", "{\"jsonrpc\":\"2.0\",\"id\":null,\"result\":{}}"},
      {"{\"id\":1.50,\"method\":\"logging/setLevel\",\"params\":{\"level\":\"debug\"}}",
       "{\"jsonrpc\":\"2.0\",\"id\":1.50,\"result\":{}}"},
      {"{\"id\":\"7\",\"method\":\"ping\"}", "{\"jsonrpc\":\"2.0\",\"id\":\"7\",\"result\":{}}"},
      {"{\"id\":true,\"method\":\"ping\"}", "{\"jsonrpc\":\"2.0\",\"id\":true,\"result\":{}}"},
      {"{\"id\":{\"x\":1},\"method\":\"ping\"}", "{\"jsonrpc\":\"2.0\",\"id\":null,\"result\":{}}"},
      {"{\"id\":null}", "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32600,\"message\":\"invalid request: "
                        "missing method\"}}"},
      {"{\"id\":1,\"method\":5}",
       "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32600,\"message\":\"invalid request: missing method\"}}"},
      {"{\"id\":\"abc\",\"method\":\"no/such\"}",
       "{\"jsonrpc\":\"2.0\",\"id\":\"abc\",\"error\":{\"code\":-32601,\"message\":\"method not found: no/such\"}}"},
      {"{\"id\":1,\"method\":\"Ping\"}",
       "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32601,\"message\":\"method not found: Ping\"}}"},
      {"{\"id\":1,\"method\":\"ping\"", "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":"
                                        "\"parse error\"}}"},
      {"{\"id\":2,\"method\":\"ping\"} trailing words", "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}"},
      {"[{\"id\":1,\"method\":\"ping\"},{\"method\":\"notifications/initialized\"},{\"id\":2,\"method\":\"x\"}]",
       "[{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}},{\"jsonrpc\":\"2.0\",\"id\":2,\"error\":{\"code\":-32601,"
       "\"message\":\"method not found: x\"}}]"},
      {"[[{\"id\":1,\"method\":\"ping\"}],3]", ""},  // an inner array is no nested batch
      // Nothing is sent for these.
      {"[]", ""},
      {"[{\"method\":\"notifications/a\"},{\"method\":\"notifications/b\"}]", ""},
      {"{}", ""},
      {"{\"method\":\"no/such\"}", ""},
      {"{\"id\":9,\"method\":\"notifications/cancelled\"}", ""},
      {"{\"id\":9,\"method\":\"notifications/\"}", ""},
      {"42", ""},
      {"\"text\"", ""},
      {"null", ""},
  };
  for (const auto& [message, reply] : cases) EXPECT_EQ(HandleMcpMessage(message), reply) << message;
}

TEST_F(JsonRpcEnvelope, InitializeChoosesAVersion) {
  const std::pair<std::string, std::string> cases[] = {
      {"{\"protocolVersion\":\"2025-03-26\"}", "2025-03-26"},
      {"{\"protocolVersion\":\"2024-11-05\"}", "2024-11-05"},
      {"{\"protocolVersion\":\"2025-11-25\"}", "2025-06-18"},
      {"{\"protocolVersion\":\"2023-01-01\"}", "2025-06-18"},
      {"{\"protocolVersion\":20250326}", "2025-06-18"},
      {"[]", "2025-06-18"},
  };
  for (const auto& [params, version] : cases) {
    std::string reply = HandleMcpMessage("{\"id\":1,\"method\":\"initialize\",\"params\":" + params + "}");
    EXPECT_EQ(reply.rfind("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"protocolVersion\":\"" + version +
                              "\",\"capabilities\":{\"tools\":{\"listChanged\":false},\"resources\":{\"subscribe\":"
                              "false,\"listChanged\":false},\"prompts\":{\"listChanged\":false},\"logging\":{},"
                              "\"completions\":{}},\"serverInfo\":{\"name\":\"Marrowin-mcp\",\"version\":\"1.0.0\"},"
                              "\"instructions\":\"Marrowin \xe2\x80\x94 an LLM-native",
                          0),
              0u)
        << params;
  }
  EXPECT_NE(HandleMcpMessage("{\"id\":1,\"method\":\"initialize\"}").find("\"protocolVersion\":\"2025-06-18\""),
            std::string::npos);
}

}  // namespace

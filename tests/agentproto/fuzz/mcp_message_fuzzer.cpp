// libFuzzer target for the MCP door: any bytes as one message go through
// the JSON reader, the JSON-RPC envelope, the methods and the tool table
// (the run slot answers with the line it was given, so every tool's line
// and refusal is built), and must give a reply that is empty or one line
// of JSON the reader reads back. Not part of the CMake build; with clang:
//
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
//     tests/agentproto/fuzz/mcp_message_fuzzer.cpp support/json_value.cpp agentproto/json_rpc.cpp \
//     agentproto/mcp_methods.cpp agentproto/mcp_tool_schema.cpp agentproto/mcp_tool_table.cpp agentproto/mcp_bridge.cpp \
//     server/interpreter_bridge.cpp support/markup.cpp support/text.cpp support/utf8.cpp \
//     -o /tmp/mcp_message_fuzzer
//   /tmp/mcp_message_fuzzer -max_len=65536 -max_total_time=300 /tmp/mcp_corpus
//
// Finds are kept as rows of the reader and envelope tests.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "agentproto/json_rpc.h"
#include "agentproto/mcp_bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool installed = [] {
    SetMcpBridgeCallbacks([](const std::string& line) { return line; },
                          [](const std::string&, const std::string& text) { return text; },
                          [](const std::string& channel) { return channel; });
    return true;
  }();
  (void)installed;
  const std::string message(reinterpret_cast<const char*>(data), size);
  const std::string reply = HandleMcpMessage(message);
  if (reply.empty()) return 0;
  if (reply.find('\n') != std::string::npos) std::abort();
  JsonReader reader(reply);
  ParseJsonValue(reader);
  if (!reader.ok || reader.position != reply.size()) std::abort();
  return 0;
}

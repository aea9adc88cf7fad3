// The JSON-RPC texts the agent protocol tests expect, written as the doors
// write them: compact, members in their order, the texts inserted as given.
#pragma once

#include <string>

namespace testing_rpc {

inline std::string Result(const std::string& id, const std::string& result) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"result\":" + result + "}";
}

inline std::string Error(const std::string& id, int code, const std::string& message) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"error\":{\"code\":" + std::to_string(code) + ",\"message\":\"" +
         message + "\"}}";
}

// A tools/call request.
inline std::string Call(const std::string& id, const std::string& tool, const std::string& arguments) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"method\":\"tools/call\",\"params\":{\"name\":\"" + tool +
         "\",\"arguments\":" + arguments + "}}";
}

// The result of a tool call whose output is text (JSON escapes as written).
inline std::string ToolResult(const std::string& id, const std::string& text, bool isError) {
  return Result(id, "{\"content\":[{\"type\":\"text\",\"text\":\"" + text + "\"}],\"isError\":" +
                        (isError ? "true" : "false") + "}");
}

}  // namespace testing_rpc

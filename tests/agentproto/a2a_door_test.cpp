// The A2A envelope and methods against a scripted bridge.
#include <gtest/gtest.h>

#include "agentproto/a2a_door.h"

namespace {

std::string Result(const std::string& id, const std::string& result) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"result\":" + result + "}";
}
std::string Error(const std::string& id, int code, const std::string& message) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"error\":{\"code\":" + std::to_string(code) + ",\"message\":\"" +
         message + "\"}}";
}
std::string AgentMessage(const std::string& text, const std::string& messageId) {
  return "{\"role\":\"agent\",\"parts\":[{\"kind\":\"text\",\"text\":\"" + text + "\"}],\"messageId\":\"" +
         messageId + "\",\"kind\":\"message\"}";
}

TEST(A2aDoor, MethodsAndIds) {
  int runs = 0;
  SetA2aBridge([&runs](const std::string& line) {
    ++runs;
    return "ran:" + line;
  });
  const std::string task42 = "{\"id\":\"42\",\"status\":{\"state\":\"completed\"},\"kind\":\"task\"}";
  const std::string noneTask = Result("1", "{\"id\":\"none\",\"status\":{\"state\":\"completed\"},\"kind\":\"task\"}");
  struct Case {
    std::string message, reply;
  } cases[] = {
      // Ids come back exactly as written.
      {"{\"id\":7,\"method\":\"tasks/get\",\"params\":{\"id\":42}}", Result("7", task42)},
      {"{\"id\":7.0,\"method\":\"tasks/get\",\"params\":{\"id\":42}}", Result("7.0", task42)},
      {"{\"id\":0.1,\"method\":\"tasks/get\",\"params\":{\"id\":42}}", Result("0.1", task42)},
      {"{\"id\":1e3,\"method\":\"tasks/get\",\"params\":{\"id\":42}}", Result("1e3", task42)},
      {"{\"id\":12345678901234567890,\"method\":\"tasks/get\",\"params\":{\"id\":42}}",
       Result("12345678901234567890", task42)},
      {"{\"id\":-0,\"method\":\"tasks/get\",\"params\":{\"id\":42}}", Result("-0", task42)},
      {"{\"id\":1e5e5,\"method\":\"tasks/get\",\"params\":{\"id\":42}}", Error("null", -32700, "parse error")},
      {"{\"id\":-,\"method\":\"tasks/get\",\"params\":{\"id\":42}}", Error("null", -32700, "parse error")},
      {"{\"id\":\"s\",\"method\":\"tasks/cancel\"}",
       Result("\"s\"", "{\"id\":\"none\",\"status\":{\"state\":\"canceled\"},\"kind\":\"task\"}")},
      {"{\"id\":\"t\",\"method\":\"message/send\",\"params\":{\"messageId\":\"m1\",\"message\":{\"parts\":["
       "{\"kind\":\"text\",\"text\":\"\"},{\"kind\":\"text\",\"text\":\"a\"},{\"kind\":\"file\",\"text\":\"f\"},"
       "{\"kind\":\"text\",\"text\":\"b\"}]}}}",
       Result("\"t\"", AgentMessage("ran:a\\nb", "m1"))},
      {"{\"id\":2,\"method\":\"message/send\",\"params\":{\"message\":{\"parts\":[{\"kind\":\"text\",\"text\":"
       "\"fs:cat a.txt\"}]}}}",
       Result("2", AgentMessage("ran:fs:cat a.txt", "a2a-result"))},
      {"{\"id\":3,\"method\":\"message/send\",\"params\":{}}", Error("3", -32602, "missing message in params")},
      {"{\"id\":3,\"method\":\"message/send\",\"params\":{\"message\":{\"parts\":{}}}}",
       Error("3", -32602, "missing parts array in message")},
      {"{\"id\":3,\"method\":\"message/send\",\"params\":{\"message\":{\"parts\":[{\"kind\":\"file\"}]}}}",
       Error("3", -32602, "no text parts found in message")},
      {"{\"id\":1,\"method\":\"message/stream\"}", Error("1", -32601, "method not found: message/stream")},
      {"{\"id\":1,\"method\":\"initialize\"}", Error("1", -32601, "method not found: initialize")},
      {"{\"id\":1}", Error("1", -32600, "invalid request: missing method")},
      {"{\"method\":\"no/such\"}", ""},
      {"{\"method\":\"notifications/x\",\"id\":1}", Error("1", -32601, "method not found: notifications/x")},
      {"[{\"id\":1,\"method\":\"tasks/get\"}]", "[" + noneTask + "]"},
      {"{\"id\":1,", Error("null", -32700, "parse error")},
      // Without an id a message/send is a notification: not run, not answered.
      {"{\"method\":\"message/send\",\"params\":{\"message\":{\"parts\":[{\"kind\":\"text\",\"text\":\"x\"}]}}}", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(HandleA2aMessage(c.message), c.reply) << c.message;
  EXPECT_EQ(runs, 2);  // the two message/send requests with an id
  SetA2aBridge(nullptr);
  EXPECT_EQ(CallA2aBridge("x"), "ERROR: a2a: interpreter bridge not wired");
}

}  // namespace

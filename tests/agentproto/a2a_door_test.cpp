// The A2A envelope and methods against a scripted bridge.
#include <gtest/gtest.h>

#include <regex>

#include "agentproto/a2a_door.h"

namespace {

std::string Result(const std::string& id, const std::string& result) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"result\":" + result + "}";
}
std::string Error(const std::string& id, int code, const std::string& message) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"error\":{\"code\":" + std::to_string(code) + ",\"message\":\"" +
         message + "\"}}";
}
std::string AgentMessage(const std::string& text, const std::string& contextId = "") {
  return "{\"role\":\"agent\",\"parts\":[{\"kind\":\"text\",\"text\":\"" + text + "\"}],\"messageId\":\"<id>\"" +
         (contextId.empty() ? "" : ",\"contextId\":\"" + contextId + "\"") + ",\"kind\":\"message\"}";
}

const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// The reply with every generated id written "<id>".
std::string WithoutIds(const std::string& reply) { return std::regex_replace(reply, kUuid, "<id>"); }

TEST(A2aDoor, MethodsAndIds) {
  int runs = 0;
  SetA2aBridge([&runs](const std::string& line) {
    ++runs;
    return "ran:" + line;
  });
  // No task of this resident is named 42.
  const auto notFound = [](const std::string& id) { return Error(id, -32001, "Task not found"); };
  const auto noTaskId = [](const std::string& id) {
    return Error(id, -32602, "invalid params: id must be the task id, a string");
  };
  const auto noPush = [](const std::string& id) { return Error(id, -32003, "Push Notification is not supported"); };
  struct Case {
    std::string message, reply;
  } cases[] = {
      // Ids come back exactly as written.
      {"{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"tasks/get\",\"params\":{\"id\":\"42\"}}", notFound("7")},
      {"{\"jsonrpc\":\"2.0\",\"id\":7.0,\"method\":\"tasks/get\",\"params\":{\"id\":\"42\"}}", notFound("7.0")},
      {"{\"jsonrpc\":\"2.0\",\"id\":0.1,\"method\":\"tasks/get\",\"params\":{\"id\":\"42\"}}", notFound("0.1")},
      {"{\"jsonrpc\":\"2.0\",\"id\":1e3,\"method\":\"tasks/get\",\"params\":{\"id\":\"42\"}}", notFound("1e3")},
      {"{\"jsonrpc\":\"2.0\",\"id\":12345678901234567890,\"method\":\"tasks/get\",\"params\":{\"id\":\"42\"}}",
       notFound("12345678901234567890")},
      {"{\"jsonrpc\":\"2.0\",\"id\":-0,\"method\":\"tasks/get\",\"params\":{\"id\":\"42\"}}", notFound("-0")},
      {"{\"jsonrpc\":\"2.0\",\"id\":1e5e5,\"method\":\"tasks/get\",\"params\":{\"id\":\"42\"}}", Error("null", -32700, "parse error")},
      {"{\"jsonrpc\":\"2.0\",\"id\":-,\"method\":\"tasks/get\",\"params\":{\"id\":\"42\"}}", Error("null", -32700, "parse error")},
      {"{\"jsonrpc\":\"2.0\",\"id\":\"s\",\"method\":\"tasks/cancel\",\"params\":{\"id\":\"s\"}}", notFound("\"s\"")},
      // A task method names its task by a string id, or its params are invalid.
      {"{\"jsonrpc\":\"2.0\",\"id\":8,\"method\":\"tasks/get\"}", noTaskId("8")},
      {"{\"jsonrpc\":\"2.0\",\"id\":8,\"method\":\"tasks/get\",\"params\":{}}", noTaskId("8")},
      {"{\"jsonrpc\":\"2.0\",\"id\":8,\"method\":\"tasks/get\",\"params\":{\"id\":42}}", noTaskId("8")},
      {"{\"jsonrpc\":\"2.0\",\"id\":8,\"method\":\"tasks/cancel\",\"params\":{\"historyLength\":1}}", noTaskId("8")},
      // The card says there are no push notifications; their methods say so too.
      {"{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"tasks/pushNotificationConfig/set\",\"params\":{\"taskId\":\"t\","
       "\"pushNotificationConfig\":{\"url\":\"http://127.0.0.1:1/\"}}}",
       noPush("9")},
      {"{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"tasks/pushNotificationConfig/get\",\"params\":{\"id\":\"t\"}}", noPush("9")},
      {"{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"tasks/pushNotificationConfig/list\",\"params\":{\"id\":\"t\"}}", noPush("9")},
      {"{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"tasks/pushNotificationConfig/delete\",\"params\":{\"id\":\"t\","
       "\"pushNotificationConfigId\":\"p\"}}",
       noPush("9")},
      // The caller's conversation goes on in the reply.
      {"{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"message/send\",\"params\":{\"message\":{\"contextId\":\"c7\","
       "\"parts\":[{\"kind\":\"text\",\"text\":\"x\"}]}}}",
       Result("4", AgentMessage("ran:x", "c7"))},
      {"{\"jsonrpc\":\"2.0\",\"id\":\"t\",\"method\":\"message/send\",\"params\":{\"messageId\":\"m1\",\"message\":{\"parts\":["
       "{\"kind\":\"text\",\"text\":\"\"},{\"kind\":\"text\",\"text\":\"a\"},{\"kind\":\"file\",\"text\":\"f\"},"
       "{\"kind\":\"text\",\"text\":\"b\"}]}}}",
       Result("\"t\"", AgentMessage("ran:a\\nb"))},
      {"{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"message/send\",\"params\":{\"message\":{\"parts\":[{\"kind\":\"text\",\"text\":"
       "\"fs:cat a.txt\"}]}}}",
       Result("2", AgentMessage("ran:fs:cat a.txt"))},
      {"{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"message/send\",\"params\":{}}", Error("3", -32602, "missing message in params")},
      {"{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"message/send\",\"params\":{\"message\":{\"parts\":{}}}}",
       Error("3", -32602, "missing parts array in message")},
      {"{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"message/send\",\"params\":{\"message\":{\"parts\":[{\"kind\":\"file\"}]}}}",
       Error("3", -32602, "no text parts found in message")},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"message/stream\"}", Error("1", -32601, "method not found: message/stream")},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}", Error("1", -32601, "method not found: initialize")},
      {"{\"jsonrpc\":\"2.0\",\"id\":1}", Error("1", -32600, "invalid request: missing method")},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"no/such\"}", ""},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"notifications/x\",\"id\":1}", Error("1", -32601, "method not found: notifications/x")},
      {"[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tasks/get\",\"params\":{\"id\":\"42\"}}]", "[" + notFound("1") + "]"},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,", Error("null", -32700, "parse error")},
      // Without an id a message/send is a notification: not run, not answered.
      {"{\"jsonrpc\":\"2.0\",\"method\":\"message/send\",\"params\":{\"message\":{\"parts\":[{\"kind\":\"text\",\"text\":\"x\"}]}}}", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(WithoutIds(HandleA2aMessage(c.message)), c.reply) << c.message;
  EXPECT_EQ(runs, 3);  // the three message/send requests with an id

  // Every reply message has an id of its own.
  const std::string send =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"message/send\",\"params\":{\"message\":{\"parts\":[{\"kind\":\"text\",\"text\":\"x\"}]}}}";
  EXPECT_NE(HandleA2aMessage(send), HandleA2aMessage(send));
  SetA2aBridge(nullptr);
  EXPECT_EQ(CallA2aBridge("x"), "ERROR: a2a: interpreter bridge not wired");
}

// A command that fails is a failed task with the error as its status
// message; tasks/get finds it again, tasks/cancel says it has ended.
TEST(A2aDoor, AFailedCommandIsAFailedTask) {
  SetA2aBridge([](const std::string& line) { return "ERROR: no such file: " + line; });
  const std::string reply = HandleA2aMessage(
      "{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"message/send\",\"params\":{\"message\":{\"contextId\":\"c9\",\"parts\":[{\"kind\":"
      "\"text\",\"text\":\"x.txt\"}]}}}");
  EXPECT_EQ(WithoutIds(reply),
            Result("5", "{\"id\":\"<id>\",\"contextId\":\"c9\",\"status\":{\"state\":\"failed\",\"message\":" +
                            AgentMessage("ERROR: no such file: x.txt") + "},\"kind\":\"task\"}"));
  std::smatch id;
  ASSERT_TRUE(std::regex_search(reply, id, kUuid));
  const std::size_t result = reply.find("\"result\":") + 9;
  const std::string task = reply.substr(result, reply.size() - result - 1);
  EXPECT_EQ(HandleA2aMessage("{\"jsonrpc\":\"2.0\",\"id\":6,\"method\":\"tasks/get\",\"params\":{\"id\":\"" + id.str() + "\"}}"),
            Result("6", task));
  EXPECT_EQ(HandleA2aMessage("{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"tasks/cancel\",\"params\":{\"id\":\"" + id.str() + "\"}}"),
            Error("7", -32002, "Task cannot be canceled"));
  SetA2aBridge(nullptr);
}

}  // namespace

// Which chat pushes the bridge hands its adapter as prompts.
#include "bridge/prompt_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Record(const std::string& kind, const std::string& from, const std::string& text,
                   const std::string& to = "") {
  return "{\"type\":\"msg\",\"msg\":{\"seq\":1,\"ts\":2,\"kind\":\"" + kind + "\",\"from\":\"" + from + "\"" +
         (to.empty() ? "" : ",\"to\":\"" + to + "\"") + ",\"text\":\"" + text + "\"}}";
}

TEST(PromptFilter, DirectMessagesAndLinesNamingTheBotOnly) {
  const PromptFilter filter("s1");
  struct Case {
    std::string message;
    bool prompt;
    std::string text, replyTo;
  } cases[] = {
      {Record("dm", "alice", "hi\\nthere", "s1"), true, "hi\nthere", "alice"},
      {Record("dm", "alice", "hi", "s2"), false, "", ""},
      // Work from the tick engine or the harness: answered in the channel.
      {Record("dm", "server", "intake: task c-1", "s1"), true, "intake: task c-1", ""},
      {Record("dm", "taskharness", "step 2 is yours", "s1"), true, "step 2 is yours", ""},
      {Record("dm", "server", "tick 7", "s2"), false, "", ""},
      {Record("chat", "server", "s1, the crew is drained"), false, "", ""},
      {Record("dm", "s1", "to myself", "s1"), false, "", ""},
      {Record("chat", "bob", "S1, look at this"), true, "S1, look at this", ""},
      {Record("chat", "bob", "ask s12 or xs1"), false, "", ""},
      {Record("chat", "s1", "s1 speaking"), false, "", ""},
      {Record("sys", "server", "spawning worker 's1' (pid 4)"), false, "", ""},
      {Record("boot", "server", "s1 boot part"), false, "", ""},
      {Record("join", "s1", "s1 joined"), false, "", ""},
      {Record("chat", "bob", "  "), false, "", ""},
      {"{\"type\":\"roster\",\"users\":[\"s1\"],\"text\":\"s1\"}", false, "", ""},
  };
  for (const Case& c : cases) {
    Prompt prompt;
    EXPECT_EQ(filter.Take(c.message, prompt), c.prompt) << c.message;
    if (!c.prompt) continue;
    EXPECT_EQ(prompt.text, c.text);
    EXPECT_EQ(prompt.replyTo, c.replyTo);
  }
}

}  // namespace

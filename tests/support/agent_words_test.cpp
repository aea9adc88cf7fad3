// The one check of what an agent program is handed: every option of the
// allow-list passes in each of its forms, and everything else is refused
// naming the option or the word.
#include <gtest/gtest.h>

#include "support/agent_words.h"

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(AgentWords, EveryAllowedOptionPassesInEachFormAndNeedsAPlainWord) {
  ASSERT_FALSE(AllowedAgentOptions().empty());
  for (const AgentOption& option : AllowedAgentOptions()) {
    const std::string name = option.name;
    if (!option.takesWord) {
      EXPECT_EQ(AgentExecError(name), "") << name;
      EXPECT_TRUE(Has(AgentExecError(name + "=x"), "option " + name + "=x is not allowed")) << name;
      continue;
    }
    for (const std::string& exec : {name + " opus", name + "=opus", name + "\topus", name + " \"opus\""})
      EXPECT_EQ(AgentExecError(exec), "") << exec;
    EXPECT_TRUE(Has(AgentExecError(name), "a word is missing after '" + name + "'")) << name;
    EXPECT_TRUE(Has(AgentExecError(name + "="), "a word is missing")) << name;
    EXPECT_TRUE(Has(AgentExecError(name + " -x"), "may not begin with '-'")) << name;
    EXPECT_TRUE(Has(AgentExecError(name + "=--resume"), "may not begin with '-'")) << name;
  }
  EXPECT_EQ(AgentExecError(""), "");
  EXPECT_EQ(AgentExecError("--model opus --verbose"), "");
}

TEST(AgentWords, EverythingElseIsRefusedNamingIt) {
  const std::pair<std::string, std::string> refused[] = {
      {"--debug-file /tmp/log", "option --debug-file"},
      {"--agents {} --agent x", "option --agents"},
      {"--remote-control", "option --remote-control"},
      {"--bg", "option --bg"},
      {"--chrome", "option --chrome"},
      {"--file x:/etc/passwd", "option --file"},
      {"--resume", "option --resume"},
      {"--continue", "option --continue"},
      {"--dangerously-skip-permissions", "option --dangerously-skip-permissions"},
      {"--permission-mode=bypassPermissions", "option --permission-mode"},
      {"--model opus --add-dir /", "option --add-dir"},
      {"--MODEL opus", "option --MODEL"},  // the program's own spelling only
      {"-v", "option -v"},
      {"'--settings' x.json", "option --settings"},  // quote marks taken out
      {"--model \"opus --mcp-config=x\"", "option --mcp-config"},  // split where the bridge splits
      {"opus", "the word 'opus'"},
      {"update", "the word 'update'"},
  };
  for (const auto& [exec, named] : refused) {
    const std::string error = AgentExecError(exec);
    EXPECT_TRUE(Has(error, "ERROR: " + named + " is not allowed for the agent program")) << exec << " -> " << error;
  }
}

TEST(AgentWords, SettingsPassTheirExecAndModelThroughTheSameCheck) {
  const std::pair<std::string, std::string> cases[] = {
      {"exec=--model opus|model=sonnet|api_token=-x|base_url=http://h", ""},
      {"model=--dangerously-skip-permissions", "the model '--dangerously-skip-permissions' may not begin with '-'"},
      {"exec=--verbose|exec=--resume", "option --resume"},  // every exec, not the first
      {"api_key=k|exec=--debug-file x", "option --debug-file"},
      {"model=", ""},
  };
  for (const auto& [settings, part] : cases) {
    const std::string error = AgentSettingsError(settings);
    if (part.empty())
      EXPECT_EQ(error, "") << settings;
    else
      EXPECT_TRUE(Has(error, part)) << settings << " -> " << error;
  }
  EXPECT_EQ(SplicedWordError("crew name", "alpha"), "");
  EXPECT_TRUE(Has(SplicedWordError("crew name", "-rf"), "the crew name '-rf' may not begin with '-'"));
}

}  // namespace

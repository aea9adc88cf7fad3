// The built claude_code adapter, loaded as the bridge loads it, with a host
// that keeps what the adapter asks it to run: of every kind of adapter
// setting, only the agent program's own credential variables reach the
// program's environment, and none reaches its argv.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/adapter_abi.h"
#include "support/agent_words.h"

namespace {

std::vector<std::string> gAgentEnvironmentSeen;
std::vector<std::string> gAgentArgvSeen;

char* KeepingRun(const char* const* argv, int argc, const char* const* env, int envc, int, int* exitCode) {
  gAgentArgvSeen.assign(argv, argv + argc);
  gAgentEnvironmentSeen.assign(env, env + envc);
  *exitCode = 0;
  return strdup("answer");
}

std::string AdapterModule() {
  const std::string mw = MW_BINARY;
  return mw.substr(0, mw.rfind('/')) + "/src/com_factory/claude_code_adapter.so";
}

}  // namespace

TEST(AgentEnvironment, OnlyTheProgramsOwnCredentialVariablesReachIt) {
  void* module = dlopen(AdapterModule().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  const auto open = reinterpret_cast<MwAdapterOpenFn>(dlsym(module, kAdapterOpenSymbol));
  const auto ask = reinterpret_cast<MwAdapterAskFn>(dlsym(module, kAdapterAskSymbol));
  const auto close = reinterpret_cast<MwAdapterCloseFn>(dlsym(module, kAdapterCloseSymbol));
  ASSERT_TRUE(open && ask && close);
  const MwAdapterHost host{KeepingRun};

  struct Case {
    const char* kind;
    std::string setting;
    bool reachesEnvironment;
  };
  std::vector<Case> cases = {
      // A credential variable counts only as the program spells it.
      {"a credential variable in another letter case", "anthropic_api_key=SEKRET", false},
      {"a credential variable's name inside a longer one", "X_ANTHROPIC_API_KEY=SEKRET", false},
      // A program the agent's git would run to ask for a password.
      {"a secret word naming a program to run", "GIT_ASKPASS=/tmp/askpass", false},
      {"a secret word", "api_token=SEKRET", false},
      {"a secret word in upper case", "SSH_PASSWORD=SEKRET", false},
      {"a loader variable", "LD_PRELOAD=/tmp/evil.so", false},
      {"the program search path", "PATH=/tmp/evil", false},
      {"a runtime's options", "NODE_OPTIONS=--require=/tmp/evil.js", false},
      {"a setting of the dock", "channel=dev", false},
      {"the model", "model=opus", false},
      {"no value", "ANTHROPIC_BASE_URL", false},
  };
  for (const std::string& name : AgentCredentialVariables())
    cases.push_back({"a credential variable", name + "=SEKRET", true});
  for (const Case& c : cases) {
    gAgentEnvironmentSeen.clear();
    gAgentArgvSeen.clear();
    MwAdapter* adapter = open("b1", ("exec=--model opus|" + c.setting).c_str(), &host);
    ASSERT_NE(adapter, nullptr) << c.kind;
    char* answer = ask(adapter, "hello");
    ASSERT_NE(answer, nullptr) << c.kind;
    EXPECT_STREQ(answer, "answer") << c.kind;
    std::free(answer);
    close(adapter);
    if (c.reachesEnvironment) {
      EXPECT_EQ(gAgentEnvironmentSeen, std::vector<std::string>{c.setting}) << c.kind;
    } else {
      EXPECT_TRUE(gAgentEnvironmentSeen.empty()) << c.kind << ": " << c.setting;
    }
    const std::string value = c.setting.substr(c.setting.find('=') + 1);
    for (const std::string& word : gAgentArgvSeen) {
      if (word != "opus") {
        EXPECT_EQ(word.find(value), std::string::npos) << c.kind << ": argv holds " << word;
      }
    }
  }
  dlclose(module);
}

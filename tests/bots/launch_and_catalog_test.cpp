// Text rules of the workforce: factory lookups, the adapter spec attribute reader
// and library names, launch lines split without a shell, and masking.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "../chat/chat_workspace.h"
#include "bots/adapter_catalog.h"
#include "bots/factory_settings.h"
#include "bots/launch_line.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/roots.h"

namespace {

void WriteFactory(const std::string& text) {
  MakeDirectories(JoinPath(WorkspaceRoot(), ".Marrowin"));
  std::ofstream(WorkspaceConfigPath(), std::ios::trunc) << text;
}

TEST(FactorySettings, LookupsFallBackAndTheLastNonEmptyValueWins) {
  chat_test::Workspace();
  struct Case {
    const char* file;
    const char* crew;
    const char* role;
    const char* seat;
    const char* spec;
    const char* adapter;
  } cases[] = {
      {"", "c", "opus", "o1", "exec=--model opus", "claude_code"},
      {"factory.adapter=Console_Anthropic\nfactory.model.opus=opus-4\n", "c", "opus", "o1", "exec=--model opus-4",
       "Console_Anthropic"},
      {"factory.adapter.c=ollama\nfactory.model.c.sonnet=qwen2\nfactory.baseurl.c=http://a\n", "c", "sonnet", "s2",
       "model=qwen2|base_url=http://a", "ollama"},
      {"factory.adapter.c=ollama\nfactory.baseurl.c=http://a\nfactory.baseurl.c.s1=http://b\n", "c", "haiku", "s1",
       "model=haiku|base_url=http://b", "ollama"},
      {"factory.adapter=x\nfactory.adapter=\n", "c", "r", "s", "model=r", "x"},
      {"factory.adapter=x\nfactory.adapter=y\n", "c", "r", "s", "model=r", "y"},
      {"   factory.adapter=x  \nfactory.adapter =y\n# factory.adapter=z\n", "c", "r", "s", "model=r", "x"},
      {"factory.model.gpt-x=big\n", "c", "gpt-x", "s", "exec=--model big", "claude_code"},
  };
  for (const Case& c : cases) {
    WriteFactory(c.file);
    std::string adapter;
    EXPECT_EQ(ResolveBotFactory(c.crew, c.role, c.seat, &adapter), c.spec) << c.file;
    EXPECT_EQ(adapter, c.adapter) << c.file;
  }
}

TEST(AdapterSpecs, AttributesEntitiesAndLibraryNames) {
  const std::string tag = "<adapter xtype=\"no\" type=\"alpha\" label=\"Fish &amp; Chips\" d=\"&apos;&amp;lt;\"";
  EXPECT_EQ(ReadXmlAttribute(tag, "type"), "alpha");
  EXPECT_EQ(ReadXmlAttribute(tag, "label"), "Fish & Chips");
  EXPECT_EQ(ReadXmlAttribute(tag, "d"), "&apos;&lt;");
  EXPECT_EQ(ReadXmlAttribute("<adapter type='alpha'", "type"), "");
  EXPECT_EQ(ReadXmlAttribute("<adapter type = \"alpha\"", "type"), "");
  EXPECT_EQ(ReadXmlAttribute("<adapter type=\"open", "type"), "");
  const std::pair<const char*, const char*> names[] = {
      {"ClaudeCodeAdapter", "claude_code_adapter.so"}, {"XMLReader", "xmlreader_adapter.so"},
      {"Adapter", "adapter_adapter.so"},               {"AlphaBetaAdapter", "alpha_beta_adapter.so"},
  };
  for (const auto& [className, library] : names) EXPECT_EQ(AdapterDllName(className), library);
}

TEST(LaunchLine, SplitsWithQuotesAndNoShellMeaning) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"  tool.exe w --as w  ", {"tool.exe", "w", "--as", "w"}},
      {"run \"two words\" 'single $(x)' a\"b c\"d", {"run", "two words", "single $(x)", "ab cd"}},
      {"x \"q\\\"uote\\\\\" `id`;ls|wc *", {"x", "q\"uote\\", "`id`;ls|wc", "*"}},
      {"", {}},
  };
  for (const auto& [line, words] : cases) EXPECT_EQ(SplitLaunchLine(line), words) << line;
}

TEST(LaunchLine, SecretsAreMaskedAndArgvShownQuoted) {
  EXPECT_EQ(MaskSecrets("model=opus|api_token=abc|PassWord=x|exec=--model o --api-key=k --token t"),
            "model=opus|api_token=***|PassWord=***|exec=--model o --api-key=*** --token ***");
  EXPECT_EQ(ShowArgv({"a", "b c", "q\"", ""}), "a \"b c\" \"q\\\"\" \"\"");
  EXPECT_EQ(MaskArgvSecrets({"tool", "--token", "t", "API_KEY=k", "--name", "n", "--password=p", "keyless"}),
            (std::vector<std::string>{"tool", "--token", "***", "API_KEY=***", "--name", "n", "--password=***", "keyless"}));
}

TEST(LaunchLine, SecretExecOptionsAreFound) {
  const std::pair<std::string, std::string> cases[] = {
      {"--model opus -v", ""},
      {"--model opus --api-key sk-1", "--api-key"},
      {"--API-KEY=sk-1", "--API-KEY"},
      {"-v --token t --password p", "--token"},
      {"--key-file /run/k --password-path /p", ""},  // where a secret lies, not the secret
      {"api_key=x --model o", ""},                    // not an option: a word of the program's own
  };
  for (const auto& [exec, option] : cases) EXPECT_EQ(SecretExecOption(exec), option) << exec;
  EXPECT_NE(SecretExecRefusal("--token").find("'--token' carries a secret"), std::string::npos);
}

// /bots/file shows adapter.cfg masked; what comes back masked keeps the
// stored value, an edited value replaces it, and other lines are as posted.
TEST(LaunchLine, AdapterSettingsAreShownMaskedAndKeptWhenTheMaskComesBack) {
  const std::string stored =
      "# staged\nadapter=claude_code\napi_token=SEKRET\nexec=--model opus --token T1\nDB_PASS=\nmodel=opus\n";
  const std::string shown = MaskAdapterCfg(stored);
  EXPECT_EQ(shown, "# staged\nadapter=claude_code\napi_token=***\nexec=--model opus --token ***\nDB_PASS=\nmodel=opus\n");
  EXPECT_EQ(UnmaskAdapterCfg(shown, stored), stored);
  EXPECT_EQ(UnmaskAdapterCfg("api_token=***\r\nmodel=haiku\nextra=1", stored),
            "api_token=SEKRET\r\nmodel=haiku\nextra=1");
  EXPECT_EQ(UnmaskAdapterCfg("api_token=NEW\nexec=--model haiku\n", stored), "api_token=NEW\nexec=--model haiku\n");
  // A masked value for a key the file never had stays as written.
  EXPECT_EQ(UnmaskAdapterCfg("other_key=***\n", stored), "other_key=***\n");
}

}  // namespace

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "configurator/claude_paths.h"
#include "configurator/session_emitter.h"
#include "configurator/skill_order.h"
#include "support/utf8.h"
#include "claude_home.h"

namespace {

using configurator_testing::ClaudeHome;
using configurator_testing::ReadFile;
using configurator_testing::WriteFile;

void Skill(const ClaudeHome& home, const std::string& name, const std::string& text = "body\n",
           const char* file = "SKILL.md") {
  WriteFile(home.claude() + "/skills/" + name + "/" + file, text);
}

std::string Joined(const std::vector<std::string>& names) {
  std::string all;
  for (const std::string& name : names) all += (all.empty() ? "" : " ") + name;
  return all;
}

TEST(SkillOrder, BandsOrderListAndNames) {
  struct Case {
    const char* what;
    std::string order;
    const char* expected;
  };
  const Case cases[] = {
      {"no list: firewall, names, loader last", "", "firewall a-skill marrowin-mcp marrowin-vc persistent-bot-loader"},
      {"the list cannot move the pinned two", "persistent-bot-loader\nmarrowin-vc\nfirewall\n",
       "firewall marrowin-vc a-skill marrowin-mcp persistent-bot-loader"},
      {"listed names first, in list order", "marrowin-vc\nmarrowin-mcp\n",
       "firewall marrowin-vc marrowin-mcp a-skill persistent-bot-loader"},
      {"blanks trimmed, # lines skipped, CRLF, first position wins, missing names ignored",
       "  marrowin-mcp \r\n# a-skill\nnot-here\nmarrowin-vc\nmarrowin-mcp\n",
       "firewall marrowin-mcp marrowin-vc a-skill persistent-bot-loader"},
  };
  for (const Case& c : cases) {
    ClaudeHome home;
    for (const char* name : {"marrowin-vc", "persistent-bot-loader", "a-skill", "firewall", "marrowin-mcp"})
      Skill(home, name);
    if (!c.order.empty()) WriteFile(SkillOrderCfgPath(), c.order);
    EXPECT_EQ(Joined(ListEnabledSkillsInOrder()), c.expected) << c.what;
  }
  EXPECT_TRUE(SkillLoadOrderLess({}, "ab", "abc"));  // a proper prefix first
  EXPECT_EQ(SkillOrderIndex({"x", "y", "x"}, "x"), 0);
  EXPECT_EQ(SkillOrderIndex({}, "x"), 100000);
}

TEST(SkillOrder, ScanSeesDisabledAndEmptyFolders) {
  ClaudeHome home;
  Skill(home, "both");
  Skill(home, "both", "off text", "SKILL.md.off");
  Skill(home, "off-only", "12345", "SKILL.md.off");
  std::filesystem::create_directories(home.claude() + "/skills/empty");
  Skill(home, "firewall", "fw");
  WriteFile(home.claude() + "/skills/stray-file", "not a folder");
  std::map<std::string, SkillDirEntry> seen;
  for (const SkillDirEntry& entry : ScanSkillDirs()) seen[entry.name] = entry;
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_FALSE(seen["both"].enabled);
  EXPECT_TRUE(seen["both"].offMarker);
  EXPECT_FALSE(seen["off-only"].enabled);
  EXPECT_EQ(seen["off-only"].bytes, 5u);
  EXPECT_FALSE(seen["empty"].enabled);
  EXPECT_FALSE(seen["empty"].offMarker);
  EXPECT_TRUE(seen["firewall"].enabled);
  EXPECT_TRUE(seen["firewall"].shipped);
  EXPECT_FALSE(seen["off-only"].shipped);
}

TEST(SessionEmitter, HeaderSectionsDegradedAndLastLoad) {
  ClaudeHome home;
  Skill(home, "firewall", "FW TEXT\n");
  Skill(home, "zeta", "Z \"quoted\"\tTAB\n");
  Skill(home, "hidden", "HIDDEN TEXT", "SKILL.md.off");
  // A FIFO where SKILL.md belongs must not hang the hook: degraded.
  std::filesystem::create_directories(home.claude() + "/skills/pipe");
  ASSERT_EQ(::mkfifo((home.claude() + "/skills/pipe/SKILL.md").c_str(), 0600), 0);

  const EmittedContext out = SessionStartEmitter(true);
  EXPECT_EQ(out.header.rfind("SESSION START -- Marrowin skillifier chain-loaded 2 module(s) at ", 0), 0u);
  EXPECT_NE(out.header.find(": firewall, zeta.\nThese skill bodies are LOADED"), std::string::npos);
  EXPECT_EQ(out.context, out.header + "\n\n===== SKILL: firewall =====\nFW TEXT\n\n\n===== SKILL: zeta =====\nZ \"quoted\"\tTAB\n");
  EXPECT_EQ(out.context.find("HIDDEN"), std::string::npos);
  EXPECT_EQ(out.hookJson.rfind("{\"hookSpecificOutput\": {\"hookEventName\": \"SessionStart\", \"additionalContext\": \"", 0), 0u);
  EXPECT_NE(out.hookJson.find("Z \\\"quoted\\\"\\tTAB\\n"), std::string::npos);

  const std::string record = ReadFile(LastLoadJsonPath());
  EXPECT_NE(record.find("\"count\": 2,\n  \"modules\": [\"firewall\", \"zeta\"],\n  \"degraded\": [\"pipe\"]\n}\n"),
            std::string::npos) << record;
}

TEST(SessionEmitter, NoSkillsFolderGivesTheHeaderAlone) {
  ClaudeHome home;
  const EmittedContext out = SessionStartEmitter(false);
  EXPECT_NE(out.header.find("chain-loaded 0 module(s) at "), std::string::npos);
  EXPECT_NE(out.header.find(": .\n"), std::string::npos);
  EXPECT_EQ(out.context, out.header);
  EXPECT_FALSE(std::filesystem::exists(LastLoadJsonPath()));
}

// Claude Code keeps a hook's context whole only up to its limit: whole
// skills while they fit, then one pointer line for each later skill, even
// a small one (the load order holds).
TEST(SessionEmitter, ContextStaysWithinTheLimit) {
  ClaudeHome home;
  Skill(home, "firewall", std::string(3000, 'f') + "\n");
  Skill(home, "big", std::string(6000, 'b') + "\n");
  Skill(home, "huge", std::string(4000, 'h') + "\n");
  Skill(home, "tiny", "small\n");
  const EmittedContext out = SessionStartEmitter(false);
  EXPECT_LE(out.context.size(), kHookContextLimit);
  EXPECT_NE(out.context.find("===== SKILL: big =====\n"), std::string::npos);
  EXPECT_NE(out.context.find("===== SKILL: huge (not inlined) ===== read " + home.claude() + "/skills/huge/SKILL.md"),
            std::string::npos);
  EXPECT_NE(out.context.find("===== SKILL: tiny (not inlined) ====="), std::string::npos);
  EXPECT_NE(out.header.find("chain-loaded 4 module(s)"), std::string::npos);
  EXPECT_NE(out.header.find("Not inlined (read their SKILL.md): huge, tiny."), std::string::npos);
}

// A stray byte in a name or a text must not void the hook's JSON, and a huge
// SKILL.md is a pointer line without being read whole.
TEST(SessionEmitter, HostileSkillFolders) {
  ClaudeHome home;
  Skill(home, "bad\xff name", "text \xc3 cut\n");
  const std::string huge = home.claude() + "/skills/huge/SKILL.md";
  Skill(home, "huge", "");
  std::filesystem::resize_file(huge, 1ull << 32);  // sparse: 4 GiB of zeros
  const EmittedContext out = SessionStartEmitter(true);
  EXPECT_TRUE(IsValidUtf8(out.context));
  EXPECT_NE(out.context.find("===== SKILL: bad\xef\xbf\xbd name =====\ntext \xef\xbf\xbd cut\n"), std::string::npos);
  EXPECT_NE(out.context.find("===== SKILL: huge (not inlined) ====="), std::string::npos);
  EXPECT_TRUE(IsValidUtf8(ReadFile(LastLoadJsonPath())));
}

}  // namespace

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <regex>
#include <sstream>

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

// What a context holds: its first line, the names that line gives, the
// skills inlined whole, the pointer lines and the count of the line for the
// skills left out.
struct EmitterShape {
  std::string firstLine;
  std::vector<std::string> named;
  std::size_t cutInHeader = 0;  // the header's "and N more"
  std::vector<std::string> inlined, pointed;
  std::size_t leftOut = 0;
};

EmitterShape EmitterShapeOf(const std::string& context) {
  EmitterShape shape;
  shape.firstLine = context.substr(0, context.find('\n'));
  std::smatch m;
  std::string list = shape.firstLine.substr(shape.firstLine.find(": ", shape.firstLine.find(" at ")) + 2);
  list.pop_back();  // the closing period
  if (std::regex_search(list, m, std::regex("(^| )and (\\d+) more$"))) {
    shape.cutInHeader = std::stoul(m[2]);
    list.erase(m.position(0));
  }
  for (std::size_t at = 0; !list.empty() && at != std::string::npos;) {
    const std::size_t comma = list.find(", ", at);
    shape.named.push_back(list.substr(at, comma == std::string::npos ? comma : comma - at));
    at = comma == std::string::npos ? comma : comma + 2;
  }
  const std::regex section("\n\n===== SKILL: (.*) =====\n");
  for (std::sregex_iterator it(context.begin(), context.end(), section), end; it != end; ++it)
    shape.inlined.push_back((*it)[1]);
  const std::regex leftOut("\n\\.\\.\\. and (\\d+) more, each at .*/<name>/SKILL\\.md$");
  if (std::regex_search(context, m, leftOut)) shape.leftOut = std::stoul(m[1]);
  const std::size_t intro = context.find("\n\n===== NOT INLINED: read <name>/SKILL.md in ");
  if (intro != std::string::npos) {
    std::istringstream lines(context.substr(context.find('\n', intro + 2) + 1));
    for (std::string line; std::getline(lines, line) && line.rfind("... and ", 0) != 0;)
      shape.pointed.push_back(line.substr(0, line.size() - std::string("/SKILL.md").size()));
  }
  return shape;
}

// Claude Code drops a context past its limit whole, so however many skills
// there are the context stays within it: the firewall whole, every name once
// in the header while the names fit, whole skills in load order while they
// fit (none pulled forward), then short pointer lines and one line for the
// rest. Every enabled skill is accounted for exactly once.
TEST(SessionEmitter, ContextStaysWithinTheLimitHoweverManySkills) {
  struct Case {
    const char* what;
    std::size_t others;         // skills beside the firewall
    std::size_t nameLength;     // of each other skill's folder name; 0: mixed, 13 to 123
    std::size_t bodyBytes;      // of each other skill; 0: mixed, small and large
    std::size_t firewallBytes;  // 0: no firewall
    bool firewallInlined, allNamed, someLeftOut;
    // Firewall sizes tried, one byte apart: one of them fills the context
    // to its last byte, where a part measured short would overflow it.
    std::size_t firewallSweep = 1;
  };
  const Case cases[] = {
      {"everything fits: all whole", 8, 12, 300, 2500, true, true, false},
      {"60 skills", 59, 14, 600, 2500, true, true, true},
      {"300 skills", 299, 16, 600, 2500, true, true, true},
      {"names too long for the header", 60, 200, 100, 2500, true, false, true},
      {"a firewall past the limit is a pointer; no later skill is pulled forward", 5, 10, 50, 11000, false, true, false},
      {"no firewall, many skills", 300, 12, 600, 0, false, true, true},
      {"filled to the last byte: the header's cut names and the pointers", 32, 0, 0, 8200, true, false, true, 200},
  };
  for (const Case& c : cases) {
    ClaudeHome home;
    std::vector<std::string> order;
    if (c.firewallBytes > 0) order.push_back("firewall");
    for (std::size_t i = 0; i < c.others; ++i) {
      std::string name = "s" + std::to_string(1000 + i);
      name += std::string((c.nameLength > 0 ? c.nameLength : 13 + i * 47 % 111) - name.size(), 'x');
      Skill(home, name, std::string((c.bodyBytes > 0 ? c.bodyBytes : i % 4 == 0 ? 120 : 1500 + 97 * i) - 1, 'b') + "\n");
      order.push_back(name);
    }
    for (std::size_t sweep = 0; sweep < c.firewallSweep; ++sweep) {
      if (c.firewallBytes > 0) Skill(home, "firewall", std::string(c.firewallBytes + sweep - 1, 'f') + "\n");
      const EmittedContext out = SessionStartEmitter(false);
      const EmitterShape shape = EmitterShapeOf(out.context);
      EXPECT_LE(out.context.size(), kHookContextLimit) << c.what << " firewall +" << sweep;
      EXPECT_EQ(out.header.substr(0, out.header.find('\n')), shape.firstLine) << c.what;
      EXPECT_NE(shape.firstLine.find("chain-loaded " + std::to_string(order.size()) + " module(s)"), std::string::npos)
          << c.what;
      // The header names the first skills in load order, each once.
      EXPECT_EQ(shape.named.size() + shape.cutInHeader, order.size()) << c.what;
      EXPECT_EQ(shape.named, std::vector<std::string>(order.begin(), order.begin() + shape.named.size())) << c.what;
      EXPECT_EQ(shape.cutInHeader == 0, c.allNamed) << c.what << " cut " << shape.cutInHeader;
      // Inlined, then pointed, then left out: the load order, each skill once.
      std::vector<std::string> seen = shape.inlined;
      seen.insert(seen.end(), shape.pointed.begin(), shape.pointed.end());
      EXPECT_EQ(seen, std::vector<std::string>(order.begin(), order.begin() + seen.size())) << c.what;
      EXPECT_EQ(seen.size() + shape.leftOut, order.size()) << c.what;
      EXPECT_EQ(!shape.inlined.empty() && shape.inlined[0] == "firewall", c.firewallInlined) << c.what;
      EXPECT_EQ(shape.leftOut > 0, c.someLeftOut) << c.what;
      // Only bodies that are in the context are said to be loaded.
      const bool allInlined = shape.inlined.size() == order.size();
      EXPECT_EQ(out.header.find("\nThese skill bodies are LOADED and ACTIVE") != std::string::npos, allInlined)
          << c.what;
      EXPECT_EQ(out.header.find("\nOnly the skill bodies inlined below are LOADED and ACTIVE") != std::string::npos,
                !allInlined)
          << c.what;
      if (c.firewallBytes > kHookContextLimit) {
        EXPECT_TRUE(shape.inlined.empty()) << c.what;
      }
    }
  }
}

// The folder is named once; pointer lines are relative to it.
TEST(SessionEmitter, PointerLinesAreRelativeToTheSkillsFolder) {
  ClaudeHome home;
  Skill(home, "firewall", std::string(3000, 'f') + "\n");
  Skill(home, "big", std::string(6000, 'b') + "\n");
  Skill(home, "huge", std::string(4000, 'h') + "\n");
  Skill(home, "tiny", "small\n");
  const EmittedContext out = SessionStartEmitter(false);
  const std::string tail = out.context.substr(out.context.find("\n\n===== NOT INLINED"));
  EXPECT_EQ(tail, "\n\n===== NOT INLINED: read <name>/SKILL.md in " + home.claude() + "/skills =====\nhuge/SKILL.md\ntiny/SKILL.md");
  EXPECT_NE(out.header.find(": firewall, big, huge, tiny.\n"), std::string::npos);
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
  EXPECT_NE(out.context.find("\nhuge/SKILL.md"), std::string::npos);
  EXPECT_TRUE(IsValidUtf8(ReadFile(LastLoadJsonPath())));
}

}  // namespace

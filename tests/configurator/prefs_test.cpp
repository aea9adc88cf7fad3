#include "configurator/prefs.h"

#include <gtest/gtest.h>

#include "claude_home.h"
#include "configurator/claude_paths.h"
#include "configurator/list_move.h"

namespace {

using configurator_testing::ClaudeHome;
using configurator_testing::WriteFile;

TEST(Prefs, DefaultsFileAndTolerantReading) {
  ClaudeHome home;
  Prefs none = ReadPrefs();
  EXPECT_FALSE(none.fromFile);
  EXPECT_EQ(none.persona, "generic");
  EXPECT_EQ(none.skillifier, "python");
  EXPECT_TRUE(none.color && none.startupBoot && none.startupMcp && !none.startupGui);
  EXPECT_TRUE(none.loadout.empty() && none.skillOrder.empty() && none.disabledSkills.empty());
  EXPECT_EQ(RenderPrefsJson(none),
            "{\n  \"$schema\": \"./claude-config.schema.json\",\n  \"_comment\": \"ClaudeConfigurator preferences "
            "\xe2\x80\x94 the engine reads, writes, and APPLIES these. Edit by hand or via claude.* verbs.\",\n"
            "  \"persona\": \"generic\",\n  \"skillifier\": \"python\",\n  \"color\": true,\n"
            "  \"startup\": { \"boot\": true, \"mcp\": true, \"gui\": false },\n  \"loadout\": [],\n"
            "  \"skillOrder\": [],\n  \"disabledSkills\": []\n}\n");

  const struct {
    const char* file;
    bool fromFile;
    const char* skillifier;
    bool boot, mcp, gui;
  } kCases[] = {
      {"{}", true, "python", true, true, false},
      {"{\"skillifier\": \"MW\", \"startup\": {\"boot\":false,\"mcp\": true , \"gui\":true}}", true, "mw", false, true, true},
      {"{\"skillifier\": \"\", \"boot\": 1, \"gui\": \"yes\"}", true, "python", true, true, false},
      // The first quoted "boot" wins, wherever it stands.
      {"{\"mine\": {\"boot\": false}, \"startup\": {\"boot\": true}}", true, "python", false, true, false},
      {"not json at all", true, "python", true, true, false},
  };
  for (const auto& c : kCases) {
    WriteFile(ClaudeConfigJsonPath(), c.file);
    const Prefs prefs = ReadPrefs();
    EXPECT_EQ(prefs.fromFile, c.fromFile) << c.file;
    EXPECT_EQ(prefs.skillifier, c.skillifier) << c.file;
    EXPECT_EQ(prefs.startupBoot, c.boot) << c.file;
    EXPECT_EQ(prefs.startupMcp, c.mcp) << c.file;
    EXPECT_EQ(prefs.startupGui, c.gui) << c.file;
    EXPECT_EQ(prefs.fileText, c.file);
  }
}

TEST(Prefs, ARecordReadsBackWholeEscapesIncluded) {
  ClaudeHome home;
  Prefs prefs;
  prefs.persona = "say \"hi\"\\now";
  prefs.color = false;
  prefs.startupGui = true;
  prefs.loadout = {"a\"b", "tab\there", "back\\slash", "[x]", "caf\xc3\xa9"};
  prefs.skillOrder = {"marrowin-vc"};
  prefs.disabledSkills = {"firewall", ""};
  WriteFile(ClaudeConfigJsonPath(), RenderPrefsJson(prefs));
  const Prefs back = ReadPrefs();
  EXPECT_EQ(back.persona, "say \"hi\"\\now");
  EXPECT_FALSE(back.color);
  EXPECT_TRUE(back.startupGui);
  EXPECT_EQ(back.loadout, prefs.loadout);
  EXPECT_EQ(back.skillOrder, prefs.skillOrder);
  EXPECT_EQ(back.disabledSkills, prefs.disabledSkills);
  EXPECT_EQ(JsonStringArray({"a\"b"}), "[\"a\\\"b\"]");
}

TEST(ListMove, PositionsClampAndWordsParse) {
  const struct {
    std::vector<std::string> list;
    const char* name;
    const char* position;
    std::vector<std::string> after;
    int used;
  } kCases[] = {
      {{"a", "b"}, "x", "99", {"a", "b", "x"}, 3},
      {{"a", "b"}, "x", "0", {"x", "a", "b"}, 1},
      {{"a", "b"}, "x", "abc", {"x", "a", "b"}, 1},
      {{"a", "b"}, "x", "-4", {"x", "a", "b"}, 1},
      {{"a", "b", "a"}, "a", "2", {"b", "a"}, 2},
      {{"ctx1", "ctx2"}, "ctx1", "3", {"ctx2", "ctx1"}, 2},
      {{}, "x", "99999999999999", {"x"}, 1},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> list = c.list;
    EXPECT_EQ(MoveInList(list, c.name, ParsePosition(c.position)), c.used) << c.name << " " << c.position;
    EXPECT_EQ(list, c.after);
  }
  for (const char* bad : {"", "#x", " x", "a\nb", "a\rb"}) EXPECT_FALSE(IsListEntry(bad)) << bad;
  EXPECT_TRUE(IsListEntry("tasks/crew"));
}

}  // namespace

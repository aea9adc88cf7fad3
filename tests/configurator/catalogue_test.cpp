#include <gtest/gtest.h>

#include "configurator/catalogue.h"

namespace {

TEST(Catalogue, AccessorsAndBodies) {
  ASSERT_EQ(SkillCount(), 9);
  ASSERT_EQ(PromptCount(), 1);
  EXPECT_EQ(SkillNameAt(0), "firewall");
  EXPECT_EQ(SkillNameAt(8), "claude-config");
  EXPECT_EQ(SkillNameAt(9), "");
  EXPECT_EQ(SkillNameAt(-1), "");
  EXPECT_EQ(SkillDescriptionAt(-1), "");
  EXPECT_EQ(PromptNameAt(1), "");
  EXPECT_EQ(SkillTextByName("Firewall"), "");
  EXPECT_EQ(PromptBodyByName(""), "");
  // Every body opens with front matter naming the skill; all but
  // claude-config repeat the catalogue description there.
  for (int i = 0; i < SkillCount(); ++i) {
    const std::string body = SkillTextByName(SkillNameAt(i));
    const std::string front = "---\nname: " + SkillNameAt(i) + "\ndescription: ";
    ASSERT_EQ(body.rfind(front, 0), 0u) << SkillNameAt(i);
    std::string described = body.substr(front.size(), body.find("\n---\n") - front.size());
    if (SkillNameAt(i) == "claude-config") {
      EXPECT_NE(described, SkillDescriptionAt(i));
      EXPECT_NE(described.find("Everything is a grammar verb; the GUI merely wraps it."), std::string::npos);
    } else {
      EXPECT_EQ(described, SkillDescriptionAt(i)) << SkillNameAt(i);
    }
  }
  EXPECT_EQ(SkillTable[7].extraName, std::string("bootchooser.sh"));
  EXPECT_NE(PromptBodyByName(PromptNameAt(0)).find("No store, no ritual \xe2\x80\x94 stop."), std::string::npos);
}

TEST(Catalogue, JsonListsNamesAndEscapedDescriptions) {
  const std::string skills = SkillsCatalogJson();
  EXPECT_EQ(skills.rfind("{\"skills\":[{\"name\":\"firewall\",", 0), 0u);
  EXPECT_NE(skills.find("before \\\"obviously.\\\""), std::string::npos);
  EXPECT_EQ(skills.find("---"), std::string::npos);  // no bodies
  EXPECT_EQ(PromptsCatalogJson(),
            "{\"prompts\":[{\"name\":\"" + PromptNameAt(0) + "\",\"description\":\"" + PromptDescriptionAt(0) + "\"}]}");
}

}  // namespace

// mw remotebot through a real resident: registered as a node, a ">" line
// answered to this client as "< … >", the roster, direct messages both
// ways, and ".quit" that leaves no node behind.
#include <gtest/gtest.h>

#include "chat_resident.h"
#include "interactive_child.h"

namespace {

TEST(RemoteBotEndToEnd, ABotSessionThroughTheResident) {
  testing_chat::ChatResident resident;
  testing_chat::ChatPeer ann(resident.port());
  ann.Join("ann");
  ASSERT_TRUE(ann.Until("\"type\":\"joined\""));
  testing_mw::InteractiveChild bot(resident.world(), resident.world().Args(resident.port(), {"remotebot", "scout"}));
  ASSERT_TRUE(bot.WaitFor("-- remotebotnode scout -- you are now a live botnode on Marrowin.\n")) << bot.err();
  EXPECT_NE(resident.Get("/nodes/list").body.find("\"scout\""), std::string::npos);

  bot.Type(">help");
  ASSERT_TRUE(bot.WaitFor("\n< ")) << bot.out();
  ASSERT_TRUE(bot.WaitFor(" >\n")) << bot.out();
  bot.Type(".who");
  ASSERT_TRUE(bot.WaitFor("roster: ")) << bot.out();
  bot.Type(".dm ann hi there");
  ASSERT_TRUE(ann.Until("\"from\":\"scout\",\"to\":\"ann\",\"text\":\"hi there\"")) << ann.All();
  ann.Send("dm\nscout\npsst \x1b[2J");
  ASSERT_TRUE(bot.WaitFor("[dm ann] psst ?[2J\n")) << bot.out();
  bot.Type("hello all");
  ASSERT_TRUE(ann.Until("\"from\":\"scout\",\"text\":\"hello all\"")) << ann.All();
  bot.Type(".quit");
  EXPECT_EQ(bot.Wait(10000), 0) << bot.err();
  EXPECT_NE(bot.out().find("roster: "), std::string::npos);
  EXPECT_NE(bot.out().find("scout"), std::string::npos);
  std::string nodes;
  for (int i = 0; i < 50; ++i) {
    nodes = resident.Get("/nodes/list").body;
    if (nodes.find("\"scout\"") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(nodes.find("\"scout\""), std::string::npos) << nodes;
}

}  // namespace

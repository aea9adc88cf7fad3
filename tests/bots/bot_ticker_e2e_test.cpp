// The heartbeat through a real resident: a WebSocket client named in the
// roster gets "tick 1" and then "tick 2"; a person gets none.
#include <gtest/gtest.h>

#include "../cli/chat_resident.h"

namespace {

TEST(BotTickerEndToEnd, RosterBotsTickPeopleDoNot) {
  testing_chat::ChatResident resident({"MW_TEST_BOT_TICK_MS=1500"},
                                      {{".Marrowin/config/bot.cfg", "# callsigns\nAlpha\n"}});
  testing_chat::ChatPeer alpha(resident.port());
  testing_chat::ChatPeer ann(resident.port());
  alpha.Join("Alpha");
  ann.Join("ann");
  ASSERT_TRUE(alpha.Until("\"type\":\"joined\"")) << alpha.All();
  ASSERT_TRUE(alpha.Until("\"from\":\"server\",\"to\":\"Alpha\",\"text\":\"tick 1\"}}")) << alpha.All();
  ASSERT_TRUE(alpha.Until("\"text\":\"tick 2\"")) << alpha.All();
  ann.Until("\"text\":\"tick", 500);
  EXPECT_FALSE(ann.Seen("\"text\":\"tick")) << ann.All();
}

}  // namespace

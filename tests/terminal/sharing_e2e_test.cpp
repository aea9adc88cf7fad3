// Sharing through a real resident: a WebSocket client joined as the bot gets
// the attach message and the output; the bot's "::term.send" through the say
// router (/chat/say) types a line, and another name's gets "ERROR: terminal
// is not shared with this bot".
#include <gtest/gtest.h>

#include "../cli/chat_resident.h"

namespace {

std::string SharedIdOf(const std::string& body) {
  const auto at = body.find("\"id\":\"");
  return at == std::string::npos ? "" : body.substr(at + 6, body.find('"', at + 6) - at - 6);
}

TEST(TerminalSharingEndToEnd, TheSharedBotReadsAndDrivesOthersCannot) {
  testing_chat::ChatResident resident;
  testing_chat::ChatPeer scout(resident.port());
  testing_chat::ChatPeer eve(resident.port());
  scout.Join("scout");
  eve.Join("eve");
  ASSERT_TRUE(scout.Until("\"type\":\"joined\""));
  ASSERT_TRUE(eve.Until("\"type\":\"joined\""));
  const std::string id = SharedIdOf(resident.Get("/term/open?cmd=sh").body);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(resident.Get("/term/share?id=" + id + "&bot=scout").body,
            "{\"ok\":true,\"id\":\"" + id + "\",\"bot\":\"scout\"}");
  ASSERT_TRUE(scout.Until("TERMINAL ATTACHED.")) << scout.All();
  EXPECT_TRUE(scout.Seen("\"from\":\"terminal\",\"to\":\"scout\",\"terminal\":\"" + id + "\"")) << scout.All();

  resident.Post("/chat/say?bot=scout", "::term.send " + id + "\necho shared-$((6*7))");
  ASSERT_TRUE(scout.Until("shared-42")) << scout.All();
  resident.Post("/chat/say?bot=eve", "::term.send " + id + "\necho eve-$((6*7))");
  ASSERT_TRUE(eve.Until("ERROR: terminal is not shared with this bot")) << eve.All();
  EXPECT_FALSE(eve.Seen("\"text\":\"::term.send")) << "the typed line is not posted to the channel";
  scout.Until("eve-42", 800);
  EXPECT_FALSE(scout.Seen("eve-42")) << scout.All();
  resident.Get("/term/close?id=" + id);
}

}  // namespace

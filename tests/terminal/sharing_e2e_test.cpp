// Sharing through a real resident: the bot the terminal is shared with
// (a long-poll bot) gets the attach message and the output in its poll; its
// "::term.send" through the say router (/chat/say) types a line, and another
// name's gets "ERROR: terminal is not shared with this bot".
#include <gtest/gtest.h>

#include "../cli/chat_resident.h"

namespace {

std::string SharedIdOf(const std::string& body) {
  const auto at = body.find("\"id\":\"");
  return at == std::string::npos ? "" : body.substr(at + 6, body.find('"', at + 6) - at - 6);
}

// What the bot's polls bring until one holds the text (each poll answers
// at once while lines wait); everything read so far when the text never
// comes.
std::string PollUntil(const testing_chat::ChatResident& resident, const std::string& bot, const std::string& text) {
  std::string seen;
  for (int i = 0; i < 20 && seen.find(text) == std::string::npos; ++i)
    seen += resident.Get("/chat/next?bot=" + bot + "&channel=general").body;
  return seen;
}

TEST(TerminalSharingEndToEnd, TheSharedBotReadsAndDrivesOthersCannot) {
  testing_chat::ChatResident resident;
  // Each bot says a line first: that makes it a poll member with a queue.
  ASSERT_EQ(resident.Post("/chat/say?bot=scout&channel=general", "here").status, "200 OK");
  ASSERT_EQ(resident.Post("/chat/say?bot=eve&channel=general", "here").status, "200 OK");
  const std::string id = SharedIdOf(resident.Get("/term/open?cmd=sh").body);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(resident.Get("/term/share?id=" + id + "&bot=scout").body,
            "{\"ok\":true,\"id\":\"" + id + "\",\"bot\":\"scout\"}");
  std::string scout = PollUntil(resident, "scout", "TERMINAL ATTACHED.");
  ASSERT_NE(scout.find("TERMINAL ATTACHED."), std::string::npos) << scout;
  EXPECT_NE(scout.find("\"from\":\"terminal\",\"to\":\"scout\",\"terminal\":\"" + id + "\""), std::string::npos)
      << scout;

  resident.Post("/chat/say?bot=scout", "::term.send " + id + "\necho shared-$((6*7))");
  scout = PollUntil(resident, "scout", "shared-42");
  ASSERT_NE(scout.find("shared-42"), std::string::npos) << scout;
  resident.Post("/chat/say?bot=eve", "::term.send " + id + "\necho eve-$((6*7))");
  const std::string eve = PollUntil(resident, "eve", "ERROR: terminal is not shared with this bot");
  ASSERT_NE(eve.find("ERROR: terminal is not shared with this bot"), std::string::npos) << eve;
  EXPECT_EQ(resident.Get("/chatlog?channel=general").body.find("::term.send"), std::string::npos)
      << "the typed line is not posted to the channel";
  // The shared bot's next line runs; eve's never did.
  resident.Post("/chat/say?bot=scout", "::term.send " + id + "\necho after-$((6*7))");
  scout = PollUntil(resident, "scout", "after-42");
  ASSERT_NE(scout.find("after-42"), std::string::npos) << scout;
  EXPECT_EQ(scout.find("eve-42"), std::string::npos) << scout;
  resident.Get("/term/close?id=" + id);
}

}  // namespace

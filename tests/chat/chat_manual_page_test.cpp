// The chat's manual page names every event a chat connection may receive,
// so a new one cannot reach clients undocumented (the client it shows runs
// in chat_manual_client_test.mjs).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "chat/event_audience.h"

namespace {

std::string ChatManualPage() {
  std::ifstream in(std::string(MW_SOURCE_DIR) + "/docs/manual/22-chat.md", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ChatManualPage, NamesEveryEventAChatConnectionReceives) {
  const std::string page = ChatManualPage();
  ASSERT_FALSE(page.empty());
  int named = 0;
  for (unsigned i = 0; i < static_cast<unsigned>(Event::kCount); ++i) {
    const EventRow& row = EventRowOf(static_cast<Event>(i));
    if ((row.audience & (kLocalMembers | kOutsidePeers)) == 0) continue;
    EXPECT_NE(page.find(std::string("`") + row.type + "`"), std::string::npos) << row.type;
    ++named;
  }
  EXPECT_GT(named, 5);
}

}  // namespace

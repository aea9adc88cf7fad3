// A page that never joined follows the chat and the terminals on the event
// stream, against a real resident: every channel's records and rosters
// arrive with their channel, a direct message never does, and terminal
// sessions opening, ending and leaving the list reach the stream's pages
// but not the chat's members.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "copied_resident.h"
#include "ws_client.h"

using testing_server::CopiedResident;
using testing_server::Request;

namespace {

// The event stream's opening of a page of the resident on the port.
std::string WatcherStreamHandshake(std::uint16_t port) {
  std::string head = ws_test::HandshakeRequest("X-Mrw-Page-Key: " + testing_server::PageKey(port) + "\r\n");
  return head.replace(head.find("/chat"), 5, "/ui/events");
}

// Reads frames until one satisfies the check; gives it, or "" when the
// connection ended first. Every frame read on the way is kept in seen.
std::string WatchedReadUntil(ws_test::Client& client, const std::function<bool(const std::string&)>& check,
                      std::string& seen) {
  for (int i = 0; i < 200; ++i) {
    const ws_test::Frame frame = client.Read();
    if (frame.opcode == -1) return "";
    seen += frame.payload + "\n";
    if (check(frame.payload)) return frame.payload;
  }
  return "";
}

std::function<bool(const std::string&)> WatchedHolding(const std::string& part) {
  return [part](const std::string& payload) { return payload.find(part) != std::string::npos; };
}

class WatcherFeeds : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(resident_.Start()); }
  std::uint16_t port() const { return resident_.port(); }

  // A chat member of the channel under the name, its "joined" read.
  std::unique_ptr<ws_test::Client> Member(const std::string& name, const std::string& channel) {
    auto member = std::make_unique<ws_test::Client>(
        port(), ws_test::HandshakeRequest(),
        ws_test::ClientFrame(kWsText, "join\n" + name + "\n" + channel + "\nkey-" + name));
    EXPECT_EQ(member->ReadHead().rfind("HTTP/1.1 101 ", 0), 0u);
    std::string seen;
    EXPECT_NE(WatchedReadUntil(*member, WatchedHolding("\"type\":\"joined\""), seen), "") << seen;
    return member;
  }

  CopiedResident resident_;
};

}  // namespace

TEST_F(WatcherFeeds, ChannelRecordsAndRostersButNoDirectMessages) {
  ws_test::Client stream(port(), WatcherStreamHandshake(port()));
  ASSERT_EQ(stream.ReadHead().rfind("HTTP/1.1 101 ", 0), 0u);
  std::string seen;
  ASSERT_NE(WatchedReadUntil(stream, WatchedHolding("\"type\":\"hello\""), seen), "");

  auto ann = Member("ann", "general");
  EXPECT_NE(WatchedReadUntil(stream, WatchedHolding("{\"type\":\"chat\",\"channel\":\"general\",\"msg\":{\"seq\":"), seen), "")
      << seen;
  EXPECT_NE(seen.find("\"kind\":\"join\",\"from\":\"ann\""), std::string::npos) << seen;
  // The roster that follows the join names ann, live, in her channel.
  EXPECT_NE(WatchedReadUntil(stream, WatchedHolding("{\"name\":\"ann\",\"live\":true,\"channel\":\"general\"}"), seen), "") << seen;

  auto bob = Member("bob", "side");
  ann->Send(ws_test::ClientFrame(kWsText, "dm\nbob\na secret for bob"));
  ann->Send(ws_test::ClientFrame(kWsText, "msg\nhello <b>all</b>\t\"quoted\""));
  const std::string said = WatchedReadUntil(stream, WatchedHolding("hello <b>all</b>"), seen);
  EXPECT_EQ(said.rfind("{\"type\":\"chat\",\"channel\":\"general\",\"msg\":{", 0), 0u) << said;
  EXPECT_NE(said.find("\"kind\":\"chat\",\"from\":\"ann\",\"text\":\"hello <b>all</b>\\t\\\"quoted\\\"\""),
            std::string::npos)
      << said;
  // bob's join came under his own channel.
  EXPECT_NE(seen.find("{\"type\":\"chat\",\"channel\":\"side\",\"msg\":{"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\"kind\":\"join\",\"from\":\"bob\""), std::string::npos) << seen;
  // Said after the direct message, and the direct message never came.
  EXPECT_EQ(seen.find("a secret for bob"), std::string::npos) << seen;

  // Leaving is shown too: the record and a roster without her.
  ann.reset();
  EXPECT_NE(WatchedReadUntil(stream, WatchedHolding("\"kind\":\"leave\",\"from\":\"ann\""), seen), "") << seen;
  const std::string roster = WatchedReadUntil(stream, WatchedHolding("{\"type\":\"roster\""), seen);
  EXPECT_EQ(roster.find("{\"name\":\"ann\",\"live\":true"), std::string::npos) << roster;
}

TEST_F(WatcherFeeds, TerminalSessionsOpenEndAndGoForTheStreamAlone) {
  ws_test::Client stream(port(), WatcherStreamHandshake(port()));
  ASSERT_EQ(stream.ReadHead().rfind("HTTP/1.1 101 ", 0), 0u);
  std::string seen;
  ASSERT_NE(WatchedReadUntil(stream, WatchedHolding("\"type\":\"hello\""), seen), "");
  auto member = Member("carol", "general");

  // One that runs until it is closed, and one that ends by itself.
  const std::string open = Request(port(), "POST", "/term/open?cmd=sleep%20600").body;
  ASSERT_EQ(open.rfind("{\"ok\":true,\"id\":\"", 0), 0u) << open;
  const std::string id = open.substr(17, open.find('"', 17) - 17);
  EXPECT_NE(WatchedReadUntil(stream, WatchedHolding("{\"type\":\"term\",\"id\":\"" + id + "\",\"cmd\":\"sleep 600\",\"state\":\"open\""),
                      seen),
            "")
      << seen;
  Request(port(), "POST", "/term/close?id=" + id);
  EXPECT_NE(WatchedReadUntil(stream, WatchedHolding("\"id\":\"" + id + "\",\"cmd\":\"sleep 600\",\"state\":\"gone\""), seen), "")
      << seen;

  const std::string brief = Request(port(), "POST", "/term/open?cmd=exit%203").body;
  const std::string briefId = brief.substr(17, brief.find('"', 17) - 17);
  for (const char* state : {"open", "ended", "gone"}) {
    EXPECT_NE(WatchedReadUntil(stream, WatchedHolding("\"id\":\"" + briefId + "\",\"cmd\":\"exit 3\",\"state\":\"" + state + "\""),
                        seen),
              "")
        << state << "\n"
        << seen;
  }

  // The member got none of it: its next frame after the stream saw the
  // last one is its own line.
  member->Send(ws_test::ClientFrame(kWsText, "msg\nmarker line"));
  std::string memberSaw;
  EXPECT_NE(WatchedReadUntil(*member, WatchedHolding("marker line"), memberSaw), "");
  EXPECT_EQ(memberSaw.find("\"type\":\"term\""), std::string::npos) << memberSaw;
}

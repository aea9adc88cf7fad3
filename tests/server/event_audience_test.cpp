// Who receives each event the resident pushes: every row of the event
// table pushed to a page of this machine, a local member and an outside
// peer over real sockets, against the audience each event must have. The
// table below lists every event; a new event without a case here fails to
// compile.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "chat/chat_client.h"
#include "chat/event_audience.h"
#include "chat/ws_frame.h"
#include "support/chat_mutex.h"
#include "ws_pair.h"

using ws_test::JoinedPair;

namespace {

struct AudienceCase {
  Event event;
  bool page, local, outside;
};

// In the order of Event. An outside peer gets the chat and nothing else.
constexpr AudienceCase kAudienceCases[] = {
    {Event::kChatRecord, true, true, true},
    {Event::kSystemRecord, true, true, false},
    {Event::kRoster, true, true, false},
    {Event::kChannelRoster, false, false, true},
    {Event::kJoined, false, true, true},
    {Event::kChatError, false, true, true},
    {Event::kDirectMessage, false, true, true},
    {Event::kEngineReply, false, true, false},
    {Event::kBootRecord, false, true, false},
    {Event::kBotTick, false, true, false},
    {Event::kTerminalOutput, false, true, false},
    {Event::kHarnessMessage, false, true, false},
    {Event::kDraft, false, true, false},
    {Event::kInterpQueued, false, true, false},
    {Event::kScanLine, false, true, false},
    {Event::kVcIngest, true, true, false},
    {Event::kFileEdit, true, true, false},
    {Event::kFileDelete, true, false, false},
    {Event::kFileRestore, true, false, false},
    {Event::kWorkerStage, true, true, false},
    {Event::kWorkerDivide, true, true, false},
    {Event::kTaskStep, true, true, false},
    {Event::kOrchChange, true, false, false},
    {Event::kTerminalLife, true, false, false},
    {Event::kWatchedChat, true, false, false},
    {Event::kHello, true, false, false},
};
static_assert(sizeof kAudienceCases / sizeof kAudienceCases[0] == static_cast<size_t>(Event::kCount),
              "every event has its case");

std::string FrameOf(const std::string& type) {
  return EncodeWsFrame(kWsText, "{\"type\":\"" + type + "\",\"probe\":1}");
}

bool Arrives(JoinedPair& pair, Event event, const std::string& frame) {
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    pair.client().Push(event, frame);
  }
  return pair.NextPayload(200) != "<none>";
}

}  // namespace

TEST(EventAudience, EveryEventReachesExactlyItsAudience) {
  JoinedPair page("", true, true), local("room"), outside("room", false);
  ASSERT_EQ(page.client().recipient, Recipient::kPage);
  ASSERT_EQ(local.client().recipient, Recipient::kLocalMember);
  ASSERT_EQ(outside.client().recipient, Recipient::kOutsidePeer);
  for (size_t i = 0; i < static_cast<size_t>(Event::kCount); ++i) {
    const AudienceCase& c = kAudienceCases[i];
    ASSERT_EQ(static_cast<size_t>(c.event), i);
    const std::string type = EventRowOf(c.event).type;
    const std::string frame = FrameOf(type);
    EXPECT_EQ(FrameEventType(frame), type);
    EXPECT_EQ(Arrives(page, c.event, frame), c.page) << type << " to a page";
    EXPECT_EQ(Arrives(local, c.event, frame), c.local) << type << " to a local member";
    EXPECT_EQ(Arrives(outside, c.event, frame), c.outside) << type << " to an outside peer";
  }
}

// A push that names a chat event for a frame of another type (a mistake at
// a push site) reaches no outside peer; this machine still gets what the
// row allows it.
TEST(EventAudience, AFrameThatIsNotItsEventStaysOnThisMachine) {
  JoinedPair local("room"), outside("room", false);
  for (const std::string& payload : {std::string("{\"type\":\"file_edit\",\"path\":\"x\"}"), std::string("plain"),
                                     std::string("{\"kind\":\"msg\"}"), std::string(300, 'x')}) {
    const std::string frame = EncodeWsFrame(kWsText, payload);
    EXPECT_FALSE(Arrives(outside, Event::kChatRecord, frame)) << payload;
    EXPECT_TRUE(Arrives(local, Event::kChatRecord, frame)) << payload;
  }
  // Long frames carry their length in two or eight more bytes.
  for (size_t size : {200u, 70000u}) {
    const std::string frame =
        EncodeWsFrame(kWsText, "{\"type\":\"msg\",\"pad\":\"" + std::string(size, 'p') + "\"}");
    EXPECT_EQ(FrameEventType(frame), "msg");
    EXPECT_TRUE(Arrives(outside, Event::kChatRecord, frame)) << size;
  }
  // A binary frame is no event, nor is a control frame pushed as one.
  EXPECT_EQ(FrameEventType(EncodeWsFrame(kWsBinary, "{\"type\":\"msg\"}")), "");
  EXPECT_FALSE(Arrives(outside, Event::kChatRecord, EncodeWsFrame(kWsPong, "{\"type\":\"msg\"}")));
  // And a control frame's road takes no text.
  std::lock_guard<std::mutex> lock(ChatMutex);
  EXPECT_FALSE(outside.client().PushControl(EncodeWsFrame(kWsText, "{\"type\":\"file_edit\"}")));
}

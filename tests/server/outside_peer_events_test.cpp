// What a peer of another machine, joined with the chat password, receives
// of a real resident's events, beside a local member and a page of this
// machine following the event stream: the chat of its own channel and the
// roster, nothing of the files, worker tasks, scans or commands of this
// machine, and no secret of a command in the clear anywhere.
#include <gtest/gtest.h>

#include <string>

#include "open_chat_peers.h"

namespace {

using open_chat::Contains;
using open_chat::kPassword;
using open_chat::Peer;
using open_chat::Resident;

const char* const kCommandSecrets[] = {"hunter9", "abc123", "xyz789"};

// The three kinds of recipient: alice from this machine, mallory from
// outside, a page on the event stream (with its page key).
struct Audience {
  explicit Audience(const Resident& resident)
      : alice(resident.port()),
        mallory(resident.port(), "127.0.0.2"),
        page(resident.port(), "", "X-Mrw-Page-Key: " + testing_server::PageKey(resident.port()) + "\r\n",
             "/ui/events") {}
  Peer alice, mallory, page;
};

// A line alice says last: once mallory and the page have it, whatever was
// pushed before it has reached them too.
void Fence(Audience& audience, const std::string& marker) {
  audience.alice.Say("msg\n" + marker);
  ASSERT_NE(audience.mallory.WaitFor(marker), "") << "mallory never saw " << marker;
  ASSERT_NE(audience.page.WaitFor(marker), "") << "the page never saw " << marker;
}

// Whether the peer has received a frame holding part, or does so now.
bool Received(Peer& peer, const std::string& part) { return peer.Saw(part) || peer.WaitFor(part) != ""; }

}  // namespace

// A local member's command with secrets in it: the member's own queue
// event shows them starred as the chat log does, the outside peer in the
// same channel reads the chat line as "(a command)" and no queue event.
TEST(OutsidePeerEvents, ACommandIsQueuedForThisMachineOnlyAndStarred) {
  Resident resident({true, "chat.openchannels = ops\n", {}});
  ASSERT_TRUE(resident.Healthy());
  Audience audience(resident);
  ASSERT_TRUE(Contains(audience.alice.Join("alice", "ops", "ka"), "\"type\":\"joined\""));
  ASSERT_TRUE(Contains(audience.mallory.Join("mallory", "ops", "km", kPassword), "\"type\":\"joined\""));
  ASSERT_NE(audience.page.WaitFor("\"type\":\"hello\""), "");

  audience.alice.Say(
      "msg\n>!echo https://user:hunter9@example.invalid/?key=abc123 >/dev/null; echo --token xyz789 >/dev/null");
  const std::string queued = audience.alice.WaitFor("\"type\":\"interpq\"");
  ASSERT_NE(queued, "");
  EXPECT_TRUE(Contains(queued, "https://***@example.invalid/?key=*** >/dev/null; echo --token *** >/dev/null"))
      << queued;
  Fence(audience, "fence-after-command");

  EXPECT_TRUE(audience.mallory.Saw("\"from\":\"alice\",\"text\":\"(a command)\""));  // the chat line itself
  EXPECT_FALSE(audience.mallory.Saw("example.invalid"));
  EXPECT_FALSE(audience.mallory.Saw("\"type\":\"interpq\""));
  EXPECT_FALSE(audience.page.Saw("\"type\":\"interpq\""));
  for (const char* secret : kCommandSecrets) {
    EXPECT_FALSE(audience.alice.Saw(secret)) << secret;
    EXPECT_FALSE(audience.mallory.Saw(secret)) << secret;
    EXPECT_FALSE(audience.page.Saw(secret)) << secret;
    EXPECT_FALSE(Contains(open_chat::ReadFile(resident.world().conf() + "/.Marrowin/chatlogs/ops.log"), secret));
  }
}

// A file written, a worker-engine task queued with a confidential brief,
// a scan started: a local member and the page follow them, the outside peer
// reads none of it, only the chat of its channel.
TEST(OutsidePeerEvents, StoreWorkerAndScanEventsNeverReachAnOutsidePeer) {
  Resident resident(
      {true, "chat.openchannels = ops\n", {{"nodes/10-loom.xml", "<instance type=\"marrownode\" name=\"loom\"/>\n"}}});
  ASSERT_TRUE(resident.Healthy());
  Audience audience(resident);
  ASSERT_TRUE(Contains(audience.alice.Join("alice", "ops", "ka"), "\"type\":\"joined\""));
  ASSERT_TRUE(Contains(audience.mallory.Join("mallory", "ops", "km", kPassword), "\"type\":\"joined\""));
  ASSERT_NE(audience.page.WaitFor("\"type\":\"hello\""), "");

  const testing_mw::MwRun write =
      resident.world().Run(resident.port(), {"write notes/private-plan.md content: the private plan"});
  ASSERT_EQ(testing_mw::StatusOfAnswer(write), 0) << testing_mw::AnswerOf(write);
  ASSERT_EQ(resident.Post("/marrownode/queue?node=loom&id=brief", "Confidential brief. Do part one. Do part two.")
                .status,
            "200 OK");
  ASSERT_EQ(resident.Post("/scan/sig?path=" + resident.world().work(), "").status, "200 OK");

  for (const char* event : {"\"type\":\"file_edit\"", "\"type\":\"mrn_stage\"", "\"type\":\"mrn_divide\""}) {
    EXPECT_TRUE(Received(audience.alice, event)) << event;
    EXPECT_TRUE(Received(audience.page, event)) << event;
  }
  EXPECT_TRUE(Received(audience.alice, "\"type\":\"scan\""));
  Fence(audience, "fence-after-events");

  for (const char* shown : {"\"type\":\"file_edit\"", "private-plan", "\"type\":\"mrn_", "Confidential brief",
                            "\"type\":\"scan\"", "\"type\":\"vc_ingest\"", "\"type\":\"task_step\"",
                            "\"type\":\"orch\"", "\"type\":\"term\"", "\"type\":\"chat\"", "\"type\":\"draft\""})
    EXPECT_FALSE(audience.mallory.Saw(shown)) << shown;
}

// Two outside peers in different channels each read their own channel's
// lines, never the other's; the roster an outside peer gets names its
// channel's members, while a local member's names every one.
TEST(OutsidePeerEvents, AnOutsidePeerReadsOnlyTheChannelItJoined) {
  Resident resident({true, "chat.openchannels = ops, lobby\n", {}});
  ASSERT_TRUE(resident.Healthy());
  Audience audience(resident);
  Peer trudy(resident.port(), "127.0.0.3");
  ASSERT_TRUE(Contains(audience.alice.Join("alice", "ops", "ka"), "\"type\":\"joined\""));
  ASSERT_TRUE(Contains(audience.mallory.Join("mallory", "ops", "km", kPassword), "\"type\":\"joined\""));
  ASSERT_TRUE(Contains(trudy.Join("trudy", "lobby", "kt", kPassword), "\"type\":\"joined\""));
  trudy.Say("msg\nlobby line from trudy");
  ASSERT_NE(audience.page.WaitFor("lobby line from trudy"), "");
  Fence(audience, "ops line from alice");
  trudy.Say("msg\nlast lobby line");
  ASSERT_NE(trudy.WaitFor("last lobby line"), "");
  EXPECT_FALSE(trudy.Saw("ops line from alice"));
  EXPECT_FALSE(audience.mallory.Saw("lobby line from trudy"));

  Peer carol(resident.port());
  ASSERT_TRUE(Contains(carol.Join("carol", "ops", "kc"), "\"type\":\"joined\""));
  const std::string outsideRoster = audience.mallory.WaitFor("\"users\":[\"alice\",\"carol\",\"mallory\"]");
  ASSERT_NE(outsideRoster, "");
  EXPECT_TRUE(Contains(outsideRoster, "\"type\":\"roster\",\"channel\":\"ops\""));
  const std::string localRoster = audience.alice.WaitFor("\"name\":\"carol\"");
  EXPECT_TRUE(Contains(localRoster, "\"trudy\"")) << localRoster;
  EXPECT_TRUE(Contains(localRoster, "\"operator\"")) << localRoster;
  for (const char* elsewhere : {"\"trudy\"", "\"operator\"", "lobby"})
    EXPECT_FALSE(audience.mallory.Saw(elsewhere)) << elsewhere;
}

// The system's notices in a channel (here the scanner's start and end lines
// in general) reach the local member, live and in the history of a later
// join, never an outside peer: not live, not in its join's history.
TEST(OutsidePeerEvents, SystemNoticesInAChannelStayOnThisMachine) {
  Resident resident({});
  ASSERT_TRUE(resident.Healthy());
  Audience audience(resident);
  ASSERT_TRUE(Contains(audience.alice.Join("alice", "general", "ka"), "\"type\":\"joined\""));
  ASSERT_TRUE(Contains(audience.mallory.Join("mallory", "general", "km", kPassword), "\"type\":\"joined\""));
  ASSERT_NE(audience.page.WaitFor("\"type\":\"hello\""), "");
  ASSERT_EQ(resident.Post("/scan/sig?path=" + resident.world().work(), "").status, "200 OK");
  const char* const notice = "\"kind\":\"sys\",\"from\":\"scanner\"";
  ASSERT_TRUE(Received(audience.alice, notice));
  Fence(audience, "fence-after-notices");
  EXPECT_FALSE(audience.mallory.Saw(notice));

  Peer carol(resident.port());
  Peer trudy(resident.port(), "127.0.0.3");
  EXPECT_TRUE(Contains(carol.Join("carol", "general", "kc"), notice));
  const std::string joined = trudy.Join("trudy", "general", "kt", kPassword);
  ASSERT_TRUE(Contains(joined, "\"type\":\"joined\"")) << joined;
  EXPECT_TRUE(Contains(joined, "fence-after-notices")) << joined;
  EXPECT_FALSE(Contains(joined, notice)) << joined;
}

// UI events from the hook bodies to joined WebSocket clients: the shapes,
// the order, who receives them, the queue's cap, and that a client that
// stops reading costs only itself. The broadcaster's passes are run by the
// test (BroadcastUiEvents); no server thread is started here.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "chat/ws_frame.h"
#include "orchestration/crew_state.h"
#include "server/hook_bodies.h"
#include "server/ui_events.h"
#include "support/disk_io.h"
#include "support/orch_hook.h"
#include "support/paths.h"
#include "support/text.h"
#include "ws_pair.h"

using ws_test::JoinedPair;

namespace {

// A page of this machine following the event stream: open, joined to no
// channel, added as a watcher for its life.
class UiEventsWatcher {
 public:
  UiEventsWatcher() {
    std::lock_guard<std::mutex> lock(ChatMutex);
    AddUiWatcher(pair_.client());
  }
  ~UiEventsWatcher() {
    std::lock_guard<std::mutex> lock(ChatMutex);
    RemoveUiWatcher(pair_.client());
  }
  std::string NextPayload(int timeoutMs = 60000) { return pair_.NextPayload(timeoutMs); }

 private:
  JoinedPair pair_{"", true, true};
};

std::string WithoutTs(std::string json) {
  size_t at = json.find(",\"ts\":");
  if (at != std::string::npos) json.erase(at, json.find('}', at) - at);
  return json;
}

}  // namespace

// Deletes and restores name a store's root on disk: they go to the pages of
// this machine alone, never to a chat member. A peer of another machine
// that joined with the password gets none of them.
TEST(UiEvents, EveryLocalMemberGetsEachEventOnceInOrder) {
  JoinedPair a("alpha"), b("beta"), idle(""), outside("alpha", false);
  UiEventsWatcher page;
  BroadcastFileEdit("alice", "dir\\x.txt", 2, 3);
  BroadcastVcIngest("/p", "a\"b", 10, 30, 2, 5);
  BroadcastWorkerDivide("t1", "bob", 0, 1, "-old\n+new\t1");
  BroadcastWorkerStage("inprogress", "t1", "bob", -1, 2, "go");
  BroadcastFileState("alice", "/p", "a\"b.txt", true, 3, 4);
  BroadcastFileState("external", "/p", "a\"b.txt", false, 4, 5);
  EXPECT_EQ(BroadcastUiEvents(), 6u);
  const std::vector<std::string> shared = {
      "{\"type\":\"file_edit\",\"path\":\"dir\\\\x.txt\",\"seat\":\"alice\",\"prevVer\":2,\"newVer\":3}",
      "{\"type\":\"vc_ingest\",\"dir\":\"/p\",\"path\":\"a\\\"b\",\"bytes\":10,\"sum\":30,\"n\":2,\"total\":5}",
      "{\"type\":\"mrn_divide\",\"task\":\"t1\",\"seat\":\"bob\",\"prevVer\":0,\"newVer\":1,\"diff\":\"-old\\n+new\\t1\"}",
      "{\"type\":\"mrn_stage\",\"stage\":\"inprogress\",\"task\":\"t1\",\"seat\":\"bob\",\"fromRank\":-1,\"toRank\":2,"
      "\"text\":\"go\"}",
  };
  const std::vector<std::string> local = {
      "{\"type\":\"file_delete\",\"dir\":\"/p\",\"path\":\"a\\\"b.txt\",\"seat\":\"alice\",\"prevVer\":3,\"newVer\":4}",
      "{\"type\":\"file_restore\",\"dir\":\"/p\",\"path\":\"a\\\"b.txt\",\"seat\":\"external\",\"prevVer\":4,\"newVer\":5}",
  };
  for (JoinedPair* pair : {&a, &b}) {
    for (const std::string& event : shared) EXPECT_EQ(WithoutTs(pair->NextPayload()), event);
    EXPECT_EQ(pair->NextPayload(200), "<none>");
  }
  for (const auto* list : {&shared, &local}) {
    for (const std::string& event : *list) EXPECT_EQ(WithoutTs(page.NextPayload()), event);
  }
  EXPECT_EQ(idle.NextPayload(200), "<none>");
  EXPECT_EQ(outside.NextPayload(200), "<none>");
  // An empty pass takes nothing (and leaves ChatMutex alone).
  EXPECT_EQ(BroadcastUiEvents(), 0u);
}

TEST(UiEvents, TheQueueKeepsTheFirstFramesWhenFull) {
  JoinedPair a("alpha");
  for (size_t i = 0; i <= kUiEventQueueCapacity; ++i) QueueUiEvent(Event::kFileEdit, EncodeWsFrame(kWsText, std::to_string(i)));
  EXPECT_EQ(BroadcastUiEvents(), kUiEventQueueCapacity);
  for (size_t i = 0; i < kUiEventQueueCapacity; ++i) ASSERT_EQ(a.NextPayload(), std::to_string(i));
  EXPECT_EQ(a.NextPayload(200), "<none>");
}

TEST(UiEvents, AClientThatStopsReadingIsCutOffAlone) {
  JoinedPair reader("alpha"), stalled("alpha");
  const std::string chunk(64 * 1024, 'x');
  // More than the outbound limit and the socket buffers can hold together.
  const size_t frames = 2 * kOutboundLimit / chunk.size();
  std::atomic<size_t> read{0};
  std::thread drain([&] {
    for (size_t i = 0; i < frames; ++i, ++read) ASSERT_EQ(reader.NextPayload().size(), chunk.size()) << i;
  });
  // The reader keeps up: it is never more than a quarter of the limit
  // behind, however slowly a busy machine runs its thread.
  const size_t lead = kOutboundLimit / chunk.size() / 4;
  for (size_t i = 0; i < frames; ++i) {
    while (i > read.load() + lead) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    QueueUiEvent(Event::kFileEdit, EncodeWsFrame(kWsText, chunk));
    BroadcastUiEvents();
  }
  drain.join();
  EXPECT_TRUE(stalled.client().CutOff());
  EXPECT_FALSE(reader.client().CutOff());
}

TEST(UiEvents, TaskStepsAreLoggedAndPushedAtOnce) {
  testing_server::TempRoot root;
  MakeDirectories(ParentPath(TaskStepLogPath()));
  JoinedPair a("alpha"), idle(""), hands("all-hands"), outsideHands("all-hands", false);
  RecordTaskStep("T1", "L1", 1, "bob", "complete", "pass");
  RecordTaskStep("T1", "", 4, "bob", "complete", "");
  RecordTaskStep("T1", "L2", -1, "carol", "escalate", "");
  const char* records[] = {
      "{\"taskId\":\"T1\",\"leafId\":\"L1\",\"step\":1,\"seat\":\"bob\",\"phase\":\"complete\",\"verdict\":\"pass\"}",
      "{\"taskId\":\"T1\",\"leafId\":null,\"step\":4,\"seat\":\"bob\",\"phase\":\"complete\"}",
      "{\"taskId\":\"T1\",\"leafId\":\"L2\",\"step\":-1,\"seat\":\"carol\",\"phase\":\"escalate\"}",
  };
  std::vector<std::string> lines = SplitLinesRaw(ReadTextFile(TaskStepLogPath()));
  ASSERT_GE(lines.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(WithoutTs(lines[i]), records[i]);
    EXPECT_EQ(WithoutTs(a.NextPayload()), "{\"type\":\"task_step\"," + std::string(records[i]).substr(1));
    EXPECT_EQ(WithoutTs(hands.NextPayload()), "{\"type\":\"task_step\"," + std::string(records[i]).substr(1));
    // Only the whole task's completion (no leaf) is announced, after its step.
    if (i == 1) {
      const std::string notice = hands.NextPayload();
      EXPECT_NE(notice.find("\"kind\":\"chat\",\"from\":\"server\",\"text\":\"task T1 FINISHED (4 leaves) "
                            "\xe2\x80\x94 completed by bob\"}"),
                std::string::npos)
          << notice;
    }
  }
  EXPECT_EQ(idle.NextPayload(200), "<none>");
  EXPECT_EQ(hands.NextPayload(200), "<none>");
  // The channel is this machine's: an outside peer placed in it reads
  // nothing, neither the steps nor the chat's notice.
  EXPECT_EQ(outsideHands.NextPayload(200), "<none>");
}

// What the loopback-only orchestration routes show goes to the pages of
// this machine alone: a chat member gets none of it.
TEST(UiEvents, OrchestrationChangesCarryTheirStateAsValidText) {
  testing_server::TempRoot root;
  JoinedPair member("alpha");
  UiEventsWatcher a;
  InstallOrchHook(nullptr);
  WriteCrewState("quiet", "up");  // no body installed: nothing is queued
  InstallOrchHook(BroadcastOrchChange);
  WriteCrewState("crew1", "stasis");
  ASSERT_TRUE(MoveCrewState("crew1", "crew2"));
  // A name or state with bytes that are not UTF-8 would make a browser drop
  // the whole stream: they arrive as U+FFFD.
  BroadcastOrchChange("taskforce", "t\xff", "{\"task\":\"t\xff\"}");
  InstallOrchHook(nullptr);
  EXPECT_EQ(BroadcastUiEvents(), 4u);
  const std::string stasis = a.NextPayload();
  EXPECT_EQ(stasis.rfind("{\"type\":\"orch\",\"kind\":\"crew\",\"name\":\"crew1\",\"state\":{\"spawn-state\":\"stasis\",\"at\":", 0),
            0u)
      << stasis;
  EXPECT_EQ(WithoutTs(a.NextPayload()), "{\"type\":\"orch\",\"kind\":\"crew\",\"name\":\"crew1\",\"state\":null}");
  EXPECT_NE(a.NextPayload().find("\"name\":\"crew2\",\"state\":{\"spawn-state\":\"stasis\","), std::string::npos);
  EXPECT_EQ(WithoutTs(a.NextPayload()),
            "{\"type\":\"orch\",\"kind\":\"taskforce\",\"name\":\"t\xef\xbf\xbd\",\"state\":{\"task\":\"t\xef\xbf\xbd\"}}");
  EXPECT_EQ(a.NextPayload(200), "<none>");
  EXPECT_EQ(member.NextPayload(200), "<none>");
}

// The node runtime's records: kinds and their defaults, the mailbox ring,
// timers, child growth, the address table, freeing, remote-bot removal and
// the tick pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "nodes/address_table.h"
#include "nodes/node.h"
#include "nodes/node_list.h"
#include "nodes/node_tick_thread.h"
#include "support/chat_mutex.h"

namespace {

// A heap message as a poster would make it.
NodeMessage* Message(std::uint64_t id) {
  auto* message = static_cast<NodeMessage*>(std::calloc(1, sizeof(NodeMessage)));
  message->id = id;
  return message;
}

NodeTimer* AddTimer(Node* node, float period, float remaining, std::int32_t repeat) {
  auto* timer = static_cast<NodeTimer*>(std::calloc(1, sizeof(NodeTimer)));
  *timer = {period, remaining, repeat, node->timers};
  node->timers = timer;
  return timer;
}

int TimerCount(const Node* node) {
  int count = 0;
  for (const NodeTimer* timer = node->timers; timer != nullptr; timer = timer->next) ++count;
  return count;
}

// Ids unique to each test in this process: the address table is shared.
std::uint64_t NextId() {
  static std::uint64_t next = 1000;
  return ++next;
}

}  // namespace

TEST(NodeKinds, ConstructorsAndNamesByTable) {
  struct Case {
    const char* kind;
    const char* name;  // the default name
  } cases[] = {{"bot", ""},  {"remotebot", ""},         {"user", ""},          {"tool", ""},
               {"org", ""},  {"orchestration", ""},     {"marrownode", "marrownode"}};
  for (const Case& c : cases) {
    Node* node = NewNodeByType(c.kind, 7, 9);
    ASSERT_NE(node, nullptr) << c.kind;
    EXPECT_STREQ(NodeKindName(node), c.kind);
    EXPECT_STREQ(NodeName(node), c.name);
    EXPECT_EQ(node->userWord1, 7u);
    EXPECT_EQ(node->userWord2, 9u);
    EXPECT_EQ(node->mailboxCapacity, 16);
    EXPECT_NE(node->mailbox, nullptr);
    FreeNode(node);
  }
  for (const char* notAKind : {"", "Bot", "node", "instance", "bot "}) EXPECT_EQ(NewNodeByType(notAKind, 0, 0), nullptr);
  EXPECT_EQ(NewNodeByType(nullptr, 0, 0), nullptr);

  BotNode* bot = NewBotNode(0, 0);
  EXPECT_EQ(bot->ready, 1u);
  RemoteBotNode* remote = NewRemoteBotNode("r", 42);
  EXPECT_EQ(remote->ready, 1u);
  EXPECT_EQ(remote->connected, 1u);
  EXPECT_EQ(remote->remoteId, 42u);
  auto* fromFile = static_cast<RemoteBotNode*>(NewNodeByType("remotebot", 0, 0));
  EXPECT_EQ(fromFile->remoteId, kNoConnection);
  OrchestrationNode* orchestration = NewOrchestrationNode(0, 0);
  EXPECT_STREQ(orchestration->forum, "forum");
  EXPECT_STREQ(orchestration->sync, "tasksync");
  // The bot and remote-bot tables are distinct although their entries agree.
  EXPECT_NE(bot->ops, remote->ops);
  EXPECT_EQ(bot->ops->tick, remote->ops->tick);

  // A table that is none of the seven, and null, have no kind name.
  NodeOps stranger = *bot->ops;
  const NodeOps* own = bot->ops;
  bot->ops = &stranger;
  EXPECT_STREQ(NodeKindName(bot), "");
  EXPECT_FALSE(IsBotOrRemoteBot(bot));
  bot->ops = own;
  EXPECT_STREQ(NodeKindName(nullptr), "");
  for (Node* node : std::initializer_list<Node*>{bot, remote, fromFile, orchestration}) FreeNode(node);
}

TEST(NodeKinds, FixedTextsAreCutOnCharacterBoundaries) {
  struct Case {
    std::string text;
    size_t size;
    std::string stored;
  } cases[] = {
      {"abc", 8, "abc"},
      {"abcdefgh", 4, "abc"},
      {"ab\xc3\xa9", 4, "ab"},                      // é would be cut in half
      {"a\xe2\x82\xac", 5, "a\xe2\x82\xac"},        // € fits exactly
      {"a\xe2\x82\xac", 3, "a"},
      {"\xf0\x9f\x98\x80x", 3, ""},                 // a 4-byte emoji, cut inside
      {"ab\x80\x80\x80\x80", 4, "ab\x80"},          // not UTF-8: a plain cut
      {"", 1, ""},
  };
  for (const Case& c : cases) {
    char buffer[16];
    std::memset(buffer, 'z', sizeof buffer);
    CopyToFixedBuffer(buffer, c.size, c.text.c_str());
    EXPECT_EQ(std::string(buffer), c.stored) << c.text << " in " << c.size;
  }
  RemoteBotNode* longName = NewRemoteBotNode(std::string(100, 'n').c_str(), 1);
  EXPECT_EQ(std::strlen(longName->name), 63u);
  FreeNode(longName);
}

TEST(NodeMailbox, RingDoublesWhenFullAndKeepsOrder) {
  UserNode* node = NewUserNode(0, 0);
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 15; ++i) {
    ids.push_back(NextId());
    NodePost(node, Message(ids.back()));
  }
  EXPECT_EQ(node->mailboxCapacity, 16);  // 15 messages fill 16 slots
  // Pop two so the ring wraps before it grows.
  for (int i = 0; i < 2; ++i) {
    NodeMessage* message = NodePop(node);
    EXPECT_EQ(message->id, ids[static_cast<size_t>(i)]);
    std::free(message);
  }
  ids.erase(ids.begin(), ids.begin() + 2);
  for (int i = 0; i < 3; ++i) {
    ids.push_back(NextId());
    NodePost(node, Message(ids.back()));
  }
  EXPECT_EQ(node->mailboxCapacity, 32);
  EXPECT_EQ(node->mailboxHead, 0);
  for (std::uint64_t id : ids) {
    NodeMessage* message = NodePop(node);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->id, id);
    std::free(message);
  }
  EXPECT_EQ(NodePop(node), nullptr);
  NodePost(node, nullptr);  // nothing happens
  EXPECT_EQ(NodePop(node), nullptr);
  FreeNode(node);
}

TEST(NodeMailbox, AddressTableFollowsPostsPopsAndFrees) {
  UserNode* first = NewUserNode(0, 0);
  UserNode* second = NewUserNode(0, 0);
  const std::uint64_t moved = NextId(), queued = NextId();
  const int before = AddressSlotsInUse();

  NodePost(first, Message(moved));
  EXPECT_EQ(AddressOf(moved), first);
  NodeMessage* message = NodePop(first);
  NodePost(second, message);  // the same id, now held by the second node
  EXPECT_EQ(AddressOf(moved), second);
  EXPECT_EQ(AddressSlotsInUse(), before + 1);

  NodePost(second, Message(queued));
  NodePost(first, Message(0));  // id 0 is never recorded
  EXPECT_EQ(AddressSlotsInUse(), before + 2);
  FreeNode(second);  // both queued ids leave the table
  EXPECT_EQ(AddressOf(moved), nullptr);
  EXPECT_EQ(AddressOf(queued), nullptr);
  EXPECT_EQ(AddressSlotsInUse(), before);

  UnregisterAddress(NextId());  // an unknown id changes nothing
  EXPECT_EQ(AddressSlotsInUse(), before);
  FreeNode(first);
}

TEST(NodeMailbox, FullAddressTableRecordsNothingButStillDelivers) {
  const int free = kAddressSlots - AddressSlotsInUse();
  std::vector<std::uint64_t> filler;
  for (int i = 0; i < free; ++i) {
    filler.push_back(NextId());
    RegisterAddress(filler.back(), nullptr);
  }
  ASSERT_EQ(AddressSlotsInUse(), kAddressSlots);
  UserNode* node = NewUserNode(0, 0);
  const std::uint64_t late = NextId();
  NodePost(node, Message(late));
  EXPECT_EQ(AddressOf(late), nullptr);
  NodeMessage* message = NodePop(node);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->id, late);
  std::free(message);
  for (std::uint64_t id : filler) UnregisterAddress(id);
  FreeNode(node);
}

TEST(NodeTimers, ExpiriesCountRepeatDown) {
  struct Case {
    const char* what;
    float period, remaining;
    std::int32_t repeat;
    float dt;
    bool stays;
    std::int32_t repeatAfter;
    float remainingAfter;
  } cases[] = {
      {"repeat 1 goes at its first expiry", 1.0f, 0.1f, 1, 0.2f, false, 0, 0},
      {"repeat 0 goes at its first expiry too", 1.0f, 0.1f, 0, 0.2f, false, 0, 0},
      {"repeat -1 never goes", 1.0f, 0.1f, -1, 0.2f, true, -1, 0.9f},
      {"period 0 without end expires every tick", 0.0f, 0.1f, -1, 0.2f, true, -1, 0.0f},
      {"four expiries in one tick", 0.05f, 0.01f, 10, 0.2f, true, 6, 0.01f},
      {"no expiry before its time", 1.0f, 0.5f, 3, 0.2f, true, 3, 0.3f},
      {"a NaN time never hangs the tick", 1.0f, NAN, -1, 0.2f, true, -1, 1.0f},
      {"a period too small to count does not hang it", 1e-9f, -1e6f, -1, 0.2f, true, -1, 1e-9f},
  };
  for (const Case& c : cases) {
    OrgNode* node = NewOrgNode(0, 0);
    AddTimer(node, c.period, c.remaining, c.repeat);
    NodeTick(node, c.dt);
    ASSERT_EQ(TimerCount(node), c.stays ? 1 : 0) << c.what;
    if (c.stays) {
      EXPECT_EQ(node->timers->repeat, c.repeatAfter) << c.what;
      EXPECT_NEAR(node->timers->remaining, c.remainingAfter, 1e-5) << c.what;
    }
    FreeNode(node);  // frees what is left
  }
  // Removal in the middle of the list keeps the others linked.
  OrgNode* node = NewOrgNode(0, 0);
  AddTimer(node, 1.0f, 5.0f, -1);
  AddTimer(node, 1.0f, 0.1f, 1);
  AddTimer(node, 1.0f, 5.0f, -1);
  NodeTick(node, 0.2f);
  EXPECT_EQ(TimerCount(node), 2);
  FreeNode(node);
}

TEST(NodeTree, ChildArrayGrowsFromFourByDoubling) {
  BotNode* parent = NewBotNode(0, 0);
  EXPECT_EQ(parent->childCapacity, 0);
  std::vector<Node*> kids;
  std::vector<std::int32_t> capacities;
  for (int i = 0; i < 9; ++i) {
    kids.push_back(NewToolNode(0, 0));
    NodeAddChild(parent, kids.back());
    capacities.push_back(parent->childCapacity);
  }
  EXPECT_EQ(capacities, (std::vector<std::int32_t>{4, 4, 4, 4, 8, 8, 8, 8, 16}));
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(parent->children[i], kids[static_cast<size_t>(i)]);
    EXPECT_EQ(kids[static_cast<size_t>(i)]->parent, parent);
  }
  NodeAddChild(parent, nullptr);
  NodeAddChild(nullptr, kids[0]);
  EXPECT_EQ(parent->childCount, 9);
  FreeNode(parent);  // the whole subtree; sanitizer builds see any leak
}

TEST(NodeTree, TickDrainsMailboxesAndReachesChildren) {
  OrgNode* parent = NewOrgNode(0, 0);
  MarrowNode* worker = NewMarrowNode(0, 0);
  UserNode* grandchild = NewUserNode(0, 0);
  NodeAddChild(parent, worker);
  NodeAddChild(worker, grandchild);
  const std::uint64_t id = NextId();
  NodePost(grandchild, Message(id));
  AddTimer(grandchild, 1.0f, 0.1f, 1);

  static std::vector<Node*> stepped;
  InstallWorkerEngineStep([](Node* node) { stepped.push_back(node); });
  NodeTick(parent, 0.2f);
  InstallWorkerEngineStep(nullptr);

  EXPECT_EQ(stepped, std::vector<Node*>{worker});
  EXPECT_EQ(grandchild->mailboxHead, grandchild->mailboxTail);
  EXPECT_EQ(grandchild->timers, nullptr);
  std::uint32_t out = 7;
  EXPECT_EQ(NodeQueryNone(parent, &out), 0u);
  EXPECT_EQ(out, 0u);
  FreeNode(parent);
  UnregisterAddress(id);
}

TEST(NodeTree, TickPassStampsBotsOnly) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  ASSERT_TRUE(NodeList.empty());
  BotNode* bot = NewBotNode(0, 0);
  RemoteBotNode* remote = NewRemoteBotNode("far", 5);
  UserNode* user = NewUserNode(0, 0);
  BotNode* child = NewBotNode(0, 0);
  NodeAddChild(user, child);
  NodeList = {bot, remote, user};
  NodeTickPass(123456789);
  EXPECT_EQ(bot->lastTick, 123456789);
  EXPECT_EQ(remote->lastTick, 123456789);
  EXPECT_EQ(child->lastTick, 0);  // children are ticked, not stamped
  for (Node* node : NodeList) FreeNode(node);
  NodeList.clear();
}

TEST(NodeTree, RemoveRemoteBotNodeTakesEveryNodeOfTheConnection) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  ASSERT_TRUE(NodeList.empty());
  Node* user = NewUserNode(0, 0);
  Node* first = NewRemoteBotNode("one", 9);
  Node* other = NewRemoteBotNode("other", 10);
  Node* second = NewRemoteBotNode("two", 9);
  Node* fromFile = NewNodeByType("remotebot", 0, 0);
  CopyToFixedBuffer(fromFile->name, sizeof fromFile->name, "filed");
  BotNode* bot = NewBotNode(0, 0);
  bot->userWord1 = 9;
  NodeList = {user, first, other, second, fromFile, bot};

  std::vector<std::string> forgotten;
  auto forget = [&](const char* name) { forgotten.push_back(name); };
  RemoveRemoteBotNode(9, forget);
  EXPECT_EQ(forgotten, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(NodeList, (std::vector<Node*>{user, other, fromFile, bot}));

  forgotten.clear();
  RemoveRemoteBotNode(kNoConnection, forget);  // a file-made remote bot stays
  RemoveRemoteBotNode(77, forget);
  RemoveRemoteBotNode(10, nullptr);
  EXPECT_TRUE(forgotten.empty());
  EXPECT_EQ(NodeList, (std::vector<Node*>{user, fromFile, bot}));
  for (Node* node : NodeList) FreeNode(node);
  NodeList.clear();
}

// The seven kinds: their operation tables, constructors and names.
#include <cstdlib>
#include <cstring>

#include "nodes/node.h"
#include "nodes/text_cut.h"

namespace {

// Slot order: tick, post, pop, handle, query, reserved, visit.
constexpr NodeOps kBotOps = {BotNodeTick, BotNodePost, NodePop, nullptr, NodeQueryNone, nullptr, NodeVisitChildren};
constexpr NodeOps kRemoteBotOps = {BotNodeTick, BotNodePost, NodePop,          nullptr,
                                   NodeQueryNone, nullptr,   NodeVisitChildren};
constexpr NodeOps kUserOps = {NodeTick, NodePost, NodePop, nullptr, NodeQueryNone, nullptr, NodeVisitChildren};
constexpr NodeOps kToolOps = {NodeTick, NodePost, NodePop, nullptr, NodeQueryNone, nullptr, NodeVisitChildren};
constexpr NodeOps kOrgOps = {NodeTick, NodePost, NodePop, nullptr, NodeQueryNone, nullptr, NodeVisitChildren};
constexpr NodeOps kOrchestrationOps = {NodeTick,      NodePost, NodePop,          nullptr,
                                       NodeQueryNone, nullptr,  NodeVisitChildren};
constexpr NodeOps kMarrowOps = {MarrownodeTick, NodePost, NodePop, nullptr, NodeQueryNone, nullptr, NodeVisitChildren};

struct KindRow {
  const char* name;
  const NodeOps* ops;
  Node* (*make)(std::uint64_t, std::uint64_t);
};

Node* MakeRemoteBotFromFile(std::uint64_t userWord1, std::uint64_t userWord2) {
  RemoteBotNode* node = NewRemoteBotNode(nullptr, kNoConnection);
  if (node != nullptr) {
    node->userWord1 = userWord1;
    node->userWord2 = userWord2;
  }
  return node;
}

const KindRow kKinds[] = {
    {"bot", &kBotOps, [](std::uint64_t a, std::uint64_t b) -> Node* { return NewBotNode(a, b); }},
    {"remotebot", &kRemoteBotOps, MakeRemoteBotFromFile},
    {"user", &kUserOps, [](std::uint64_t a, std::uint64_t b) -> Node* { return NewUserNode(a, b); }},
    {"tool", &kToolOps, [](std::uint64_t a, std::uint64_t b) -> Node* { return NewToolNode(a, b); }},
    {"org", &kOrgOps, [](std::uint64_t a, std::uint64_t b) -> Node* { return NewOrgNode(a, b); }},
    {"orchestration", &kOrchestrationOps,
     [](std::uint64_t a, std::uint64_t b) -> Node* { return NewOrchestrationNode(a, b); }},
    {"marrownode", &kMarrowOps, [](std::uint64_t a, std::uint64_t b) -> Node* { return NewMarrowNode(a, b); }},
};

// A zeroed record of the kind with its table, the user words and an empty
// ring of 16 slots; null when either allocation fails.
template <class Kind>
Kind* Allocate(const NodeOps* ops, std::uint64_t userWord1, std::uint64_t userWord2) {
  Kind* node = static_cast<Kind*>(std::calloc(1, sizeof(Kind)));
  if (node == nullptr) return nullptr;
  node->mailbox = static_cast<NodeMessage**>(std::calloc(kMailboxFirstCapacity, sizeof(NodeMessage*)));
  if (node->mailbox == nullptr) {
    std::free(node);
    return nullptr;
  }
  node->ops = ops;
  node->userWord1 = userWord1;
  node->userWord2 = userWord2;
  node->mailboxCapacity = kMailboxFirstCapacity;
  return node;
}

}  // namespace

BotNode* NewBotNode(std::uint64_t userWord1, std::uint64_t userWord2) {
  BotNode* node = Allocate<BotNode>(&kBotOps, userWord1, userWord2);
  if (node != nullptr) node->ready = 1;
  return node;
}

RemoteBotNode* NewRemoteBotNode(const char* name, std::uint32_t connection) {
  RemoteBotNode* node = Allocate<RemoteBotNode>(&kRemoteBotOps, 0, 0);
  if (node == nullptr) return nullptr;
  CopyToFixedBuffer(node->name, sizeof node->name, name);
  node->ready = 1;
  node->connected = 1;
  node->remoteId = connection;
  return node;
}

UserNode* NewUserNode(std::uint64_t userWord1, std::uint64_t userWord2) {
  return Allocate<UserNode>(&kUserOps, userWord1, userWord2);
}

OrgNode* NewOrgNode(std::uint64_t userWord1, std::uint64_t userWord2) {
  return Allocate<OrgNode>(&kOrgOps, userWord1, userWord2);
}

ToolNode* NewToolNode(std::uint64_t userWord1, std::uint64_t userWord2) {
  return Allocate<ToolNode>(&kToolOps, userWord1, userWord2);
}

OrchestrationNode* NewOrchestrationNode(std::uint64_t userWord1, std::uint64_t userWord2) {
  OrchestrationNode* node = Allocate<OrchestrationNode>(&kOrchestrationOps, userWord1, userWord2);
  if (node == nullptr) return nullptr;
  CopyToFixedBuffer(node->forum, sizeof node->forum, "forum");
  CopyToFixedBuffer(node->sync, sizeof node->sync, "tasksync");
  return node;
}

MarrowNode* NewMarrowNode(std::uint64_t userWord1, std::uint64_t userWord2) {
  MarrowNode* node = Allocate<MarrowNode>(&kMarrowOps, userWord1, userWord2);
  if (node != nullptr) CopyToFixedBuffer(node->name, sizeof node->name, "marrownode");
  return node;
}

Node* NewNodeByType(const char* kind, std::uint64_t userWord1, std::uint64_t userWord2) {
  if (kind == nullptr) return nullptr;
  for (const KindRow& row : kKinds)
    if (std::strcmp(row.name, kind) == 0) return row.make(userWord1, userWord2);
  return nullptr;
}

const char* NodeKindName(const Node* node) {
  if (node == nullptr) return "";
  for (const KindRow& row : kKinds)
    if (row.ops == node->ops) return row.name;
  return "";
}

const char* NodeName(const Node* node) { return node == nullptr ? "" : node->name; }

bool IsBotNode(const Node* node) { return node != nullptr && node->ops == &kBotOps; }
bool IsRemoteBotNode(const Node* node) { return node != nullptr && node->ops == &kRemoteBotOps; }
bool IsBotOrRemoteBot(const Node* node) { return IsBotNode(node) || IsRemoteBotNode(node); }

void CopyToFixedBuffer(char* destination, size_t size, const char* text) {
  if (destination == nullptr || size == 0) return;
  size_t length = text == nullptr ? 0 : std::strlen(text);
  if (length > size - 1) length = CharacterBoundaryCut(text, size - 1);
  if (length > 0) std::memcpy(destination, text, length);
  destination[length] = '\0';
}

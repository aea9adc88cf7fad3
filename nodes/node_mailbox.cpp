// Mailbox rings, the address table's upkeep, children and freeing.
#include <cstdlib>
#include <cstring>

#include "nodes/address_table.h"
#include "nodes/node.h"
#include "nodes/spinlock.h"

namespace {

// Grows a full ring to twice its size with the messages from index 0 in
// order. Caller holds the node's spinlock. False when the heap is exhausted.
bool GrowRing(Node* node) {
  std::int32_t capacity = node->mailboxCapacity * 2;
  auto* ring = static_cast<NodeMessage**>(std::calloc(static_cast<size_t>(capacity), sizeof(NodeMessage*)));
  if (ring == nullptr) return false;
  std::int32_t count = 0;
  for (std::int32_t i = node->mailboxHead; i != node->mailboxTail; i = (i + 1) % node->mailboxCapacity)
    ring[count++] = node->mailbox[i];
  std::free(node->mailbox);
  node->mailbox = ring;
  node->mailboxCapacity = capacity;
  node->mailboxHead = 0;
  node->mailboxTail = count;
  return true;
}

}  // namespace

void NodePost(Node* node, NodeMessage* message) {
  if (node == nullptr || message == nullptr) return;
  const std::uint64_t id = message->id;
  RegisterAddress(id, node);  // takes and releases the table's spinlock
  bool stored = false;
  {
    SpinGuard guard(node->spin);
    bool full = (node->mailboxTail + 1) % node->mailboxCapacity == node->mailboxHead;
    if (!full || GrowRing(node)) {
      node->mailbox[node->mailboxTail] = message;
      node->mailboxTail = (node->mailboxTail + 1) % node->mailboxCapacity;
      stored = true;
    }
  }
  if (!stored) {  // dropped silently, after the node's spinlock is released
    UnregisterAddress(id);
    std::free(message);
  }
}

void BotNodePost(Node* node, NodeMessage* message) { NodePost(node, message); }

NodeMessage* NodePop(Node* node) {
  if (node == nullptr) return nullptr;
  NodeMessage* message = nullptr;
  {
    SpinGuard guard(node->spin);
    if (node->mailboxHead != node->mailboxTail) {
      message = node->mailbox[node->mailboxHead];
      node->mailboxHead = (node->mailboxHead + 1) % node->mailboxCapacity;
    }
  }
  if (message != nullptr) RegisterAddress(message->id, node);
  return message;
}

std::uint32_t NodeQueryNone(Node*, std::uint32_t* out) {
  if (out != nullptr) *out = 0;
  return 0;
}

void NodeVisitChildren(Node* node, std::int32_t) {
  if (node == nullptr) return;
  for (std::int32_t i = 0; i < node->childCount; ++i) {
    Node* child = node->children[i];
    if (child != nullptr && child->ops != nullptr && child->ops->visit != nullptr) child->ops->visit(child, i);
  }
}

void NodeAddChild(Node* parent, Node* child) {
  if (parent == nullptr || child == nullptr) return;
  if (parent->childCount == parent->childCapacity) {
    std::int32_t capacity = parent->childCapacity == 0 ? 4 : parent->childCapacity * 2;
    auto* grown = static_cast<Node**>(std::realloc(parent->children, static_cast<size_t>(capacity) * sizeof(Node*)));
    if (grown == nullptr) return;
    parent->children = grown;
    parent->childCapacity = capacity;
  }
  child->parent = parent;
  parent->children[parent->childCount++] = child;
}

void FreeNode(Node* node) {
  if (node == nullptr) return;
  for (std::int32_t i = 0; i < node->childCount; ++i) FreeNode(node->children[i]);
  std::free(node->children);
  if (node->mailbox != nullptr) {
    for (std::int32_t i = node->mailboxHead; i != node->mailboxTail; i = (i + 1) % node->mailboxCapacity) {
      UnregisterAddress(node->mailbox[i]->id);
      std::free(node->mailbox[i]);
    }
    std::free(node->mailbox);
  }
  for (NodeTimer* timer = node->timers; timer != nullptr;) {
    NodeTimer* next = timer->next;
    std::free(timer);
    timer = next;
  }
  std::free(node);
}

#include "nodes/node_names.h"

#include <mutex>

#include "nodes/node.h"
#include "nodes/node_list.h"
#include "support/chat_mutex.h"
#include "support/chat_name_rule.h"
#include "support/name_registry.h"

namespace {

bool SubtreeBears(const Node* node, const std::string& name) {
  if (node == nullptr) return false;
  if (SameChatName(NodeName(node), name)) return true;
  for (std::int32_t c = 0; c < node->childCount; ++c)
    if (SubtreeBears(node->children[c], name)) return true;
  return false;
}

}  // namespace

bool NodeBearsName(const std::string& name) {
  for (const Node* node : NodeList)
    if (SubtreeBears(node, name)) return true;
  return false;
}

void RegisterNodeNameHolders() {
  std::lock_guard<std::mutex> lock(ChatMutex);
  RegisterNameHolders(HolderKind::kNode, &NodeBearsName);
}

#include "nodes/node_list.h"

#include "nodes/node.h"

std::vector<Node*>& NodeList = *new std::vector<Node*>;

void RemoveRemoteBotNode(std::uint32_t connection, const std::function<void(const char* name)>& forgetName) {
  if (connection == kNoConnection) return;
  std::vector<Node*> leaving;
  std::vector<Node*> staying;
  for (Node* node : NodeList) {
    bool match = IsRemoteBotNode(node) && static_cast<RemoteBotNode*>(node)->remoteId == connection;
    (match ? leaving : staying).push_back(node);
  }
  if (leaving.empty()) return;
  NodeList.swap(staying);
  for (Node* node : leaving) {
    static_cast<RemoteBotNode*>(node)->connected = 0;
    if (forgetName) forgetName(node->name);
    FreeNode(node);
  }
}

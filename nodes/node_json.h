// The live node tree as JSON, for the node list route.
#pragma once

#include <string>

struct Node;

// Appends {"type","name"[,"forum","sync","panes","posts"],"kids":[...]} of
// the node and its subtree; "forum" to "posts" only for the orchestration
// kind. Texts are made valid UTF-8 and escaped. Caller holds ChatMutex.
void NodeTreeJson(std::string& out, const Node* node);

// {"ok":true,"nodes":[...]} of every NodeList entry in order. Caller holds
// ChatMutex.
std::string NodeListJson();

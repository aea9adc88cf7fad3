// The node tree's names are the resident's own: every node, at any depth
// (a marrownode, the worker bots attached to it, a meistro and its role
// organisations, a tool), holds its name against peers outside loopback.
#pragma once

#include <string>

// Whether a node anywhere in the tree bears the name, or one that reads
// alike (SameChatName). Caller holds ChatMutex.
bool NodeBearsName(const std::string& name);

// Registers NodeBearsName with the name registry (support/name_registry.h).
// Once, at the server start; takes ChatMutex.
void RegisterNodeNameHolders();

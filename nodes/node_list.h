// NodeList: the top-level nodes of the orchestration tree, in the order
// they were appended. Nodes enter it from node files, the worker spawner,
// the chat's remote-bot registration, the operator's user node and the
// meistros; they leave it through RemoveRemoteBotNode and the callers that
// retire or delete them (who take the node out, then FreeNode it).
//
// Guarded by ChatMutex (support/chat_mutex.h): every function and every caller
// that reads or changes the list, or a node in it, holds it. The list owns
// its nodes.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

struct Node;

// Never destroyed, so the tick thread may run on while the process ends.
extern std::vector<Node*>& NodeList;

// Removes every remote-bot node of the chat connection (its remoteId is the
// connection's ChatClient id): marks it disconnected, takes it out of
// NodeList keeping the others' order, hands its name to forgetName (the chat
// drops the name from its channels' long-poll members and from its
// presences; may be empty) and frees it. Nodes made from node files carry
// kNoConnection and are never removed here. Caller holds ChatMutex.
void RemoveRemoteBotNode(std::uint32_t connection, const std::function<void(const char* name)>& forgetName);

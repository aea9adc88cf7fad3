// The WebSocket clients that are open, for the pushes that go to "every
// WebSocket member of every channel" (UI events, task steps). A client that
// has not joined a channel (its channel is empty) receives none of them.
//
// Guarded by ChatMutex: every function here requires it.
#pragma once

#include <functional>

class ChatClient;

void AddWsRecipient(ChatClient& client);
void RemoveWsRecipient(ChatClient& client);

// Calls visit for every joined client, ordered by channel name and, within
// a channel, by id (the order in which they became clients).
void ForEachJoinedClient(const std::function<void(ChatClient&)>& visit);

// Where the frame loop hands the chat what a WebSocket connection says, and
// tells it that the connection has ended. The chat protocol fills these in;
// until it is built, a message is answered with an error push and a client,
// which can never have joined, leaves nothing behind.
#pragma once

#include <string>

class ChatClient;

// One complete message (text or binary, fragments joined) of the client.
// Called without ChatMutex held; takes it itself.
void HandleChatMessage(ChatClient& client, const std::string& message);

// The chat's part of the end of a connection: the client leaves its
// channel, announced. Caller holds ChatMutex.
void ChatClientGone(ChatClient& client);

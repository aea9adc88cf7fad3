#include "chat/chat_entry.h"

#include "chat/chat_client.h"
#include "chat/chat_mutex.h"
#include "chat/presence.h"

void HandleChatMessage(ChatClient& client, const std::string&) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  client.PushText("{\"type\":\"error\",\"error\":\"the chat protocol is not available in this build\"}");
}

void ChatClientGone(ChatClient& client) { LeaveChannel(client); }

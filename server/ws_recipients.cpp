#include "server/ws_recipients.h"

#include <algorithm>
#include <vector>

#include "chat/chat_client.h"

namespace {

// Never destroyed: connection threads may still end while the process does.
std::vector<ChatClient*>& Recipients() {
  static auto* clients = new std::vector<ChatClient*>;
  return *clients;
}

}  // namespace

void AddWsRecipient(ChatClient& client) { Recipients().push_back(&client); }

void RemoveWsRecipient(ChatClient& client) {
  auto& clients = Recipients();
  clients.erase(std::remove(clients.begin(), clients.end(), &client), clients.end());
}

void ForEachJoinedClient(const std::function<void(ChatClient&)>& visit) {
  std::vector<ChatClient*> joined;
  for (ChatClient* client : Recipients())
    if (!client->channel.empty()) joined.push_back(client);
  std::sort(joined.begin(), joined.end(), [](const ChatClient* a, const ChatClient* b) {
    return a->channel != b->channel ? a->channel < b->channel : a->id < b->id;
  });
  for (ChatClient* client : joined) visit(*client);
}

#include "chat/presence.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "chat/action_log.h"
#include "chat/channels.h"
#include "chat/chat_client.h"
#include "chat/direct_messages.h"
#include "chat/outside_mark.h"
#include "chat/ws_frame.h"
#include "nodes/node.h"
#include "nodes/node_list.h"
#include "platform/worker.h"
#include "support/chat_mutex.h"
#include "support/disk_io.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/redact.h"
#include "support/roots.h"
#include "support/time.h"
#include "support/utf8.h"

std::map<std::string, std::uint64_t>& LastSeenMap = *new std::map<std::string, std::uint64_t>;

namespace {

std::uint64_t PresenceNowMs() { return static_cast<std::uint64_t>(NowEpochMs()); }

std::string Quoted(const std::string& text) {
  std::string out(1, '"');
  out += JsonEscape(ToValidUtf8(text));
  out += '"';
  return out;
}

// Pushes one frame of the event to every WebSocket member of every channel
// that its audience holds.
void PushToEveryMember(Event event, const std::string& message) {
  const ChatLine frame = EncodeWsFrame(kWsText, ToValidUtf8(message));
  ForEachJoinedClient([&](ChatClient& client) { PushToClient(client, event, frame); });
}

}  // namespace

bool IsLiveAt(std::uint64_t lastSeenMs, std::uint64_t nowMs) {
  return lastSeenMs != 0 && nowMs - lastSeenMs < kLiveWindowMs;
}

bool IsBotLive(const std::string& name) {
  auto found = PresenceMap.find(name);
  return found != PresenceMap.end() && IsLiveAt(found->second.lastSeenMs, PresenceNowMs());
}

void PresenceSampler() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    std::lock_guard<std::mutex> lock(ChatMutex);
    const std::uint64_t now = PresenceNowMs();
    for (auto& [channelName, channel] : ChannelMap) {
      for (auto& [id, client] : channel.members) LastSeenMap[client->name] = now;
      for (const std::string& name : channel.pollMembers) LastSeenMap[name] = now;
    }
    DropIdleQueues(now);
  }
}

void StartPresenceSampler() {
  static std::once_flag started;
  std::call_once(started, [] { std::thread(PresenceSampler).detach(); });
}

void ForgetPresence(const std::string& name, bool wasAbsent, std::uint64_t earlierLastSeenMs) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  auto found = PresenceMap.find(name);
  if (found == PresenceMap.end()) return;
  if (wasAbsent)
    PresenceMap.erase(found);
  else
    found->second.lastSeenMs = earlierLastSeenMs;
}

void ForgetRemoteBotName(const char* name) {
  if (!name) return;
  for (auto& [channelName, channel] : ChannelMap) channel.pollMembers.erase(name);
  PresenceMap.erase(name);
}

void EnsureOperatorNode() {
  static bool made = false;  // guarded by ChatMutex
  if (made) return;
  UserNode* node = NewUserNode(0, 0);
  if (!node) return;
  CopyToFixedBuffer(node->name, sizeof node->name, "operator");
  NodeList.push_back(node);
  made = true;
}

namespace {

// A member on another machine: its roster entry carries the outside mark,
// as every record it says does, so the page can show it for what it is.
bool IsOutsidePeer(const ChatClient& client) { return client.recipient == Recipient::kOutsidePeer; }

}  // namespace

std::string RosterJson(const std::string& channelName) {
  struct Entry {
    bool live;
    std::string channel;
    bool outside = false;  // a member on another machine
  };
  std::map<std::string, Entry> roster;
  for (auto& [name, channel] : ChannelMap)
    for (auto& [id, client] : channel.members) roster[client->name] = Entry{true, name, IsOutsidePeer(*client)};
  const std::uint64_t now = PresenceNowMs();
  auto liveNow = [&](const std::string& name) {
    auto found = PresenceMap.find(name);
    return found != PresenceMap.end() && IsLiveAt(found->second.lastSeenMs, now);
  };
  for (auto& [name, channel] : ChannelMap)
    for (const std::string& member : channel.pollMembers) {
      const bool live = liveNow(member);
      auto found = roster.find(member);
      if (found == roster.end())
        roster.emplace(member, Entry{live, name});
      else if (!found->second.live && live)
        found->second = Entry{true, name};
    }
  EnsureOperatorNode();
  for (Node* node : NodeList) {
    const std::string name = NodeName(node);
    if (roster.count(name) != 0) continue;
    auto presence = PresenceMap.find(name);
    roster.emplace(name, presence == PresenceMap.end() ? Entry{false, ""}
                                                       : Entry{IsLiveAt(presence->second.lastSeenMs, now),
                                                               presence->second.channel});
  }
  std::string users, detail;
  for (const auto& [name, entry] : roster) {
    if (!users.empty()) {
      users += ",";
      detail += ",";
    }
    users += Quoted(name);
    detail += "{\"name\":" + Quoted(name) + ",\"live\":" + (entry.live ? "true" : "false") +
              ",\"channel\":" + Quoted(entry.channel) + (entry.outside ? std::string(kOutsideField) : "") + "}";
  }
  return "{\"type\":\"roster\",\"channel\":" + Quoted(channelName) + ",\"users\":[" + users + "],\"detail\":[" +
         detail + "]}";
}

std::string ChannelRosterJson(const Channel& channel) {
  std::map<std::string, bool> names;  // name -> on another machine
  for (const std::string& name : channel.pollMembers) names.emplace(name, false);
  for (const auto& [id, client] : channel.members) names[client->name] = IsOutsidePeer(*client);
  std::string users, detail;
  for (const auto& [name, outside] : names) {
    if (!users.empty()) {
      users += ",";
      detail += ",";
    }
    users += Quoted(name);
    detail += "{\"name\":" + Quoted(name) + ",\"live\":true,\"channel\":" + Quoted(channel.name) +
              (outside ? std::string(kOutsideField) : "") + "}";
  }
  return "{\"type\":\"roster\",\"channel\":" + Quoted(channel.name) + ",\"users\":[" + users + "],\"detail\":[" +
         detail + "]}";
}

void LeaveChannel(ChatClient& client) {
  if (client.channel.empty()) return;
  auto found = ChannelMap.find(client.channel);
  client.channel.clear();
  if (found == ChannelMap.end()) return;
  Channel& channel = found->second;
  channel.members.erase(client.id);
  if (client.name.empty()) return;
  BroadcastToChannel(channel, MsgEnvelope(AppendChatRecord(channel, "leave", client.name, client.name + " left")));
  BroadcastToChannel(channel, RosterJson(channel.name));
}

namespace {

// Takes the node out of NodeList (with its descendants, which may be listed
// there too) and out of its parent, then frees it.
void RemoveNodeTree(Node* node) {
  std::vector<Node*> tree{node};
  for (size_t i = 0; i < tree.size(); ++i)
    for (std::int32_t c = 0; c < tree[i]->childCount; ++c) tree.push_back(tree[i]->children[c]);
  for (Node* member : tree) std::erase(NodeList, member);
  if (Node* parent = node->parent) {
    for (std::int32_t c = 0; c < parent->childCount; ++c)
      if (parent->children[c] == node) {
        for (std::int32_t k = c; k + 1 < parent->childCount; ++k) parent->children[k] = parent->children[k + 1];
        --parent->childCount;
        break;
      }
    node->parent = nullptr;
  }
  FreeNode(node);
}

std::atomic<RetireHook> gRetireHook{nullptr};

// The first bot node of the name in NodeList that is not a meistro.
Node* FirstRetiree(const std::string& name) {
  for (Node* node : NodeList)
    if (IsBotNode(node) && name == NodeName(node) &&
        (static_cast<const BotNode*>(node)->flags & kBotFlagOrchestrator) == 0)
      return node;
  return nullptr;
}

}  // namespace

void InstallRetireHook(RetireHook hook) { gRetireHook = hook; }

bool RetireBot(const std::string& name) {
  bool found = false;
  // One at a time: freeing a node frees its subtree, so the list is read
  // again after each.
  while (Node* node = FirstRetiree(name)) {
    found = true;
    auto* bot = static_cast<BotNode*>(node);
    // processHandle carries the worker's id in the worker table, which ends
    // its whole group (and what left it) and reaps it; an id that was
    // reaped already is ignored, so no reused pid is ever signalled.
    if (bot->spawned && bot->processHandle != 0) {
      platform::EndWorker(static_cast<platform::WorkerId>(bot->processHandle));
      bot->processHandle = 0;
    }
    RemoveNodeTree(node);
  }
  for (auto& [channelName, channel] : ChannelMap) {
    if (channel.pollMembers.erase(name) == 0) continue;
    found = true;
    BroadcastToChannel(channel, MsgEnvelope(AppendChatRecord(channel, "leave", name, name + " retired")));
    BroadcastToChannel(channel, RosterJson(channel.name));
  }
  found = PresenceMap.erase(name) != 0 || found;
  found = LastSeenMap.erase(name) != 0 || found;
  NotifyDmNameGone(name);
  if (RetireHook hook = gRetireHook.load()) hook();
  return found;
}

void BroadcastInterpQueued(const std::string& bot, const std::string& command) {
  // Shown as the chat log keeps it: a command's secrets never leave in
  // the clear, whoever receives it.
  PushToEveryMember(Event::kInterpQueued, "{\"type\":\"interpq\",\"ts\":" + std::to_string(PresenceNowMs()) +
                                              ",\"bot\":" + Quoted(bot) + ",\"cmd\":" + Quoted(RedactSecrets(command)) +
                                              "}");
  AppendActionLog(bot, "run", command);
}

void BroadcastScanLine(const std::string& label, const std::string& line) {
  const std::string message = "{\"type\":\"scan\",\"ts\":" + std::to_string(PresenceNowMs()) + ",\"label\":" +
                              Quoted(label) + ",\"line\":" + Quoted(line) + "}";
  std::lock_guard<std::mutex> lock(ChatMutex);
  PushToEveryMember(Event::kScanLine, message);
}

std::string ConsoleBotsJson() {
  // The file is read before the lock is taken.
  const std::vector<std::string> callsigns =
      ReadLineList(BotConfigPath());
  std::set<std::string> members;
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    for (auto& [name, channel] : ChannelMap) {
      for (auto& [id, client] : channel.members) members.insert(client->name);
      members.insert(channel.pollMembers.begin(), channel.pollMembers.end());
    }
  }
  std::set<std::string> listed;
  std::string items;
  auto add = [&](const std::string& name) {
    if (name.empty() || !listed.insert(name).second) return;
    if (!items.empty()) items += ",";
    items += "{\"bot\":" + Quoted(name) + ",\"live\":" + (members.count(name) ? "true" : "false") + "}";
  };
  for (const std::string& name : callsigns) add(name);
  for (const std::string& name : members) add(name);
  return "{\"ok\":true,\"bots\":[" + items + "]}";
}

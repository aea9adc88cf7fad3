#include "chat/callsigns.h"

#include <set>
#include <vector>

#include "chat/channels.h"
#include "chat/chat_client.h"
#include "chat/name_holders.h"
#include "chat/presence.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/text.h"

namespace {

void PostSys(Channel& channel, const std::string& text) {
  BroadcastToChannel(channel, MsgEnvelope(AppendChatRecord(channel, "sys", "server", text)));
}

// The first callsign of the list that is not taken and that no one else
// holds: for a client, no holder its join would meet; for a bot of this
// machine, no outside peer.
std::string FirstFree(const std::set<std::string>& taken, const ChatClient* client = nullptr) {
  for (const std::string& callsign : ReadLineList(CallsignListPath())) {
    if (taken.count(callsign) != 0) continue;
    const bool held = client != nullptr ? NameHeld(callsign, client, NameClaim::kJoin) : HeldByOutsidePeer(callsign);
    if (!held) return callsign;
  }
  return std::string();
}

}  // namespace

std::string CallsignListPath() { return BotConfigPath(); }

bool IsNamelessName(const std::string& name) {
  if (name.empty() || name == "anon") return true;
  if (!HasPrefix(name, "anon-") || name.size() == 5) return false;
  return name.find_first_not_of("0123456789", 5) == std::string::npos;
}

void AssignClientCallsign(ChatClient& client, Channel& channel) {
  if (IsNamelessName(client.name)) {
    std::set<std::string> taken;
    for (const auto& [id, member] : channel.members) taken.insert(member->name);
    const std::string callsign = FirstFree(taken, &client);
    if (callsign.empty()) {
      PostSys(channel, "no free callsign for a nameless client \xe2\x80\x94 bot.cfg missing/empty/exhausted");
      return;
    }
    client.name = callsign;
    BroadcastToChannel(channel, RosterJson(channel.name));
  }
  PostSys(channel, "hello " + client.name + " your callsign is now " + client.name);
}

void AssignBotCallsign(const std::string& name, Channel& channel) {
  std::string callsign = name;
  if (name.empty()) {
    std::set<std::string> taken(channel.pollMembers.begin(), channel.pollMembers.end());
    for (const auto& [id, member] : channel.members) taken.insert(member->name);
    callsign = FirstFree(taken);
    if (callsign.empty()) {
      PostSys(channel, "no free callsign for a nameless bot \xe2\x80\x94 bot.cfg missing/empty/exhausted");
      return;
    }
  }
  PostSys(channel, "hello " + name + " your callsign is now " + callsign);
}

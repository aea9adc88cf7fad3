#include "chat/name_holders.h"

#include <mutex>

#include "chat/channels.h"
#include "chat/chat_client.h"
#include "chat/presence.h"
#include "support/chat_mutex.h"
#include "support/chat_name_rule.h"
#include "support/time.h"

namespace {

bool HeldByMember(const std::string& name, const ChatClient* asking, NameClaim claim) {
  for (const auto& [channelName, channel] : ChannelMap)
    for (const auto& [id, member] : channel.members) {
      if (member == asking || !SameChatName(member->name, name)) continue;
      const bool sameKey = claim == NameClaim::kJoin && asking != nullptr && !asking->clientKey.empty() &&
                           member->clientKey == asking->clientKey && (asking->loopback || !member->loopback);
      if (!sameKey) return true;
    }
  return false;
}

bool HeldByPresence(const std::string& name, const ChatClient* asking, NameClaim claim) {
  const bool stranger = asking != nullptr && !asking->loopback;
  const std::uint64_t now = static_cast<std::uint64_t>(NowEpochMs());
  for (const auto& [key, presence] : PresenceMap) {
    if (!SameChatName(key, name)) continue;
    if (asking != nullptr && presence.wsClient == asking->id) continue;
    if (claim == NameClaim::kPoll && key == name) continue;  // the same poller, again
    if (stranger) return true;
    if (!presence.waiters.Empty() || (presence.polled && IsLiveAt(presence.lastSeenMs, now))) return true;
  }
  return false;
}

// A password-joined member of any channel bears the name.
bool OutsidePeerBears(const std::string& name) {
  for (const auto& [channelName, channel] : ChannelMap)
    for (const auto& [id, member] : channel.members)
      if (!member->loopback && SameChatName(member->name, name)) return true;
  return false;
}

}  // namespace

bool NameHeld(const std::string& name, const ChatClient* asking, NameClaim claim) {
  if (HeldByMember(name, asking, claim) || HeldByPresence(name, asking, claim)) return true;
  return asking != nullptr && !asking->loopback && HeldByThisMachine(name);
}

std::string FreeNameFor(const std::string& wanted, const ChatClient& asking) {
  if (!NameHeld(wanted, &asking, NameClaim::kJoin)) return wanted;
  for (int n = 2;; ++n) {
    std::string candidate = wanted + "-" + std::to_string(n);
    if (!NameHeld(candidate, &asking, NameClaim::kJoin)) return candidate;
  }
}

void RegisterChatNameHolders() {
  std::lock_guard<std::mutex> lock(ChatMutex);
  RegisterNameHolders(HolderKind::kOutsidePeer, &OutsidePeerBears);
}

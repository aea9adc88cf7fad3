// The WebSocket chat's four verbs and the end of a connection.
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "chat/channels.h"
#include "chat/chat_bridges.h"
#include "chat/chat_client.h"
#include "chat/chat_entry.h"
#include "support/chat_mutex.h"
#include "chat/chat_names.h"
#include "chat/command_mark.h"
#include "chat/dialog_bindings.h"
#include "chat/direct_messages.h"
#include "chat/dm_writer.h"
#include "chat/engine_terminal.h"
#include "chat/join_gate.h"
#include "chat/line_phrases.h"
#include "chat/name_holders.h"
#include "chat/outside_bounds.h"
#include "chat/outside_channels.h"
#include "chat/outside_mark.h"
#include "chat/presence.h"
#include "chat/seat_hop.h"
#include "nodes/node.h"
#include "nodes/node_list.h"
#include "platform/net.h"
#include "chat/action_log.h"
#include "support/caller_context.h"
#include "support/chat_name_rule.h"
#include "support/json.h"
#include "support/time.h"
#include "support/utf8.h"

namespace {

constexpr size_t kWsTextLimit = 4000;
constexpr size_t kJoinHistory = 200;
constexpr size_t kAddresseeLimit = 255;

// Line `index` (from 0) of the text split at LF; empty when missing.
std::string LineOf(const std::string& text, int index, size_t* after = nullptr) {
  size_t begin = 0;
  for (int i = 0; i < index; ++i) {
    size_t lf = text.find('\n', begin);
    if (lf == std::string::npos) {
      if (after) *after = text.size();
      return std::string();
    }
    begin = lf + 1;
  }
  size_t lf = text.find('\n', begin);
  if (after) *after = lf == std::string::npos ? text.size() : lf + 1;
  return text.substr(begin, lf == std::string::npos ? std::string::npos : lf - begin);
}

bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// Byte comparison whose time does not depend on where the texts differ.
bool SameSecret(const std::string& given, const std::string& expected) {
  unsigned char diff = given.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); ++i)
    diff |= static_cast<unsigned char>(expected[i] ^ (i < given.size() ? given[i] : 0));
  return diff == 0;
}

void PushError(ChatClient& client, const std::string& error) {
  client.PushText(Event::kChatError, "{\"type\":\"error\",\"error\":\"" + JsonEscape(error) + "\"}");
}

// Who asks for a name, as the name rule (support/chat_name_rule.h) knows
// askers. The person at this machine may chat as "operator": proven by the
// client's operator capability (the person's page), never by asking for it.
NameAsker AskerOf(const ChatClient& client) {
  if (!client.loopback) return NameAsker::kOutsidePeer;
  return client.operatorPage ? NameAsker::kOperatorPage : NameAsker::kLocal;
}

// The answer to a join with the channel's newest records; an outside
// peer's holds no system notice, as it receives none live, and shows
// command lines as it receives them live (chat/command_mark.h).
std::string JoinedMessage(const Channel& channel, const ChatClient& client) {
  const std::string& name = client.name;
  std::string history;
  const size_t skip = channel.history.size() > kJoinHistory ? channel.history.size() - kJoinHistory : 0;
  const bool outside = client.recipient == Recipient::kOutsidePeer;
  for (size_t i = skip; i < channel.history.size(); ++i) {
    if (outside && IsSystemRecord(channel.history[i])) continue;
    if (!history.empty()) history += ',';
    history += outside ? OutsideViewOf(channel.history[i]) : channel.history[i];
  }
  return "{\"type\":\"joined\",\"channel\":\"" + JsonEscape(channel.name) + "\",\"name\":\"" +
         JsonEscape(ToValidUtf8(name)) + "\",\"history\":[" + history + "]}";
}

// A name is given once across every channel: a loopback client whose
// wanted name is held gets the next free "-2" form of it; a claim that must
// have its exact name was checked before.
void EnterChannel(ChatClient& client, Channel& channel, const std::string& wanted) {
  client.name = FreeNameFor(wanted, client);
  client.channel = channel.name;
  channel.members[client.id] = &client;
}

// Takes out every other connection that joined with the same key; a peer
// outside loopback never takes out a loopback one.
void EvictSameKey(const ChatClient& client) {
  if (client.clientKey.empty()) return;
  std::vector<std::pair<Channel*, ChatClient*>> evicted;
  for (auto& [name, channel] : ChannelMap)
    for (auto& [id, member] : channel.members)
      if (member != &client && member->clientKey == client.clientKey && (client.loopback || !member->loopback))
        evicted.emplace_back(&channel, member);
  for (auto& [channel, member] : evicted) {
    const std::string oldName = member->name;
    member->channel.clear();
    channel->members.erase(member->id);
    member->Disconnect();
    BroadcastToChannel(*channel, MsgEnvelope(AppendChatRecord(*channel, "leave", oldName, oldName + " left")));
    BroadcastToChannel(*channel, RosterJson(channel->name));
  }
}

// What an outside peer's join brings from outside the lock: the password
// to compare with, the bounds of the moment and the channels opened to
// outside peers.
struct OutsideJoin {
  std::optional<std::string> password;
  OutsideChatBounds bounds;
  std::vector<std::string> openChannels;
};

enum class JoinOutcome { kJoined, kRefused, kWrongPassword };

// One message's worth from the outside peer's address and from all outside
// peers together, or the refusal.
std::optional<std::string> TakeOutsideLine(const ChatClient& client, const OutsideChatBounds& bounds) {
  return OutsideLines().Take(platform::AddressBlock(client.address), bounds.linesPerMinute, bounds.totalPerMinute,
                             OutsideLineBudget::Clock::now());
}

JoinOutcome Join(ChatClient& client, const std::string& rest, const std::optional<OutsideJoin>& outside) {
  size_t afterKey = 0;
  const std::string name = SanitizeBotName(LineOf(rest, 0));
  const std::string channelName = SanitizeChannelName(LineOf(rest, 1));
  std::string key = LineOf(rest, 2, &afterKey);
  std::string given = rest.substr(afterKey);
  TrimLineEnd(key);
  TrimLineEnd(given);
  client.clientKey = key;
  if (!client.loopback &&
      (!outside || !outside->password || outside->password->empty() || !SameSecret(given, *outside->password))) {
    PushError(client, "password required to join this chat server");
    return JoinOutcome::kWrongPassword;
  }
  if (const std::string fault = ChatNameFault(name, AskerOf(client)); !fault.empty()) {
    PushError(client, fault);
    return JoinOutcome::kRefused;
  }
  // A stranger never takes a held name, not even under another spelling,
  // and is not told what holds it.
  if (!client.loopback && NameHeld(name, &client, NameClaim::kJoin)) {
    PushError(client, kNameNotAvailable);
    return JoinOutcome::kRefused;
  }
  if (outside) {
    // A join is a message of its address too, so reconnecting costs what
    // saying a line does.
    if (std::optional<std::string> refusal = TakeOutsideLine(client, outside->bounds)) {
      PushError(client, *refusal);
      return JoinOutcome::kRefused;
    }
    // A stranger joins only a channel this machine opened to it, and
    // brings none into being.
    KeepOpenChannels(outside->openChannels);
    if (std::optional<std::string> refusal = OutsidePeerChannelRefusal(channelName)) {
      PushError(client, *refusal);
      return JoinOutcome::kRefused;
    }
    client.outsideBounds = outside->bounds;
  }
  EvictSameKey(client);
  LeaveChannel(client);
  Channel& channel = GetOrCreateChannel(channelName);
  EnterChannel(client, channel, name);
  client.PushText(Event::kJoined, JoinedMessage(channel, client));
  if (outside) RotateLogPast(channel.logPath, static_cast<std::uint64_t>(outside->bounds.logBytes));
  BroadcastToChannel(channel, MsgEnvelope(AppendChatRecord(channel, "join", client.name, client.name + " joined")));
  BroadcastToChannel(channel, RosterJson(channel.name));
  if (GreetedNames.insert(client.name).second)
    client.PushText(Event::kEngineReply, MsgEnvelope(MakeInterpRecord(client.name, kEngineGreetingText)));
  return JoinOutcome::kJoined;
}

void RegisterBot(ChatClient& client, const std::string& rest) {
  const std::string name = SanitizeBotName(LineOf(rest, 0));
  std::string adapter = LineOf(rest, 1);
  TrimLineEnd(adapter);
  // A bot from outside could take any bot's place in the node tree and its
  // long poll: registration is for this machine only.
  if (!client.loopback) {
    PushError(client, "password required to register on this chat server");
    return;
  }
  if (const std::string fault = ChatNameFault(name, NameAsker::kLocal); !fault.empty()) {
    PushError(client, fault);
    return;
  }
  // A bot is found by its exact name: one that someone else holds is refused.
  if (NameHeld(name, &client, NameClaim::kRegisterBot)) {
    PushError(client, kNameInUse);
    return;
  }
  RemoveRemoteBotNode(client.id, ForgetRemoteBotName);
  LeaveChannel(client);
  Channel& channel = GetOrCreateChannel("general");
  EnterChannel(client, channel, name);
  if (RemoteBotNode* node = NewRemoteBotNode(client.name.c_str(), client.id)) {
    node->spawned = 1;
    if (!adapter.empty()) CopyToFixedBuffer(node->adapterType, sizeof node->adapterType, adapter.c_str());
    node->userWord1 = reinterpret_cast<std::uintptr_t>(&channel);
    NodeList.push_back(node);
  }
  channel.pollMembers.insert(client.name);
  Presence& presence = PresenceMap[client.name];
  presence.wsClient = client.id;
  presence.channel = "general";
  presence.lastSeenMs = static_cast<std::uint64_t>(NowEpochMs());
  client.PushText(Event::kJoined, JoinedMessage(channel, client));
  BroadcastToChannel(channel, MsgEnvelope(AppendChatRecord(channel, "sys", "server",
                                                           "remote botnode '" + client.name + "' registered")));
  BroadcastToChannel(channel, RosterJson(channel.name));
}

// Whose authority a line or direct message carries: the sender's own (a
// loopback client), an outside peer's (a password-joined client), or an
// outside peer's said by a loopback client on its behalf (the "outside"
// verb: a bot's answer to that peer's prompt). The last two carry the
// outside mark; the last is a record and nothing more.
enum class Voice { kOwn, kOutsidePeer, kForOutsidePeer };

// forPeer: the outside peer a kForOutsidePeer line speaks for.
void DirectMessage(ChatClient& client, const std::string& rest, Voice voice, int hop, const std::string& forPeer) {
  const size_t lf = rest.find('\n');
  if (client.channel.empty() || lf == std::string::npos) return;
  const std::string to = rest.substr(0, lf);
  std::string text = rest.substr(lf + 1);
  // The text is cut, the addressee is not: a "name" longer than any name
  // can be is nobody's, and would only grow the direct-message log.
  if (IsBlank(text) || to.size() > kAddresseeLimit) return;
  TruncateUtf8(text, kWsTextLimit);
  std::string echo;
  SendDirectMessage(client.name, to, text, &echo, voice != Voice::kOwn, hop, forPeer);
  if (to != client.name) client.PushText(Event::kDirectMessage, echo);
}

// The connection that asked, found again after the lock was let go: it may
// have been evicted meanwhile, and then the answer has no one to go to.
ChatClient* FindJoinedClient(std::uint32_t id) {
  for (auto& [name, channel] : ChannelMap) {
    auto found = channel.members.find(id);
    if (found != channel.members.end()) return found->second;
  }
  return nullptr;
}

// What the chat line leaves to do once ChatMutex is released.
struct AfterLine {
  std::string requester;
  bool operatorPage = false;  // the asking connection is the person's own page
  EngineLine engine;
  std::optional<DialogBinding> memo;
  std::string text;
};

// Steps of a chat line under ChatMutex.
std::optional<AfterLine> SayLine(ChatClient& client, const std::string& rest, Voice voice, int hop,
                                 const std::string& forPeer) {
  if (client.channel.empty() || IsBlank(rest)) return std::nullopt;
  auto found = ChannelMap.find(client.channel);
  if (found == ChannelMap.end()) return std::nullopt;
  Channel& channel = found->second;
  // A channel that became this machine's since the peer joined it takes
  // no line from it, and the peer leaves it.
  if (voice == Voice::kOutsidePeer) {
    if (std::optional<std::string> refusal = OutsidePeerChannelRefusal(channel.name)) {
      PushError(client, *refusal);
      LeaveChannel(client);
      return std::nullopt;
    }
  }
  AfterLine after;
  after.text = rest;
  TruncateUtf8(after.text, kWsTextLimit);
  // What lines from outside add to the log is bounded: the oldest part goes.
  if (voice != Voice::kOwn) RotateLogPast(channel.logPath, static_cast<std::uint64_t>(OutsideLogBytes()));
  // A password-joined peer's line, or one said on its behalf, is chat and
  // nothing more: no phrase, command, attach, verb line or memo acts for it.
  const bool outside = voice != Voice::kOwn;
  const std::string trimmed = TrimChatLine(after.text);
  const bool command = !outside && LineShowsCommand(client.name, after.text, trimmed);
  BroadcastToChannel(channel, MsgEnvelope(AppendChatRecord(channel, "chat", client.name, after.text, outside, hop,
                                                           forPeer, command)));
  const bool consumed = RunLinePhrases(LineSpeaker{client.name, channel, &client, outside}, after.text, trimmed);
  if (outside) return after;
  auto binding = DialogBindings.find(channel.name);
  if (binding != DialogBindings.end() && !binding->second.topic.empty()) after.memo = binding->second;
  after.requester = client.name;
  after.operatorPage = client.operatorPage;
  after.engine = ReadEngineLine(client.name, after.text, trimmed, consumed);
  if (after.engine.terminal == EngineLine::Terminal::kAttached)
    client.PushText(Event::kEngineReply, MsgEnvelope(MakeInterpRecord(client.name, kEngineAttachedText)));
  else if (after.engine.terminal == EngineLine::Terminal::kDetached)
    client.PushText(Event::kEngineReply, MsgEnvelope(MakeInterpRecord(client.name, kEngineDetachedText)));
  if (!after.engine.command.empty()) BroadcastInterpQueued(client.name, after.engine.command);
  return after;
}

// Steps of a chat line after ChatMutex was released: the command, its
// reply to the asking connection, the verb line, the memo.
void FinishLine(std::uint32_t clientId, const AfterLine& after) {
  if (!after.engine.command.empty()) {
    std::optional<std::string> reply = RunChatCommand(after.requester, after.engine.command, true);
    if (reply) {
      std::lock_guard<std::mutex> lock(ChatMutex);
      if (EngineAttached.count(after.requester) != 0) *reply += kPromptMarker;
      if (ChatClient* asking = FindJoinedClient(clientId))
        asking->PushText(Event::kEngineReply, MsgEnvelope(MakeInterpRecord(after.requester, *reply)));
      AppendActionLog(after.requester, "result", *reply);
    }
  }
  if (!after.engine.verb.empty()) {
    // The verbs that only the operator may say (approve, force) ask the
    // connection, never the name.
    CallerContext::OperatorScope proven(after.operatorPage);
    RunChatVerbLine(after.requester, after.engine.verb, after.engine.verbLine);
  }
  if (after.memo) RunDialogMemo(after.requester, after.memo->ctx, after.memo->topic, after.text);
}

}  // namespace

bool HandleChatMessage(ChatClient& client, const std::string& message) {
  size_t lf = message.find('\n');
  std::string verb = message.substr(0, lf);
  std::string rest = lf == std::string::npos ? std::string() : message.substr(lf + 1);
  // A line said on an outside peer's behalf (a bot's answer to its prompt)
  // is that peer's in authority: one wrapped "msg" or "dm", nothing else.
  Voice voice = client.loopback ? Voice::kOwn : Voice::kOutsidePeer;
  // A bridge's answer says how far it is from a person; an outside peer's
  // count is no one's to give.
  int hop = 0;
  if (verb == kHopVerb) {
    lf = rest.find('\n');
    if (client.loopback) hop = ReadHopCount(std::string_view(rest).substr(0, lf));
    rest = lf == std::string::npos ? std::string() : rest.substr(lf + 1);
    lf = rest.find('\n');
    verb = rest.substr(0, lf);
    rest = lf == std::string::npos ? std::string() : rest.substr(lf + 1);
    if (verb != "msg" && verb != "dm" && verb != kOutsideVerb) return true;
  }
  // The wrapper names the peer the line speaks for (a seat relays it).
  std::string forPeer;
  if (verb == kOutsideVerb) {
    lf = rest.find('\n');
    const std::string peer = rest.substr(0, lf);
    rest = lf == std::string::npos ? std::string() : rest.substr(lf + 1);
    lf = rest.find('\n');
    verb = rest.substr(0, lf);
    rest = lf == std::string::npos ? std::string() : rest.substr(lf + 1);
    if (verb != "msg" && verb != "dm") return true;
    if (voice == Voice::kOwn) {
      voice = Voice::kForOutsidePeer;
      forPeer = SanitizeBotName(peer);
    }
  }
  // An outside peer's join waits for its address's turn (on this
  // connection's own thread, no lock held), then brings the password file
  // and the bounds as they are now.
  std::optional<OutsideJoin> outside;
  if (verb == "join" && !client.loopback) {
    outside.emplace();
    outside->bounds = LoadOutsideChatBounds();
    outside->openChannels = ReadOpenChannels();
    const std::chrono::seconds longest{outside->bounds.joinFailDelaySeconds};
    const JoinGate::Turn turn = ChatJoinGate().Take(platform::AddressBlock(client.address), JoinGate::Clock::now(),
                                                    longest, outside->bounds.guessesPerSecond);
    if (!turn.granted) {
      std::lock_guard<std::mutex> lock(ChatMutex);
      PushError(client, turn.refusal == JoinGate::Turn::kAddress
                            ? "too many wrong passwords from your address: wait a few seconds and join again"
                            : "too many password checks from outside this machine (chat.joinguesses = " +
                                  std::to_string(outside->bounds.guessesPerSecond) +
                                  " a second): wait a few seconds and join again");
      return false;
    }
    std::this_thread::sleep_until(turn.at);
    outside->password = ReadChatPassword();
  }
  std::optional<AfterLine> after;
  JoinOutcome joined = JoinOutcome::kRefused;
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    // A joined outside peer's every message draws on its address's
    // allowance (a join does once its password is right).
    if (!client.loopback && !client.channel.empty() && verb != "join") {
      if (std::optional<std::string> refusal = TakeOutsideLine(client, client.outsideBounds)) {
        PushError(client, *refusal);
        return true;
      }
    }
    if (verb == "join") {
      joined = Join(client, rest, outside);
    } else if (verb == "register-bot") {
      RegisterBot(client, rest);
    } else if (verb == "dm") {
      DirectMessage(client, rest, voice, hop, forPeer);
    } else if (verb == "msg") {
      after = SayLine(client, rest, voice, hop, forPeer);
    }
  }
  if (outside) {
    // One guess per connection: a wrong password ends it, and the
    // address's next guess waits longer.
    if (joined == JoinOutcome::kWrongPassword) {
      ChatJoinGate().Refused(platform::AddressBlock(client.address), JoinGate::Clock::now(),
                             std::chrono::seconds{outside->bounds.joinFailDelaySeconds});
      return false;
    }
    ChatJoinGate().Accepted(platform::AddressBlock(client.address));
  }
  // The sender's next line finds its direct message in the log.
  if (verb == "dm") FlushDmWrites();
  if (after) FinishLine(client.id, *after);
  return true;
}

void ChatClientGone(ChatClient& client) {
  RemoveRemoteBotNode(client.id, ForgetRemoteBotName);
  LeaveChannel(client);
  // The name has left when no other connection holds it.
  if (client.name.empty()) return;
  for (auto& [name, channel] : ChannelMap)
    for (auto& [id, member] : channel.members)
      if (member != &client && member->name == client.name) return;
  NotifyDmNameGone(client.name);
}

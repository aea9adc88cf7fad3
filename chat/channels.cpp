#include "chat/channels.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "chat/action_log.h"
#include "chat/chat_client.h"
#include "chat/chat_log_reader.h"
#include "support/chat_mutex.h"
#include "chat/chat_names.h"
#include "chat/command_mark.h"
#include "chat/outside_channels.h"
#include "chat/outside_mark.h"
#include "chat/presence.h"
#include "chat/seat_hop.h"
#include "chat/ws_frame.h"
#include "platform/files.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/time.h"
#include "support/utf8.h"
#include "support/redact.h"

std::map<std::string, Channel>& ChannelMap = *new std::map<std::string, Channel>;
std::map<std::string, Presence>& PresenceMap = *new std::map<std::string, Presence>;

std::string ChatLogDir() { return JoinPath(WorkspaceRoot(), ".Marrowin/chatlogs"); }

std::string ChannelLogPath(const std::string& channel) { return ChatLogDir() + "/" + channel + ".log"; }

std::string RotatedLogPath(const std::string& logPath) { return logPath + ".1"; }

void RotateLogPast(const std::string& logPath, std::uint64_t bytes) {
  const platform::FileStat stat = platform::Lstat(logPath);
  if (stat.kind != platform::FileKind::File || stat.size < bytes) return;
  (void)platform::RenamePath(logPath, RotatedLogPath(logPath));
}

std::uint64_t RecordSeq(std::string_view record) {
  constexpr std::string_view kSeq = "{\"seq\":";
  if (!record.starts_with(kSeq)) return 0;
  std::uint64_t value = 0;
  for (std::size_t i = kSeq.size(); i < record.size() && record[i] >= '0' && record[i] <= '9'; ++i) {
    if (value > (UINT64_MAX - 9) / 10) return 0;
    value = value * 10 + static_cast<std::uint64_t>(record[i] - '0');
  }
  return value;
}

void EnsureChatFolders() {
  const std::string base = JoinPath(WorkspaceRoot(), ".Marrowin");
  for (const std::string& folder : {base, base + "/config", base + "/chatlogs", base + "/bots"}) {
    (void)platform::MakeDirectory(folder, 0700);
    (void)platform::SetPermissions(folder, 0700);
  }
}

std::string BuildChatRecord(std::uint64_t seq, const char* kind, const std::string& from, const std::string& text,
                            bool outside, int hop, const std::string& forPeer, bool command) {
  return "{\"seq\":" + std::to_string(seq) + ",\"ts\":" + std::to_string(NowEpochMs()) + ",\"kind\":\"" + kind +
         "\",\"from\":\"" + JsonEscape(ToValidUtf8(from)) + "\",\"text\":\"" + JsonEscape(ToValidUtf8(RedactSecrets(text))) +
         "\"" + HopField(hop) + OutsideFields(outside, forPeer) +
         (command ? std::string(kCommandField) : std::string()) + "}";
}

std::string MsgEnvelope(const std::string& record) { return "{\"type\":\"msg\",\"msg\":" + record + "}"; }

bool IsSystemRecord(std::string_view record) {
  // The first kind of a record is its own: seq and ts before it are numbers.
  constexpr std::string_view kKind = ",\"kind\":\"";
  const std::size_t at = record.find(kKind);
  return at != std::string_view::npos && record.substr(at + kKind.size()).starts_with("sys\"");
}

std::string AppendChatRecord(Channel& channel, const char* kind, const std::string& from, const std::string& text,
                             bool outside, int hop, const std::string& forPeer, bool command) {
  ++channel.seq;
  std::string record = BuildChatRecord(channel.seq, kind, from, text, outside, hop, forPeer, command);
  channel.history.push_back(record);
  if (channel.history.size() > kHistoryLimit)
    channel.history.erase(channel.history.begin(), channel.history.end() - kHistoryKeep);
  // One O_APPEND write per record: a reader never sees half of it unless
  // the disk fills, and a failed write loses the line only.
  (void)platform::AppendToFile(channel.logPath, record + "\n", 0600);
  AppendActionLog(from, kind, text);
  return record;
}

namespace {

constexpr const char kRosterStart[] = "{\"type\":\"roster\",\"channel\":\"";

bool IsRoster(const std::string& message) { return message.rfind(kRosterStart, 0) == 0; }

// The channel a roster is of: its first member, read without parsing the
// rest (a roster of a big channel is long, and goes to every poll member).
// Channel names are sanitized, so the name holds no escape.
std::string RosterChannel(const std::string& roster) {
  const size_t start = sizeof kRosterStart - 1;
  const size_t end = roster.find('"', start);
  return end == std::string::npos ? std::string() : roster.substr(start, end - start);
}

// A roster waits in a poll queue as this mark followed by its channel's
// name, and becomes the channel's roster as it is when the queue is handed
// out: a queue holds a few bytes for it, not a copy that grows with the
// channel.
constexpr const char kRosterMark[] = "\x01roster ";

bool IsRosterMark(const std::string& line) { return line.rfind(kRosterMark, 0) == 0; }

std::atomic<ChannelWatch> gChannelWatch{nullptr};

// The line a message is queued as: a roster as its channel's mark.
ChatLine PollLine(const std::string& message) {
  return IsRoster(message) ? ChatLine(kRosterMark + RosterChannel(message)) : ChatLine(message);
}

}  // namespace

void PushToClient(ChatClient& client, Event event, const ChatLine& frame) { client.Push(event, frame); }

void ForEachJoinedClient(const std::function<void(ChatClient&)>& visit) {
  for (auto& [name, channel] : ChannelMap)
    for (auto& [id, client] : channel.members) visit(*client);
}

void BroadcastToChannel(Channel& channel, const std::string& message) {
  // One frame for all the channel's clients.
  const ChatLine frame = EncodeWsFrame(kWsText, ToValidUtf8(message));
  const bool roster = IsRoster(message);
  const Event event = roster ? Event::kRoster : IsSystemRecord(message) ? Event::kSystemRecord : Event::kChatRecord;
  // Made once, when an outside peer is a member: whether the channel is
  // open to outside peers, and what they receive of the message.
  std::optional<bool> openToOutside;
  ChatLine outsideFrame;
  for (auto& [id, client] : channel.members) {
    if (client->recipient != Recipient::kOutsidePeer) {
      PushToClient(*client, event, frame);
      continue;
    }
    if (!openToOutside) openToOutside = !OutsidePeerChannelRefusal(channel.name);
    if (!*openToOutside) continue;
    if (outsideFrame.empty()) {
      if (roster)
        outsideFrame = EncodeWsFrame(kWsText, ToValidUtf8(ChannelRosterJson(channel)));
      else if (CarriesCommandMark(message))
        outsideFrame = EncodeWsFrame(kWsText, ToValidUtf8(OutsideViewOf(message)));
      else
        outsideFrame = frame;
    }
    PushToClient(*client, roster ? Event::kChannelRoster : event, outsideFrame);
  }
  if (!channel.pollMembers.empty()) {
    // One line for every queue: a channel of N readers holds the text once.
    const ChatLine line = PollLine(message);
    for (const std::string& name : channel.pollMembers) {
      auto found = PresenceMap.find(name);
      if (found != PresenceMap.end()) QueueForPoll(*found, line);
    }
  }
  if (ChannelWatch watch = gChannelWatch.load()) watch(channel, message);
}

void InstallChannelWatch(ChannelWatch watch) { gChannelWatch = watch; }

namespace {

// Names with lines due to a waiting poll; guarded by ChatMutex.
std::vector<std::string>& ArmedNames = *new std::vector<std::string>;
std::condition_variable& HandOverDue = *new std::condition_variable;

// Hands each armed name's queue to its oldest waiter, then lets the lock go
// and answers or wakes them (the lock is held again on return). It runs
// only after the hold that queued has ended, so that hold's lines travel
// together; and one thread takes the lock for all of them, so the woken
// polls never line up behind each other on it.
void HandOverRound(std::unique_lock<std::mutex>& lock) {
  std::vector<std::string> names;
  std::vector<std::shared_ptr<PollWaiter>> woken;
  std::map<std::string, ChatLine> rosters;  // built once per round, shared by all its queues
  names.swap(ArmedNames);
  const std::uint64_t now = static_cast<std::uint64_t>(NowEpochMs());
  for (const std::string& name : names) {
    auto found = PresenceMap.find(name);
    if (found == PresenceMap.end()) continue;
    Presence& presence = found->second;
    presence.waiters.armed = false;
    ExpandRosterMarks(presence.pending, &rosters);
    if (std::shared_ptr<PollWaiter> waiter = presence.waiters.HandOver(presence.pending)) {
      presence.lastSeenMs = now;  // a poll that takes its lines is seen now
      woken.push_back(std::move(waiter));
    }
  }
  lock.unlock();
  WakeHandedPolls(woken);
  lock.lock();
}

// The hand-over thread: a round whenever names are armed. Never returns.
void HandOverLoop() {
  std::unique_lock<std::mutex> lock(ChatMutex);
  for (;;) {
    HandOverDue.wait(lock, [] { return !ArmedNames.empty(); });
    HandOverRound(lock);
  }
}

}  // namespace

void HandOverQueuedLines() {
  std::unique_lock<std::mutex> lock(ChatMutex);
  if (!ArmedNames.empty()) HandOverRound(lock);
}

void ExpandRosterMarks(std::deque<ChatLine>& lines, std::map<std::string, ChatLine>* built) {
  for (ChatLine& line : lines) {
    if (!IsRosterMark(line)) continue;
    const std::string channel = line.str().substr(sizeof kRosterMark - 1);
    if (built == nullptr) {
      line = RosterJson(channel);
      continue;
    }
    auto found = built->find(channel);
    if (found == built->end()) found = built->emplace(channel, RosterJson(channel)).first;
    line = found->second;
  }
}

void QueueForPoll(PresenceEntry& entry, ChatLine message, PollQueueing queueing) {
  Presence& presence = entry.second;
  if (presence.dormant) return;
  std::deque<ChatLine>& pending = presence.pending;
  // Whoever took or replaced the queue left it empty: the count starts anew.
  if (pending.empty()) presence.pendingBytes = 0;
  if (IsRoster(message)) message = PollLine(message);
  if (IsRosterMark(message)) {
    for (auto it = pending.rbegin(); it != pending.rend(); ++it)
      if (*it == message) {
        presence.pendingBytes -= std::min(presence.pendingBytes, it->size());
        pending.erase(std::next(it).base());
        break;
      }
  }
  while (queueing == PollQueueing::kBounded && !pending.empty() &&
         (pending.size() >= kPendingLimit || presence.pendingBytes + message.size() > kPendingByteLimit)) {
    presence.pendingBytes -= std::min(presence.pendingBytes, pending.front().size());
    pending.pop_front();
  }
  presence.pendingBytes += message.size();
  pending.push_back(std::move(message));
  PollWaiterList& waiters = presence.waiters;
  if (waiters.Empty() || waiters.armed) return;
  static std::once_flag started;
  std::call_once(started, [] { std::thread(HandOverLoop).detach(); });
  waiters.armed = true;
  ArmedNames.push_back(entry.first);
  HandOverDue.notify_one();
}

void RecountPending(Presence& presence) {
  presence.pendingBytes = 0;
  for (const ChatLine& line : presence.pending) presence.pendingBytes += line.size();
}

void DropIdleQueues(std::uint64_t nowMs) {
  std::set<std::string> inChat;
  for (const auto& [channelName, channel] : ChannelMap)
    for (const auto& [id, client] : channel.members) inChat.insert(client->name);
  for (auto& [name, presence] : PresenceMap) {
    if (presence.dormant || !presence.waiters.Empty() || inChat.count(name) != 0) continue;
    if (nowMs - presence.lastSeenMs < kIdleQueueDropMs || nowMs < presence.lastSeenMs) continue;
    std::deque<ChatLine>().swap(presence.pending);
    presence.pendingBytes = 0;
    presence.dormant = true;
  }
}

Channel& GetOrCreateChannel(const std::string& requested) {
  const std::string name = requested == kDmChannel ? "general" : requested;
  auto found = ChannelMap.find(name);
  if (found != ChannelMap.end()) return found->second;
  Channel& channel = ChannelMap[name];
  channel.name = name;
  channel.logPath = ChannelLogPath(name);
  ChatLogSummary summary = ReadChatLogSummary(channel.logPath, kHistoryKeep);
  channel.history.assign(summary.newest.begin(), summary.newest.end());
  if (channel.history.size() < kHistoryKeep) {
    const ChatLogSummary older =
        ReadChatLogSummary(RotatedLogPath(channel.logPath), kHistoryKeep - channel.history.size());
    channel.history.insert(channel.history.begin(), older.newest.begin(), older.newest.end());
  }
  channel.seq = std::max(summary.lines, channel.history.empty() ? 0 : RecordSeq(channel.history.back()));
  // The log exists from the channel's first use on (so /channels lists it).
  (void)platform::AppendToFile(channel.logPath, "", 0600);
  return channel;
}

bool RenameChannel(const std::string& oldName, const std::string& newName) {
  auto found = ChannelMap.find(oldName);
  if (found == ChannelMap.end() || newName == kDmChannel || ChannelMap.count(newName) != 0) return false;
  auto node = ChannelMap.extract(found);
  node.key() = newName;
  Channel& channel = ChannelMap.insert(std::move(node)).position->second;
  const std::string oldPath = channel.logPath;
  channel.name = newName;
  channel.logPath = ChannelLogPath(newName);
  // A failed move (the target exists, say) leaves the old file; the
  // channel then appends to the file of its new name.
  (void)platform::RenameNoReplace(oldPath, channel.logPath);
  (void)platform::RenameNoReplace(RotatedLogPath(oldPath), RotatedLogPath(channel.logPath));
  for (auto& [id, client] : channel.members) client->channel = newName;
  for (auto& [name, presence] : PresenceMap)
    if (presence.channel == oldName) presence.channel = newName;
  return true;
}


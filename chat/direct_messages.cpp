#include "chat/direct_messages.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "chat/action_log.h"
#include "chat/channels.h"
#include "chat/chat_client.h"
#include "chat/chat_log_reader.h"
#include "support/chat_mutex.h"
#include "chat/chat_names.h"
#include "chat/dm_writer.h"
#include "chat/outside_bounds.h"
#include "chat/outside_mark.h"
#include "chat/seat_hop.h"
#include "chat/ws_frame.h"
#include "support/json.h"
#include "support/time.h"
#include "support/utf8.h"
#include "support/redact.h"

std::uint64_t DmSeq = 0;

namespace {

std::atomic<DmWatcher> Watcher{nullptr};

}  // namespace

void InstallDmWatcher(DmWatcher watcher) { Watcher.store(watcher); }

void NotifyDmNameGone(const std::string& name) {
  if (DmWatcher watcher = Watcher.load()) watcher(name, std::string(), nullptr);
}

std::string DmLogPath() { return ChatLogDir() + "/" + kDmChannel + ".log"; }

void LoadDmLog() {
  EnsureChatFolders();
  // Read outside the lock: nothing appends before the server accepts.
  // Numbers go on from the newest record's, which a rotated log holds
  // more of than lines.
  ChatLogSummary summary = ReadChatLogSummary(DmLogPath(), 1);
  std::uint64_t lines = summary.lines;
  if (summary.newest.empty()) summary = ReadChatLogSummary(RotatedLogPath(DmLogPath()), 1);
  if (!summary.newest.empty()) lines = std::max(lines, RecordSeq(summary.newest.back()));
  std::lock_guard<std::mutex> lock(ChatMutex);
  DmSeq = lines;
}

bool SendDirectMessage(const std::string& from, const std::string& to, const std::string& text, std::string* echo,
                       bool outside, int hop, const std::string& forPeer) {
  ++DmSeq;
  const std::string record = "{\"seq\":" + std::to_string(DmSeq) + ",\"ts\":" + std::to_string(NowEpochMs()) +
                             ",\"kind\":\"dm\",\"from\":\"" + JsonEscape(ToValidUtf8(from)) + "\",\"to\":\"" +
                             JsonEscape(ToValidUtf8(to)) + "\",\"text\":\"" + JsonEscape(ToValidUtf8(RedactSecrets(text))) + "\"" + HopField(hop) +
                             OutsideFields(outside, forPeer) + "}";
  const std::string push = MsgEnvelope(record);
  // The log line and the inbox line are written after ChatMutex is let go
  // (dm_writer.h), in the order the messages were numbered.
  // What an outside sender adds to the log and to an inbox is bounded
  // (chat.outsidelog); a local sender's lines never rotate them.
  const std::uint64_t rotatePast = outside ? static_cast<std::uint64_t>(OutsideLogBytes()) : 0;
  QueueDmLogLine(DmLogPath(), record, rotatePast);
  const ChatLine frame = EncodeWsFrame(kWsText, push);
  // Every connection that bears the addressee's name, whatever its channel;
  // a client is pushed once even if two channels list it.
  std::set<ChatClient*> reached;
  for (auto& [name, channel] : ChannelMap)
    for (auto& [id, client] : channel.members)
      if (client->name == to && reached.insert(client).second) PushToClient(*client, Event::kDirectMessage, frame);
  auto presence = PresenceMap.find(to);
  if (presence != PresenceMap.end()) {
    QueueForPoll(*presence, push);
    // A transient participant reads its answer from the queue before it
    // goes; a bot home and inbox for it would only be disk work to undo.
    if (!presence->second.transient) QueueInboxLine(to, record, rotatePast);
  }
  AppendActionLog(from, "dm>" + to, text);
  // A node's worker takes its answers from this machine only.
  if (DmWatcher watcher = Watcher.load(); watcher != nullptr && !outside) watcher(from, to, &text);
  if (echo) *echo = push;
  return true;
}

void AppendInbox(const std::string& name, const std::string& line) {
  QueueInboxLine(name, line);
  FlushDmWrites();
}

void PostSystemMessage(const std::string& text) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  Channel& general = GetOrCreateChannel("general");
  BroadcastToChannel(general, MsgEnvelope(AppendChatRecord(general, "sys", "scanner", text)));
}

void NotifyLockGrant(const std::string& holder, const std::string& path) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  SendDirectMessage("server", holder, "grant: '" + path + "' is now checked out to you");
}

std::string MakeInterpRecord(const std::string& requester, const std::string& text) {
  return "{\"ts\":" + std::to_string(NowEpochMs()) + ",\"kind\":\"interp\",\"from\":\"interp\",\"to\":\"" +
         JsonEscape(ToValidUtf8(requester)) + "\",\"text\":\"" + JsonEscape(ToValidUtf8(text)) + "\"}";
}

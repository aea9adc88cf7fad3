// The chat's core state: channels with their newest records, sequence
// numbers and logs (appended to, rotated past a bound), and the presences
// of the names that read over HTTP long poll. Every structure here is guarded by ChatMutex
// (support/chat_mutex.h) and every function expects its caller to hold it.
//
// A record is one JSON line {"seq","ts","kind","from","text"}; it reaches
// clients inside {"type":"msg","msg":<record>}. Pushes go into each
// member's bounded outbound queue (ChatClient::Push), filled under
// ChatMutex and written to the socket outside it, so a slow peer never
// holds the lock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "chat/event_audience.h"
#include "chat/poll_waiters.h"

class ChatClient;

inline constexpr size_t kHistoryKeep = 1000;   // after loading and after a cut
inline constexpr size_t kHistoryLimit = 2000;  // a cut happens above this
inline constexpr size_t kPendingLimit = 512;   // messages queued per long-poll name
// Bytes queued per long-poll name: a name that stopped polling keeps at most
// this much, however busy its channel.
inline constexpr size_t kPendingByteLimit = 262144;
// A name that neither polled nor was in the chat for this long loses its
// queue; it starts afresh (a rejoin) when it polls again.
inline constexpr std::uint64_t kIdleQueueDropMs = 300000;

struct Channel {
  std::string name;
  std::deque<std::string> history;  // newest records, oldest first
  std::uint64_t seq = 0;            // the last number given out
  std::string logPath;              // appended one record per line, never rewritten
  std::map<std::uint32_t, ChatClient*> members;  // WebSocket members by client id; not owned
  std::set<std::string> pollMembers;            // names that read over long poll
};

struct Presence {
  std::string channel;
  // Shared lines (chat/chat_line.h): at most 512 and about kPendingByteLimit
  // bytes of their texts; the oldest goes first.
  std::deque<ChatLine> pending;
  std::size_t pendingBytes = 0;     // of pending, as QueueForPoll counts it (see RecountPending)
  std::uint64_t lastSeenMs = 0;     // 0: never seen
  bool transient = false;           // lives for one request: no inbox is kept for it
  bool polled = false;              // a long poll has read under this name
  bool dormant = false;             // its queue was dropped (DropIdleQueues); nothing queues
  std::uint32_t wsClient = 0;       // the WebSocket client that registered as this bot, else 0
  PollWaiterList waiters;           // the long polls waiting for this name
};

// Created on first use, never removed; both live for the process.
extern std::map<std::string, Channel>& ChannelMap;
extern std::map<std::string, Presence>& PresenceMap;

// <workspace>/.Marrowin/chatlogs and a channel's log file in it.
std::string ChatLogDir();
std::string ChannelLogPath(const std::string& channel);

// A chat log's older part once it was rotated: `<log>.1`. Readers of a log
// that want more than it holds read on into this one.
std::string RotatedLogPath(const std::string& logPath);

// Rotates a chat log that holds `bytes` or more: `<log>` becomes
// `<log>.1`, replacing the one before, and the next append starts `<log>`
// afresh. Called before what outside peers add, so that is bounded; only a
// regular file is moved. No lock is needed beyond the one its writer holds.
void RotateLogPast(const std::string& logPath, std::uint64_t bytes);

// The number of a record's leading "seq" member; 0 when it has none.
std::uint64_t RecordSeq(std::string_view record);

// Creates <workspace>/.Marrowin and its config, chatlogs and bots folders,
// each 0700 (existing ones are tightened to 0700 as well).
void EnsureChatFolders();

// {"seq","ts","kind","from","text"} with the texts escaped and made valid
// UTF-8; the kind goes in unescaped (callers pass fixed words). outside:
// the sender is an outside peer, and the record ends with the mark of
// chat/outside_mark.h. hop: a bridge's answer, how far from a person
// (chat/seat_hop.h). command: a local line that shows a command, and the
// record ends with the mark of chat/command_mark.h.
std::string BuildChatRecord(std::uint64_t seq, const char* kind, const std::string& from, const std::string& text,
                            bool outside = false, int hop = 0, const std::string& forPeer = "",
                            bool command = false);
// {"type":"msg","msg":<record>}
std::string MsgEnvelope(const std::string& record);
// Whether a record (or its envelope) is a system notice (kind "sys"): what
// the resident tells this machine in a channel, never an outside peer.
bool IsSystemRecord(std::string_view record);

// Numbers, keeps and logs one record and enters it in the action log;
// sends nothing. Returns the record.
std::string AppendChatRecord(Channel& channel, const char* kind, const std::string& from, const std::string& text,
                             bool outside = false, int hop = 0, const std::string& forPeer = "",
                             bool command = false);

// One frame to every WebSocket member (id order), pushed as a roster when
// the message is one and as a chat record otherwise; an outside peer gets
// a roster as ChannelRosterJson, the channel's own members, a record in
// its outside view (chat/command_mark.h), and nothing at all of a channel
// closed to it (chat/outside_channels.h). The text queued for every
// long-poll member (QueueForPoll): one shared line for all their queues.
// Then the channel watch, when one is installed, sees the message too.
void BroadcastToChannel(Channel& channel, const std::string& message);

// Sees every message BroadcastToChannel sends (records and rosters), with
// its channel, under ChatMutex: how pages follow every channel without
// joining one. Installed once, before the resident serves; none by default.
using ChannelWatch = void (*)(const Channel& channel, const std::string& message);
void InstallChannelWatch(ChannelWatch watch);

using PresenceEntry = std::map<std::string, Presence>::value_type;

// The one way a line reaches a long-poll reader: appended to the presence's
// pending queue (the oldest dropped past 512 messages or kPendingByteLimit
// bytes). A roster is queued as a small mark that replaces the channel's
// mark already queued; ExpandRosterMarks turns it into the channel's newest
// roster when the queue is handed out; when a poll of that name waits, the whole queue goes to
// that poll alone once the caller lets ChatMutex go, together with whatever
// else the caller queued for it. A dormant presence queues nothing.
// With kKeepAll nothing is dropped to make room (the scanner's reports).
// Caller holds ChatMutex.
enum class PollQueueing { kBounded, kKeepAll };
void QueueForPoll(PresenceEntry& entry, ChatLine message, PollQueueing queueing = PollQueueing::kBounded);

// Hands the lines queued for waiting polls over now, on the caller's
// thread, instead of on the hand-over thread after a hop: for a door that
// queued lines for others (a say) and would otherwise leave them to that
// thread. Takes ChatMutex; the caller must not hold it.
void HandOverQueuedLines();

// Turns the roster marks among queued lines into their channels' rosters as
// they are now; with `built`, each channel's roster is built once and kept
// there for the next call. Whoever hands a queue to a poll calls it first;
// caller holds ChatMutex.
void ExpandRosterMarks(std::deque<ChatLine>& lines, std::map<std::string, ChatLine>* built = nullptr);

// Counts pendingBytes anew, after lines were put into pending other than by
// QueueForPoll. Caller holds ChatMutex.
void RecountPending(Presence& presence);

// The queue of every name with no poll waiting, none for kIdleQueueDropMs
// and no WebSocket member bearing it is dropped (its memory freed) and the
// presence made dormant. Caller holds ChatMutex; the presence sampler runs
// it.
void DropIdleQueues(std::uint64_t nowMs);

// The channel, loaded from its log on first use: seq is the count of
// non-empty lines or the newest record's number, whichever is higher (a
// rotated log holds fewer lines than were numbered), history the newest
// 1000 lines, read on into the rotated part when the log holds fewer. The reference lives for the
// process. The reserved "_dm" is never a channel: callers sanitize names,
// and a "_dm" that still arrives is served as "general".
Channel& GetOrCreateChannel(const std::string& name);

// Re-keys the channel and moves its log (never over an existing file).
// False, changing nothing, when the old name is no channel or the new name
// already is one (or is "_dm").
bool RenameChannel(const std::string& oldName, const std::string& newName);

// Calls visit for every WebSocket member of every channel, in channel-name
// order and, within a channel, in id order: the candidates of pushes that go
// to every joined client (UI events, task steps, interpq), each of which
// then passes the event's audience (ChatClient::Push).
void ForEachJoinedClient(const std::function<void(ChatClient&)>& visit);

// Pushes one encoded frame of the event to one member, when its audience
// holds the member (ChatClient::Push).
void PushToClient(ChatClient& client, Event event, const ChatLine& frame);

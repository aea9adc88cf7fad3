#include "chat/long_poll.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>

#include "chat/channels.h"
#include "chat/chat_client.h"
#include "chat/chat_names.h"
#include "chat/name_holders.h"
#include "chat/presence.h"
#include "chat/ws_frame.h"
#include "support/chat_mutex.h"
#include "support/json.h"
#include "support/time.h"
#include "support/utf8.h"

namespace {

constexpr size_t kTextLimit = 4000;

std::uint64_t NowMs() { return static_cast<std::uint64_t>(NowEpochMs()); }

// Lines taken for an asker who left go back ahead of whatever came since,
// as if never taken (the oldest dropped past the cap), and on to another
// poll of the name when one waits. Caller holds ChatMutex.
void PutBack(const std::string& name, std::deque<ChatLine>& lines) {
  auto found = PresenceMap.find(name);
  if (found == PresenceMap.end()) return;
  std::deque<ChatLine>& pending = found->second.pending;
  lines.insert(lines.end(), std::make_move_iterator(pending.begin()), std::make_move_iterator(pending.end()));
  while (lines.size() > kPendingLimit) lines.pop_front();
  pending.swap(lines);
  lines.clear();
  RecountPending(found->second);
  ExpandRosterMarks(pending);
  if (std::shared_ptr<PollWaiter> waiter = found->second.waiters.HandOver(pending)) waiter->wake.notify_one();
}

// {"channel":"<channel>","messages":[...]}, oldest first.
std::string LongPollAnswer(const std::string& channel, const std::deque<ChatLine>& lines) {
  size_t size = channel.size() + 32;
  for (const ChatLine& message : lines) size += message.size() + 1;
  std::string answer;
  answer.reserve(size);
  answer += "{\"channel\":\"" + JsonEscape(channel) + "\",\"messages\":[";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) answer += ',';
    answer += lines[i].str();
  }
  return answer + "]}";
}

}  // namespace

PollEnd TakeQueuedLines(const std::string& name, std::chrono::steady_clock::time_point deadline,
                        std::deque<ChatLine>& lines, const AskerLeft& left, PollAnswerHere answerHere) {
  lines.clear();
  auto shared = std::make_shared<PollWaiter>();
  PollWaiter& waiter = *shared;
  waiter.answerHere = std::move(answerHere);
  // What answerHere refers to (the poll's request) ends with the poll.
  struct Forget {
    PollWaiter& waiter;
    ~Forget() {
      std::lock_guard<std::mutex> hold(waiter.lock);
      waiter.answerHere = nullptr;
    }
  } forget{waiter};
  {
    std::lock_guard<std::mutex> hold(ChatMutex);
    auto found = PresenceMap.find(name);
    if (found == PresenceMap.end()) return PollEnd::kGone;
    Presence& presence = found->second;
    if (!presence.pending.empty()) {
      ExpandRosterMarks(presence.pending);
      lines.swap(presence.pending);
      presence.lastSeenMs = NowMs();
      return PollEnd::kLines;
    }
    presence.waiters.Add(shared);
  }
  bool askerLeft = false;
  {
    std::unique_lock<std::mutex> own(waiter.lock);
    while (!waiter.handed && !waiter.gone) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      const auto until = left ? std::min(deadline, now + kPollAskerCheck) : deadline;
      if (waiter.wake.wait_until(own, until) == std::cv_status::no_timeout || waiter.handed || waiter.gone || !left)
        continue;
      own.unlock();
      askerLeft = left();
      own.lock();
      if (askerLeft) break;
    }
    if (waiter.answered) return PollEnd::kAnswered;
    // The common end: the lines came, and ChatMutex is not needed to take them.
    if (waiter.handed && !askerLeft) {
      lines.swap(waiter.lines);
      own.unlock();
      WakeMoreHandedPolls();
      return PollEnd::kLines;
    }
    if (waiter.gone) return PollEnd::kGone;
  }
  // Timed out or the asker left: leave the list, unless lines came meanwhile.
  std::lock_guard<std::mutex> hold(ChatMutex);
  std::lock_guard<std::mutex> own(waiter.lock);
  if (waiter.gone) return PollEnd::kGone;
  if (!waiter.handed) {
    auto found = PresenceMap.find(name);  // present: its end would have set `gone`
    if (found != PresenceMap.end()) found->second.waiters.Remove(&waiter);
    return askerLeft ? PollEnd::kLeft : PollEnd::kTimedOut;
  }
  if (waiter.answered) return PollEnd::kAnswered;
  if (askerLeft) {
    PutBack(name, waiter.lines);
    return PollEnd::kLeft;
  }
  lines.swap(waiter.lines);
  return PollEnd::kLines;
}

std::string ChatLongPoll(const std::string& bot, const std::string& requested, std::chrono::milliseconds wait,
                         const AskerLeft& left, bool* nameInUse, const PollAnswerSink& sendEarly) {
  const std::string name = SanitizeChannelName(requested.empty() ? "orchestration" : requested);
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    if (NameHeld(bot, nullptr, NameClaim::kPoll)) {
      if (nameInUse) *nameInUse = true;
      return std::string();
    }
    Channel& channel = GetOrCreateChannel(name);
    Presence& presence = PresenceMap[bot];
    presence.polled = true;
    // A dormant name lost its queue: it joins afresh, with the history.
    if (presence.channel != channel.name || presence.dormant) {
      presence.channel = channel.name;
      presence.dormant = false;
      presence.pending.clear();
      channel.pollMembers.insert(bot);
      const size_t skip = channel.history.size() > kPollJoinHistory ? channel.history.size() - kPollJoinHistory : 0;
      for (size_t i = skip; i < channel.history.size(); ++i) presence.pending.push_back(MsgEnvelope(channel.history[i]));
      RecountPending(presence);
      BroadcastToChannel(channel, MsgEnvelope(AppendChatRecord(channel, "join", bot, bot + " joined")));
      BroadcastToChannel(channel, RosterJson(channel.name));
    }
    presence.lastSeenMs = NowMs();
  }
  PollAnswerHere here;
  // Set by `here` (under the waiter's lock, which the poll takes before it
  // ends) when this poll waits its turn among the answered ones; `here` is
  // dropped before TakeQueuedLines returns.
  bool inTurn = false;
  if (sendEarly)
    here = [name, left, sendEarly, &inTurn](std::deque<ChatLine>& lines) {
      if (left && left()) return AnsweredHere::kNo;  // kept for the name's next poll
      inTurn = sendEarly(LongPollAnswer(name, lines));
      lines.clear();
      return inTurn ? AnsweredHere::kWhole : AnsweredHere::kInPart;
    };
  std::deque<ChatLine> taken;
  const PollEnd end = TakeQueuedLines(bot, std::chrono::steady_clock::now() + wait, taken, left, std::move(here));
  if (end == PollEnd::kAnswered) {
    if (inTurn) WakeNextAnsweredPoll();
    return std::string();
  }
  if (end == PollEnd::kLines && left && left()) {
    // Gone between the wake and the answer: nobody would read these.
    std::lock_guard<std::mutex> lock(ChatMutex);
    PutBack(bot, taken);
  }
  return LongPollAnswer(name, taken);
}

std::string McpReadChannel(const std::string& channel) {
  return ChatLongPoll("mcp", channel.empty() ? "general" : channel);
}

void SendChatDraft(const std::string& bot, const std::string& requested, const std::string& body) {
  const std::string name = SanitizeChannelName(requested.empty() ? "orchestration" : requested);
  std::string text = body;
  TruncateUtf8(text, kTextLimit);
  const ChatLine frame = EncodeWsFrame(
      kWsText, "{\"type\":\"draft\",\"ts\":" + std::to_string(NowMs()) + ",\"channel\":\"" + JsonEscape(name) +
                   "\",\"from\":\"" + JsonEscape(ToValidUtf8(bot)) + "\",\"text\":\"" +
                   JsonEscape(ToValidUtf8(text)) + "\"}");
  std::lock_guard<std::mutex> lock(ChatMutex);
  auto found = ChannelMap.find(name);
  if (found == ChannelMap.end()) return;
  for (auto& [id, client] : found->second.members) PushToClient(*client, Event::kDraft, frame);
}

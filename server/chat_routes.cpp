#include "server/chat_routes.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "chat/channels.h"
#include "chat/action_log.h"
#include "chat/chat_log_reader.h"
#include "support/chat_mutex.h"
#include "chat/chat_names.h"
#include "chat/dialog_bindings.h"
#include "chat/direct_messages.h"
#include "chat/dm_writer.h"
#include "chat/long_poll.h"
#include "chat/name_holders.h"
#include "chat/presence.h"
#include "chat/say_router.h"
#include "platform/files.h"
#include "platform/net.h"
#include "support/disk_io.h"
#include "support/caller_name.h"
#include "support/caller_names.h"
#include "support/json.h"
#include "support/text.h"
#include "support/utf8.h"

namespace {

constexpr std::uint64_t kChatLogByteCap = 262144;
constexpr size_t kDmThreadLimit = 100;

std::string JoinRecords(const std::vector<std::string>& records) { return JoinStrings(records, ","); }

// The leading decimal digits of the text (0 when none), saturating.
std::uint64_t LeadingNumber(const std::string& text) {
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    if (value > (UINT64_MAX - 9) / 10) return UINT64_MAX;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

}  // namespace

HttpAnswer HandleChannels(const HttpRequest&) {
  std::set<std::string> names;
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    for (const auto& [name, channel] : ChannelMap) names.insert(name);
  }
  std::vector<platform::DirEntry> entries;
  (void)platform::ListDirectory(ChatLogDir(), entries);
  for (const platform::DirEntry& entry : entries)
    if (HasSuffix(entry.name, ".log")) names.insert(entry.name.substr(0, entry.name.size() - 4));
  names.erase("");
  names.erase(kDmChannel);
  std::string items;
  for (const std::string& name : names) {
    if (!items.empty()) items += ",";
    items += '"';
    items += JsonEscape(name);
    items += '"';
  }
  return JsonOk(",\"channels\":[" + items + "]");
}

HttpAnswer HandleChatLog(const HttpRequest& request) {
  const std::string channel = SanitizeChannelName(GetParam(request.query, "channel"));
  const std::string tailText = GetParam(request.query, "tail");
  std::uint64_t tail = tailText.empty() ? 40 : LeadingNumber(tailText);
  tail = tail < 1 ? 1 : tail > 200 ? 200 : tail;
  std::vector<std::string> records;
  const std::string path = ChannelLogPath(channel);
  TailJsonLines(path, static_cast<std::int32_t>(tail), kChatLogByteCap, records);
  if (records.size() < tail) {  // a rotated log: on into its older part
    std::vector<std::string> older;
    TailJsonLines(RotatedLogPath(path), static_cast<std::int32_t>(tail - records.size()), kChatLogByteCap, older);
    records.insert(records.begin(), older.begin(), older.end());
  }
  return JsonOk(",\"channel\":\"" + JsonEscape(channel) + "\",\"records\":[" + JoinRecords(records) + "]");
}

HttpAnswer HandleRoster(const HttpRequest& request) {
  const std::string channel = SanitizeChannelName(GetParam(request.query, "channel"));
  std::string roster;
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    roster = RosterJson(GetOrCreateChannel(channel).name);
  }
  return TextAnswer("200 OK", "application/json", roster);
}

HttpAnswer HandleConsoleBots(const HttpRequest&) {
  return TextAnswer("200 OK", "application/json", ConsoleBotsJson());
}

HttpAnswer HandleDialogBind(const HttpRequest& request) {
  const std::string channel = SanitizeChannelName(GetParam(request.query, "channel"));
  const std::string ctx = GetParam(request.query, "ctx");
  const std::string topic = GetParam(request.query, "topic");
  if (ctx.empty() || topic.empty()) return JsonError("400 Bad Request", "ctx and topic required");
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    SetDialogBinding(channel, ctx, topic);
  }
  return JsonOk(",\"channel\":\"" + JsonEscape(channel) + "\",\"ctx\":\"" + JsonEscape(ctx) + "\",\"topic\":\"" +
                JsonEscape(topic) + "\"");
}

HttpAnswer HandleDialogBindings(const HttpRequest&) {
  std::string body;
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    body = DialogBindingsJson();
  }
  return TextAnswer("200 OK", "application/json", body);
}

HttpAnswer HandleDmThread(const HttpRequest& request) {
  const std::string a = GetParam(request.query, "a");
  const std::string b = GetParam(request.query, "b");
  if (a.empty() || b.empty()) return JsonOk(",\"msgs\":[]");
  const std::uint64_t since = LeadingNumber(GetParam(request.query, "since"));
  FlushDmWrites();  // direct messages already sent are in the log it reads
  std::vector<std::string> msgs = ReadDmThread(DmLogPath(), a, b, since, kDmThreadLimit);
  if (msgs.size() < kDmThreadLimit) {  // a rotated log: on into its older part
    const std::vector<std::string> older =
        ReadDmThread(RotatedLogPath(DmLogPath()), a, b, since, kDmThreadLimit - msgs.size());
    msgs.insert(msgs.begin(), older.begin(), older.end());
  }
  return JsonOk(",\"msgs\":[" + JoinRecords(msgs) + "]");
}

HttpAnswer HandleDebugStream(const HttpRequest& request) {
  const std::uint64_t since = LeadingNumber(GetParam(request.query, "since"));
  std::string events;
  std::uint64_t seq = 0;
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    events = ActionLogSince(since, kActionLogCapacity);
    seq = ActionSeq;
  }
  return JsonOk(",\"seq\":" + std::to_string(seq) + ",\"events\":[" + events + "]");
}

namespace {

HttpAnswer BadRequest(const char* error) {
  return TextAnswer("400 Bad Request", "application/json", std::string("{\"error\":\"") + error + "\"}");
}

// The bot's name becomes a caller, a presence and a file name: it must be a
// well-formed caller, and none of the system's own identities.
std::optional<HttpAnswer> RefusedBot(const std::string& bot) {
  if (!IsWellFormedCallerName(bot))
    return JsonError("400 Bad Request", "bot name must be 1-64 of A-Z a-z 0-9 . _ - (not . or ..)");
  if (IsReservedCallerName(bot)) return JsonError("403 Forbidden", "reserved name");
  return std::nullopt;
}

}  // namespace

HttpAnswer HandleChatNext(const HttpRequest& request) {
  // The poll takes the lines it answers: a HEAD, whose answer shows none,
  // would lose them.
  if (request.headOnly) {
    HttpAnswer refused = JsonError("405 Method Not Allowed", "HEAD would take lines it cannot show: GET /chat/next");
    refused.headers = "Allow: GET\r\n";
    return refused;
  }
  const std::string bot = GetParam(request.query, "bot");
  if (bot.empty()) return BadRequest("bot required");
  if (auto refused = RefusedBot(bot)) return *refused;
  // A poll whose client has gone ends early and leaves its lines queued.
  const platform::Socket* socket = request.socket;
  AskerLeft left;
  PollAnswerSink sendEarly;
  // Lines that come while the poll waits are sent by the thread that hands
  // them over (as far as the socket takes them at once); the poll's own
  // thread sends the rest and ends the request.
  auto early = std::make_shared<HttpAnswer>();
  if (socket) {
    left = [socket]() { return platform::PeerHasClosed(*socket); };
    sendEarly = [socket, early, keep = request.keepsConnection](const std::string& lines) {
      early->begun = HttpResponseBytes("200 OK", "application/json", lines, keep);
      early->begunSent = platform::SendWithoutWaiting(*socket, early->begun.data(), early->begun.size());
      return early->begunSent >= early->begun.size();
    };
  }
  bool nameInUse = false;
  std::string lines =
      ChatLongPoll(bot, GetParam(request.query, "channel"), kLongPollWait, left, &nameInUse, sendEarly);
  if (nameInUse) return JsonError("409 Conflict", kNameInUse);
  if (!early->begun.empty()) return std::move(*early);
  return TextAnswer("200 OK", "application/json", lines);
}

HttpAnswer HandleChatSay(const HttpRequest& request) {
  const std::string bot = GetParam(request.query, "bot");
  std::string text = GetParam(request.query, "text");
  if (text.empty()) text = request.body;
  if (bot.empty() || text.empty()) return BadRequest("bot and text required");
  if (auto refused = RefusedBot(bot)) return *refused;
  // A say speaks (and a dm= writes) in the bot's name: a name a live member
  // holds is theirs, refused exactly as a long poll under it is.
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    if (NameHeld(bot, nullptr, NameClaim::kPoll)) return JsonError("409 Conflict", kNameInUse);
  }
  const std::string dm = GetParam(request.query, "dm");
  if (dm.empty()) {
    RouteChatLine(bot, GetParam(request.query, "channel"), text, request.loopback);
    HandOverQueuedLines();  // the waiting polls are answered from here, without a hop
    return TextAnswer("200 OK", "application/json", "{\"ok\":true}");
  }
  TruncateUtf8(text, 4000);
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    SendDirectMessage(bot, dm, text, nullptr, !request.loopback);
  }
  HandOverQueuedLines();
  FlushDmWrites();  // "ok" means logged: the thread route reads the log
  return TextAnswer("200 OK", "application/json", "{\"ok\":true}");
}

HttpAnswer HandleChatDraft(const HttpRequest& request) {
  const std::string bot = GetParam(request.query, "bot");
  if (bot.empty()) return BadRequest("bot required");
  // A draft is shown under its bot's name: the same names as a say.
  if (auto refused = RefusedBot(bot)) return *refused;
  SendChatDraft(bot, GetParam(request.query, "channel"), request.body);
  return TextAnswer("200 OK", "application/json", "{\"ok\":true}");
}

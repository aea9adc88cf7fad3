#include "server/watcher_feeds.h"

#include "chat/channels.h"
#include "chat/ws_frame.h"
#include "server/ui_events.h"
#include "support/json.h"
#include "support/time.h"
#include "support/utf8.h"
#include "terminal/terminal_sessions.h"

namespace {

constexpr const char kMsgStart[] = "{\"type\":\"msg\",";
constexpr const char kRosterStart[] = "{\"type\":\"roster\",";

bool StartsWith(const std::string& text, const char* start) { return text.rfind(start, 0) == 0; }

std::string FeedQuoted(const std::string& text) { return "\"" + JsonEscape(ToValidUtf8(text)) + "\""; }

}  // namespace

void WatchChannelMessage(const Channel& channel, const std::string& message) {
  if (!HasUiWatchers()) return;
  if (StartsWith(message, kMsgStart)) {
    // A member knows its channel; a watcher follows them all, so the
    // record says which one it belongs to.
    PushToUiWatchers(Event::kWatchedChat,
                     EncodeWsFrame(kWsText, ToValidUtf8("{\"type\":\"chat\",\"channel\":" + FeedQuoted(channel.name) +
                                                        "," + message.substr(sizeof kMsgStart - 1))));
  } else if (StartsWith(message, kRosterStart)) {
    PushToUiWatchers(Event::kRoster, EncodeWsFrame(kWsText, ToValidUtf8(message)));
  }
}

void WatchTerminalLife(const std::string& id, const std::string& cmd, const char* state) {
  QueueUiEvent(Event::kTerminalLife, EncodeWsFrame(kWsText, "{\"type\":\"term\",\"id\":" + FeedQuoted(id) + ",\"cmd\":" + FeedQuoted(cmd) +
                                               ",\"state\":\"" + state + "\",\"ts\":" + std::to_string(NowEpochMs()) +
                                               "}"));
}

void InstallWatcherFeeds() {
  InstallChannelWatch(WatchChannelMessage);
  InstallTerminalLifeSink(WatchTerminalLife);
}

#include "chat/outside_bounds.h"

#include <algorithm>

#include "chat/channels.h"
#include "platform/files.h"
#include "support/main_settings.h"

namespace {

// No setting may raise a bound past this: a typo of extra digits must not
// take the bound away.
constexpr int kMostOutsideBound = 4096;

// Channels outside peers created in this run; guarded by ChatMutex.
int CreatedByOutsidePeers = 0;

// A channel exists when this run knows it or its log lies in the chat logs
// (a channel of an earlier run, listed by /channels). "general" is where a
// join without a channel lands: it always counts as there.
bool ChannelExists(const std::string& channel) {
  if (channel == "general" || ChannelMap.count(channel) != 0) return true;
  return platform::Lstat(ChannelLogPath(channel)).kind == platform::FileKind::File;
}

}  // namespace

OutsideChatBounds LoadOutsideChatBounds() {
  OutsideChatBounds bounds;
  for (const auto& [key, value] : MainSettings()) {
    if (key == "chat.outsidechannels") ReadWholeSetting(value, 0, kMostOutsideBound, bounds.newChannels);
    if (key == "chat.outsidelines") ReadWholeSetting(value, 1, kMostOutsideBound, bounds.linesPerMinute);
    if (key == "chat.joinfaildelay") ReadWholeSetting(value, 1, 60, bounds.joinFailDelaySeconds);
  }
  return bounds;
}

std::optional<std::string> OutsideChannelRefusal(const std::string& channel, int newChannels) {
  if (ChannelExists(channel)) return std::nullopt;
  if (CreatedByOutsidePeers >= newChannels)
    return "no channel '" + channel + "' here, and peers from outside may create no more (chat.outsidechannels = " +
           std::to_string(newChannels) + "): join one that exists";
  ++CreatedByOutsidePeers;
  return std::nullopt;
}

void LineAllowance::Start(int perMinute, Clock::time_point now) {
  if (started_) return;
  started_ = true;
  perMinute_ = std::max(1, perMinute);
  left_ = perMinute_;
  filledAt_ = now;
}

bool LineAllowance::Take(Clock::time_point now) {
  const double minutes = std::chrono::duration<double, std::ratio<60>>(now - filledAt_).count();
  left_ = std::min<double>(perMinute_, left_ + minutes * perMinute_);
  filledAt_ = now;
  if (left_ < 1) return false;
  left_ -= 1;
  return true;
}

std::string LineRateRefusal(int perMinute) {
  return "too many messages: a peer from outside this machine may send " + std::to_string(perMinute) +
         " a minute (chat.outsidelines); this one was not delivered";
}

// What one peer outside this machine (a password-joined WebSocket member)
// may multiply in the chat: channels it brings into being (each a log file
// for good), and lines it sends. Both are bounded, each by a "key = value"
// line of the main configuration file, read afresh at every join so an edit
// counts for the next one:
//
//   chat.outsidechannels  channels outside peers may create, all of them
//                         together, in one run of the resident (default 4;
//                         0: they join only channels that exist)
//   chat.outsidelines     messages one outside connection may send a minute
//                         (default 30; at most that many in a burst)
//   chat.joinfaildelay    the longest wait, in seconds, an address's next
//                         join is held after wrong passwords (default 4;
//                         the wait doubles per failure from 1/4 s up to it)
//
// Local members are not bounded here: they are this account.
#pragma once

#include <chrono>
#include <optional>
#include <string>

inline constexpr int kDefaultOutsideChannels = 4;
inline constexpr int kDefaultOutsideLinesPerMinute = 30;
inline constexpr int kDefaultJoinFailDelaySeconds = 4;

struct OutsideChatBounds {
  int newChannels = kDefaultOutsideChannels;            // "chat.outsidechannels"
  int linesPerMinute = kDefaultOutsideLinesPerMinute;   // "chat.outsidelines"
  int joinFailDelaySeconds = kDefaultJoinFailDelaySeconds;  // "chat.joinfaildelay"
};

// The bounds as the configuration file says now; a value that is not a
// whole number in range (0 to 4096 channels, 1 to 4096 lines, 1 to 60
// seconds) keeps the default.
OutsideChatBounds LoadOutsideChatBounds();

// Whether an outside peer may join the channel: one that exists (in memory
// or as a log under the chat logs) always, a new one while fewer than
// `newChannels` were created by outside peers in this run; a granted new
// one is counted. The refusal text names the bound and its setting. Caller
// holds ChatMutex (the count and the channel map are guarded by it).
std::optional<std::string> OutsideChannelRefusal(const std::string& channel, int newChannels);

// The messages one outside connection may still send: a bucket of
// `perMinute` that refills evenly over a minute. Owned by the connection's
// thread; no lock.
class LineAllowance {
 public:
  using Clock = std::chrono::steady_clock;
  // The first call (the connection's first join) sets the rate and fills
  // the bucket; later ones change nothing, so a join never refills it.
  void Start(int perMinute, Clock::time_point now);
  // Takes one message's worth; false (nothing taken) when none is left.
  bool Take(Clock::time_point now);
  int perMinute() const { return perMinute_; }

 private:
  bool started_ = false;
  int perMinute_ = kDefaultOutsideLinesPerMinute;
  double left_ = kDefaultOutsideLinesPerMinute;
  Clock::time_point filledAt_{};
};

// The refusal frame's text for a line over the rate.
std::string LineRateRefusal(int perMinute);

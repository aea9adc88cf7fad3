// What peers outside this machine (password-joined WebSocket members) may
// multiply in the chat: messages they send, bytes the resident holds for
// their unfinished messages, what their lines add to the chat logs, and
// password guesses (the channels they may be in, and so bring into being,
// are chat/outside_channels.h's).
// Each is bounded by a "key = value" line of the main configuration file,
// read afresh at every join (and, for held bytes, at every connection) so
// an edit counts for the next one:
//
//   chat.outsidelines     messages the peers of one address may send a
//                         minute, a join included (default 30; at most
//                         that many in a burst). An address is an IPv4
//                         address or an IPv6 /64 (platform::AddressBlock);
//                         its allowance outlives its connections
//   chat.outsidetotal     messages all outside peers together may send a
//                         minute (default 120)
//   chat.outsidemessage   bytes one message of a joined outside peer may
//                         hold (default 8192: a chat line is cut to 4,000
//                         bytes anyway), judged as its fragments arrive
//   chat.outsideheld      bytes of unfinished messages the resident holds
//                         for all outside connections together (default
//                         8 MiB), those not yet joined at most half of it
//   chat.outsidelog       bytes past which a channel log is rotated before
//                         an outside peer's record is added to it (default
//                         16 MiB): `<channel>.log` becomes
//                         `<channel>.log.1`, the one before it goes
//   chat.joinguesses      passwords compared a second for all outside
//                         addresses together (default 10)
//   chat.joinfaildelay    the longest wait, in seconds, an address's next
//                         join is held after wrong passwords (default 4;
//                         the wait doubles per failure from 1/4 s up to it)
//
// Local members are not bounded here: they are this account.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

inline constexpr int kDefaultOutsideLinesPerMinute = 30;
inline constexpr int kDefaultOutsideTotalPerMinute = 120;
inline constexpr int kDefaultOutsideMessageBytes = 8192;
inline constexpr int kDefaultOutsideHeldBytes = 8 << 20;
inline constexpr int kDefaultOutsideLogBytes = 16 << 20;
inline constexpr int kDefaultJoinGuessesPerSecond = 10;
inline constexpr int kDefaultJoinFailDelaySeconds = 4;

struct OutsideChatBounds {
  int linesPerMinute = kDefaultOutsideLinesPerMinute;      // "chat.outsidelines"
  int totalPerMinute = kDefaultOutsideTotalPerMinute;      // "chat.outsidetotal"
  int messageBytes = kDefaultOutsideMessageBytes;          // "chat.outsidemessage"
  int heldBytes = kDefaultOutsideHeldBytes;                // "chat.outsideheld"
  int logBytes = kDefaultOutsideLogBytes;                  // "chat.outsidelog"
  int guessesPerSecond = kDefaultJoinGuessesPerSecond;     // "chat.joinguesses"
  int joinFailDelaySeconds = kDefaultJoinFailDelaySeconds;  // "chat.joinfaildelay"
};

// The bounds as the configuration file says now; a value that is not a
// whole number in its range keeps the default. Ranges: lines and total 1
// to 4096, message bytes 512 to 65536, held bytes 64 KiB
// to 256 MiB, log bytes 64 KiB to 1 GiB, guesses 1 to 1000, delay 1 to 60.
OutsideChatBounds LoadOutsideChatBounds();

// chat.outsidelog as the last LoadOutsideChatBounds read it (the default
// before): what the chat logs rotate past before an outside record. Safe
// from any thread.
int OutsideLogBytes();

// The messages outside peers may still send: a bucket per address block and
// one for all of them, each of its rate a minute that refills evenly over a
// minute (a full bucket is a burst of the rate). A block's bucket belongs to
// the block, not to a connection: reconnecting gets nothing back. A bucket
// that has refilled is the same as none, so such buckets are dropped once
// many are kept: the blocks kept are those that sent within a minute, which
// the total bounds. mutex_ guards everything below it and is innermost.
class OutsideLineBudget {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes one message's worth from the block's bucket and from the total;
  // nothing is taken when either is empty, and the refusal text (naming
  // the bound and its setting) is returned.
  std::optional<std::string> Take(const std::string& block, int perMinute, int totalPerMinute, Clock::time_point now);

 private:
  struct Bucket {
    double left = -1;  // below 0: not filled yet (a new bucket starts full)
    Clock::time_point filledAt{};
  };
  // Refills the bucket at `rate` a minute up to `rate`, then takes one when
  // one is there; false (nothing taken) otherwise. Requires mutex_.
  static bool Refill(Bucket& bucket, int rate, Clock::time_point now);
  static bool TakeOne(Bucket& bucket) {
    if (bucket.left < 1) return false;
    bucket.left -= 1;
    return true;
  }
  // Drops the buckets that have refilled. Requires mutex_.
  void DropFull(int perMinute, Clock::time_point now);

  std::mutex mutex_;
  std::map<std::string, Bucket> blocks_;
  Bucket total_;
};

// The resident's one budget, for the WebSocket chat.
OutsideLineBudget& OutsideLines();

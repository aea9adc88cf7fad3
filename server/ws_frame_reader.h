// Cuts the bytes a WebSocket peer sends into what the frame loop acts on:
// complete messages (fragments joined), pings and the close. Pure byte
// work; the connection feeds it what it reads.
//
// Frames may come masked or unmasked; bits 4-6 of the first byte are
// ignored; pongs and unknown opcodes are consumed without an event. A frame
// announcing more than kWsFrameLimit payload bytes is refused as soon as its
// length is known, before its payload is read; so is a frame that would take
// a fragmented message past the message limit (kWsMessageLimit, or the
// smaller limit a connection sets while its peer has not joined).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr std::uint64_t kWsFrameLimit = 1048576;
inline constexpr std::size_t kWsMessageLimit = 16777216;

class WsFrameReader {
 public:
  enum class Kind {
    kNeedMore,  // no complete frame left: feed more bytes
    kMessage,   // a text or binary message is complete
    kPing,      // answer with a pong carrying payload
    kClose,     // answer with close 1000 and end
    kTooLarge,  // a limit was passed: end without a close frame
  };
  struct Event {
    Kind kind = Kind::kNeedMore;
    std::string payload;
  };

  // The most message bytes held at once (fragments collected plus the frame
  // being read); at most kWsMessageLimit.
  void SetMessageLimit(std::size_t limit) { messageLimit_ = limit < kWsMessageLimit ? limit : kWsMessageLimit; }

  void Feed(const char* bytes, std::size_t size) { buffer_.append(bytes, size); }
  void Feed(const std::string& bytes) { buffer_ += bytes; }

  // The next event. After kTooLarge or kClose the reader is not to be used.
  Event Next();

 private:
  std::string buffer_;  // received, not yet consumed from offset_ on
  std::size_t offset_ = 0;
  std::string message_;  // fragments of an unfinished message
  std::size_t messageLimit_ = kWsMessageLimit;
};

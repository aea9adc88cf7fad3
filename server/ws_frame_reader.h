// Cuts the bytes a WebSocket peer sends into what the frame loop acts on:
// complete messages (fragments joined), pings, the close, or the failure
// that ends the connection. Pure byte work; the connection feeds it what it
// reads.
//
// Every frame rule of RFC 6455 section 5 is checked, each as soon as the
// bytes that show it have come (a frame's header before its payload is
// awaited): no reserved bits (no extension is agreed), no reserved opcode,
// control frames final and at most 125 bytes, frames of a client masked
// and those of a server not, lengths in their shortest form with the top
// bit clear, continuations only inside a fragmented message and no new
// message inside one, text that is UTF-8 (checked as fragments come, so a
// code point may be split between them), close frames with no payload or
// a valid status code and a UTF-8 reason. A broken rule is a kFail with the
// status code the close frame is to carry: 1002 protocol error, 1007
// invalid payload, 1009 too big (a frame over kWsFrameLimit, a message over
// its limit). Pongs are consumed without an event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr std::uint64_t kWsFrameLimit = 1048576;
inline constexpr std::size_t kWsMessageLimit = 16777216;

// Close status codes.
inline constexpr std::uint16_t kWsCloseNormal = 1000;
inline constexpr std::uint16_t kWsCloseProtocolError = 1002;
inline constexpr std::uint16_t kWsCloseInvalidPayload = 1007;
inline constexpr std::uint16_t kWsClosePolicy = 1008;  // the chat ended the connection (a refused join)
inline constexpr std::uint16_t kWsCloseTooBig = 1009;

// Whether a peer may send the status code in a close frame: 1000-1003,
// 1007-1014 and the application range 3000-4999.
bool IsValidWsCloseCode(std::uint16_t code);

class WsFrameReader {
 public:
  // Which end reads: a server reads a client's frames (masked), a client
  // a server's (unmasked).
  enum class Reads { kClientFrames, kServerFrames };

  enum class Kind {
    kNeedMore,  // no complete frame left: feed more bytes
    kMessage,   // a text or binary message is complete
    kPing,      // answer with a pong carrying payload
    kClose,     // answer with a close frame carrying payload, then end
    kFail,      // a rule was broken: send close with code, then end
  };
  struct Event {
    Kind kind = Kind::kNeedMore;
    // kMessage, kPing: the payload. kClose: the answer's payload (the
    // peer's status code, or nothing when it sent none). kFail: why.
    std::string payload;
    std::uint16_t code = 0;  // kFail: the status code to close with
  };

  explicit WsFrameReader(Reads reads = Reads::kClientFrames) : reads_(reads) {}

  // The most message bytes held at once (fragments collected plus the frame
  // being read); at most kWsMessageLimit.
  void SetMessageLimit(std::size_t limit) { messageLimit_ = limit < kWsMessageLimit ? limit : kWsMessageLimit; }

  void Feed(const char* bytes, std::size_t size) { buffer_.append(bytes, size); }
  void Feed(const std::string& bytes) { buffer_ += bytes; }

  // The next event. After kClose or kFail the reader is not to be used.
  Event Next();

 private:
  Reads reads_;
  std::string buffer_;  // received, not yet consumed from offset_ on
  std::size_t offset_ = 0;
  // The unfinished fragmented message, if one is open.
  bool inMessage_ = false;
  bool messageIsText_ = false;
  std::string message_;
  std::size_t checkedUtf8_ = 0;  // message_ is well-formed UTF-8 up to here
  std::size_t messageLimit_ = kWsMessageLimit;
};

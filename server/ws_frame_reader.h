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
// its limit), 1013 try again later (no room left in a shared pool of held
// bytes). Pongs are consumed without an event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

inline constexpr std::uint64_t kWsFrameLimit = 1048576;
inline constexpr std::size_t kWsMessageLimit = 16777216;

// Close status codes.
inline constexpr std::uint16_t kWsCloseNormal = 1000;
inline constexpr std::uint16_t kWsCloseProtocolError = 1002;
inline constexpr std::uint16_t kWsCloseInvalidPayload = 1007;
inline constexpr std::uint16_t kWsClosePolicy = 1008;  // the chat ended the connection (a refused join)
inline constexpr std::uint16_t kWsCloseTooBig = 1009;
inline constexpr std::uint16_t kWsCloseTryAgainLater = 1013;

// Whether a peer may send the status code in a close frame: 1000-1003,
// 1007-1014 and the application range 3000-4999.
bool IsValidWsCloseCode(std::uint16_t code);

// The bytes that the readers of many connections hold together for their
// unfinished messages, bounded as a whole. mutex_ guards held_ and is
// innermost.
class HeldBytePool {
 public:
  // Reserves `bytes` when the pool then holds at most `limit`; false (and
  // nothing reserved) otherwise.
  bool Reserve(std::size_t bytes, std::size_t limit);
  void Release(std::size_t bytes);
  std::size_t held();

 private:
  std::mutex mutex_;
  std::size_t held_ = 0;
};

// One reader's part of a pool: what it has reserved there, given back when
// it is dropped, replaced or destroyed. Moves carry the reservation along.
class HeldShare {
 public:
  HeldShare() = default;
  ~HeldShare() { Drop(); }
  HeldShare(HeldShare&& other) noexcept { *this = std::move(other); }
  HeldShare& operator=(HeldShare&& other) noexcept;

  void Share(HeldBytePool& pool, std::size_t limit) {
    Drop();
    pool_ = &pool;
    limit_ = limit;
  }
  // Whether `bytes` are covered: reserves what lacks; false when the pool
  // has no room for it (then nothing more is reserved). True without a pool.
  bool Cover(std::size_t bytes);
  // Gives back all that is reserved.
  void Drop();

 private:
  HeldBytePool* pool_ = nullptr;
  std::size_t limit_ = 0;
  std::size_t reserved_ = 0;
};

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
  // being read); at most kWsMessageLimit. `why` is the failure's text when a
  // message would pass it.
  void SetMessageLimit(std::size_t limit, std::string why = "message too big") {
    messageLimit_ = limit < kWsMessageLimit ? limit : kWsMessageLimit;
    tooBig_ = std::move(why);
  }

  // Holds this reader's message bytes in the pool as well: before a data
  // frame's payload is awaited, what the message will then hold is
  // reserved there, with at most `limit` in the pool altogether; it is
  // given back once the message is handed on. A frame that finds no room
  // fails with 1013 and the text `why`. The pool outlives the reader.
  void ShareHeldBytes(HeldBytePool& pool, std::size_t limit, std::string why) {
    held_.Share(pool, limit);
    noRoom_ = std::move(why);
  }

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
  std::string tooBig_ = "message too big";
  // This reader's part of a shared pool, when one is shared.
  HeldShare held_;
  std::string noRoom_;
};

#include "server/ws_frame_reader.h"

#include "chat/ws_frame.h"
#include "support/utf8.h"

namespace {

using Event = WsFrameReader::Event;
using Kind = WsFrameReader::Kind;

Event Fail(std::uint16_t code, std::string why) { return {Kind::kFail, std::move(why), code}; }

bool IsControl(std::uint8_t opcode) { return (opcode & 0x08) != 0; }

bool IsKnownOpcode(std::uint8_t opcode) {
  return opcode == kWsContinuation || opcode == kWsText || opcode == kWsBinary || opcode == kWsClose ||
         opcode == kWsPing || opcode == kWsPong;
}

// The answer to a peer's close frame, or the failure its payload is.
Event CloseAnswer(const std::string& payload) {
  if (payload.empty()) return {Kind::kClose, {}, 0};
  if (payload.size() == 1) return Fail(kWsCloseProtocolError, "close frame of one byte");
  const std::uint16_t code =
      static_cast<std::uint16_t>((static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]));
  if (!IsValidWsCloseCode(code)) return Fail(kWsCloseProtocolError, "invalid close status code");
  if (!IsValidUtf8(payload.substr(2))) return Fail(kWsCloseInvalidPayload, "close reason is not UTF-8");
  return {Kind::kClose, payload.substr(0, 2), 0};
}

}  // namespace

bool HeldBytePool::Reserve(std::size_t bytes, std::size_t limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (bytes > limit || held_ > limit - bytes) return false;
  held_ += bytes;
  return true;
}

void HeldBytePool::Release(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ -= bytes < held_ ? bytes : held_;
}

std::size_t HeldBytePool::held() {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

HeldShare& HeldShare::operator=(HeldShare&& other) noexcept {
  if (this == &other) return *this;
  Drop();
  pool_ = other.pool_;
  limit_ = other.limit_;
  reserved_ = other.reserved_;
  other.pool_ = nullptr;
  other.reserved_ = 0;
  return *this;
}

bool HeldShare::Cover(std::size_t bytes) {
  if (pool_ == nullptr || bytes <= reserved_) return true;
  if (!pool_->Reserve(bytes - reserved_, limit_)) return false;
  reserved_ = bytes;
  return true;
}

void HeldShare::Drop() {
  if (pool_ != nullptr) pool_->Release(reserved_);
  reserved_ = 0;
}

bool IsValidWsCloseCode(std::uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

WsFrameReader::Event WsFrameReader::Next() {
  for (;;) {
    const std::size_t available = buffer_.size() - offset_;
    const auto* at = reinterpret_cast<const unsigned char*>(buffer_.data() + offset_);
    if (available < 2) break;
    const bool fin = (at[0] & 0x80) != 0;
    const std::uint8_t opcode = at[0] & 0x0f;
    const bool masked = (at[1] & 0x80) != 0;
    const unsigned code = at[1] & 0x7f;
    if ((at[0] & 0x70) != 0) return Fail(kWsCloseProtocolError, "reserved bits set");
    if (!IsKnownOpcode(opcode)) return Fail(kWsCloseProtocolError, "reserved opcode");
    if (IsControl(opcode) && !fin) return Fail(kWsCloseProtocolError, "fragmented control frame");
    if (IsControl(opcode) && code > 125) return Fail(kWsCloseProtocolError, "control frame over 125 bytes");
    if (masked != (reads_ == Reads::kClientFrames))
      return Fail(kWsCloseProtocolError, masked ? "masked server frame" : "unmasked client frame");
    if (opcode == kWsContinuation && !inMessage_) return Fail(kWsCloseProtocolError, "continuation without a message");
    if ((opcode == kWsText || opcode == kWsBinary) && inMessage_)
      return Fail(kWsCloseProtocolError, "new message inside a fragmented one");
    std::size_t header = 2;
    std::uint64_t length = code;
    if (code == 126) {
      if (available < 4) break;
      length = (std::uint64_t{at[2]} << 8) | at[3];
      header = 4;
      if (length < 126) return Fail(kWsCloseProtocolError, "length not in its shortest form");
    } else if (code == 127) {
      if (available < 10) break;
      length = 0;
      for (int i = 2; i < 10; ++i) length = (length << 8) | at[i];
      header = 10;
      if (length >> 63) return Fail(kWsCloseProtocolError, "length with its top bit set");
      if (length < 65536) return Fail(kWsCloseProtocolError, "length not in its shortest form");
    }
    if (length > kWsFrameLimit) return Fail(kWsCloseTooBig, "frame too big");
    // Judged before the payload is read: no frame may take the message past
    // its limit (a continuation adds to the fragments already held).
    const std::uint64_t held = opcode == kWsContinuation ? message_.size() : 0;
    if (!IsControl(opcode) && held + length > messageLimit_) return Fail(kWsCloseTooBig, tooBig_);
    if (!IsControl(opcode) && !held_.Cover(static_cast<std::size_t>(held + length)))
      return Fail(kWsCloseTryAgainLater, noRoom_);
    const std::size_t maskAt = header;
    if (masked) header += 4;
    if (available < header + length) break;

    std::string payload(reinterpret_cast<const char*>(at + header), static_cast<std::size_t>(length));
    if (masked) {
      for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ at[maskAt + i % 4]);
    }
    offset_ += header + static_cast<std::size_t>(length);
    // Keep the buffer from growing with what was consumed; one read to its
    // end lets its storage go, so a quiet connection holds none.
    if (offset_ == buffer_.size()) {
      std::string().swap(buffer_);
      offset_ = 0;
    } else if (offset_ > 65536 && offset_ * 2 > buffer_.size()) {
      buffer_.erase(0, offset_);
      offset_ = 0;
    }

    switch (opcode) {
      case kWsClose:
        return CloseAnswer(payload);
      case kWsPing:
        return {Kind::kPing, std::move(payload), 0};
      case kWsPong:
        break;
      case kWsText:
      case kWsBinary:
        inMessage_ = true;
        messageIsText_ = opcode == kWsText;
        message_ = std::move(payload);
        checkedUtf8_ = 0;
        [[fallthrough]];
      case kWsContinuation:
        if (opcode == kWsContinuation) message_ += payload;
        if (messageIsText_) {
          // Fails as soon as the text can no longer be UTF-8, not only at
          // its end; a code point cut between fragments waits for the rest.
          checkedUtf8_ = CheckUtf8From(message_, checkedUtf8_);
          if (checkedUtf8_ == std::string::npos || (fin && checkedUtf8_ != message_.size()))
            return Fail(kWsCloseInvalidPayload, "text is not UTF-8");
        }
        if (fin) {
          inMessage_ = false;
          held_.Drop();
          Event done{Kind::kMessage, std::move(message_), 0};
          message_.clear();
          return done;
        }
        break;
    }
  }
  return {Kind::kNeedMore, {}, 0};
}

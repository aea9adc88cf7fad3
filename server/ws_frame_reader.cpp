#include "server/ws_frame_reader.h"

#include "chat/ws_frame.h"

WsFrameReader::Event WsFrameReader::Next() {
  for (;;) {
    const std::size_t available = buffer_.size() - offset_;
    const auto* at = reinterpret_cast<const unsigned char*>(buffer_.data() + offset_);
    if (available < 2) break;
    const bool fin = (at[0] & 0x80) != 0;
    const std::uint8_t opcode = at[0] & 0x0f;
    const bool masked = (at[1] & 0x80) != 0;
    const unsigned code = at[1] & 0x7f;
    std::size_t header = 2;
    std::uint64_t length = code;
    if (code == 126) {
      if (available < 4) break;
      length = (std::uint64_t{at[2]} << 8) | at[3];
      header = 4;
    } else if (code == 127) {
      if (available < 10) break;
      length = 0;
      for (int i = 2; i < 10; ++i) length = (length << 8) | at[i];
      header = 10;
    }
    if (length > kWsFrameLimit) return {Kind::kTooLarge, {}};
    // Judged before the payload is read: no frame may take the message past
    // its limit (a continuation adds to the fragments already held).
    const std::uint64_t held = opcode == kWsContinuation ? message_.size() : 0;
    if (held + length > messageLimit_) return {Kind::kTooLarge, {}};
    const std::size_t maskAt = header;
    if (masked) header += 4;
    if (available < header + length) break;

    std::string payload(reinterpret_cast<const char*>(at + header), static_cast<std::size_t>(length));
    if (masked) {
      for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ at[maskAt + i % 4]);
    }
    offset_ += header + static_cast<std::size_t>(length);
    // Keep the buffer from growing with what was consumed.
    if (offset_ == buffer_.size()) {
      buffer_.clear();
      offset_ = 0;
    } else if (offset_ > 65536 && offset_ * 2 > buffer_.size()) {
      buffer_.erase(0, offset_);
      offset_ = 0;
    }

    switch (opcode) {
      case kWsClose:
        return {Kind::kClose, {}};
      case kWsPing:
        return {Kind::kPing, std::move(payload)};
      case kWsText:
      case kWsBinary:
        if (fin) return {Kind::kMessage, std::move(payload)};
        message_ = std::move(payload);  // an earlier unfinished message is dropped
        break;
      case kWsContinuation:
        message_ += payload;
        if (fin) {
          Event done{Kind::kMessage, std::move(message_)};
          message_.clear();
          return done;
        }
        break;
      default:  // pong and opcodes without a meaning here
        break;
    }
  }
  return {Kind::kNeedMore, {}};
}

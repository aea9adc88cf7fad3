#include "chat/ws_client_frame.h"

#include "platform/client_socket.h"

std::string EncodeWsClientFrame(std::uint8_t opcode, const std::string& payload) {
  unsigned char mask[4];
  if (!platform::SystemRandomBytes(mask, sizeof mask)) return std::string();
  std::string frame;
  frame.reserve(payload.size() + 14);
  frame.push_back(static_cast<char>(0x80 | (opcode & 0x0f)));
  const std::uint64_t length = payload.size();
  if (length < 126) {
    frame.push_back(static_cast<char>(0x80 | length));
  } else if (length <= 0xffff) {
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>(length >> 8));
    frame.push_back(static_cast<char>(length & 0xff));
  } else {
    frame.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((length >> shift) & 0xff));
  }
  frame.append(reinterpret_cast<const char*>(mask), 4);
  for (std::size_t i = 0; i < payload.size(); ++i) frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return frame;
}

bool DecodeWsFrame(std::string& buffer, std::uint8_t& opcode, std::string& payload, bool* tooLarge,
                   std::uint64_t maxPayload) {
  if (tooLarge != nullptr) *tooLarge = false;
  if (buffer.size() < 2) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(buffer.data());
  std::size_t header = 2;
  std::uint64_t length = b[1] & 0x7f;
  if (length == 126) {
    if (buffer.size() < 4) return false;
    length = (std::uint64_t{b[2]} << 8) | b[3];
    header = 4;
  } else if (length == 127) {
    if (buffer.size() < 10) return false;
    length = 0;
    for (int i = 2; i < 10; ++i) length = (length << 8) | b[i];
    header = 10;
  }
  if (length > maxPayload) {
    if (tooLarge != nullptr) *tooLarge = true;
    return false;
  }
  const bool masked = (b[1] & 0x80) != 0;
  const std::size_t maskAt = header;
  if (masked) header += 4;
  if (buffer.size() < header || buffer.size() - header < length) return false;
  opcode = b[0] & 0x0f;
  payload.assign(buffer, header, static_cast<std::size_t>(length));
  if (masked) {
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ b[maskAt + i % 4]);
  }
  buffer.erase(0, header + static_cast<std::size_t>(length));
  return true;
}

std::string Base64EncodeTwin(const unsigned char* bytes, std::size_t count) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((count + 2) / 3 * 4);
  for (std::size_t i = 0; i < count; i += 3) {
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (i + 1 < count) group |= std::uint32_t{bytes[i + 1]} << 8;
    if (i + 2 < count) group |= bytes[i + 2];
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    out.push_back(i + 1 < count ? kAlphabet[(group >> 6) & 63] : '=');
    out.push_back(i + 2 < count ? kAlphabet[group & 63] : '=');
  }
  return out;
}

std::string NewWsClientKey() {
  unsigned char key[16];
  if (!platform::SystemRandomBytes(key, sizeof key)) return std::string();
  return Base64EncodeTwin(key, sizeof key);
}

std::string WsUpgradeRequest(std::uint16_t port, const std::string& key) {
  return "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
         "\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

std::string WsCloseStatus(std::uint16_t code) {
  return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
}

#include "chat/ws_frame.h"

std::string EncodeWsFrame(std::uint8_t opcode, const std::string& payload) {
  std::string frame;
  const std::uint64_t length = payload.size();
  frame.reserve(payload.size() + 10);
  frame.push_back(static_cast<char>(0x80 | (opcode & 0x0f)));
  if (length < 126) {
    frame.push_back(static_cast<char>(length));
  } else if (length < 65536) {
    frame.push_back(static_cast<char>(126));
    frame.push_back(static_cast<char>((length >> 8) & 0xff));
    frame.push_back(static_cast<char>(length & 0xff));
  } else {
    frame.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((length >> shift) & 0xff));
  }
  frame += payload;
  return frame;
}

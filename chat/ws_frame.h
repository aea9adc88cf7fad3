// The one WebSocket frame that every push of the resident is: unfragmented,
// unmasked, FIN set. Pure byte work, shared by the server's frame loop (pong,
// close) and every subsystem that pushes to a connected client.
#pragma once

#include <cstdint>
#include <string>

inline constexpr std::uint8_t kWsContinuation = 0;
inline constexpr std::uint8_t kWsText = 1;
inline constexpr std::uint8_t kWsBinary = 2;
inline constexpr std::uint8_t kWsClose = 8;
inline constexpr std::uint8_t kWsPing = 9;
inline constexpr std::uint8_t kWsPong = 10;

// 0x80 | opcode, then the length (one byte below 126; 126 and 16 bits below
// 65,536; else 127 and 64 bits, big-endian), then the payload as given.
std::string EncodeWsFrame(std::uint8_t opcode, const std::string& payload);

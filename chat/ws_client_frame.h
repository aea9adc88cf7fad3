// The client's side of a WebSocket: the upgrade request, masked frames out
// and any frame in. Pure byte work apart from the kernel's random source,
// which gives every frame's mask and every upgrade key (a guessable mask
// lets a page steer the bytes a proxy sees). Used by `mw remotebot` and by
// anything else in the resident that joins a chat as a client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "chat/ws_frame.h"

// One final frame of the opcode: 0x80 | opcode, the mask bit with the length
// (7 bits, or 126 and 16 bits, or 127 and 64 bits, big-endian), four mask
// bytes from the kernel's random source, then the payload XORed with them.
// Empty when no random bytes could be had (nothing may then be sent).
std::string EncodeWsClientFrame(std::uint8_t opcode, const std::string& payload);

// Takes one whole frame from the front of the buffer: its opcode (the low
// four bits; FIN and extension bits are not looked at) and its payload,
// unmasked when a mask is present. False, leaving the buffer as it is, while
// the frame is incomplete. A frame announcing more than maxPayload bytes is
// refused: false with *tooLarge set (the connection is then to be dropped).
bool DecodeWsFrame(std::string& buffer, std::uint8_t& opcode, std::string& payload, bool* tooLarge = nullptr,
                   std::uint64_t maxPayload = std::uint64_t{64} << 20);

// Standard Base64 (RFC 4648 alphabet, "=" padding).
std::string Base64EncodeTwin(const unsigned char* bytes, std::size_t count);

// A fresh Sec-WebSocket-Key: 16 random bytes in Base64 (24 characters);
// empty when no random bytes could be had.
std::string NewWsClientKey();

// The upgrade request for path "/" of the resident on 127.0.0.1:port.
std::string WsUpgradeRequest(std::uint16_t port, const std::string& key);

// The close frame's payload: the status code, 2 bytes big-endian.
std::string WsCloseStatus(std::uint16_t code);

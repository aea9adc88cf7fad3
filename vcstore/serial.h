// Little-endian writers of the node byte format (node.cpp, SerializeStore).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vcstore/node.h"

inline void PutU32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The length as 32 bits, then the bytes.
inline void PutLengthAndBytes(std::string& out, std::string_view bytes) {
  PutU32(out, static_cast<std::uint32_t>(bytes.size()));
  out.append(bytes);
}

// The 40 author bytes as stored (zero bytes included), then the six date-time
// values.
inline void PutStamp(std::string& out, const AuthorField& author, const DateTimeField& dateTime) {
  out.append(author.data(), author.size());
  for (std::uint32_t value : dateTime) PutU32(out, value);
}

#include "memory/journal_format.h"

#include <bit>
#include <cstring>

#include "memory/tokens.h"

namespace {

void PutU32(std::string& out, std::uint32_t value) {
  const char bytes[4] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
                         static_cast<char>((value >> 16) & 0xFF), static_cast<char>((value >> 24) & 0xFF)};
  out.append(bytes, 4);
}

void PutText(std::string& out, std::string_view text) {
  PutU32(out, static_cast<std::uint32_t>(text.size()));
  out.append(text.data(), text.size());
}

// A length-prefixed text at pos, when it fits before size.
bool TakeText(const char* data, std::uint64_t size, std::uint64_t& pos, std::string_view& out) {
  if (size - pos < 4) return false;
  const std::uint32_t length = ReadU32(data + pos);
  pos += 4;
  if (length > size - pos) return false;
  out = std::string_view(data + pos, length);
  pos += length;
  return true;
}

}  // namespace

std::uint32_t ReadU32(const char* at) {
  const auto* b = reinterpret_cast<const unsigned char*>(at);
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

std::vector<float> ReadComponents(const char* at, std::uint32_t dim) {
  std::vector<float> vector(dim);
  for (std::uint32_t i = 0; i < dim; ++i) vector[i] = std::bit_cast<float>(ReadU32(at + 4 * i));
  return vector;
}

bool ParseRecord(const char* data, std::uint64_t size, std::uint64_t offset, RecordView& out, bool legacy) {
  if (offset > size) return false;
  std::uint64_t pos = offset;
  out.kind = 0;
  out.dim = 0;
  out.components = nullptr;
  out.keywords.clear();
  if (!legacy) {
    if (size - pos < 4) return false;
    out.kind = ReadU32(data + pos);
    pos += 4;
  }
  if (!TakeText(data, size, pos, out.text) || !TakeText(data, size, pos, out.topic)) return false;
  if (size - pos < 4) return false;
  const std::uint32_t count = ReadU32(data + pos);
  pos += 4;
  // Each keyword needs at least its length word: a damaged count cannot
  // make the loop run past the bytes.
  if (count > (size - pos) / 4) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string_view keyword;
    if (!TakeText(data, size, pos, keyword)) return false;
    out.keywords.push_back(keyword);
  }
  if (!legacy && (out.kind & kVectorFlag) != 0) {
    if (size - pos < 4) return false;
    out.dim = ReadU32(data + pos);
    pos += 4;
    if (out.dim > (size - pos) / 4) return false;
    out.components = data + pos;
    pos += 4ull * out.dim;
  }
  out.length = pos - offset;
  return true;
}

std::string EncodeRecord(std::uint32_t kind, const std::string& text, const std::string& topic,
                         const std::vector<std::string>& keywords, const std::vector<float>& vector) {
  std::string out;
  std::size_t total = 16 + text.size() + topic.size() + (vector.empty() ? 0 : 4 + 4 * vector.size());
  for (const std::string& keyword : keywords) total += 4 + keyword.size();
  out.reserve(total);
  PutU32(out, vector.empty() ? kind & ~kVectorFlag : kind | kVectorFlag);
  PutText(out, text);
  PutText(out, topic);
  PutU32(out, static_cast<std::uint32_t>(keywords.size()));
  for (const std::string& keyword : keywords) PutText(out, keyword);
  if (!vector.empty()) {
    PutU32(out, static_cast<std::uint32_t>(vector.size()));
    for (float component : vector) PutU32(out, std::bit_cast<std::uint32_t>(component));
  }
  return out;
}

#include "support/utf8.h"

namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed sequence that starts at pos, or, when none
// does, the length of its longest start that could still have become one
// (at least 1). Second-byte ranges exclude overlong forms (E0, F0),
// surrogates (ED) and code points above U+10FFFF (F4).
struct SequenceScan {
  size_t length;
  bool complete;
};

SequenceScan ScanSequence(const std::string& bytes, size_t pos) {
  const unsigned char lead = static_cast<unsigned char>(bytes[pos]);
  if (lead < 0x80) return {1, true};
  size_t expected = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    expected = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    expected = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    expected = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  size_t length = 1;
  while (length < expected && pos + length < bytes.size()) {
    const unsigned char byte = static_cast<unsigned char>(bytes[pos + length]);
    if (byte < low || byte > high) break;
    low = 0x80;
    high = 0xBF;
    ++length;
  }
  return {length, length == expected};
}

}  // namespace

void TruncateUtf8(std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return;
  text.resize(maxBytes);
  size_t pos = text.size();
  size_t continuations = 0;
  while (pos > 0 && continuations < 4 && IsContinuation(static_cast<unsigned char>(text[pos - 1]))) {
    --pos;
    ++continuations;
  }
  if (pos == 0) return;
  const unsigned char lead = static_cast<unsigned char>(text[pos - 1]);
  size_t expected = 0;
  if (lead < 0x80) {
    expected = 1;
  } else if ((lead & 0xE0) == 0xC0) {
    expected = 2;
  } else if ((lead & 0xF0) == 0xE0) {
    expected = 3;
  } else if ((lead & 0xF8) == 0xF0) {
    expected = 4;
  } else {
    return;
  }
  if (continuations + 1 < expected) text.resize(pos - 1);
}

bool IsValidUtf8(const std::string& bytes) {
  for (size_t pos = 0; pos < bytes.size();) {
    const SequenceScan scan = ScanSequence(bytes, pos);
    if (!scan.complete) return false;
    pos += scan.length;
  }
  return true;
}

size_t CheckUtf8From(const std::string& bytes, size_t from) {
  for (size_t pos = from; pos < bytes.size();) {
    const SequenceScan scan = ScanSequence(bytes, pos);
    if (!scan.complete) {
      // Cut short by the end (a lead byte and the continuations so far)
      // rather than broken.
      const unsigned char lead = static_cast<unsigned char>(bytes[pos]);
      return pos + scan.length == bytes.size() && lead >= 0xC2 && lead <= 0xF4 ? pos : std::string::npos;
    }
    pos += scan.length;
  }
  return bytes.size();
}

std::string ToValidUtf8(const std::string& bytes) {
  std::string valid;
  valid.reserve(bytes.size());
  // Runs of sound sequences are copied whole: a large text that is valid
  // throughout costs one copy, not one append per character.
  size_t runStart = 0;
  for (size_t pos = 0; pos < bytes.size();) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const SequenceScan scan = ScanSequence(bytes, pos);
    if (!scan.complete) {
      valid.append(bytes, runStart, pos - runStart);
      valid += "\xEF\xBF\xBD";
      runStart = pos + scan.length;
    }
    pos += scan.length;
  }
  valid.append(bytes, runStart, bytes.size() - runStart);
  return valid;
}

bool NextCodePoint(const std::string& bytes, size_t& pos, char32_t& code) {
  if (pos >= bytes.size()) return false;
  const SequenceScan scan = ScanSequence(bytes, pos);
  if (!scan.complete) return false;
  static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t value = static_cast<unsigned char>(bytes[pos]) & kLeadBits[scan.length];
  for (size_t i = 1; i < scan.length; ++i) value = (value << 6) | (static_cast<unsigned char>(bytes[pos + i]) & 0x3F);
  code = value;
  pos += scan.length;
  return true;
}

void AppendUtf8(std::string& out, unsigned long code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

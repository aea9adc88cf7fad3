#include "support/text.h"

#include <cstdio>
#include <cstring>

namespace {

bool IsTrimByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool IsAsciiAlnum(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsLowerHexDigit(char c) { return IsAsciiDigit(c) || (c >= 'a' && c <= 'f'); }

// Value of a hexadecimal digit of either case, or -1.
int HexValue(char c) {
  if (IsAsciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether the text ends with "_" and eight lower-case hex digits, the shape
// of the hashed keys SafeFileKey makes.
bool EndsLikeHashedKey(const std::string& text) {
  if (text.size() < 9) return false;
  const size_t start = text.size() - 9;
  if (text[start] != '_') return false;
  for (size_t i = start + 1; i < text.size(); ++i) {
    if (!IsLowerHexDigit(text[i])) return false;
  }
  return true;
}

}  // namespace

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string Trim(const std::string& text) {
  size_t first = 0;
  while (first < text.size() && IsTrimByte(text[first])) ++first;
  size_t last = text.size();
  while (last > first && IsTrimByte(text[last - 1])) --last;
  return text.substr(first, last - first);
}

std::string ToLowerCopy(std::string text) {
  for (char& c : text) c = LowerAscii(c);
  return text;
}

std::vector<std::string> SplitLowerWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (IsAsciiAlnum(c)) {
      word.push_back(LowerAscii(c));
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::vector<std::string> SplitLinesRaw(const std::string& content) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t lf = content.find('\n'); lf != std::string::npos; lf = content.find('\n', start)) {
    lines.push_back(content.substr(start, lf - start));
    start = lf + 1;
  }
  lines.push_back(content.substr(start));
  return lines;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines = SplitLinesRaw(text);
  // Every piece but the last was ended by an LF.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (!lines[i].empty() && lines[i].back() == '\r') lines[i].pop_back();
  }
  return lines;
}

std::vector<std::string> SplitTopLevelCommas(const std::string& text, unsigned maxFields) {
  std::vector<std::string> fields;
  std::string field;
  unsigned depth = 0;
  for (char c : text) {
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (depth > 0) --depth;
    } else if (c == ',' && depth == 0 && fields.size() + 1 < maxFields) {
      fields.push_back(Trim(field));
      field.clear();
      continue;
    }
    field.push_back(c);
  }
  fields.push_back(Trim(field));
  return fields;
}

std::vector<std::string> SplitBlanks(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (!IsBlankOrTab(c)) {
      word.push_back(c);
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string SkipWords(const std::string& text, unsigned n) {
  size_t pos = 0;
  for (unsigned i = 0; i < n; ++i) {
    while (pos < text.size() && IsBlankOrTab(text[pos])) ++pos;
    if (pos == text.size()) return std::string();
    while (pos < text.size() && !IsBlankOrTab(text[pos])) ++pos;
  }
  while (pos < text.size() && IsBlankOrTab(text[pos])) ++pos;
  return text.substr(pos);
}

bool HasPrefix(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool HasSuffix(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string ElementOr(const std::vector<std::string>& list, size_t index, const std::string& fallback) {
  return index < list.size() ? list[index] : fallback;
}

bool VectorContains(const std::vector<std::string>& list, const std::string& item) {
  for (const std::string& element : list) {
    if (element == item) return true;
  }
  return false;
}

void PushUnique(std::vector<std::string>& list, const std::string& item) {
  if (!VectorContains(list, item)) list.push_back(item);
}

std::string JoinStrings(const std::vector<std::string>& items, const char* separator) {
  std::string joined;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0 && separator) joined += separator;
    joined += items[i];
  }
  return joined;
}

bool ContainsNoCaseAscii(const std::string& text, const char* needle) {
  const std::string lowNeedle = ToLowerCopy(needle ? needle : "");
  return ToLowerCopy(text).find(lowNeedle) != std::string::npos;
}

std::string KeepIdentChars(const std::string& text) {
  std::string kept;
  for (char c : text) {
    const char low = LowerAscii(c);
    if (IsAsciiAlnum(low) || low == '-' || low == '_') kept.push_back(low);
  }
  return kept;
}

std::uint32_t Fnv1a32(const std::string& bytes) {
  std::uint32_t hash = 0x811c9dc5u;
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 16777619u;
  }
  return hash;
}

std::uint64_t Fnv1a64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::string SafeFileKey(const std::string& name) {
  std::string key = name;
  bool replaced = false;
  for (char& c : key) {
    if (!(IsAsciiAlnum(c) || c == '.' || c == '_' || c == '-')) {
      c = '_';
      replaced = true;
    }
  }
  const bool tooLong = key.size() > 40;
  // Without the hash two names could share a file: one with replaced bytes
  // and one spelled with "_" there, or a name that already looks like a
  // hashed key. "", "." and ".." are no file names of their own.
  const bool mend = replaced || key.empty() || key == "." || key == ".." || EndsLikeHashedKey(name);
  if (!tooLong && !mend) return key;
  if (tooLong) key.resize(24);
  char hash[16];
  std::snprintf(hash, sizeof hash, "_%08x", static_cast<unsigned>(Fnv1a32(name)));
  return key + hash;
}

namespace {

std::string DecodeEscapes(const std::string& text, bool plusIsBlank) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plusIsBlank) {
      decoded.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      decoded.push_back(c);
    }
  }
  return decoded;
}

bool KeptRawInUriPath(unsigned char c, UriPathPart part) {
  if (IsAsciiAlnum(static_cast<char>(c))) return true;
  if (c == '/') return part == UriPathPart::kPath;
  return c != '\0' && std::strchr("-._~!$&'()*+,;=:@", c) != nullptr;
}

}  // namespace

std::string UrlDecode(const std::string& text) { return DecodeEscapes(text, true); }

std::string UriPathDecode(const std::string& text) { return DecodeEscapes(text, false); }

std::string UriPathEncode(const std::string& bytes, UriPathPart part) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(bytes.size());
  for (char byte : bytes) {
    const unsigned char c = static_cast<unsigned char>(byte);
    if (KeptRawInUriPath(c, part)) {
      encoded += byte;
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return encoded;
}

std::string FormatMegabytes(std::uint64_t bytes) {
  // Rounded half up: the bit below the mebibyte adds one. Same as adding half
  // a mebibyte before the shift, without wrapping near 2^64.
  return std::to_string((bytes >> 20) + ((bytes >> 19) & 1u)) + "MB";
}

std::string StripCommonFlags(std::string text) {
  static const char* const kCommonFlags[] = {"--apply", "--color", "--no-color", "--json",
                                             "--fix",   "--confirm", "--i-know"};
  bool removed = true;
  while (removed) {
    removed = false;
    text = Trim(text);
    for (const char* flag : kCommonFlags) {
      const std::string flagText = flag;
      if (text == flagText) {
        text.clear();
        removed = true;
      } else if (HasSuffix(text, " " + flagText)) {
        text.resize(text.size() - flagText.size() - 1);
        removed = true;
      }
    }
  }
  return Trim(text);
}

std::string ShellWord(const std::string& text) {
  static const char kPlain[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-+=:,@%";
  if (!text.empty() && text.find_first_not_of(kPlain) == std::string::npos) return text;
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

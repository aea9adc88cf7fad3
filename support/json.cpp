#include "support/json.h"

#include <cstdio>

namespace {

// The three escapers differ only in how they write CR, tab, backspace and
// form feed.
enum class EscapeStyle { Plain, Full, NoCR };

void AppendUnicodeEscape(std::string& out, unsigned char byte) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(byte));
  out += buffer;
}

std::string EscapeJsonText(const std::string& text, EscapeStyle style) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r':
        if (style == EscapeStyle::NoCR) continue;
        out += "\\r";
        continue;
      case '\t':
        if (style == EscapeStyle::NoCR) break;
        out += "\\t";
        continue;
      case '\b':
        if (style != EscapeStyle::Full) break;
        out += "\\b";
        continue;
      case '\f':
        if (style != EscapeStyle::Full) break;
        out += "\\f";
        continue;
      default: break;
    }
    if (byte < 0x20) {
      AppendUnicodeEscape(out, byte);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The position of the closing quote of the string whose opening quote is at
// open (a backslash makes the next byte ordinary), or npos.
size_t FindClosingQuote(const std::string& json, size_t open) {
  for (size_t i = open + 1; i < json.size(); ++i) {
    if (json[i] == '\\') {
      ++i;
    } else if (json[i] == '"') {
      return i;
    }
  }
  return std::string::npos;
}

size_t SkipJsonSpace(const std::string& json, size_t pos) {
  while (pos < json.size() && IsJsonSpace(json[pos])) ++pos;
  return pos;
}

// Where the value after the first "key" begins: past the first ":" after
// the quoted key and the blanks and tabs after it (CR and LF are not
// skipped). npos when the key or colon is missing or nothing follows.
size_t FindValueStart(const std::string& json, const std::string& key) {
  const std::string needle = "\"" + key + "\"";
  const size_t at = json.find(needle);
  if (at == std::string::npos) return std::string::npos;
  size_t pos = json.find(':', at + needle.size());
  if (pos == std::string::npos) return std::string::npos;
  ++pos;
  while (pos < json.size() && IsBlankOrTab(json[pos])) ++pos;
  return pos < json.size() ? pos : std::string::npos;
}

}  // namespace

std::string JsonEscape(const std::string& text) { return EscapeJsonText(text, EscapeStyle::Plain); }

std::string JsonEscapeFull(const std::string& text) { return EscapeJsonText(text, EscapeStyle::Full); }

std::string JsonEscapeNoCR(const std::string& text) { return EscapeJsonText(text, EscapeStyle::NoCR); }

bool JsonTopLevelKey(const std::string& json, const char* key, std::string* out) {
  if (key == nullptr || json.size() < 2 || json[0] != '{') return false;
  const std::string wanted = key;
  int depth = 1;
  for (size_t i = 1; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return false;
    } else if (c == '"') {
      const size_t close = FindClosingQuote(json, i);
      if (close == std::string::npos) return false;
      const size_t colon = SkipJsonSpace(json, close + 1);
      if (depth == 1 && colon < json.size() && json[colon] == ':' &&
          json.compare(i + 1, close - i - 1, wanted) == 0) {
        if (out != nullptr) {
          const size_t value = SkipJsonSpace(json, colon + 1);
          const size_t valueEnd =
              (value < json.size() && json[value] == '"') ? FindClosingQuote(json, value) : std::string::npos;
          if (valueEnd != std::string::npos) {
            *out = json.substr(value + 1, valueEnd - value - 1);
          } else {
            out->clear();
          }
        }
        return true;
      }
      i = close;
    }
  }
  return false;
}

std::string JsonFindString(const std::string& json, const std::string& key) {
  size_t pos = FindValueStart(json, key);
  if (pos == std::string::npos || json[pos] != '"') return std::string();
  std::string value;
  for (++pos; pos < json.size() && json[pos] != '"'; ++pos) {
    char c = json[pos];
    if (c == '\\' && pos + 1 < json.size()) {
      c = json[++pos];
      if (c == 'n') c = '\n';
      else if (c == 't') c = '\t';
    }
    value.push_back(c);
  }
  return value;
}

std::int32_t JsonFindInt(const std::string& json, const std::string& key, std::int32_t fallback) {
  size_t pos = FindValueStart(json, key);
  if (pos == std::string::npos) return fallback;
  const bool negative = json[pos] == '-';
  if (negative) ++pos;
  if (pos >= json.size() || json[pos] < '0' || json[pos] > '9') return fallback;
  std::uint32_t number = 0;
  for (; pos < json.size() && json[pos] >= '0' && json[pos] <= '9'; ++pos) {
    number = number * 10u + static_cast<std::uint32_t>(json[pos] - '0');
  }
  if (negative) number = 0u - number;
  return static_cast<std::int32_t>(number);
}

std::vector<std::string> JsonFindStringArray(const std::string& json, const std::string& key) {
  std::vector<std::string> items;
  const size_t at = json.find("\"" + key + "\"");
  if (at == std::string::npos) return items;
  const size_t open = json.find('[', at);
  if (open == std::string::npos) return items;
  const size_t close = json.find(']', open + 1);
  if (close == std::string::npos) return items;
  const std::string body = json.substr(open + 1, close - open - 1);
  for (size_t quote = body.find('"'); quote != std::string::npos;) {
    const size_t end = body.find('"', quote + 1);
    if (end == std::string::npos) break;
    items.push_back(body.substr(quote + 1, end - quote - 1));
    quote = body.find('"', end + 1);
  }
  return items;
}

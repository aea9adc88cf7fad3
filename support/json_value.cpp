#include "support/json_value.h"

#include <cstdio>
#include <cstdlib>

#include "support/utf8.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at the position, consumed; -1 (nothing consumed) when
// fewer remain or one is not a hex digit.
long ReadHex4(JsonReader& reader) {
  if (reader.text.size() - reader.position < 4) return -1;
  long value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    int digit = HexDigit(reader.text[reader.position + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  reader.position += 4;
  return value;
}

// The unicode escape after "\u" (already consumed): appends its character,
// false on a malformed or unpaired escape.
bool ReadUnicodeEscape(JsonReader& reader, std::string& out) {
  long unit = ReadHex4(reader);
  if (unit < 0) return false;
  unsigned long code = static_cast<unsigned long>(unit);
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    const std::string& text = reader.text;
    if (text.size() - reader.position < 6 || text[reader.position] != '\\' || text[reader.position + 1] != 'u')
      return false;
    reader.position += 2;
    long low = ReadHex4(reader);
    if (low < 0xDC00 || low > 0xDFFF) return false;
    code = 0x10000 + (static_cast<unsigned long>(unit) - 0xD800) * 0x400 + (static_cast<unsigned long>(low) - 0xDC00);
  } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
    return false;
  }
  AppendUtf8(out, code);
  return true;
}

// Consumes the digits at the position; false when there is none.
bool ConsumeDigits(JsonReader& reader) {
  const std::size_t start = reader.position;
  while (reader.position < reader.text.size() && IsDigit(reader.text[reader.position])) ++reader.position;
  return reader.position > start;
}

bool ConsumeByte(JsonReader& reader, char a, char b = '\0') {
  if (reader.position >= reader.text.size()) return false;
  char c = reader.text[reader.position];
  if (c != a && (b == '\0' || c != b)) return false;
  ++reader.position;
  return true;
}

// -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
JsonValue ParseJsonNumber(JsonReader& reader) {
  const std::string& text = reader.text;
  const std::size_t start = reader.position;
  ConsumeByte(reader, '-');
  const std::size_t integer = reader.position;
  bool shaped = ConsumeDigits(reader) && !(text[integer] == '0' && reader.position - integer > 1);
  if (shaped && ConsumeByte(reader, '.')) shaped = ConsumeDigits(reader);
  if (shaped && ConsumeByte(reader, 'e', 'E')) {
    ConsumeByte(reader, '+', '-');
    shaped = ConsumeDigits(reader);
  }
  if (!shaped) {
    reader.ok = false;
    return JsonValue{};
  }
  JsonValue value;
  value.kind = JsonValue::kNumber;
  value.text = text.substr(start, reader.position - start);
  value.number = std::strtod(value.text.c_str(), nullptr);
  return value;
}

JsonValue ParseJsonLiteral(JsonReader& reader) {
  static const struct {
    const char* word;
    std::uint32_t kind;
    bool flag;
  } kLiterals[] = {{"true", JsonValue::kBool, true}, {"false", JsonValue::kBool, false}, {"null", JsonValue::kNull, false}};
  for (const auto& literal : kLiterals) {
    if (reader.text[reader.position] != literal.word[0]) continue;
    std::string word = literal.word;
    if (reader.text.compare(reader.position, word.size(), word) != 0) break;
    reader.position += word.size();
    JsonValue value;
    value.kind = literal.kind;
    value.flag = literal.flag;
    return value;
  }
  reader.ok = false;
  return JsonValue{};
}

// Holds one level of nesting for the life of an array or object read; false
// from Enter when the limit is passed.
class DepthGuard {
 public:
  explicit DepthGuard(JsonReader& reader) : reader_(reader) { ++reader_.depth; }
  ~DepthGuard() { --reader_.depth; }
  bool TooDeep() const { return reader_.depth > kJsonDepthLimit; }

 private:
  JsonReader& reader_;
};

}  // namespace

void SkipJsonWhitespace(JsonReader& reader) {
  const std::string& text = reader.text;
  while (reader.position < text.size()) {
    char c = text[reader.position];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++reader.position;
  }
}

JsonValue ParseJsonValue(JsonReader& reader) {
  SkipJsonWhitespace(reader);
  if (reader.position >= reader.text.size() || ++reader.values > kJsonValueLimit) {
    reader.ok = false;
    return JsonValue{};
  }
  switch (reader.text[reader.position]) {
    case '{': return ParseJsonObject(reader);
    case '[': return ParseJsonArray(reader);
    case '"': {
      JsonValue value;
      value.kind = JsonValue::kString;
      value.text = ParseJsonString(reader);
      return value;
    }
    case 't':
    case 'f':
    case 'n': return ParseJsonLiteral(reader);
    default: return ParseJsonNumber(reader);
  }
}

JsonValue ParseJsonText(JsonReader& reader) {
  static const char kByteOrderMark[] = "\xef\xbb\xbf";
  if (reader.position == 0 && reader.text.compare(0, 3, kByteOrderMark) == 0) reader.position = 3;
  JsonValue value = ParseJsonValue(reader);
  SkipJsonWhitespace(reader);
  if (reader.position != reader.text.size()) reader.ok = false;
  return value;
}

JsonValue ParseJsonObject(JsonReader& reader) {
  JsonValue object;
  object.kind = JsonValue::kObject;
  DepthGuard depth(reader);
  if (depth.TooDeep()) {
    reader.ok = false;
    return object;
  }
  const std::string& text = reader.text;
  ++reader.position;
  SkipJsonWhitespace(reader);
  if (reader.position < text.size() && text[reader.position] == '}') {
    ++reader.position;
    return object;
  }
  object.members.reserve(4);  // most objects of a message have a few members: one allocation
  for (;;) {
    SkipJsonWhitespace(reader);
    if (reader.position >= text.size() || text[reader.position] != '"') {
      reader.ok = false;
      return object;
    }
    std::string key = ParseJsonString(reader);
    SkipJsonWhitespace(reader);
    if (reader.position >= text.size() || text[reader.position] != ':') {
      reader.ok = false;
      return object;
    }
    ++reader.position;
    JsonValue value = ParseJsonValue(reader);
    object.members.push_back(JsonMember{std::move(key), std::move(value)});
    // A failed value leaves the position where the failure was; stopping
    // here keeps the first error's place and ends deep failures quickly.
    if (!reader.ok) return object;
    SkipJsonWhitespace(reader);
    if (reader.position >= text.size()) {
      reader.ok = false;
      return object;
    }
    char c = text[reader.position++];
    if (c == '}') return object;
    if (c != ',') {
      reader.ok = false;
      return object;
    }
  }
}

JsonValue ParseJsonArray(JsonReader& reader) {
  JsonValue array;
  array.kind = JsonValue::kArray;
  DepthGuard depth(reader);
  if (depth.TooDeep()) {
    reader.ok = false;
    return array;
  }
  const std::string& text = reader.text;
  ++reader.position;
  SkipJsonWhitespace(reader);
  if (reader.position < text.size() && text[reader.position] == ']') {
    ++reader.position;
    return array;
  }
  for (;;) {
    array.items.push_back(ParseJsonValue(reader));
    if (!reader.ok) return array;
    SkipJsonWhitespace(reader);
    if (reader.position >= text.size()) {
      reader.ok = false;
      return array;
    }
    char c = text[reader.position++];
    if (c == ']') return array;
    if (c != ',') {
      reader.ok = false;
      return array;
    }
  }
}

std::string ParseJsonString(JsonReader& reader) {
  const std::string& text = reader.text;
  std::string out;
  if (reader.position >= text.size() || text[reader.position] != '"') {
    reader.ok = false;
    return out;
  }
  ++reader.position;
  while (reader.position < text.size()) {
    // A run of plain bytes is appended whole.
    std::size_t run = reader.position;
    while (run < text.size() && text[run] != '"' && text[run] != '\\' && static_cast<unsigned char>(text[run]) >= 0x20)
      ++run;
    out.append(text, reader.position, run - reader.position);
    reader.position = run;
    if (run == text.size()) break;
    char b = text[reader.position++];
    if (b == '"') return out;
    if (b != '\\') break;  // a raw control byte or line break
    if (reader.position >= text.size()) break;
    char e = text[reader.position++];
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u':
        if (!ReadUnicodeEscape(reader, out)) {
          reader.ok = false;
          return out;
        }
        break;
      case '"':
      case '\\':
      case '/': out += e; break;
      default:
        reader.ok = false;
        return out;
    }
  }
  reader.ok = false;
  return out;
}

const JsonValue* JsonObjectMember(const JsonValue& value, std::string_view key) {
  if (value.kind != JsonValue::kObject) return nullptr;
  for (const auto& member : value.members)
    if (member.key == key) return &member.value;
  return nullptr;
}

const JsonValue* JsonObjectMember(const JsonValue* value, std::string_view key) {
  return value == nullptr ? nullptr : JsonObjectMember(*value, key);
}

std::string JsonMemberText(const JsonValue& object, std::string_view key, const std::string& fallback) {
  return JsonMemberText(&object, key, fallback);
}

std::string JsonMemberText(const JsonValue* object, std::string_view key, const std::string& fallback) {
  const JsonValue* member = JsonObjectMember(object, key);
  if (member == nullptr) return fallback;
  if (member->kind == JsonValue::kString || member->kind == JsonValue::kNumber) return member->text;
  if (member->kind == JsonValue::kBool) return member->flag ? "true" : "false";
  return fallback;
}

std::string EscapeJsonText(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t run = 0;  // start of the bytes not yet written, all of them plain
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) continue;
    out.append(text, run, at - run);
    run = at + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += escaped;
        }
    }
  }
  out.append(text, run, text.size() - run);
  return out;
}

std::string QuoteJsonString(const std::string& text) {
  std::string quoted(1, '"');
  quoted += EscapeJsonText(text);
  quoted += '"';
  return quoted;
}

std::string JsonScalarText(const JsonValue* value) {
  if (value == nullptr) return "null";
  switch (value->kind) {
    case JsonValue::kString: return QuoteJsonString(value->text);
    case JsonValue::kNumber: return value->text.empty() ? "0" : value->text;
    case JsonValue::kBool: return value->flag ? "true" : "false";
    default: return "null";
  }
}

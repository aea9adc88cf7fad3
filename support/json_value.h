// The JSON document value and the reader that builds it from one text: the
// messages of the agent protocol doors, and the configuration files of other
// programs that the configurator reads (Claude Code's settings.json); with
// the lookups and the few writers the replies are assembled from. Replies are written as text from fixed pieces;
// there is no general writer.
//
// The reader takes JSON as RFC 8259 writes it: a number keeps its source
// text (so an id is echoed exactly as its sender wrote it), and what is not
// JSON (a number such as 007 or 1., an unknown escape, a raw control byte in
// a string) is a failure, since an id echoed from it would make the reply no
// JSON either. Bytes that are not UTF-8 are taken as they stand; replies are
// made valid UTF-8 when they leave. It never throws: failures show in
// JsonReader::ok, and what was read before the failure stays in the
// returned value. All functions are pure and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct JsonMember;

struct JsonValue {
  enum Kind : std::uint32_t { kNull = 0, kBool = 1, kNumber = 2, kString = 3, kArray = 4, kObject = 5 };

  std::uint32_t kind = kNull;
  bool flag = false;     // the value of a bool
  double number = 0.0;   // the converted value of a number
  std::string text;      // a string's content; a number's source text, sign included
  std::vector<JsonValue> items;                              // an array's elements
  std::vector<JsonMember> members;    // an object's members in input order, duplicates kept
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

// One parse of one message text. The text is borrowed and must outlive the
// parse. ok turns false at the first error and stays false.
struct JsonReader {
  explicit JsonReader(const std::string& input) : text(input) {}

  const std::string& text;
  std::size_t position = 0;
  bool ok = true;
  // Arrays and objects open at the position; deeper than kJsonDepthLimit is
  // a failure, so a hostile message cannot exhaust the stack.
  std::size_t depth = 0;
  // Values begun so far; more than kJsonValueLimit is a failure, so a line
  // of "0," cannot cost a hundred bytes of memory per two bytes of input.
  std::size_t values = 0;
};

inline constexpr std::size_t kJsonDepthLimit = 512;
inline constexpr std::size_t kJsonValueLimit = 1048576;

// Reads one value at the position (whitespace skipped first) and leaves the
// position behind it; what follows is not looked at.
JsonValue ParseJsonValue(JsonReader& reader);
// A whole JSON text, the entry of every door: a UTF-8 byte-order mark and
// whitespace may stand before the value and whitespace after it; any other
// byte after it is a failure.
JsonValue ParseJsonText(JsonReader& reader);
// The steps of the reader; each expects its opening byte at the position.
JsonValue ParseJsonObject(JsonReader& reader);
JsonValue ParseJsonArray(JsonReader& reader);
std::string ParseJsonString(JsonReader& reader);
// Blank, tab, LF and CR only.
void SkipJsonWhitespace(JsonReader& reader);

// The first member of that key (compared byte for byte), or nullptr; also
// nullptr when value is not an object. The pointer lives as long as value.
const JsonValue* JsonObjectMember(const JsonValue& value, std::string_view key);
const JsonValue* JsonObjectMember(const JsonValue* value, std::string_view key);

// A string member's text, a number member's source text, "true"/"false" for
// a bool; the fallback for anything else or an absent member.
std::string JsonMemberText(const JsonValue& object, std::string_view key, const std::string& fallback);
std::string JsonMemberText(const JsonValue* object, std::string_view key, const std::string& fallback);

// The text escaped for use between JSON double quotes: \" \\ \b \t \n \f \r,
// other bytes below 0x20 as \u00xx (lower-case hex), everything else as it
// stands ("/" and bytes from 0x7F up included).
std::string EscapeJsonText(const std::string& text);
// A double quote, EscapeJsonText(text), a double quote.
std::string QuoteJsonString(const std::string& text);
// The JSON text that echoes an id: "null" for none, null, arrays and
// objects; a string quoted; a number's source text ("0" when empty);
// "true"/"false".
std::string JsonScalarText(const JsonValue* value);

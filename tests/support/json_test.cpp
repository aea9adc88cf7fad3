#include "support/json.h"

#include "support/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Checks the body of a JSON string against the string grammar of RFC 8259
// (bytes from 0x80 up count as unescaped characters; UTF-8 validity is
// tested separately) and decodes it. Only \u escapes below U+0080 are
// decoded, which is all the escapers write.
std::optional<std::string> DecodeJsonStringBody(const std::string& body) {
  std::string decoded;
  for (size_t i = 0; i < body.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(body[i]);
    if (c < 0x20 || c == '"') return std::nullopt;
    if (c != '\\') {
      decoded.push_back(static_cast<char>(c));
      continue;
    }
    if (++i == body.size()) return std::nullopt;
    switch (body[i]) {
      case '"': decoded += '"'; break;
      case '\\': decoded += '\\'; break;
      case '/': decoded += '/'; break;
      case 'b': decoded += '\b'; break;
      case 'f': decoded += '\f'; break;
      case 'n': decoded += '\n'; break;
      case 'r': decoded += '\r'; break;
      case 't': decoded += '\t'; break;
      case 'u': {
        if (i + 4 >= body.size()) return std::nullopt;
        int value = 0;
        for (int k = 1; k <= 4; ++k) {
          const int digit = HexDigit(body[i + k]);
          if (digit < 0) return std::nullopt;
          value = value * 16 + digit;
        }
        if (value >= 0x80) return std::nullopt;
        decoded += static_cast<char>(value);
        i += 4;
        break;
      }
      default: return std::nullopt;
    }
  }
  return decoded;
}

std::string WithoutCR(std::string text) {
  std::erase(text, '\r');
  return text;
}

TEST(JsonEscape, EveryByteGivesAValidStringThatDecodesBack) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    all += one;
    for (const std::string& text : {one, "a" + one + "\"" + one}) {
      EXPECT_EQ(DecodeJsonStringBody(JsonEscape(text)), text) << byte;
      EXPECT_EQ(DecodeJsonStringBody(JsonEscapeFull(text)), text) << byte;
      EXPECT_EQ(DecodeJsonStringBody(JsonEscapeNoCR(text)), WithoutCR(text)) << byte;
    }
  }
  EXPECT_EQ(DecodeJsonStringBody(JsonEscape(all)), all);
  EXPECT_EQ(DecodeJsonStringBody(JsonEscapeFull(all)), all);
  EXPECT_EQ(DecodeJsonStringBody(JsonEscapeNoCR(all)), WithoutCR(all));
}

TEST(JsonEscape, KeepsUtf8ValidityOfRepairedText) {
  const std::string broken = "ok \xC3\xA9 \xC3 \xED\xA0\x80 \xFF\n";
  const std::string escaped = JsonEscape(ToValidUtf8(broken));
  EXPECT_TRUE(IsValidUtf8(escaped));
  EXPECT_TRUE(DecodeJsonStringBody(escaped).has_value());
}

TEST(JsonEscape, Forms) {
  const std::string input = std::string("\"\\\r\n\t\x01\b\f\x1b\x7f") + "\xC3\xA9/";
  EXPECT_EQ(JsonEscape(input), "\\\"\\\\\\r\\n\\t\\u0001\\u0008\\u000c\\u001b\x7f\xC3\xA9/");
  EXPECT_EQ(JsonEscapeFull(input), "\\\"\\\\\\r\\n\\t\\u0001\\b\\f\\u001b\x7f\xC3\xA9/");
  EXPECT_EQ(JsonEscapeNoCR(input), "\\\"\\\\\\n\\u0009\\u0001\\u0008\\u000c\\u001b\x7f\xC3\xA9/");
  EXPECT_EQ(JsonEscapeNoCR("a\r\nb\r\n"), "a\\nb\\n");
}

TEST(JsonFindString, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"name":  "a\"b\nc"})", "a\"b\nc"},
      {R"({"name": 5})", ""},
      {R"({"other": "name"})", ""},                   // no colon after the key
      {R"({"name":"x\\y\/z\r\u0041\tq"})", "x\\y/zru0041\tq"},
      {R"({"outer":{"name":"inner"},"name":"top"})", "inner"},  // first occurrence anywhere
      {"{\"name\":\n\"x\"}", ""},                    // LF is not skipped
      {"{\"name\":\t\"x\"}", "x"},
      {"{\"name\": \"unterminated", "unterminated"},
      {"{\"name\": \"ends\\", "ends\\"},
      {"{\"name\": ", ""},
      {"{\"name\": \"\"}", ""},
      {"{\"name\" \"x\" : \"y\"}", "y"},             // any bytes before the colon
  };
  for (const auto& [json, value] : cases) EXPECT_EQ(JsonFindString(json, "name"), value) << json;
  EXPECT_EQ(JsonFindString("", "name"), "");
}

TEST(JsonFindInt, Table) {
  const std::pair<std::string, int> cases[] = {
      {R"({"n": -42})", -42},
      {R"({"n":7,"m":1})", 7},
      {R"({"n": "42"})", 99},
      {"{\"n\":\n42}", 99},
      {R"({"n": +4})", 99},
      {R"({"n": 12.5})", 12},
      {R"({"n": 1e3})", 1},
      {R"({"n": -})", 99},
      {R"({"n": -x})", 99},
      {R"({"n":-)", 99},
      {R"({"n": 4294967297})", 1},  // modulo 2^32
      {R"({"n": 2147483648})", INT32_MIN},
      {R"({"n": -2147483648})", INT32_MIN},
      {R"({"m": 1})", 99},
  };
  for (const auto& [json, value] : cases) EXPECT_EQ(JsonFindInt(json, "n", 99), value) << json;
}

TEST(JsonFindStringArray, Table) {
  using List = std::vector<std::string>;
  const std::pair<std::string, List> cases[] = {
      {R"({"k": ["a", 1, "b"]})", {"a", "b"}},
      {R"({"k": 5, "l": ["x"]})", {"x"}},  // the next list in the text
      {R"({"k": []})", {}},
      {R"({"k": ["a\"b"]})", {"a\\"}},     // escapes not processed
      {R"({"k": ["a]b"]})", {}},           // the body ends at the first "]": its lone quote gives nothing
      {R"({"k": ["a"})", {}},
      {R"({"x": ["a"]})", {}},
      {R"(["a"], {"k": 1})", {}},           // only a list after the key counts
  };
  for (const auto& [json, items] : cases) EXPECT_EQ(JsonFindStringArray(json, "k"), items) << json;
}

TEST(JsonTopLevelKey, Table) {
  struct Case {
    std::string json;
    bool found;
    std::string out;
  };
  const Case cases[] = {
      {R"({"inner":{"k":"no"},"k":"v"})", true, "v"},
      {R"({"inner":{"k":"no"}})", false, ""},
      {R"({"a":"k"})", false, ""},
      {R"({"a":["k", {"k":1}], "k" :  "x\"y"})", true, "x\\\"y"},
      {"{\"k\"\r\n:\n\"v\"}", true, "v"},
      {R"({"k": 7})", true, ""},
      {R"({"k": "open)", true, ""},
      {R"({"a\"k":1})", false, ""},
      {R"({"a":"}","k":1})", true, ""},     // braces inside strings do not count
      {R"({"a":1} "k":2)", false, ""},      // after the object ended
      {R"( {"k":1})", false, ""},           // must start with "{"
      {R"([{"k":1}])", false, ""},
      {"{", false, ""},
      {"", false, ""},
      {R"({"K":1})", false, ""},
      {R"({"k)", false, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(JsonTopLevelKey(c.json, "k", &out), c.found) << c.json;
    EXPECT_EQ(out, c.out) << c.json;
    EXPECT_EQ(JsonTopLevelKey(c.json, "k"), c.found) << c.json;
  }
  std::string stale = "stale";
  EXPECT_TRUE(JsonTopLevelKey(R"({"k": null})", "k", &stale));
  EXPECT_EQ(stale, "");  // a non-string value leaves no stale text behind
}

}  // namespace

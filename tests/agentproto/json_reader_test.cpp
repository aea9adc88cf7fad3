#include "support/json_value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

struct Parsed {
  JsonValue value;
  bool ok;
  std::size_t position;
};

Parsed Parse(const std::string& text) {
  JsonReader reader(text);
  JsonValue value = ParseJsonValue(reader);
  return {value, reader.ok, reader.position};
}

TEST(JsonReader, ScalarsAsTheStandardWritesThem) {
  struct Case {
    std::string input;
    bool ok;
    std::uint32_t kind;
    std::string text;
    double number;
  };
  const Case cases[] = {
      {"", false, JsonValue::kNull, "", 0},
      {" \t\r\n", false, JsonValue::kNull, "", 0},
      {"tru", false, JsonValue::kNull, "", 0},
      {"nul", false, JsonValue::kNull, "", 0},
      {"true", true, JsonValue::kBool, "", 0},
      {"null", true, JsonValue::kNull, "", 0},
      // A number keeps its source text; what is no JSON number fails, so
      // no id echoed from it can make a reply that is no JSON.
      {"-12.5e+1", true, JsonValue::kNumber, "-12.5e+1", -125.0},
      {"12345678901234567890", true, JsonValue::kNumber, "12345678901234567890", 12345678901234567890.0},
      {"0.1", true, JsonValue::kNumber, "0.1", 0.1},
      {"-0", true, JsonValue::kNumber, "-0", 0.0},
      {"1E3", true, JsonValue::kNumber, "1E3", 1000.0},
      {"-", false, JsonValue::kNull, "", 0},
      {"+5", false, JsonValue::kNull, "", 0},
      {"007", false, JsonValue::kNull, "", 0},
      {"1.", false, JsonValue::kNull, "", 0},
      {".5", false, JsonValue::kNull, "", 0},
      {"1e", false, JsonValue::kNull, "", 0},
      {"1e+", false, JsonValue::kNull, "", 0},
      {"--5", false, JsonValue::kNull, "", 0},
      {"x", false, JsonValue::kNull, "", 0},
      {"\"a\\\\\"b", true, JsonValue::kString, "a\\", 0},  // an escaped backslash, then the closing quote
      {"\"\\/\\\"\"", true, JsonValue::kString, "/\"", 0},
      {"\"\\q\"", false, JsonValue::kString, "", 0},
      {"\"\\u00e9\"", true, JsonValue::kString, "\xc3\xa9", 0},
      {"\"\\ud83d\\ude00\"", true, JsonValue::kString, "\xf0\x9f\x98\x80", 0},
      {"\"\\u0000\"", true, JsonValue::kString, std::string(1, '\0'), 0},
      {"\"ab\\ncd\\u00e9ef\\\"\"", true, JsonValue::kString, "ab\ncd\xc3\xa9" "ef\"", 0},
      {"\"a\nb\"", false, JsonValue::kString, "a", 0},
      {"\"a\tb\"", false, JsonValue::kString, "a", 0},
      {"\"\\ud83d\"", false, JsonValue::kString, "", 0},
      {"\"\\ud83dx\"", false, JsonValue::kString, "", 0},
      {"\"\\ud83d\\u0041\"", false, JsonValue::kString, "", 0},
      {"\"\\udc00\"", false, JsonValue::kString, "", 0},
      {"\"ab\\u12g4\"", false, JsonValue::kString, "ab", 0},
      {"\"\\u12\"", false, JsonValue::kString, "", 0},
      {"\"open", false, JsonValue::kString, "open", 0},
      {"\"ends in \\", false, JsonValue::kString, "ends in ", 0},
  };
  for (const Case& c : cases) {
    Parsed parsed = Parse(c.input);
    EXPECT_EQ(parsed.ok, c.ok) << c.input;
    EXPECT_EQ(parsed.value.kind, c.kind) << c.input;
    EXPECT_EQ(parsed.value.text, c.text) << c.input;
    EXPECT_DOUBLE_EQ(parsed.value.number, c.number) << c.input;
  }
  EXPECT_TRUE(Parse("true").value.flag);
  EXPECT_FALSE(Parse("false").value.flag);
}

// A whole text: a byte-order mark and whitespace around the value are
// fine, anything else after it is not.
TEST(JsonReader, AWholeTextIsOneValue) {
  const std::pair<std::string, bool> cases[] = {
      {"{\"a\":1}", true},
      {"\xef\xbb\xbf{\"a\":1}", true},
      {" \r\n\t{\"a\":1} \n", true},
      {"\xef\xbb\xbf \n[]", true},
      {"{\"a\":1} x", false},
      {"{\"a\":1}{}", false},
      {"1 2", false},
      {"\xef\xbb\xbf", false},
      {"\xef\xbb{}", false},
      {" \xef\xbb\xbf{}", false},  // the mark only at the very start
  };
  for (const auto& [text, ok] : cases) {
    JsonReader reader(text);
    ParseJsonText(reader);
    EXPECT_EQ(reader.ok, ok) << text;
  }
}

TEST(JsonReader, ArraysAndObjectsKeepWhatWasReadBeforeAnError) {
  Parsed trailing = Parse("[1,]");
  EXPECT_FALSE(trailing.ok);
  ASSERT_EQ(trailing.value.items.size(), 2u);
  EXPECT_EQ(trailing.value.items[0].text, "1");
  EXPECT_EQ(trailing.value.items[1].kind, JsonValue::kNull);

  Parsed comma = Parse("[,]");
  EXPECT_FALSE(comma.ok);
  ASSERT_EQ(comma.value.items.size(), 1u);
  EXPECT_EQ(comma.value.items[0].kind, JsonValue::kNull);

  for (const char* empty : {"[]", "{}", " [ ] ", "{ }"}) {
    Parsed parsed = Parse(empty);
    EXPECT_TRUE(parsed.ok) << empty;
    EXPECT_TRUE(parsed.value.items.empty() && parsed.value.members.empty()) << empty;
  }

  Parsed numericKey = Parse("{1:2}");
  EXPECT_FALSE(numericKey.ok);
  EXPECT_EQ(numericKey.value.kind, JsonValue::kObject);
  EXPECT_TRUE(numericKey.value.members.empty());

  Parsed twice = Parse("{\"a\":1,\"a\":2}");
  EXPECT_TRUE(twice.ok);
  ASSERT_EQ(twice.value.members.size(), 2u);
  ASSERT_NE(JsonObjectMember(twice.value, "a"), nullptr);
  EXPECT_EQ(JsonObjectMember(twice.value, "a")->text, "1");

  Parsed broken = Parse("{\"a\":1,\"b\":[2,");
  EXPECT_FALSE(broken.ok);
  EXPECT_EQ(JsonMemberText(broken.value, "a", "?"), "1");

  // ParseJsonValue reads one value and leaves what follows to its caller.
  Parsed followed = Parse("{\"id\":1} and more words");
  EXPECT_TRUE(followed.ok);
  EXPECT_EQ(followed.position, 8u);
}

TEST(JsonReader, NestingDeeperThanTheLimitFailsWithoutRecursingFurther) {
  const std::string fine = std::string(kJsonDepthLimit, '[') + std::string(kJsonDepthLimit, ']');
  EXPECT_TRUE(Parse(fine).ok);
  const std::string tooDeep = std::string(kJsonDepthLimit + 1, '[') + std::string(kJsonDepthLimit + 1, ']');
  EXPECT_FALSE(Parse(tooDeep).ok);
  // Far beyond any stack: refused quickly, and the partial value is freed.
  EXPECT_FALSE(Parse(std::string(4000000, '[')).ok);
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(Parse(objects).ok);
}

bool ParsesOk(const std::string& text) {
  JsonReader reader(text);
  ParseJsonValue(reader);
  return reader.ok;
}

TEST(JsonReader, MoreValuesThanTheLimitFail) {
  // The array counts as one value, its items as the rest.
  std::string many = "[";
  for (std::size_t i = 2; i < kJsonValueLimit; ++i) many += "0,";
  EXPECT_TRUE(ParsesOk(many + "0]"));
  EXPECT_FALSE(ParsesOk(many + "0,0]"));
  std::string members = "{";
  for (std::size_t i = 2; i < kJsonValueLimit; ++i) members += "\"k\":0,";
  EXPECT_FALSE(ParsesOk(members + "\"k\":0,\"k\":0}"));
}

TEST(JsonLookups, MemberTextAndScalarText) {
  Parsed object = Parse("{\"s\":\"x\",\"n\":1.50,\"b\":false,\"z\":null,\"a\":[1],\"o\":{}}");
  ASSERT_TRUE(object.ok);
  const std::pair<const char*, const char*> texts[] = {{"s", "x"},   {"n", "1.50"}, {"b", "false"}, {"z", "fb"},
                                                       {"a", "fb"},  {"o", "fb"},   {"missing", "fb"}};
  for (const auto& [key, text] : texts) EXPECT_EQ(JsonMemberText(object.value, key, "fb"), text) << key;
  EXPECT_EQ(JsonMemberText(Parse("[1]").value, "0", "fb"), "fb");
  EXPECT_EQ(JsonObjectMember(static_cast<const JsonValue*>(nullptr), "x"), nullptr);

  const std::pair<const char*, const char*> ids[] = {
      {"1.0", "1.0"}, {"1e3", "1e3"}, {"-0", "-0"},   {"\"7\"", "\"7\""}, {"\"a\\\"b\"", "\"a\\\"b\""},
      {"12345678901234567890", "12345678901234567890"}, {"0.1", "0.1"}, {"1.50", "1.50"},
      {"true", "true"}, {"null", "null"}, {"[1]", "null"}, {"{}", "null"},
  };
  for (const auto& [input, echoed] : ids) {
    Parsed id = Parse(input);
    EXPECT_EQ(JsonScalarText(&id.value), echoed) << input;
  }
  EXPECT_EQ(JsonScalarText(nullptr), "null");
  JsonValue emptyNumber;
  emptyNumber.kind = JsonValue::kNumber;
  EXPECT_EQ(JsonScalarText(&emptyNumber), "0");
}

TEST(JsonWriters, EscapeTable) {
  const std::pair<std::string, std::string> cases[] = {
      {std::string("\x01\x0b\x1f", 3), "\\u0001\\u000b\\u001f"},
      {"\x7f\xc3\xa9/", "\x7f\xc3\xa9/"},
      {"\t\n\r\b\f", "\\t\\n\\r\\b\\f"},
      {"\"\\", "\\\"\\\\"},
      {std::string(1, '\0'), "\\u0000"},
      {"ab\"cd\x01" "ef\\", "ab\\\"cd\\u0001ef\\\\"},  // plain runs around escapes keep their places
  };
  for (const auto& [raw, escaped] : cases) EXPECT_EQ(EscapeJsonText(raw), escaped);
  EXPECT_EQ(QuoteJsonString("a\"b"), "\"a\\\"b\"");
}

// The public JSON test suite's parsing cases, carried with the tests
// (data/json-test-suite: its licence and where it comes from lie beside it).
const std::filesystem::path kSuiteFolder = MW_JSON_TEST_SUITE;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(JsonTestSuite, EveryFileAsTheStandardSays) {
  const std::filesystem::path folder = kSuiteFolder;
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
  std::set<std::string> accepted;
  int yes = 0, no = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    const std::string text = ReadFile(entry.path());
    JsonReader reader(text);
    ParseJsonText(reader);  // every file, i_ ones included: none may crash or hang
    const bool ok = reader.ok;
    if (name.rfind("y_", 0) == 0) {
      ++yes;
      EXPECT_TRUE(ok) << name;
    } else if (name.rfind("n_", 0) == 0) {
      ++no;
      if (ok) accepted.insert(name);
    }
  }
  EXPECT_GT(yes, 90);
  EXPECT_GT(no, 180);
  EXPECT_EQ(accepted, std::set<std::string>{});
}

}  // namespace

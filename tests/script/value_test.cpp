#include "script/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "script/glob_match.h"

namespace {

Value Str(const char* text) { return Value(std::string(text)); }
Value Num(double number) { return Value(number); }
Value Arr(std::vector<std::string> items) { return Value(std::move(items)); }

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(Value, ConstructorsLeaveOtherFieldsEmpty) {
  const Value none;
  EXPECT_EQ(none.kind, ValueKind::Bool);
  EXPECT_EQ(none.flag, 0);
  const Value text = Str("x");
  EXPECT_EQ(text.kind, ValueKind::String);
  EXPECT_EQ(text.flag, 0);
  EXPECT_EQ(text.number, 0);
  EXPECT_TRUE(text.items.empty());
  const Value list = Arr({"a"});
  EXPECT_EQ(list.kind, ValueKind::Array);
  EXPECT_TRUE(list.text.empty());
}

struct ConversionCase {
  const char* name;
  Value value;
  bool truthy;
  double number;
  std::int32_t whole;
  const char* text;
  std::vector<std::string> tokens;
};

TEST(Value, ConversionsByKind) {
  const std::vector<ConversionCase> cases = {
      {"false", Value(false), false, 0, 0, "0", {"0"}},
      {"true", Value(true), true, 1, 1, "1", {"1"}},
      {"zero", Num(0), false, 0, 0, "0", {"0"}},
      {"negative zero", Num(-0.0), false, -0.0, 0, "-0", {"-0"}},
      {"2.9", Num(2.9), true, 2.9, 2, "2.9", {"2.9"}},
      {"-2.9", Num(-2.9), true, -2.9, -2, "-2.9", {"-2.9"}},
      {"NaN", Num(kNaN), true, kNaN, INT32_MIN, "nan", {"nan"}},
      {"2^31", Num(2147483648.0), true, 2147483648.0, INT32_MIN, "2147483648", {"2147483648"}},
      {"just below 2^31", Num(2147483647.9), true, 2147483647.9, INT32_MAX, "2147483647.9", {"2147483647.9"}},
      {"-2^31-1", Num(-2147483649.0), true, -2147483649.0, INT32_MIN, "-2147483649", {"-2147483649"}},
      {"-2^31-0.5", Num(-2147483648.5), true, -2147483648.5, INT32_MIN, "-2147483648.5", {"-2147483648.5"}},
      {"empty string", Str(""), false, 0, 0, "", {}},
      {"12abc", Str("12abc"), true, 12, 12, "12abc", {"12abc"}},
      {"abc", Str("abc"), true, 0, 0, "abc", {"abc"}},
      {"blank-led", Str("  -3.5e1x"), true, -35, -35, "  -3.5e1x", {"  -3.5e1x"}},
      {"mixed case with blanks", Str("Two Words"), true, 0, 0, "Two Words", {"Two Words"}},
      {"empty array", Arr({}), false, 0, 0, "", {}},
      {"array", Arr({"b", "c"}), true, 2, 2, "b", {"b", "c"}},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsTruthy(c.value), c.truthy);
    if (std::isnan(c.number)) {
      EXPECT_TRUE(std::isnan(ValueToNumber(c.value)));
    } else {
      EXPECT_EQ(ValueToNumber(c.value), c.number);
    }
    EXPECT_EQ(ValueToInt32(c.value), c.whole);
    EXPECT_EQ(ValueToText(c.value), c.text);
    EXPECT_EQ(ValueToTokens(c.value), c.tokens);
  }
}

TEST(Value, FormatNumber) {
  const struct {
    double number;
    const char* text;
  } cases[] = {
      {3, "3"},
      {2.5, "2.5"},
      {-0.25, "-0.25"},
      {100, "100"},
      {1e20, "100000000000000000000"},
      {0.1234567, "0.123457"},
      {0.0000004, "0"},
      {-0.0000004, "-0"},
      {-0.0, "-0"},
      {0.0000006, "0.000001"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.number), c.text) << c.number;
  // The largest double prints whole, all 309 digits.
  const std::string largest = FormatNumber(std::numeric_limits<double>::max());
  EXPECT_EQ(largest.size(), 309u);
  EXPECT_EQ(largest.substr(0, 6), "179769");
}

TEST(Value, GlobMatch) {
  const struct {
    const char* pattern;
    const char* text;
    bool matches;
  } cases[] = {
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "anything/at all", true},
      {"?", "", false},
      {"?", "x", true},
      {"*.CPP", "src/Main.cpp", true},
      {"*.cpp", "src/Main.cpp.bak", false},
      {"a?c", "abbc", false},
      {"a?c", "abc", true},
      {"ABC", "abc", true},
      {"a*", "abc", true},
      {"abc", "a*", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b", "ab/cd/b", true},
      {"*ab", "aab", true},
      {"**", "x", true},
      {"a*", "", false},
      // The text may hold "*" itself; the pattern's star still matches a run.
      {"a*b", "a*xb", true},
      {"*x", "**x", true},
      {"a*c*", "a*b*c", true},
      {"*?", "*", true},
      {"a*b", "a*c", false},
      // Bytes above 0x7F match only themselves.
      {"\xc3\xa9*", "\xc3\xa9t\xc3\xa9", true},
      {"\xc3\xa9", "\xc3\x89", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GlobMatch(c.pattern, c.text), c.matches) << "pattern '" << c.pattern << "' text '" << c.text << "'";
  }
}

TEST(Value, CompareValues) {
  const struct {
    const char* name;
    Value a;
    Value b;
    bool equal;
  } cases[] = {
      {"strings differing in case", Str("abc"), Str("ABC"), true},
      {"glob on the right", Str("abc"), Str("a*"), true},
      {"glob on the left", Str("a*"), Str("abc"), true},
      {"different strings", Str("abc"), Str("abd"), false},
      {"empty strings", Str(""), Str(""), true},
      {"array item matches glob", Arr({"x.md", "y.txt"}), Str("*.md"), true},
      {"string then array", Str("*.md"), Arr({"x.md", "y.txt"}), true},
      {"no array item matches", Arr({"x.md", "y.txt"}), Str("*.cpp"), false},
      {"empty array against a string", Arr({}), Str(""), false},
      {"array items are not patterns", Arr({"*"}), Str("abc"), false},
      {"number against array count", Num(2), Arr({"a", "b"}), true},
      {"number against string reading", Num(2), Str("2.0"), true},
      {"string abc is the number 0", Str("abc"), Num(0), true},
      {"number against bool", Num(1), Value(true), true},
      {"NaN equals nothing", Num(kNaN), Num(kNaN), false},
      {"bool against string by truth", Value(true), Str("x"), true},
      {"false against empty string", Value(false), Str(""), true},
      {"two non-empty arrays", Arr({"a"}), Arr({"b", "c"}), true},
      {"two empty arrays", Arr({}), Arr({}), true},
      {"empty against non-empty array", Arr({}), Arr({"a"}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(CompareValues(c.a, c.b), c.equal) << c.name;
}

}  // namespace

#include "support/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kTwo = "\xC3\xA9";           // é
const std::string kThree = "\xE2\x82\xAC";     // €
const std::string kFour = "\xF0\x9F\x98\x80";  // 😀
const std::string kReplacement = "\xEF\xBF\xBD";

TEST(TruncateUtf8, CutsOnCharacterBoundaries) {
  struct Case {
    std::string text;
    size_t max;
    std::string result;
  };
  const Case cases[] = {
      {"abc" + kTwo, 4, "abc"},
      {"ab" + kTwo, 4, "ab" + kTwo},
      {"ab" + kTwo, 9, "ab" + kTwo},
      {"a" + kFour, 2, "a"},
      {"a" + kFour, 3, "a"},
      {"a" + kFour, 4, "a"},
      {"a" + kFour, 5, "a" + kFour},
      {"a" + kThree + "b", 3, "a"},
      {"a" + kThree + "b", 4, "a" + kThree},
      {kTwo + kTwo, 3, kTwo},
      {"abcdef", 3, "abc"},
      {"abc", 0, ""},
      // Not UTF-8 at the cut: left cut at exactly the limit.
      {"\x80\x80\x80", 2, "\x80\x80"},
      {"a\xFF\x80\x80", 3, "a\xFF\x80"},
      {"a\x80\x80\x80\x80\x80\x80", 6, "a\x80\x80\x80\x80\x80"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    TruncateUtf8(text, c.max);
    EXPECT_EQ(text, c.result) << "max " << c.max;
  }
}

TEST(TruncateUtf8, EveryCutOfValidTextStaysValid) {
  const std::string text = "a" + kTwo + kThree + kFour + "z" + kFour + kTwo;
  for (size_t max = 0; max <= text.size(); ++max) {
    std::string cut = text;
    TruncateUtf8(cut, max);
    EXPECT_LE(cut.size(), max);
    EXPECT_GE(cut.size() + 3, max);
    EXPECT_TRUE(IsValidUtf8(cut)) << "max " << max;
    EXPECT_EQ(text.compare(0, cut.size(), cut), 0);
  }
}

TEST(Utf8, ValidityAndRepair) {
  struct Case {
    std::string bytes;
    std::string repaired;  // equal to bytes when they are valid
  };
  const std::string R = kReplacement;
  const Case cases[] = {
      {"", ""},
      {"plain\n\t", "plain\n\t"},
      {kTwo + kThree + kFour, kTwo + kThree + kFour},
      {"\x7F\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF", "\x7F\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},  // highest of each length
      {"a\x80" "b", "a" + R + "b"},                        // stray continuation
      {"\xC3", R},                                         // truncated at the end
      {"\xC3z", R + "z"},                                  // truncated before ASCII
      {"\xE2\x82z", R + "z"},                              // one replacement for a cut 3-byte start
      {"\xF0\x9F\x98", R},                                 // cut 4-byte start
      {"\xC0\xAF", R + R},                                 // overlong "/"
      {"\xC1\xBF", R + R},                                 // overlong
      {"\xE0\x80\xAF", R + R + R},                         // overlong 3-byte
      {"\xF0\x80\x80\xAF", R + R + R + R},                 // overlong 4-byte
      {"\xED\xA0\x80", R + R + R},                         // surrogate U+D800
      {"\xED\xBF\xBF", R + R + R},                         // surrogate U+DFFF
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},                    // U+D7FF is fine
      {"\xF4\x90\x80\x80", R + R + R + R},                 // above U+10FFFF
      {"\xF5\x80", R + R},
      {"\xFE\xFF", R + R},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.bytes), c.bytes == c.repaired) << testing::PrintToString(c.bytes);
    const std::string repaired = ToValidUtf8(c.bytes);
    EXPECT_EQ(repaired, c.repaired) << testing::PrintToString(c.bytes);
    EXPECT_TRUE(IsValidUtf8(repaired));
  }
}

TEST(Utf8, RepairOfEveryByteIsValid) {
  for (int byte = 0; byte < 256; ++byte) {
    for (const std::string& tail : {std::string(), std::string("\x80"), std::string("\xBF\xBF\xBF")}) {
      const std::string bytes = std::string(1, static_cast<char>(byte)) + tail;
      EXPECT_TRUE(IsValidUtf8(ToValidUtf8(bytes))) << byte;
    }
  }
}

}  // namespace

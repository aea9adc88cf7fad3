// What reads as nothing: white space, invisible, format and control
// characters alone make a blank text (and so a blank path), alone or mixed
// with ASCII blanks; one character a reader can see makes it something,
// and so does a byte that is not UTF-8. A path is blank when it or one of
// its names is.
#include "support/unicode_text.h"

#include <gtest/gtest.h>

#include "support/paths.h"

namespace {

struct BlankRow {
  const char* text;
  bool blank;
};

TEST(UnicodeText, BlankIsWhatAReaderCannotSee) {
  const BlankRow rows[] = {
      {"", true},
      {" \t\r\n\v\f", true},
      {"\xc2\xa0", true},                  // U+00A0 no-break space
      {"\xe2\x80\x80", true},              // U+2000 en quad
      {"\xe2\x80\x85", true},              // U+2005 four-per-em space
      {"\xe2\x80\x8a", true},              // U+200A hair space
      {"\xe2\x80\x8b", true},              // U+200B zero-width space
      {"\xe2\x80\xaf", true},              // U+202F narrow no-break space
      {"\xe2\x81\x9f", true},              // U+205F medium mathematical space
      {"\xe3\x80\x80", true},              // U+3000 ideographic space
      {"\xef\xbb\xbf", true},              // U+FEFF byte order mark
      {"\xe1\xa0\x8e", true},              // U+180E Mongolian vowel separator
      {"\xe2\x81\xa0", true},              // U+2060 word joiner
      {"\xc2\xad", true},                  // U+00AD soft hyphen
      {"\xe2\x80\x8e\xe2\x80\xae", true},  // U+200E, U+202E direction marks
      {"\xe3\x85\xa4", true},              // U+3164 Hangul filler
      {"\xc2\x85\x7f", true},              // U+0085, U+007F controls
      {" \xc2\xa0\t\xe2\x80\x8b\xe3\x80\x80 ", true},
      {"a", false},
      {"\xc2\xa0" "a\xe2\x80\x8b", false},
      {"\xe2\x80\x8b.", false},
      {"\xc3\xa9", false},                 // U+00E9
      {"\xe3\x80\x80\xe4\xb8\x80", false}, // U+3000 then U+4E00
      {"\xc2", false},                     // cut short: a byte, not a blank
      {" \xff ", false},
  };
  for (const BlankRow& row : rows) {
    EXPECT_EQ(IsBlankText(row.text), row.blank) << testing::PrintToString(row.text);
    EXPECT_EQ(IsBlankPath(row.text), row.blank) << testing::PrintToString(row.text);
  }
  // A path is blank too when one of its names is, whatever the others show.
  const BlankRow paths[] = {
      {"notes/\xc2\xa0", true},
      {"\xe2\x80\x8b/notes.md", true},
      {"a/ \xe3\x80\x80/b", true},
      {"/", false},
      {"notes/a\xc2\xa0" "b.md", false},
      {"notes//b.md", false},
      {"notes/", false},
  };
  for (const BlankRow& row : paths) EXPECT_EQ(IsBlankPath(row.text), row.blank) << testing::PrintToString(row.text);
  // Every code point of the ranges asked for, one at a time.
  for (char32_t code = 0x2000; code <= 0x200B; ++code) EXPECT_TRUE(IsBlankCodePoint(code)) << std::hex << static_cast<unsigned>(code);
  for (char32_t code : {U'a', U'0', U'/', U'.', U'\u00e9', U'\u4e00', U'\u2800'})
    EXPECT_FALSE(IsBlankCodePoint(code)) << std::hex << static_cast<unsigned>(code);
}

}  // namespace

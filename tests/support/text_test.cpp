#include "support/text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

TEST(Text, TrimAndCase) {
  EXPECT_EQ(Trim(" \t\r\n a b \r\n\t "), "a b");
  EXPECT_EQ(Trim(" \t\r\n"), "");
  EXPECT_EQ(Trim(""), "");
  EXPECT_EQ(Trim("\va\v"), "\va\v");  // only blank, tab, CR and LF are trimmed
  // Only A-Z change; UTF-8 bytes pass through.
  EXPECT_EQ(ToLowerCopy("AbZ@[\xC3\x89"), "abz@[\xC3\x89");
  EXPECT_EQ(KeepIdentChars("My.File-Name_1 \xC3\xA9!"), "myfile-name_1");
}

TEST(Text, Words) {
  EXPECT_EQ(SplitLowerWords("Foo-BAR  baz9\xC3\xA9x"), (Lines{"foo", "bar", "baz9", "x"}));
  EXPECT_TRUE(SplitLowerWords("").empty());
  EXPECT_EQ(SplitBlanks(" a\t\tb\r\nc  "), (Lines{"a", "b\r\nc"}));
  EXPECT_TRUE(SplitBlanks(" \t ").empty());

  struct SkipCase {
    std::string text;
    unsigned n;
    std::string rest;
  };
  const SkipCase cases[] = {
      {" one  two   three four", 2, "three four"},
      {" one  two   three four", 5, ""},
      {" one  two   three four", 0, "one  two   three four"},
      {"one two", 2, ""},
      {"one two ", 2, ""},
      {"", 0, ""},
      {"a\tb", 1, "b"},
  };
  for (const SkipCase& c : cases) EXPECT_EQ(SkipWords(c.text, c.n), c.rest) << c.text << " n=" << c.n;
}

TEST(Text, Lines) {
  EXPECT_EQ(SplitLinesRaw(""), (Lines{""}));
  EXPECT_EQ(SplitLinesRaw("a\r\n\nb\r"), (Lines{"a\r", "", "b\r"}));
  EXPECT_EQ(SplitLinesRaw("\n\n"), (Lines{"", "", ""}));
  EXPECT_EQ(SplitLines("a\r\nb\r"), (Lines{"a", "b\r"}));
  EXPECT_EQ(SplitLines("a\n"), (Lines{"a", ""}));
  EXPECT_EQ(SplitLines("\r\n\r\r\n"), (Lines{"", "\r", ""}));  // only one CR per line end
}

TEST(Text, TopLevelCommas) {
  struct CommaCase {
    std::string text;
    unsigned maxFields;
    Lines fields;
  };
  const CommaCase cases[] = {
      {"a, {b, c}, d, e", 3, {"a", "{b, c}", "d, e"}},
      {"a, {b, c}, d, e", 1, {"a, {b, c}, d, e"}},
      {"a, {b, c}, d, e", 0, {"a, {b, c}, d, e"}},
      {"", 3, {""}},
      {"a,,b", 5, {"a", "", "b"}},
      {"{x, {y, z}}, w", 4, {"{x, {y, z}}", "w"}},
      {"}a, b", 4, {"}a", "b"}},  // a stray "}" does not go below depth 0
      {"[a, b], \"c, d\"", 9, {"[a", "b]", "\"c", "d\""}},
  };
  for (const CommaCase& c : cases) {
    EXPECT_EQ(SplitTopLevelCommas(c.text, c.maxFields), c.fields) << c.text << " max=" << c.maxFields;
  }
}

TEST(Text, ListsAndAffixes) {
  EXPECT_TRUE(HasPrefix("abc", ""));
  EXPECT_TRUE(HasPrefix("abc", "ab"));
  EXPECT_FALSE(HasPrefix("a", "ab"));
  EXPECT_TRUE(HasSuffix("abc", "bc"));
  EXPECT_FALSE(HasSuffix("c", "bc"));
  EXPECT_TRUE(HasSuffix("", ""));

  std::vector<std::string> list{"a"};
  EXPECT_EQ(ElementOr(list, 0, "d"), "a");
  EXPECT_EQ(ElementOr(list, 1, "d"), "d");
  PushUnique(list, "a");
  PushUnique(list, "b");
  EXPECT_EQ(list, (Lines{"a", "b"}));
  EXPECT_EQ(JoinStrings(list, ", "), "a, b");
  EXPECT_EQ(JoinStrings({}, ", "), "");
  EXPECT_EQ(JoinStrings({"x"}, ", "), "x");

  EXPECT_TRUE(ContainsNoCaseAscii("xabcx", "ABC"));
  EXPECT_TRUE(ContainsNoCaseAscii("", ""));
  EXPECT_FALSE(ContainsNoCaseAscii("ab", "abc"));
  EXPECT_FALSE(ContainsNoCaseAscii("\xC3\xA9", "\xC3\x89"));  // no folding beyond ASCII
}

TEST(Text, Fnv1aKnownValues) {
  EXPECT_EQ(Fnv1a32(""), 0x811c9dc5u);
  EXPECT_EQ(Fnv1a32("a"), 0xe40c292cu);
  EXPECT_EQ(Fnv1a32("foobar"), 0xbf9cf968u);
}

TEST(SafeFileKey, Shapes) {
  const std::string forty(40, 'x');
  const std::string fortyOne(41, 'x');
  struct KeyCase {
    std::string name;
    std::string key;
  };
  const KeyCase cases[] = {
      {"Proj-1.v2_ok", "Proj-1.v2_ok"},
      {forty, forty},
      {fortyOne, std::string(24, 'x') + "_fb64f7a7"},
      {"a b/c", "a_b_c_570e31cc"},
      {"", "_811c9dc5"},
      {"_811c9dc5", "_811c9dc5_55417b40"},
      {"x_DEADBEEF", "x_DEADBEEF"},  // upper-case hex is not the shape of a hashed key
  };
  for (const KeyCase& c : cases) EXPECT_EQ(SafeFileKey(c.name), c.key) << c.name;

  const std::string utf8Key = SafeFileKey("\xC3\xA9");  // one two-byte character
  EXPECT_EQ(utf8Key.substr(0, 3), "___");
  EXPECT_EQ(utf8Key.size(), 2u + 9u);
}

// Names that sanitising alone would map onto one another, or onto names
// that are not files of their own, must still get distinct, usable keys.
TEST(SafeFileKey, DistinctNamesGetDistinctUsableKeys) {
  std::vector<std::string> names = {"", ".", "..", "_", "a b", "a_b", "a/b", "a\\b", "x", "x_811c9dc5",
                                    "\xC3\xA9", "__", std::string(41, 'y'), std::string(42, 'y'),
                                    std::string(40, 'y') + "/", std::string(40, 'y') + "_"};
  const std::string alphabet = "a_./\x80";
  for (char c1 : alphabet) {
    names.push_back(std::string(1, c1));
    for (char c2 : alphabet) {
      names.push_back(std::string{c1, c2});
      for (char c3 : alphabet) names.push_back(std::string{c1, c2, c3});
    }
  }
  // Every name that would come back unchanged also competes as an input.
  const size_t inputs = names.size();
  for (size_t i = 0; i < inputs; ++i) names.push_back(SafeFileKey(names[i]));

  std::set<std::string> uniqueNames(names.begin(), names.end());
  std::set<std::string> keys;
  for (const std::string& name : uniqueNames) {
    const std::string key = SafeFileKey(name);
    EXPECT_TRUE(keys.insert(key).second) << "key shared: " << key;
    EXPECT_NE(key, "");
    EXPECT_NE(key, ".");
    EXPECT_NE(key, "..");
    EXPECT_LE(key.size(), 49u);
    EXPECT_EQ(key.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-"),
              std::string::npos)
        << key;
  }
}

TEST(Text, UrlDecode) {
  EXPECT_EQ(UrlDecode("a+b%41%zz%4"), "a bA%zz%4");
  EXPECT_EQ(UrlDecode("%00"), std::string(1, '\0'));
  EXPECT_EQ(UrlDecode("%e2%82%AC%"), "\xE2\x82\xAC%");
  EXPECT_EQ(UrlDecode("%%41"), "%A");
}

TEST(Text, FormatMegabytes) {
  EXPECT_EQ(FormatMegabytes(0), "0MB");
  EXPECT_EQ(FormatMegabytes(524287), "0MB");
  EXPECT_EQ(FormatMegabytes(524288), "1MB");
  EXPECT_EQ(FormatMegabytes(209715200), "200MB");
  EXPECT_EQ(FormatMegabytes(~0ull), "17592186044416MB");  // rounds up, no wrap to 0
}

TEST(Text, StripCommonFlags) {
  const std::pair<std::string, std::string> cases[] = {
      {"claude.doctor --json --apply", "claude.doctor"},
      {"a --json b", "a --json b"},
      {"--json", ""},
      {"x --JSON", "x --JSON"},
      {"  x --apply --no-color --i-know --confirm --fix --color  ", "x"},
      {"x\t--json", "x\t--json"},   // a tab is no separator
      {"x  --json", "x"},           // the second pass trims the blank left over
      {"x--json", "x--json"},
      {"--apply --json", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(StripCommonFlags(in), out) << in;
}

}  // namespace

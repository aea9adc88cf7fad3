// The two readers that take any bytes from outside: the front matter of a
// store file (ParseRecordHeader) and the register forms of a replayed
// action line (SubstituteRegisters), plus the body test of queries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/actions.h"
#include "script/record_query.h"

namespace {

struct HeaderCase {
  const char* name;
  std::string path;
  std::string text;
  bool tombstone;
  std::string id;
  std::vector<std::string> keywords;
  std::vector<std::string> flags;
  std::string body;
};

class HeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderTest, ReadsIdKeywordsFlagsAndBody) {
  const HeaderCase& c = GetParam();
  const QueryRecord record = ParseRecordHeader(c.path, c.text, c.tombstone);
  EXPECT_EQ(record.id, c.id);
  EXPECT_EQ(record.keywords, c.keywords);
  EXPECT_EQ(record.flags, c.flags);
  EXPECT_EQ(record.body, c.body);
  EXPECT_EQ(record.deleted, c.tombstone ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    FrontMatter, HeaderTest,
    ::testing::Values(
        HeaderCase{"named_with_flags", "d/Big-File.md", "---\nname: a\nmetadata:\n  type: Note-Review\n---\nbody\n", false,
                   "a", {"a", "big", "file", "md"}, {"note", "review"}, "body\n"},
        HeaderCase{"no_front_matter", "x/readme.md", "plain", false, "readme.md", {"readme", "md"}, {}, "plain"},
        HeaderCase{"trailing_blank_is_none", "r.md", "--- \nname: a\n---\n", false, "r.md", {"r", "md"}, {},
                   "--- \nname: a\n---\n"},
        HeaderCase{"four_hyphens_is_none", "r.md", "----\nname: a\n---\n", false, "r.md", {"r", "md"}, {},
                   "----\nname: a\n---\n"},
        HeaderCase{"crlf_opening_counts", "r.md", "---\r\nname: a\r\n---\r\nb", false, "a", {"a", "r", "md"}, {}, "b"},
        HeaderCase{"unclosed_keeps_flags", "r.md", "---\nmetadata:\n  type: x\n", true, "r.md", {"r", "md"},
                   {"x", "deleted"}, "---\nmetadata:\n  type: x\n"},
        HeaderCase{"type_only_under_metadata", "r.md", "---\nother:\n  type: no\nmetadata:\nstray\n  type: yes\n---\n",
                   false, "r.md", {"r", "md"}, {"yes"}, ""},
        HeaderCase{"quotes_stay", "r.md", "---\nname: \"q\"\n---", false, "\"q\"", {"q", "r", "md"}, {}, ""},
        HeaderCase{"three_bytes_only", "r.md", "---", false, "r.md", {"r", "md"}, {}, "---"}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

TEST(RegisterSubstitution, ReplacesOnlyWholeFormsOutsideQuotes) {
  const std::vector<std::string> registers = {"a", "b", "c"};
  const std::pair<const char*, const char*> cases[] = {
      {"$0 $2", "a c"},          {"$3|", "|"},         {"$#", "3"},           {"$[1..]", "b c"},
      {"$[..1]", "a b"},         {"$[..]", "a b c"},   {"$[ 1 ]", "b"},       {"$[x]", "$[x]"},
      {"$[1..x]", "$[1..x]"},    {"$[-1]", "$[-1]"},   {"end $", "end $"},    {"\"$0\" $0", "\"$0\" a"},
      {"$1234567890", "$1234567890"}, {"$[2..0]", ""}, {"$[9..]", ""},        {"$[", "$["},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(SubstituteRegisters(line, registers), expected) << line;
}

TEST(RegisterSubstitution, DigitReaderClearsTheFlagOnlyForBadText) {
  bool valid = true;
  std::uint32_t number = 7;
  EXPECT_FALSE(ParseDigitsU32("  ", valid, number));
  EXPECT_TRUE(valid);
  EXPECT_TRUE(ParseDigitsU32(" 42 ", valid, number));
  EXPECT_EQ(number, 42u);
  EXPECT_FALSE(ParseDigitsU32("1234567890", valid, number));
  EXPECT_FALSE(valid);
}

TEST(GlobContainsTest, SubstringWithoutWildcardsGlobWithThem) {
  EXPECT_TRUE(GlobContains("Ship the MUTEX fix", "mutex"));
  EXPECT_TRUE(GlobContains("anything", ""));
  EXPECT_TRUE(GlobContains("abXcd", "b?c"));
  EXPECT_FALSE(GlobContains("abc", "b?d"));
  EXPECT_FALSE(GlobContains("abc", "abcd"));
}

}  // namespace

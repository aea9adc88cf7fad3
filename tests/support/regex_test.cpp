// The regular-expression wrapper: ECMAScript meaning on top of PCRE2, the
// engine's own error text, the match limit as an outcome, and the iterator
// steps that -o relies on.
#include <gtest/gtest.h>

#include <string>

#include "support/regex.h"

namespace {

RegexOutcome Find(const std::string& pattern, const std::string& subject, bool ignoreCase = false) {
  std::string error;
  auto regex = Regex::Compile(pattern, {ignoreCase, false}, error);
  EXPECT_NE(regex, nullptr) << pattern << ": " << error;
  if (regex == nullptr) return RegexOutcome::kLimit;
  return regex->Search(subject.data(), subject.size());
}

TEST(RegexTest, PatternsKeepTheirEcmascriptMeaning) {
  struct Case {
    const char* pattern;
    const char* subject;
    bool ignoreCase;
    bool matches;
  };
  const Case cases[] = {
      {"\\u0041", "xAx", false, true},        // \u as ECMAScript reads it
      {"\\x41", "A", false, true},
      {"(a)?b\\1c", "bc", false, true},       // an unset back-reference matches empty
      {"a[^]b", "a\nb", false, true},         // [^] is any byte
      {"a[]b", "ab", false, false},           // [] is an empty class
      {"a$", "a\n", false, false},            // $ only at the very end
      {"^b", "a\nb", false, false},           // ^ only at the start
      {"hello", "HeLLo", true, true},
      {"hello", "HeLLo", false, false},
      {"\\bid\\b", "an id here", false, true},
      {"\\bid\\b", "idle", false, false},
      {"\xc3\xa9", "caf\xc3\xa9", false, true},  // bytes, not characters
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Find(c.pattern, c.subject, c.ignoreCase) == RegexOutcome::kMatch, c.matches) << c.pattern;
  }
}

TEST(RegexTest, MultilineAnchorsMatchAtLineFeeds) {
  std::string error;
  auto regex = Regex::Compile("^b$", {false, true}, error);
  ASSERT_NE(regex, nullptr);
  RegexSpan span;
  const std::string subject = "a\nb\nc";
  ASSERT_EQ(regex->Search(subject.data(), subject.size(), 0, &span), RegexOutcome::kMatch);
  EXPECT_EQ(span.start, 2u);
}

TEST(RegexTest, ARejectedPatternGivesTheEnginesMessage) {
  std::string error;
  EXPECT_EQ(Regex::Compile("(", {}, error), nullptr);
  EXPECT_NE(error.find("missing closing parenthesis"), std::string::npos) << error;
}

TEST(RegexTest, RunawayBacktrackingStopsAtTheLimit) {
  const std::string line(5000, 'a');
  EXPECT_EQ(Find("(a|aa)*[bc]", line), RegexOutcome::kLimit);
  EXPECT_EQ(Find("(a|aa)*[bc]", "aaab"), RegexOutcome::kMatch);
  // A long line is fine when the pattern is sane.
  const std::string big(10 * 1024 * 1024, 'x');
  EXPECT_EQ(Find("x+y", big + "y"), RegexOutcome::kMatch);
}

TEST(RegexTest, TheRetryAfterAnEmptyMatchIsAnchoredAndNonEmpty) {
  std::string error;
  auto regex = Regex::Compile("x*", {}, error);
  ASSERT_NE(regex, nullptr);
  RegexSpan span;
  const std::string subject = "axx";
  ASSERT_EQ(regex->Search(subject.data(), subject.size(), 0, &span), RegexOutcome::kMatch);
  EXPECT_EQ(span.end, 0u);
  EXPECT_EQ(regex->Search(subject.data(), subject.size(), 0, &span, true), RegexOutcome::kNoMatch);
  ASSERT_EQ(regex->Search(subject.data(), subject.size(), 1, &span, true), RegexOutcome::kMatch);
  EXPECT_EQ(span.start, 1u);
  EXPECT_EQ(span.end, 3u);
}

}  // namespace

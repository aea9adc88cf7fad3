// grep's words: splitting with quotes, the option parser with its errors,
// the expression built from the patterns, and the literal every match must
// contain (which decides which lines are even tried, so a wrong answer there
// would silently drop hits).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "fscommands/grep_literals.h"
#include "fscommands/grep_matcher.h"
#include "fscommands/grep_options.h"
#include "support/regex.h"

namespace {

using Words = std::vector<std::string>;

TEST(GrepOptionsTest, SplitsOnBlanksWithQuotes) {
  EXPECT_EQ(SplitGrepArgs("  -n\tfoo  bar "), (Words{"-n", "foo", "bar"}));
  EXPECT_EQ(SplitGrepArgs("\"two words\" 'it''s' \"ab\"cd"), (Words{"two words", "its", "abcd"}));
  EXPECT_EQ(SplitGrepArgs("'' x"), (Words{"", "x"}));
  EXPECT_EQ(SplitGrepArgs("\"open to the end"), (Words{"open to the end"}));
}

TEST(GrepOptionsTest, ParsesPatternsPathsAndValues) {
  struct Case {
    const char* text;
    Words patterns;
    Words paths;
    Words includes;
    int after, before, maxCount;
  };
  const Case cases[] = {
      {"-e a b", {"a"}, {"b"}, {}, 0, 0, -1},
      {"b -e a", {"b", "a"}, {}, {}, 0, 0, -1},
      {"-nA2 x", {"x"}, {}, {}, 2, 0, -1},
      {"-n -A 2 x", {"x"}, {}, {}, 2, 0, -1},
      {"-A x foo", {"foo"}, {}, {}, 0, 0, -1},
      {"-C3 -B -1 -m 0 x", {"x"}, {}, {}, 3, 0, 0},
      {"-e -x src", {"-x"}, {"src"}, {}, 0, 0, -1},
      {"-- -v d", {"-v"}, {"d"}, {}, 0, 0, -1},
      {"main *.cpp src --include=*.h --include *.c", {"main"}, {"src"}, {"*.h", "*.c", "*.cpp"}, 0, 0, -1},
      {"-rER x -", {"x"}, {"-"}, {}, 0, 0, -1},
  };
  for (const Case& c : cases) {
    GrepParse parse = ParseGrepOptions(c.text);
    ASSERT_FALSE(parse.answered) << c.text << " -> " << parse.answer;
    EXPECT_EQ(parse.options.patterns, c.patterns) << c.text;
    EXPECT_EQ(parse.options.paths, c.paths) << c.text;
    EXPECT_EQ(parse.options.includes, c.includes) << c.text;
    EXPECT_EQ(parse.options.after, c.after) << c.text;
    EXPECT_EQ(parse.options.before, c.before) << c.text;
    EXPECT_EQ(parse.options.maxCount, c.maxCount) << c.text;
  }
  GrepParse flags = ParseGrepOptions("-ivnlLcowxFqhHsp --no-cache --track=on --exclude=*.o x");
  const GrepOptions& o = flags.options;
  EXPECT_TRUE(o.ignoreCase && o.invert && o.lineNumbers && o.filesWithMatches && o.filesWithoutMatch &&
              o.countOnly && o.onlyMatching && o.wordRegexp && o.lineRegexp && o.fixedStrings && o.quiet &&
              o.noFilename && o.withFilename && o.noMessages && o.hitsPerLine);
  EXPECT_EQ(o.cache, 0);
  EXPECT_EQ(o.track, 1);
  EXPECT_EQ(o.excludes, (Words{"*.o"}));
}

TEST(GrepOptionsTest, BadWordsAnswerTheirErrorAndTheUsage) {
  const std::string usage = GrepUsage();
  const std::pair<const char*, std::string> cases[] = {
      {"", usage},
      {"--help x", usage},
      {"''", usage},
      {"--bogus x", "ERROR: unknown flag --bogus\n" + usage},
      {"-nZ x", "ERROR: unknown flag -Z\n" + usage},
      {"-A", "ERROR: -A needs a number\n" + usage},
      {"x -m", "ERROR: -m needs a number\n" + usage},
      {"x -e", "ERROR: -e needs a pattern\n" + usage},
      {"x --include", "ERROR: --include needs a glob\n" + usage},
      {"x --exclude", "ERROR: --exclude needs a glob\n" + usage},
  };
  for (const auto& [text, answer] : cases) {
    GrepParse parse = ParseGrepOptions(text);
    EXPECT_TRUE(parse.answered) << text;
    EXPECT_EQ(parse.answer, answer) << text;
  }
  EXPECT_EQ(usage.substr(0, 49), "usage: grep [flags] <pattern> [dir|file|glob ...]");
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 15);
}

TEST(GrepOptionsTest, BuildsOneExpressionFromThePatterns) {
  auto expression = [](const char* text) { return BuildGrepExpression(ParseGrepOptions(text).options); };
  EXPECT_EQ(expression("-w -x id"), "(?:^(?:\\b(?:id)\\b)$)");
  EXPECT_EQ(expression("-F a.b(c)"), "(?:a\\.b\\(c\\))");
  EXPECT_EQ(expression("-e a -e b|c"), "(?:a)|(?:b|c)");
}

TEST(GrepOptionsTest, RequiredLiteralIsOnlyWhatEveryMatchContains) {
  const std::pair<const char*, const char*> cases[] = {
      {"[A-Z]+_SUSPEND", "_SUSPEND"},
      {"foo|bar", ""},
      {"a(b|c)def", "def"},
      {"abc?de", "ab"},
      {"ab+", "ab"},
      {"x{2}yz", "yz"},
      {"x{,2}yz", "yz"},
      {"x{ 1, 2 }yz", "yz"},
      {"a\\.b", "a.b"},
      {"\\x41bc", "bc"},
      {"\\u0041bc", "bc"},
      {"\\cJxy", "xy"},
      {"\\bword\\b", "word"},
      {"[[:alpha:]x]yz", "yz"},
      {"(?i)abc", ""},
      {"\\Qa|b\\E", ""},
      {"\\p{L}abc", ""},
      {"[]ab", "ab"},
      {"a\\", ""},
      {"ab(*ACCEPT)cdef", ""},
      {"(*UTF)abc", ""},
  };
  for (const auto& [pattern, literal] : cases) EXPECT_EQ(RequiredLiteral(pattern), literal) << pattern;
}

// The set a line must hold one of: one literal per alternative, a group
// every match passes through, nothing when any alternative may match
// without a literal. Then the command's set: -F strings, -i folding, short
// literals and too many of them.
TEST(GrepOptionsTest, RequiredLiteralsCoverEveryAlternative) {
  const std::pair<const char*, Words> patterns[] = {
      {"memfd_create|posix_spawnp", {"memfd_create", "posix_spawnp"}},
      {"(get|set)_value", {"_value"}},
      {"(get|set)x", {"get", "set"}},
      {"(?:ab|cd)e|fgh", {"ab", "cd", "fgh"}},
      {"(ab|cd)+", {"ab", "cd"}},
      {"(ab|cd)*|yz", {}},
      {"(foo|bar)?baz", {"baz"}},
      {"foo|foobar", {"foo"}},
      {"[|]ab|cd", {"ab", "cd"}},
      {"a\\|bc", {"a|bc"}},
      {"foo|", {}},
      {"|foo", {}},
      {"ab||cd", {}},
      {"ab|[a-z]+", {}},
      {"a)|(b", {}},
      {"(?i)ab|cd", {}},
      {"(*UTF)ab|cd", {}},
      {"a1|a2|a3|a4|a5|a6|a7|a8|a9", {}},
  };
  for (const auto& [pattern, literals] : patterns) EXPECT_EQ(RequiredLiterals(pattern, 8), literals) << pattern;

  const std::pair<const char*, Words> commands[] = {
      {"-i FooBar", {"foobar"}},
      {"-i -F -e A.B -e \xC9T\xC9", {"a.b", "\xC9t\xC9"}},
      {"-w -x -e ab -e cd", {"ab", "cd"}},
      {"-F -e a -e bc", {"a", "bc"}},
      {"-e a -e bc", {}},
      {"-F -e '' -e x", {}},
      {"-i -e ABC -e abcd", {"abc"}},
      {"-e ab -e a1|a2|a3|a4|a5|a6|a7|a8", {}},
  };
  for (const auto& [text, literals] : commands) {
    EXPECT_EQ(CommandLiterals(ParseGrepOptions(text).options, 8, 2), literals) << text;
  }
}

// The run of classes every match holds side by side: counted copies, the
// first and last copies of a repeat, escapes for classes, folding, and
// nothing where a construct is not followed.
TEST(GrepOptionsTest, RequiredClassRunHoldsOnlyWhatEveryMatchHolds) {
  const std::string upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ", lower = "abcdefghijklmnopqrstuvwxyz", digits = "0123456789";
  std::string notDigit;
  for (int c = 0; c < 256; ++c) {
    if (c < '0' || c > '9') notDigit += static_cast<char>(c);
  }
  auto bytesOf = [](const std::vector<GrepByteSet>& run) {
    Words places;
    for (const GrepByteSet& set : run) {
      std::string bytes;
      for (int c = 0; c < 256; ++c) {
        if (set.test(static_cast<std::size_t>(c))) bytes += static_cast<char>(c);
      }
      places.push_back(bytes);
    }
    return places;
  };
  const std::pair<const char*, Words> cases[] = {
      {"[A-Z]{3,}_[0-9]+", {upper, upper, upper, "_", digits}},
      {"x[0-9]{2}-", {"x", digits, digits, "-"}},
      {"\\d\\.\\d", {digits, ".", digits}},
      {"[^0-9]_", {notDigit, "_"}},
      {"[a-c-]_", {"-abc", "_"}},
      {"[[:digit:]]_9", {"_", "9"}},
      {"a*bc", {"b", "c"}},
      {"a{0,2}bc", {"b", "c"}},
      {"a+?_9", {"a", "_", "9"}},
      {"\\x41_9", {"_", "9"}},
      {"(ab)cd", {"c", "d"}},
      {"a(b)c", {}},
      {"ab?", {}},
      {"ab|cd", {}},
      {"(?i)ab", {}},
      {"a{,2}bc", {"b", "c"}},
  };
  for (const auto& [pattern, run] : cases) EXPECT_EQ(bytesOf(RequiredClassRun(pattern, false)), run) << pattern;
  EXPECT_EQ(bytesOf(RequiredClassRun("q_[a-c]", true)), (Words{"Qq", "_", "ABCabc"}));
}

// The literal scan tests sixteen places at a time and finishes byte by byte:
// hits on either side of each step's edge, at the very end, inside runs of
// the same byte, and near misses must all come out as a plain find says.
TEST(GrepOptionsTest, LiteralScanFindsWhatAPlainFindFinds) {
  const char* literals[] = {"needle", "aab", "zz", "ab", "the_end"};
  for (const char* literal : literals) {
    const std::string word = literal;
    for (std::size_t at = 0; at < 40; ++at) {
      // Near misses everywhere (the literal with its last byte changed),
      // one hit at `at`, a filler of repeated first bytes.
      std::string text(at, word[0]);
      text += word.substr(0, word.size() - 1) + "\n" + word;
      text += std::string(at % 17, word[0]) + word.substr(1);
      GrepOptions options;
      options.fixedStrings = (at % 2) == 0;  // -F and a plain pattern take the same scan
      options.patterns = {word};
      std::string error;
      auto matcher = GrepMatcher::Create(options, error);
      ASSERT_NE(matcher, nullptr) << error;
      matcher->Begin(text.data(), text.size());
      std::vector<std::size_t> expected, found, limited;
      for (std::size_t line = 0; line < text.size();) {
        std::size_t feed = text.find('\n', line);
        if (feed == std::string::npos) feed = text.size();
        if (text.substr(line, feed - line).find(word) != std::string::npos) expected.push_back(line);
        line = feed + 1;
      }
      std::size_t start = 0, end = 0, next = 0;
      for (std::size_t from = 0; from < text.size() && matcher->NextMatchingLine(from, start, end, next, limited);
           from = next) {
        found.push_back(start);
      }
      EXPECT_EQ(found, expected) << literal << " at " << at;
    }
  }
}

// The pre-filter may only skip lines the engine would refuse: over lines
// that put each word on both sides of the scan's 16-byte steps, in mixed
// case, in UTF-8 and Latin-1 beyond ASCII (which the engine does not fold),
// with CRLF endings and a last line without one, every command must select
// exactly the lines its expression matches one by one.
TEST(GrepOptionsTest, PreFilteredLinesAreTheLinesTheExpressionMatches) {
  const char* words[] = {"needle",  "NEEDLE",       "NeEdLe",      "needles",     "a_needle", "need le", "haystack",
                         "HAYSTACK", "hay",         "stack",       "caf\xC3\xA9", "CAF\xC3\x89", "caf\xC3\x89",
                         "\xE9t\xE9", "\xC9T\xC9",  "get_value",   "SET_VALUE",   "gotvalue",
                         "ABC_12",   "AB_1",        "abc_12",      "XYZ_",        "QQQQ_7x",  "a.b_0",  "Ab_9"};
  std::string text;
  std::size_t line = 0;
  for (const char* word : words) {
    for (std::size_t at = 0; at < 34; at += 3, ++line) {
      text += std::string(at, line % 2 == 0 ? 'x' : ' ') + word + (at % 2 == 0 ? " tail" : "");
      text += line % 3 == 0 ? "\r\n" : "\n";
    }
    text += std::string(word) + "\n\n";
  }
  // Different literals close together: the earliest of a step must win.
  const char* close[] = {"needle", "hay", "stack", "set_value", "\xE9t\xE9"};
  for (const char* first : close) {
    for (const char* second : close) text += std::string(first) + "\n" + second + " " + first + "\n";
  }
  // A run of classes that starts on one line and ends on the next; places
  // where a run's probed classes stand close together but the run does not.
  text += "XY_\n7 and XY_ 7\n";
  for (std::size_t at = 0; at < 17; ++at) text += std::string(at, ' ') + "a_1b_2c_3AB_4ABC_5 d_6\n";
  text += "needle";
  const char* commands[] = {"needle",
                            "-i needle",
                            "-i NEEDLE",
                            "-F -i nEEdle",
                            "-i caf\xC3\xA9",
                            "-F -i \xC9t\xC9",
                            "needle|haystack",
                            "-i needle|HAYSTACK",
                            "-e needle -e stack",
                            "-i -w -e Needle -e Hay",
                            "-F -e needle -e hay -e \xE9t\xE9",
                            "(need|hay)le",
                            "(get|set)_value",
                            "-i (get|set)_value",
                            "-w needle",
                            "-x needle",
                            "-x -i needle|hay",
                            "^needle",
                            "needle$",
                            "-i le$|^hay",
                            "foo|",
                            "[a-z]+_value",
                            "[A-Z]{3,}_[0-9]+",
                            "-i [A-Z]{3,}_[0-9]+",
                            "-w [A-Z]{2,}_\\d+",
                            "-v [A-Z]+_[0-9]",
                            "[^a-z]_[0-9]",
                            "_\\s[0-9]",
                            "-x [A-Z]+_[0-9]+"};
  auto linesOf = [](const std::string& bytes) {
    std::vector<std::pair<std::size_t, std::size_t>> lines;
    for (std::size_t start = 0; start < bytes.size();) {
      std::size_t feed = bytes.find('\n', start);
      if (feed == std::string::npos) feed = bytes.size();
      const std::size_t end = feed > start && feed < bytes.size() && bytes[feed - 1] == '\r' ? feed - 1 : feed;
      lines.emplace_back(start, end);
      start = feed + 1;
    }
    return lines;
  };
  for (const char* command : commands) {
    const GrepOptions options = ParseGrepOptions(command).options;
    std::string error;
    auto matcher = GrepMatcher::Create(options, error);
    ASSERT_NE(matcher, nullptr) << command << ": " << error;
    auto reference = Regex::Compile(BuildGrepExpression(options), {options.ignoreCase, false}, error);
    ASSERT_NE(reference, nullptr) << command << ": " << error;
    // The whole text, and its ends cut at each of the last 40 bytes, so a hit
    // meets the end of the buffer at every place of the last step.
    for (std::size_t cut = 0; cut <= 40; ++cut) {
      const std::string bytes = text.substr(0, text.size() - cut);
      std::vector<std::size_t> expected, found, limited;
      for (const auto& [start, end] : linesOf(bytes)) {
        if (reference->Search(bytes.data() + start, end - start) == RegexOutcome::kMatch) expected.push_back(start);
      }
      matcher->Begin(bytes.data(), bytes.size());
      std::size_t start = 0, end = 0, next = 0;
      for (std::size_t from = 0; from < bytes.size() && matcher->NextMatchingLine(from, start, end, next, limited);
           from = next) {
        found.push_back(start);
      }
      ASSERT_EQ(found, expected) << command << " cut " << cut;
    }
  }
}

}  // namespace

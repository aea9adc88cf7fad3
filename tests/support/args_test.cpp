#include "support/args.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

struct ArgsCase {
  std::string input;
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
};

TEST(ParseArgs, SplitsWordsAndOptions) {
  const ArgsCase cases[] = {
      {"", {}, {}},
      {" \t  ", {}, {}},
      {"a b\tc", {"a", "b", "c"}, {}},
      {"--Name=Value x", {"x"}, {{"name", "Value"}}},
      {"--name x", {}, {{"name", "x"}}},
      {"--name --other", {}, {{"name", "1"}, {"other", "1"}}},
      {"a --last", {"a"}, {{"last", "1"}}},
      {"--k=", {}, {{"k", ""}}},
      {"--k=a=b", {}, {{"k", "a=b"}}},
      {"--msg 'hello world'", {}, {{"msg", "hello world"}}},
      {"--msg \"hello world\"", {}, {{"msg", "hello world"}}},
      {"--msg '' next", {}, {{"msg", "next"}}},
      {"'--msg=a b'", {}, {{"msg", "a b"}}},
      {"\"--msg=a b\"", {}, {{"msg", "a b"}}},
      {"a'b c'd", {"ab cd"}, {}},
      {"'it\"s' \"it's\"", {"it\"s", "it's"}, {}},
      {"'open quote runs", {"open quote runs"}, {}},
      {"--x 1 --X 2", {}, {{"x", "2"}}},
      {"-v - x--y", {"-v", "-", "x--y"}, {}},
      {"-- x", {}, {{"", "x"}}},
      {"---x", {}, {{"-x", "1"}}},
      {"--delta -5", {}, {{"delta", "-5"}}},
      {"--Mode=UPPER", {}, {{"mode", "UPPER"}}},
      {"a\r\nb c", {"a\r\nb", "c"}, {}},
  };
  for (const ArgsCase& c : cases) {
    const ParsedArgs parsed = ParseArgs(c.input);
    EXPECT_EQ(parsed.raw, c.input);
    EXPECT_EQ(parsed.positional, c.positional) << "input: " << c.input;
    EXPECT_EQ(parsed.options, c.options) << "input: " << c.input;
  }
}

}  // namespace

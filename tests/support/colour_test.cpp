#include "support/colour.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "support/args.h"
#include "support/caller_context.h"

namespace {

// Sets NO_COLOR for one test and restores what was there.
class NoColorEnv {
 public:
  explicit NoColorEnv(const char* value) {
    if (const char* old = std::getenv("NO_COLOR")) saved_ = old;
    if (value) setenv("NO_COLOR", value, 1); else unsetenv("NO_COLOR");
  }
  ~NoColorEnv() {
    if (saved_) setenv("NO_COLOR", saved_->c_str(), 1); else unsetenv("NO_COLOR");
  }

 private:
  std::optional<std::string> saved_;
};

ParsedArgs WithOptions(std::initializer_list<std::pair<const std::string, std::string>> options) {
  ParsedArgs args;
  args.options = options;
  return args;
}

TEST(Colour, FirstMatchingRuleDecides) {
  struct Case {
    const char* name;
    ParsedArgs args;
    const char* noColor;  // nullptr: unset
    bool tty;
    bool expected;
  };
  const Case cases[] = {
      {"no-color beats color", WithOptions({{"no-color", "1"}, {"color", "1"}}), nullptr, true, false},
      {"no-color value is not read", WithOptions({{"no-color", "0"}}), nullptr, true, false},
      {"NO_COLOR beats color", WithOptions({{"color", "1"}}), "1", true, false},
      {"color on a pipe", WithOptions({{"color", "1"}}), nullptr, false, true},
      {"empty NO_COLOR follows terminal", WithOptions({}), "", true, true},
      {"pipe without options", WithOptions({}), nullptr, false, false},
      {"terminal without options", WithOptions({}), nullptr, true, true},
  };
  for (const Case& c : cases) {
    NoColorEnv env(c.noColor);
    CallerContext::Scope caller("", c.tty, false);
    EXPECT_EQ(ColorEnabled(c.args), c.expected) << c.name;
  }
}

TEST(Colour, ColorizeWrapsInTheKindsSgr) {
  EXPECT_EQ(Colorize(2, "x", true), "\x1b[1;31mx\x1b[0m");
  EXPECT_EQ(Colorize(10, "ok", true), "\x1b[1;32mok\x1b[0m");
  EXPECT_EQ(Colorize(11, "x", true), "\x1b[0mx\x1b[0m");
  EXPECT_EQ(Colorize(2, "x", false), "x");
}

}  // namespace

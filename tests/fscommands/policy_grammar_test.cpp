// The policy flags: what each key accepts, the defaults, the canonical
// printed form and the refusals, including signed sizes.
#include <gtest/gtest.h>

#include <string>

#include "fscommands/policy_grammar.h"
#include "vcstore/policy.h"

namespace {

struct GrammarCase {
  const char* flags;
  const char* printed;  // FormatPolicy after parsing onto a fresh policy; null when refused
  const char* error;    // the error text when refused
};

const char* const kFresh = "scope=all ext=allbut:default watch=on max=209715200";

const GrammarCase kCases[] = {
    {"", kFresh, ""},
    {" \t\r\n ", kFresh, ""},
    {"SCOPE=Edited", "scope=edited ext=allbut:default watch=on max=209715200", ""},
    {"scope=edited-only scope=all", kFresh, ""},
    {"ext=only", "scope=all ext=only:default watch=on max=209715200", ""},
    {"ext=only:", "scope=all ext=only:default watch=on max=209715200", ""},
    {"ext=only:,,", "scope=all ext=only:default watch=on max=209715200", ""},
    {"exts=only:cpp,.H", "scope=all ext=only:.cpp,.h watch=on max=209715200", ""},
    {"ext=none:.c", "scope=all ext=none watch=on max=209715200", ""},
    {"extensions=all", "scope=all ext=none watch=on max=209715200", ""},
    {"ext=except:defaults", kFresh, ""},
    {"oob=no", "scope=all ext=allbut:default watch=off max=209715200", ""},
    {"events=OFF watch=1", kFresh, ""},
    {"max=1g", "scope=all ext=allbut:default watch=on max=1073741824", ""},
    {"maxsize=1gb", "scope=all ext=allbut:default watch=on max=1073741824", ""},
    {"maxbytes=1073741824", "scope=all ext=allbut:default watch=on max=1073741824", ""},
    {"maxreposize=200b", "scope=all ext=allbut:default watch=on max=200", ""},
    {"max=12x", "scope=all ext=allbut:default watch=on max=12", ""},
    {"max=0 max=3k", "scope=all ext=allbut:default watch=on max=3072", ""},
    {"mode=cachewt", "scope=all ext=allbut:default watch=on max=209715200 mode=cachewt", ""},
    {"cache=1", "scope=all ext=allbut:default watch=on max=209715200 mode=cachewt", ""},
    {"cache=on cache=off", kFresh, ""},
    {"mode=cache-write-through mode=version", kFresh, ""},
    // Refusals.
    {"Colour=Red", nullptr, "unknown policy flag 'Colour=Red' (scope=|ext=|watch=|mode=)"},
    {"cachewt", nullptr, "unknown policy flag 'cachewt' (scope=|ext=|watch=|mode=)"},
    {"mode", nullptr, "mode must be cachewt|vc (got '')"},
    {"mode=off", nullptr, "mode must be cachewt|vc (got 'off')"},
    {"cache=maybe", nullptr, "mode must be cachewt|vc (got 'maybe')"},
    {"scope=Some", nullptr, "scope must be all|edited (got 'some')"},
    {"ext=sometimes:.c", nullptr, "ext must be none|only:<.e,..>|allbut:<.e,..> (got 'sometimes:.c')"},
    {"watch=maybe", nullptr, "watch must be on|off (got 'maybe')"},
    {"max=kb", nullptr, "max must be a size like 200mb / 1gb / 0 (got 'kb')"},
    {"max=abc", nullptr, "max must be a size like 200mb / 1gb / 0 (got 'abc')"},
    {"max=", nullptr, "max must be a size like 200mb / 1gb / 0 (got '')"},
    {"max=-1", nullptr, "max must be a size like 200mb / 1gb / 0 (got '-1')"},
    {"max=+5mb", nullptr, "max must be a size like 200mb / 1gb / 0 (got '+5mb')"},
    {"max=18446744073709551616", nullptr, "max must be a size like 200mb / 1gb / 0 (got '18446744073709551616')"},
    {"max=17179869184gb", nullptr, "max must be a size like 200mb / 1gb / 0 (got '17179869184gb')"},
};

TEST(PolicyGrammarTest, ParsesPrintsAndRefusesByTable) {
  for (const GrammarCase& c : kCases) {
    SCOPED_TRACE(c.flags);
    VcPolicy policy;
    std::string error = "stale";
    const bool ok = ParsePolicy(c.flags, policy, error);
    EXPECT_EQ(ok, c.printed != nullptr);
    EXPECT_EQ(error, c.error);
    if (c.printed == nullptr) continue;
    EXPECT_EQ(FormatPolicy(policy), c.printed);
    // The canonical form reads back to the same policy.
    VcPolicy again;
    ASSERT_TRUE(ParsePolicy(FormatPolicy(policy), again, error)) << error;
    EXPECT_EQ(FormatPolicy(again), FormatPolicy(policy));
    EXPECT_EQ(again.exts, policy.exts);
  }
}

TEST(PolicyGrammarTest, ExtensionListsBuildOnTheBuiltInSets) {
  VcPolicy policy;
  std::string error;
  ASSERT_TRUE(ParsePolicy("ext=only", policy, error));
  EXPECT_EQ(policy.exts.size(), 107u);
  ASSERT_TRUE(ParsePolicy("ext=allbut:defaults,log", policy, error));
  ASSERT_EQ(policy.exts.size(), 59u);
  EXPECT_EQ(policy.exts.back(), ".log");  // a duplicate of the set's ".log", kept
  // More than the built-in set prints entry by entry and reads back whole.
  VcPolicy again;
  ASSERT_TRUE(ParsePolicy(FormatPolicy(policy), again, error)) << error;
  EXPECT_EQ(again.exts, policy.exts);
  EXPECT_EQ(FormatPolicy(policy).find("allbut:default "), std::string::npos);
}

TEST(PolicyGrammarTest, FlagsBeforeABadOneStayApplied) {
  VcPolicy policy;
  std::string error;
  EXPECT_FALSE(ParsePolicy("scope=edited watch=off max=-1 mode=cachewt", policy, error));
  EXPECT_EQ(policy.scope, 1);
  EXPECT_FALSE(policy.watch);
  EXPECT_EQ(policy.maxRepoBytes, 209715200u);
  EXPECT_FALSE(policy.cachewt);
}

}  // namespace

// The tokenizer, the memo kinds and the list parsing the verbs share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory/tokens.h"

namespace {

using Words = std::vector<std::string>;

TEST(StripToTokensTest, KeepsLettersDigitsAndInnerDotsWithoutStopWordsOrRepeats) {
  const struct {
    std::string text;
    Words tokens;
  } cases[] = {
      {"The Deploy of release 3.2 FAILED; see e.g. notes X", {"deploy", "release", "3.2", "failed", "see", "e.g", "notes"}},
      {"a.b", {"a.b"}},
      {".5", {}},
      {"1..2", {}},
      {"Build build BUILD", {"build"}},
      {"na\xc3\xafve", {"na", "ve"}},
      {"end. Next", {"end", "next"}},
      {"tab\there\x01" "ctl", {"tab", "ctl"}},  // "here" is a stop word
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(StripToTokens(c.text), c.tokens) << c.text;
}

TEST(StripToTokensTest, DropsARunLongerThan255BytesWhole) {
  EXPECT_EQ(StripToTokens(std::string(255, 'q')), Words{std::string(255, 'q')});
  EXPECT_EQ(StripToTokens(std::string(300, 'q') + " ok"), Words{"ok"});
  EXPECT_EQ(StripToTokens(std::string(253, 'q') + ".x"), Words{std::string(253, 'q') + ".x"});
  EXPECT_EQ(StripToTokens(std::string(254, 'q') + ".x ok"), Words{"ok"}) << "the dot counts towards the 255 bytes";
}

TEST(MemoKindsTest, PropertiesParseToBitsAndReportTheFirstUnknownWord) {
  const struct {
    std::string props;
    std::uint32_t bits;
    std::string unknown;
  } cases[] = {
      {"note|decision", 264, ""},
      {"Note, TODO", 32776, ""},
      {"todo2x", 32768, "x"},
      {"", 0, ""},
      {"bogus|note|worse", 8, "bogus"},
      {"temporal procedure", 65537, ""},
  };
  for (const auto& c : cases) {
    std::string unknown;
    EXPECT_EQ(ParseMemoProperties(c.props, &unknown), c.bits) << c.props;
    EXPECT_EQ(unknown, c.unknown) << c.props;
  }
  EXPECT_EQ(MemoKindsText(0x1FFFF),
            "procedure|history|preference|note|example|foundation|protocol|usage|decision|constraint|reference|state|"
            "lesson|warning|design|todo|temporal");
  EXPECT_EQ(MemoKindsShown(kVectorFlag), "untyped");
  EXPECT_EQ(MemoKindsShown(kVectorFlag | 8), "note");
}

TEST(ContextListTest, TakesANameABracedNameOrABracedList) {
  EXPECT_EQ(ParseContextList("solo"), Words{"solo"});
  EXPECT_EQ(ParseContextList(" {solo} "), Words{"solo"});
  EXPECT_EQ(ParseContextList("{a, , b ,c}"), (Words{"a", "b", "c"}));
  EXPECT_EQ(ParseContextList("{}"), Words{});
  EXPECT_EQ(ParseContextList(""), Words{});
  EXPECT_EQ(DefaultContextList(), Words{"Marrowin-wiki"});
}

}  // namespace

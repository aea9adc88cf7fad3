// The who/when/where/why extractor and the temporal marker.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory/five_w.h"

namespace {

using Words = std::vector<std::string>;

TEST(ExtractFiveWTest, ReadsNamesPlacesDatesAndCauses) {
  const std::string text = "Alice: met Bob in Paris on 5 March 2024 because the deploy failed yesterday";
  const FiveWWords words = ExtractFiveW("release", text);
  EXPECT_EQ(words.who, (Words{"alice", "bob"}));
  EXPECT_EQ(words.where, Words{"paris"});
  EXPECT_EQ(words.when, Words{"2024-03-05"});
  EXPECT_EQ(words.why, (Words{"deploy", "failed", "yesterday"}));
  EXPECT_EQ(TemporalMarker(words, text), "2024-03-05") << "a date wins over a time word";
}

TEST(ExtractFiveWTest, EdgeCasesOfTheRules) {
  const struct {
    std::string topic, text;
    Words who, when, where, why;
  } cases[] = {
      // A prefix with a dot is no name; the capitalised words still are.
      {"t", "Dr. Smith: said so", {"dr", "smith"}, {}, {}, {}},
      // A colon past byte 24 gives no prefix.
      {"t", "abcdefghijklmnopqrstuvwxyz: x", {}, {}, {}, {}},
      // May is a month, not a person; out-of-range years are no dates.
      {"t", "May 1899 2100 20245", {}, {"m-05"}, {}, {}},
      {"t", "June 3 deploy", {}, {"m-06"}, {}, {}},
      {"June 3", "plain", {}, {}, {}, {}},
      {"2023 review", "shipped 2024", {}, {"2023", "2024"}, {}, {}},
      {"t", "since this broke the build pipeline twice over", {}, {}, {}, {"this", "broke", "build", "pipeline"}},
      {"t", "due to heavy rain", {}, {}, {}, {"heavy", "rain"}},
      {"t", "flew from Oslo near Bergen", {}, {}, {"oslo", "bergen"}, {}},
  };
  for (const auto& c : cases) {
    const FiveWWords words = ExtractFiveW(c.topic, c.text);
    EXPECT_EQ(words.who, c.who) << c.text;
    EXPECT_EQ(words.when, c.when) << c.text;
    EXPECT_EQ(words.where, c.where) << c.text;
    EXPECT_EQ(words.why, c.why) << c.text;
  }
}

TEST(ExtractFiveWTest, MarkerFallsBackToTheFirstTimeWordOrNothing) {
  EXPECT_EQ(TemporalMarker(ExtractFiveW("t", "Since then it works"), "Since then it works"), "~since");
  EXPECT_EQ(TemporalMarker(ExtractFiveW("t", "nothing timely"), "nothing timely"), "");
  EXPECT_EQ(MonthNumber("sep"), 9);
  EXPECT_EQ(MonthNumber("sept"), 0);
}

}  // namespace

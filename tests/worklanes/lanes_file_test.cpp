// worklanes.dat both ways: the reader's tolerance of odd lines, and that
// what is written reads back the same.
#include <gtest/gtest.h>

#include "worklanes/lanes_file.h"

namespace {

TEST(LanesFile, ReaderSkipsWhatDoesNotBelongAndKeepsTheRest) {
  struct Case {
    const char* name;
    const char* file;
    int lane;                // 1-based lane to look at
    const char* title;       // expected title ("" = free)
    const char* stepStates;  // the steps' state bytes in order
  };
  const Case cases[] = {
      {"step before its lane", "step|1|x|early|\nlane|1|1|5|6|w|T\nstep|1|>|a|\n", 1, "T", ">"},
      {"lane field 0, 6 and a word", "lane|1|1|5|6|w|T\nstep|0|x|a|\nstep|6|x|b|\nstep|one|x|c|\n", 1, "T", ""},
      {"second lane line resets", "lane|2|1|5|6|w|T\nstep|2|x|a|\nlane|2|0|5|6|w|U\nstep|2|o|b|\n", 2, "U", "o"},
      {"CR LF line ends", "lane|3|1|5|6|w|T\r\nstep|3|>|a|n\r\n", 3, "T", ">"},
      {"empty and long state fields", "lane|1|1|5|6|w|T\nstep|1||a|\nstep|1|xyz|b|\n", 1, "T", "ox"},
      {"six-field lane and its steps", "lane|4|1|5|6|w\nstep|4|x|a|\n", 4, "", ""},
      {"lane number 6", "lane|6|1|5|6|w|T\n", 1, "", ""},
      {"fields past the seventh", "lane|5|1|5|6|w|T|extra\nstep|5|>|a|n|more\n", 5, "T", ">"},
  };
  for (const Case& c : cases) {
    const LaneArray lanes = ParseLanesFile(c.file);
    const WorkLane& lane = lanes[c.lane - 1];
    EXPECT_EQ(lane.title, c.title) << c.name;
    std::string states;
    for (const LaneStep& step : lane.steps) states += step.state;
    EXPECT_EQ(states, c.stepStates) << c.name;
  }
}

TEST(LanesFile, WrittenLanesReadBackWithSeparatorsBlanked) {
  LaneArray lanes;
  lanes[1].busy = true;
  lanes[1].title = "build a|b\r\nthing";
  lanes[1].worker = "ada";
  lanes[1].started = 1700000000123;
  lanes[1].updated = 1700000000456;
  lanes[1].steps = {{"first|step", 'x', "done\nwell"}, {"second", '>', ""}, {"third", '?', "odd"}};
  lanes[3].title = "finished job";
  lanes[3].steps = {{"only", 'x', ""}};
  const std::string bytes = FormatLanesFile(lanes);
  EXPECT_EQ(bytes.find('\r'), std::string::npos);

  const LaneArray back = ParseLanesFile(bytes);
  EXPECT_FALSE(back[0].busy);
  EXPECT_TRUE(back[0].title.empty());
  EXPECT_TRUE(back[1].busy);
  EXPECT_EQ(back[1].title, "build a b  thing");
  EXPECT_EQ(back[1].worker, "ada");
  EXPECT_EQ(back[1].started, 1700000000123);
  EXPECT_EQ(back[1].updated, 1700000000456);
  ASSERT_EQ(back[1].steps.size(), 3u);
  EXPECT_EQ(back[1].steps[0].text, "first step");
  EXPECT_EQ(back[1].steps[0].note, "done well");
  EXPECT_EQ(back[1].steps[2].state, '?');
  EXPECT_FALSE(back[3].busy);
  EXPECT_EQ(back[3].title, "finished job");
  EXPECT_EQ(FormatLanesFile(back), bytes);
  EXPECT_EQ(FormatLanesFile(LaneArray{}), "");
}

TEST(LanesFile, HugeNumbersSaturateInsteadOfOverflowing) {
  const LaneArray lanes = ParseLanesFile("lane|1|1|99999999999999999999999|-99999999999999999999999|w|T\n");
  EXPECT_EQ(lanes[0].started, INT64_MAX);
  EXPECT_EQ(lanes[0].updated, INT64_MIN);
}

}  // namespace

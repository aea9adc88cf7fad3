#include "memory/posting_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

PostingList Of(const std::vector<std::uint32_t>& numbers) {
  PostingList list;
  for (std::uint32_t number : numbers) list.Append(number);
  return list;
}

TEST(PostingListTest, NumbersReadBackAsAppendedAcrossGapWidthsRepeatsAndGrowth) {
  std::vector<std::uint32_t> many;
  for (std::uint32_t n = 0; n < 3000; n += 1 + n % 7) many.push_back(n);
  const std::vector<std::vector<std::uint32_t>> cases = {
      {},
      {0},
      {0, 0, 1, 1},                                          // a record listing a keyword twice
      {127, 128, 16383, 16384, 2097151, 2097152},            // each group width at its edge
      {5, 268435455, 268435456, 0xfffffffeu, 0xffffffffu},  // gaps of four and five groups
      many,                                                  // the block moves many times
  };
  for (const auto& numbers : cases) {
    PostingList list = Of(numbers);
    EXPECT_EQ(list.size(), numbers.size());
    EXPECT_EQ(list.Numbers(), numbers);
    list.Shrink();
    EXPECT_EQ(list.Numbers(), numbers);
    // Appending after a shrink grows the block again.
    list.Append(0xffffffffu);
    std::vector<std::uint32_t> more = numbers;
    more.push_back(0xffffffffu);
    EXPECT_EQ(list.Numbers(), more);
    EXPECT_EQ(list, Of(more));
  }
  // Lists held in the object and on the heap move whole, leaving an
  // empty list behind that takes numbers again.
  for (const auto& numbers : {std::vector<std::uint32_t>{3, 9}, many}) {
    PostingList from = Of(numbers);
    std::vector<PostingList> lists;
    lists.push_back(std::move(from));
    for (int i = 0; i < 16; ++i) lists.emplace_back();  // the first moves as the vector grows
    EXPECT_EQ(lists[0].Numbers(), numbers);
    EXPECT_TRUE(from.empty());
    from.Append(7);
    EXPECT_EQ(from.Numbers(), std::vector<std::uint32_t>{7});
    from = std::move(lists[0]);
    EXPECT_EQ(from.Numbers(), numbers);
  }
  EXPECT_FALSE(Of({1, 2}) == Of({1, 3}));
  EXPECT_FALSE(Of({1}) == Of({1, 1}));
}

}  // namespace

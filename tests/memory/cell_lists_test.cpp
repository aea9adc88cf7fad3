// Several lists packed in one block: every change keeps the other lists
// as they were, across growth of the block and changes in place.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "memory/cell_lists.h"

namespace {

using Lists = std::vector<std::vector<std::uint32_t>>;

Lists Read(const CellLists& cells, std::uint32_t count) {
  Lists lists(count);
  for (std::uint32_t i = 0; i < count; ++i) lists[i].assign(cells.Of(i).begin(), cells.Of(i).end());
  return lists;
}

TEST(CellListsTest, EachChangeTouchesOnlyItsListAsTheBlockGrowsAndShrinks) {
  CellLists cells;
  EXPECT_FALSE(cells.made());
  EXPECT_TRUE(cells.Of(0).empty());
  cells.Make(3);
  cells.Make(5);  // made once: still three lists
  Lists model(3);
  EXPECT_EQ(Read(cells, 3), model);
  // Appends one cell at a time to the middle list, then the others, so the
  // block moves while lists lie after the one that grows.
  for (std::uint32_t v = 1; v <= 40; ++v) {
    const std::uint32_t list = v % 3 == 0 ? 1 : v % 3 == 1 ? 0 : 2;
    cells.Append(list, std::vector<std::uint32_t>{v, v + 100});
    model[list].insert(model[list].end(), {v, v + 100});
    ASSERT_EQ(Read(cells, 3), model) << "after appending " << v;
  }
  // Assigning shorter and longer lists moves those after them in place.
  for (const auto& [list, values] : std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>>{
           {0, {7}}, {1, {}}, {2, {9, 8, 7, 6, 5, 4, 3, 2, 1}}, {1, std::vector<std::uint32_t>(60, 5)}, {0, {}}}) {
    cells.Assign(list, values);
    model[list] = values;
    ASSERT_EQ(Read(cells, 3), model) << "after assigning list " << list;
  }
  EXPECT_FALSE(cells.AppendUnlessPresent(2, 6));
  EXPECT_TRUE(cells.AppendUnlessPresent(0, 6));
  model[0].push_back(6);
  cells.Cells(2)[0] = 42;  // in place
  model[2][0] = 42;
  cells.Reserve(1000);
  EXPECT_EQ(Read(cells, 3), model);
  EXPECT_TRUE(cells.Of(3).empty());
}

}  // namespace

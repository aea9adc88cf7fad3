// Values carved from slabs: the bytes are each value's whatever the slab
// did on the way (a value across a slab's end, grown in place, moved to the
// heap), a slab stays while one of its values is held, and the last value
// dropped unmaps it. The counts are read through SharedBytes::Slabs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/memory.h"
#include "vcstore/shared_bytes.h"

namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

std::string SlabPattern(std::size_t size, char seed) {
  std::string bytes(size, seed);
  for (std::size_t i = 0; i < size; i += 4093) bytes[i] = static_cast<char>(seed + 1 + i % 7);
  return bytes;
}

SharedBytes FillSlabValue(SharedBytes::Filling& filling, const std::string& bytes) {
  std::memcpy(filling.Room(bytes.size(), 0), bytes.data(), bytes.size());
  return filling.Finish(bytes.size());
}

TEST(SharedBytesSlabTest, ValuesLiveInSlabsUntilTheLastOfThemIsDropped) {
  const SharedBytes::SlabCounts before = SharedBytes::Slabs();
  std::vector<std::pair<SharedBytes, std::string>> kept;
  {
    SharedBytes::Filling filling(SharedBytes::Filling::kInSlabs);
    // A small load stays on the heap.
    kept.emplace_back(FillSlabValue(filling, SlabPattern(SharedBytes::kHeapBeforeSlabs, 'a')), "");
    kept.back().second = SlabPattern(SharedBytes::kHeapBeforeSlabs, 'a');
    EXPECT_EQ(SharedBytes::Slabs().live, before.live);

    struct Case {
      const char* what;
      std::size_t first;  // the room asked first
      std::size_t grown;  // then grown to this, keeping what was written (0: not grown)
      int slabsAdded;     // slabs mapped by this value
    };
    // The first slab is sized by what was read: 4 MiB.
    const Case cases[] = {
        {"the first value maps a slab", 100 * kKiB, 0, 1},
        {"values fill it", 900 * kKiB, 0, 0},
        {"a value grows in place", 200 * kKiB, 900 * kKiB, 0},
        {"values fill it", 900 * kKiB, 0, 0},
        {"values fill it", 900 * kKiB, 0, 0},
        {"a value grown past the end moves to the next slab", 300 * kKiB, 1000 * kKiB, 1},
        {"a value over the limit takes the heap", 3 * kMiB, 0, 0},
        {"a value grown over the limit moves to the heap", 600 * kKiB, 2 * kMiB, 0},
        {"the slab goes on", 10 * kKiB, 0, 0},
    };
    char seed = 'b';
    for (const Case& c : cases) {
      const std::size_t live = SharedBytes::Slabs().live;
      const std::string bytes = SlabPattern(c.grown != 0 ? c.grown : c.first, seed++);
      std::memcpy(filling.Room(c.first, 0), bytes.data(), c.first);
      if (c.grown != 0) std::memcpy(filling.Room(c.grown, c.first) + c.first, bytes.data() + c.first, c.grown - c.first);
      kept.emplace_back(filling.Finish(bytes.size()), bytes);
      EXPECT_EQ(SharedBytes::Slabs().live, live + c.slabsAdded) << c.what;
    }
    // Moving on, the filling handed back its first slab's pages past the
    // huge page it stopped in: the first slab's 4 MiB hold 3.6 MiB of
    // values, and the next slab (8 MiB for the 7.6 MiB read) is whole.
    EXPECT_EQ(SharedBytes::Slabs().mappedBytes, before.mappedBytes + 4 * kMiB + 8 * kMiB);
  }
  // Ending, the filling handed back the second slab's unused tail: it
  // stopped within its first huge page.
  EXPECT_EQ(SharedBytes::Slabs().live, before.live + 2);
  EXPECT_EQ(SharedBytes::Slabs().mappedBytes, before.mappedBytes + 4 * kMiB + 2 * kMiB);
  for (const auto& [value, bytes] : kept) {
    ASSERT_EQ(value.size(), bytes.size());
    EXPECT_TRUE(value.view() == bytes) << bytes.size();
    EXPECT_EQ(value.data()[value.size()], '\0');
  }
  // A copy keeps its slab after the values it was made from are gone; the
  // second slab, all of whose values were dropped, is unmapped.
  SharedBytes copy = kept[1].first;
  const std::string copied = kept[1].second;
  kept.clear();
  EXPECT_EQ(SharedBytes::Slabs().live, before.live + 1);
  EXPECT_EQ(SharedBytes::Slabs().mappedBytes, before.mappedBytes + 4 * kMiB);
  EXPECT_EQ(copy, copied);
  copy.clear();
  EXPECT_EQ(SharedBytes::Slabs().live, before.live);
  EXPECT_EQ(SharedBytes::Slabs().mappedBytes, before.mappedBytes);
}

TEST(SharedBytesSlabTest, TheLastValueDroppedUnmapsItsSlab) {
  const SharedBytes::SlabCounts before = SharedBytes::Slabs();
  SharedBytes value;
  {
    SharedBytes::Filling filling(SharedBytes::Filling::kInSlabs);
    (void)FillSlabValue(filling, SlabPattern(SharedBytes::kHeapBeforeSlabs, 'x'));
    value = FillSlabValue(filling, "in a slab");
    // An unfinished value takes nothing from the slab and is dropped with
    // the filling.
    filling.Room(64 * kKiB, 0);
  }
  EXPECT_EQ(SharedBytes::Slabs().live, before.live + 1);
  EXPECT_EQ(value, "in a slab");
  value.clear();
  EXPECT_EQ(SharedBytes::Slabs().live, before.live);
  EXPECT_EQ(SharedBytes::Slabs().mappedBytes, before.mappedBytes);
}

}  // namespace

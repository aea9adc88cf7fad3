#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

long MemoryTestResidentKb() {
  std::FILE* f = std::fopen("/proc/self/statm", "re");
  if (f == nullptr) return 0;
  long pages = 0, resident = 0;
  const bool read = std::fscanf(f, "%ld %ld", &pages, &resident) == 2;
  std::fclose(f);
  return read ? resident * 4 : 0;
}

// A burst that keeps one small block in eight leaves its freed blocks
// between the kept ones, where only a trim gives their pages back; the
// growth-driven trim ignores it when it happened before its first look.
// A trim asked for gives it back at once, and the next looks start from there.
TEST(Memory, ATrimAskedForGivesBackWhatABurstLeftBetweenItsKeptBlocks) {
  constexpr std::size_t kSlack = std::size_t{1} << 40;  // no growth ever reaches it
  std::vector<std::unique_ptr<char[]>> blocks(48 * 1024);
  for (auto& block : blocks) {
    block.reset(new char[1024]);
    for (std::size_t i = 0; i < 1024; i += 256) block[i] = 1;  // touched: resident
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i % 8 != 0) blocks[i].reset();
  }
  (void)platform::TrimFreeHeap(kSlack);  // the first look takes the baseline
  EXPECT_FALSE(platform::TrimFreeHeap(kSlack));
  const long before = MemoryTestResidentKb();
  platform::TrimFreeHeapNow();
  EXPECT_LT(MemoryTestResidentKb(), before - 8 * 1024) << "from " << before << " kB";
  EXPECT_FALSE(platform::TrimFreeHeap(kSlack));
}

}  // namespace

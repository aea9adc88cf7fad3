#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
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

// A region starts on its alignment and can be written whole, huge pages or
// not; its tail goes back from the first huge page past what is used, and a
// size the system cannot back with huge pages is refused with a reason.
TEST(Memory, AHugeRegionIsAlignedWritableAndGivesBackItsTail) {
  constexpr std::size_t kHuge = platform::kHugePageBytes;
  for (const std::size_t alignment : {kHuge, 8 * kHuge}) {
    platform::MappedRegion region = platform::MapHugeRegion(3 * kHuge, alignment);
    ASSERT_NE(region.start, nullptr) << region.refused;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(region.start) % alignment, 0u);
    std::memset(region.start, 'r', region.bytes);
    EXPECT_EQ(region.start[region.bytes - 1], 'r');
    EXPECT_EQ(platform::ReturnRegionTail(region, 3 * kHuge), 0u);  // all used: nothing back
    EXPECT_EQ(platform::ReturnRegionTail(region, kHuge + 1), kHuge);
    EXPECT_EQ(region.bytes, 2 * kHuge);
    EXPECT_EQ(region.start[2 * kHuge - 1], 'r');  // what stays is untouched
    platform::UnmapRegion(region);
    EXPECT_EQ(region.start, nullptr);
  }
  for (const auto& [bytes, alignment] : {std::pair<std::size_t, std::size_t>{kHuge / 2, kHuge}, {kHuge, 4096},
                                         {kHuge, 3 * kHuge}, {0, kHuge}}) {
    platform::MappedRegion refused = platform::MapHugeRegion(bytes, alignment);
    EXPECT_EQ(refused.start, nullptr) << bytes << " at " << alignment;
    EXPECT_FALSE(refused.refused.empty());
    platform::UnmapRegion(refused);  // nothing to unmap, and no harm
  }
}

// The mappings of this process advised for huge pages ("hg" among their
// flags in /proc/self/smaps), as [start, end) pairs.
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> MemoryTestHugeAdvised() {
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> advised;
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  std::pair<std::uintptr_t, std::uintptr_t> mapping{0, 0};
  while (std::getline(smaps, line)) {
    if (line.starts_with("VmFlags:")) {
      if ((line + " ").find(" hg ") != std::string::npos) advised.push_back(mapping);
      continue;
    }
    const std::size_t dash = line.find('-');
    const std::size_t space = line.find(' ');
    if (dash == std::string::npos || space == std::string::npos || dash > space) continue;
    char* end = nullptr;
    const unsigned long long low = std::strtoull(line.c_str(), &end, 16);
    if (end != line.c_str() + dash) continue;  // a field line, not a mapping's
    mapping = {low, std::strtoull(line.c_str() + dash + 1, nullptr, 16)};
  }
  return advised;
}

// A thread that readied its heap fills it with small blocks in memory
// advised for huge pages, where the system has them: a thread making many
// small blocks takes whole huge pages, not a fault per 4 KiB.
TEST(Memory, AReadiedThreadHeapIsAdvisedForHugePages) {
  if (std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled").fail()) GTEST_SKIP() << "no huge pages here";
  std::size_t inAdvised = 0;
  std::size_t blocksMade = 0;
  std::thread([&] {
    platform::PrepareThreadHeap(std::size_t{8} << 20);
    std::vector<std::unique_ptr<char[]>> blocks;
    for (std::size_t made = 0; made < (std::size_t{6} << 20); made += 1024) blocks.emplace_back(new char[1024]);
    const auto advised = MemoryTestHugeAdvised();
    for (const auto& block : blocks) {
      const auto at = reinterpret_cast<std::uintptr_t>(block.get());
      for (const auto& [low, high] : advised) inAdvised += at >= low && at < high ? 1 : 0;
    }
    blocksMade = blocks.size();
  }).join();
  // The room's whole huge pages (at least two of its four) hold a third of them.
  EXPECT_GT(inAdvised, blocksMade / 3) << inAdvised << " of " << blocksMade;
}

}  // namespace

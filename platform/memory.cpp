#include "platform/memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform {

namespace {

constexpr int kOwnPagesFrom = 128 * 1024;
// One look in this many asks the allocator itself how much it holds free.
constexpr unsigned kAskAllocatorEvery = 30;

std::uintptr_t RoundUp(std::uintptr_t value, std::size_t to) { return (value + to - 1) & ~(std::uintptr_t{to} - 1); }

// The resident set from /proc/self/statm; 0 when it cannot be read.
std::uint64_t ResidentBytes() {
  unsigned long long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "re");
  if (f == nullptr) return 0;
  const bool read = std::fscanf(f, "%llu %llu", &pages, &resident) == 2;
  std::fclose(f);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  return read && pageSize > 0 ? resident * static_cast<unsigned long long>(pageSize) : 0;
}

}  // namespace

std::uint64_t MemAvailableBytes() {
  if (FILE* f = std::fopen("/proc/meminfo", "re")) {
    char line[256];
    unsigned long long kib = 0;
    bool found = false;
    while (std::fgets(line, sizeof line, f) != nullptr) {
      if (std::strncmp(line, "MemAvailable:", 13) == 0) {
        found = std::sscanf(line + 13, "%llu", &kib) == 1;
        break;
      }
    }
    std::fclose(f);
    if (found) return static_cast<std::uint64_t>(kib) * 1024;
  }
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return 0;
  return static_cast<std::uint64_t>(info.freeram) * info.mem_unit;
}

void ReturnLargeBlocksToSystem() {
  // Setting either value fixes both: the allocator stops adjusting them.
  mallopt(M_MMAP_THRESHOLD, kOwnPagesFrom);
  mallopt(M_TRIM_THRESHOLD, kOwnPagesFrom);
}

void BoundMallocArenas() {
  const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  mallopt(M_ARENA_MAX, static_cast<int>(kArenasPerCore * (cores > 0 ? cores : 1)));
}

namespace {

// What the last looks saw; the calls take turns under `looking`.
std::mutex looking;
std::uint64_t baseline = 0;  // the resident set after the last trim (or the first look)
std::uint64_t previous = 0;  // the resident set at the last look
unsigned looks = 0;

}  // namespace

void TrimFreeHeapNow() {
  std::lock_guard<std::mutex> hold(looking);
  malloc_trim(0);
  baseline = previous = ResidentBytes();
}

bool TrimFreeHeap(std::size_t slackBytes) {
  std::lock_guard<std::mutex> hold(looking);
  const std::uint64_t now = ResidentBytes();
  // Memory freed without growth first (a store let go) shows in no reading
  // of the resident set: now and then the allocator is asked, which walks
  // its free lists under each arena's lock; every time when there is no
  // reading.
  if (now == 0 || ++looks % kAskAllocatorEvery == 0) {
    const struct mallinfo2 info = mallinfo2();
    if (info.fordblks > slackBytes) {
      malloc_trim(0);
      baseline = previous = ResidentBytes();
      return true;
    }
    if (now == 0) return false;
  }
  if (baseline == 0 || now < baseline) baseline = now;
  // Grown by more than the slack since the last trim, and done growing (a
  // burst is over): its freed blocks are what a trim gives back.
  const bool grown = now > baseline + slackBytes;
  const bool settled = previous != 0 && now <= previous + slackBytes / 16;
  previous = now;
  if (!grown || !settled) return false;
  malloc_trim(0);
  baseline = ResidentBytes();
  previous = baseline;
  return true;
}

void PrepareThreadHeap(std::size_t bytes) {
  static const bool strictCommit = [] {
    FILE* setting = std::fopen("/proc/sys/vm/overcommit_memory", "re");
    if (setting == nullptr) return false;
    const int mode = std::fgetc(setting);
    std::fclose(setting);
    return mode == '2';
  }();
  if (strictCommit) return;
  // Pieces just below the size that gets pages of its own, so they come
  // from the arena, each growing it by one call; freed in the order taken,
  // they join into one free block at the arena's end, whose pages the
  // allocator gives back there.
  constexpr std::size_t kPiece = kOwnPagesFrom - 4096;
  std::vector<void*> pieces;
  pieces.reserve(bytes / kPiece);
  for (std::size_t taken = 0; taken + kPiece <= bytes; taken += kPiece) {
    void* piece = std::malloc(kPiece);
    if (piece == nullptr) break;
    pieces.push_back(piece);
  }
  // The whole huge pages of the room taken are advised as such: the advice
  // stays with the arena's mapping after its pages are handed back.
  if (!pieces.empty()) {
    std::uintptr_t low = reinterpret_cast<std::uintptr_t>(pieces.front());
    std::uintptr_t high = low;
    for (void* piece : pieces) {
      const auto at = reinterpret_cast<std::uintptr_t>(piece);
      low = std::min(low, at);
      high = std::max(high, at + kPiece);
    }
    const std::uintptr_t from = RoundUp(low, kHugePageBytes);
    const std::uintptr_t to = high & ~(std::uintptr_t{kHugePageBytes} - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  }
  for (void* piece : pieces) std::free(piece);
}

MappedRegion MapHugeRegion(std::size_t bytes, std::size_t alignment) {
  MappedRegion region;
  if (bytes == 0 || bytes % kHugePageBytes != 0 || alignment < kHugePageBytes || (alignment & (alignment - 1)) != 0) {
    region.refused = "a region is a multiple of 2 MiB aligned to a power of two of at least 2 MiB";
    return region;
  }
  // The system aligns to a page only: map more and cut the ends off so the
  // start falls on the alignment.
  const std::size_t mapped = bytes + alignment - static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* memory = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    region.refused = std::string("mmap: ") + std::strerror(errno);
    return region;
  }
  const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(memory);
  const std::uintptr_t start = RoundUp(from, alignment);
  const std::uintptr_t end = from + mapped;
  if (start > from) ::munmap(memory, start - from);
  if (end > start + bytes) ::munmap(reinterpret_cast<void*>(start + bytes), end - (start + bytes));
  region.start = reinterpret_cast<char*>(start);
  region.bytes = bytes;
  // Not populated: each huge page is faulted in when first written.
  ::madvise(region.start, bytes, MADV_HUGEPAGE);  // a refusal leaves plain pages
  return region;
}

std::size_t ReturnRegionTail(MappedRegion& region, std::size_t used) {
  if (region.start == nullptr) return 0;
  const std::size_t kept = RoundUp(used, kHugePageBytes);
  if (kept >= region.bytes) return 0;
  const std::size_t handed = region.bytes - kept;
  ::munmap(region.start + kept, handed);
  region.bytes = kept;
  if (kept == 0) region.start = nullptr;
  return handed;
}

void UnmapRegion(MappedRegion& region) {
  if (region.start != nullptr) ::munmap(region.start, region.bytes);
  region.start = nullptr;
  region.bytes = 0;
}

}  // namespace platform

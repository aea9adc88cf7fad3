#include "platform/memory.h"

#include <malloc.h>
#include <sys/sysinfo.h>

#include <cstdio>
#include <cstring>

namespace platform {

namespace {

constexpr int kOwnPagesFrom = 128 * 1024;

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

bool TrimFreeHeap(std::size_t slackBytes) {
  const struct mallinfo2 info = mallinfo2();
  if (info.fordblks <= slackBytes) return false;
  malloc_trim(0);
  return true;
}

}  // namespace platform

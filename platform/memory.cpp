#include "platform/memory.h"

#include <sys/sysinfo.h>

#include <cstdio>
#include <cstring>

namespace platform {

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

}  // namespace platform

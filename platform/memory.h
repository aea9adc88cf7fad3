// Physical memory readings for the stores' RAM budget.
#pragma once

#include <cstdint>

namespace platform {

// MemAvailable from /proc/meminfo in bytes (what can be allocated without
// swapping); falls back to sysinfo's free RAM; 0 when neither can be read.
std::uint64_t MemAvailableBytes();

}  // namespace platform

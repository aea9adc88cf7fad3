// Physical memory: readings for the stores' RAM budget, and how freed heap
// memory goes back to the system.
#pragma once

#include <cstdint>

namespace platform {

// MemAvailable from /proc/meminfo in bytes (what can be allocated without
// swapping); falls back to sysinfo's free RAM; 0 when neither can be read.
std::uint64_t MemAvailableBytes();

// From now on every allocation of 128 KiB or more gets pages of its own,
// which go back to the system when it is freed. Without this the allocator
// raises its threshold after the first large block is freed and keeps later
// ones in its heaps, so a burst of large request bodies leaves the process
// that much bigger for good. Call once, before the threads that allocate.
void ReturnLargeBlocksToSystem();

}  // namespace platform

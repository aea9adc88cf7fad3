// Cache mode ("mode=cachewt"): files join the store's RAM when first resolved
// or written, writes reach the real file at once and make no versions, and the
// least recently used files are dropped from RAM while the machine is short of
// free physical memory. All three functions do nothing in a store that is not
// in cache mode, and all expect the caller to hold the store lock.
#pragma once

#include <cstdint>
#include <string>

class VcStore;
namespace mrw {
struct iFileSystemObj;
}

// Below this much free memory the budget evicts; it stops once this much is
// free again.
inline constexpr std::uint64_t kCacheLowWatermark = 0x200000000ull;   // 8 GiB
inline constexpr std::uint64_t kCacheHighWatermark = 0x280000000ull;  // 10 GiB

// Stamps the path as just used.
void TouchLru(VcStore& store, const std::string& path);

// While free memory is known and below the low watermark, drops the least
// recently used path (never `keepPath`, never a path under a check-out lock)
// until the high watermark is reached or nothing is left to drop. Dropping
// writes nothing: every cache-mode write already reached the real file.
void EnforceRamBudget(VcStore& store, const std::string& keepPath);

// The path's node, loaded from disk as a fresh version-1 file by the store's
// author when it is not in RAM. Null for a path that is not a safe relative
// path, a missing path, anything but a regular file (a FIFO, socket, device
// or folder), a path that passes a symbolic link below the root, a file on
// which (or on a folder above which) a pseudo file system is mounted, an
// unreadable file or a store without disk root. Never blocks on the file.
mrw::iFileSystemObj* ReloadFromDisk(VcStore& store, const std::string& path);

// Physical memory: readings for the stores' RAM budget, and how freed heap
// memory goes back to the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// Bounds the allocator's arenas to kArenasPerCore per core. glibc gives
// every thread that allocates an arena of its own, up to eight per core,
// and an arena keeps what its threads freed (its top is never trimmed), so
// a resident of a thousand connection threads held a thousand such
// remainders. Within the bound threads share arenas and what one freed
// serves the next. Call once, before the process starts threads.
inline constexpr int kArenasPerCore = 2;
void BoundMallocArenas();

// Gives free heap pages of every allocator arena back to the system
// (malloc_trim) once the process's resident set has grown by more than
// slackBytes since the last trim and stopped growing, or, at one look in
// thirty, when the allocator holds more than slackBytes free; true when it
// trimmed.
// Small blocks freed after a burst (requests, chat queues, a flood of
// connections) otherwise stay with the process, scattered over the arenas
// of threads long gone. Most looks read the resident set alone (no
// allocator lock): asking the allocator or trimming walks the arenas,
// holding each one's lock while it does (for a heap of 100,000 files that
// walk took 40-120 ms, every malloc of the arena waiting behind it). Call it
// now and then, not per request.
bool TrimFreeHeap(std::size_t slackBytes);

// Gives every free heap page back now, whatever the resident set did, and
// takes the result for TrimFreeHeap's baseline. For the end of a burst known
// to leave much freed among what it keeps, such as the stores' load at
// start: it ends before TrimFreeHeap's first looks, which take the loaded
// size for the baseline and never see the growth. Its caller waits for the
// walk of the arenas (a few ms to a few tens of ms for a heap of 100,000
// files), so it belongs at the end of such a burst, before what waited for
// it is let go, never on a request's road.
void TrimFreeHeapNow();

// Makes the calling thread's allocator arena ready for about `bytes` of
// small blocks to come. An arena other than the first thread's grows by a
// system call each time its end is reached, a few pages at a time: a
// thread that fills it with many small blocks makes tens of thousands of
// them, and each stalls the page faults of every other thread meanwhile.
// After this the arena grows within what it was given, without a call,
// and where the system gives huge pages the whole 2 MiB pages of that room
// come one per fault as blocks fill them, not 4 KiB at a time (a fault
// costs about as much either way; a thread filling its arena with small
// blocks took thousands of them). Nothing stays used: the pages are handed
// back at once and only taken when blocks fill them. Nothing is done where the system commits memory
// strictly (vm.overcommit_memory 2): there the allocator gives the room
// back at once, and asking for it would only count against what other
// threads may allocate meanwhile.
void PrepareThreadHeap(std::size_t bytes);

// Memory of its own, outside the allocator's heaps, for many small values
// written in one burst (the files a load reads). A 4 KiB page costs about
// ten microseconds to fault in; a 2 MiB huge page about as much as four of
// them, so a region backed by huge pages saves nearly all the faults of
// what is written into it. Its pages come one huge page per fault as they
// are first written, not all at once when it is mapped: populating a
// region holds the process's map lock while every page of it is cleared,
// and each other thread that changes a mapping meanwhile (an allocator
// arena growing) stalls, with the faults of every thread queued behind it;
// and a region's tail that is never written is never cleared.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// A mapped region: [start, start + bytes). Moved, not copied; the owner
// unmaps it (UnmapRegion), nothing does so behind its back.
struct MappedRegion {
  char* start = nullptr;  // null when the mapping was refused
  std::size_t bytes = 0;
  std::string refused;    // why there is no region (start null)
};

// A region of `bytes` (a multiple of kHugePageBytes) starting at a multiple
// of `alignment` (a power of two, at least kHugePageBytes), asked to be
// backed by huge pages, each faulted in when first written. When the
// system refuses (no transparent huge pages, an older kernel), the region
// is plain memory whose 4 KiB pages are faulted in as they are touched: it
// works the same, only slower. Where the system commits memory strictly, the whole region counts
// against the limit from now until its tail is handed back or it is
// unmapped, as an allocation of its size would.
MappedRegion MapHugeRegion(std::size_t bytes, std::size_t alignment);

// Hands back the region's pages from the first huge-page boundary at or past
// `used` bytes from its start to its end: what lies before stays as it is.
// The region is shorter after; returns the bytes handed back.
std::size_t ReturnRegionTail(MappedRegion& region, std::size_t used);

// Unmaps the region (nothing for a refused one); empty after.
void UnmapRegion(MappedRegion& region);

}  // namespace platform

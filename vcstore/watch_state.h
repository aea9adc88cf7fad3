// What the loader and the watcher remember between passes, beside the RAM
// tree: how each file looked on disk when its bytes were last read, so that a
// pass can skip re-reading a file whose status shows no change (kept in the
// file's node, node.h), and which failures were already told. Plain values;
// the store's lock guards them (store.h).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

// The status of a file as lstat reported it right before its bytes were
// read, and when they were read. Equal status means equal bytes, except for a
// file changed so soon after its read that the file system's time stamps
// could not tell the two apart: such a file is always read again.
struct SeenOnDisk {
  std::uint64_t size = 0;
  std::int64_t mtimeNs = 0;
  std::int64_t ctimeNs = 0;
  std::uint64_t inode = 0;
  std::int64_t readAtNs = 0;  // wall clock of the read, ns since 1970
};

// How a store's watcher learns of changes.
enum class WatchMode : std::uint8_t {
  Off,          // no watcher runs
  Events,       // change notifications name what to look at; a slow sweep besides
  TimedPasses,  // notifications cannot be had (instance or watch limit): a pass every second
  Follower,     // another store or process watches the root; this one takes over when it ends
};

// The word a status reply shows for the mode.
inline const char* WatchModeWord(WatchMode mode) {
  switch (mode) {
    case WatchMode::Events: return "events";
    case WatchMode::TimedPasses: return "timed";
    case WatchMode::Follower: return "follower";
    case WatchMode::Off: break;
  }
  return "off";
}

// How often the watcher looks. The defaults are the product's; tests shorten
// them. Set before StartWatcher; the thread reads its own copy.
struct WatchTiming {
  int waitMs = 250;         // one wait for notifications
  int quietWaits = 4;       // waits without a notification before a quiet pass
  int settleMs = 150;       // after a notification, time for a burst of writes to end
  // The safety sweep (for changes no notification told) starts a round no
  // sooner than this after the last one, spread over the whole time.
  int sweepMs = 600000;
  // A file changed within this time before its last read may share that
  // read's time stamps: it is read again whatever its status says.
  int statusDoubtMs = 2000;
};

struct WatcherMemory {
  // Path -> the version whose outside change could not be recorded and was
  // reported on standard error: each failure is told once, however often
  // the passes retry it.
  std::unordered_map<std::string, std::uint32_t> reportedFailures;
  // Paths a pass must look at again: the store changed them between the
  // pass's look and its record, or their change could not be recorded yet.
  std::unordered_set<std::string> recheck;
  // What the passes cost, for status replies and tests: whole-tree walks
  // since the store was made, and files whose status was weighed by any pass.
  std::uint64_t walks = 0;
  std::uint64_t filesWeighed = 0;
};

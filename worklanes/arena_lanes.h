// The arena lanes route: the resident starts an outside lanes script,
// tells whether it still runs, stops it with everything it started, and
// serves the newest telemetry and QA records the script wrote under
// <workspace>/.Marrowin/arena. What the script does is its own affair.
//
// The command is the setting "arena.lanes.cmd" of the workspace's
// Marrowin.cfg, else "sh arena/qwen_lanes.sh", run unchanged by /bin/sh -c
// in the workspace root as a worker of the platform layer: a session and
// process group of its own (its pid names both), output appended to
// .Marrowin/arena/lanes.log, ended with its group and its strays when it is
// stopped or when the resident stops.
//
// Lock: ArenaLock guards ArenaProcess and is held for the whole of each
// request, the wait of a stop included, so a start never races a stop. It
// is innermost: nothing else is taken while it is held (the worker table's
// own lock is a leaf below it).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/worker.h"

// The one lanes process the resident may have started. Guarded by ArenaLock.
struct ArenaProcess {
  platform::WorkerId worker = 0;  // 0: none known
  std::uint32_t pid = 0;          // 0 when none
  std::int64_t startedAt = 0;     // ms since 1970 of the last start; reported only while running
  bool stopFailed = false;        // a stop timed out: it counts as running until it is reaped
};

extern std::mutex& ArenaLock;
extern ArenaProcess& RunningArena;

// The default command and the setting that replaces it.
inline constexpr const char* kDefaultLanesCommand = "sh arena/qwen_lanes.sh";
inline constexpr const char* kLanesCommandKey = "arena.lanes.cmd";
// How long a stop waits for the lanes process and its group to be gone.
inline constexpr int kLanesStopWaitMs = 5000;

// Whether the known lanes process still runs; when it has ended it is
// forgotten (worker and pid 0). Caller holds ArenaLock.
bool PollLanesProcess();

struct ArenaAnswer {
  const char* status = "200 OK";
  std::string body;  // JSON
};

// POST with the "action" parameter: "start" or "stop"; anything else 400.
ArenaAnswer ArenaLanesControl(const std::string& action);

// Any other method: {"ok","running","pid","startedAt","records","qa"} with
// the last `tail` telemetry records (0 ... 500, from the last 128 KiB) and
// the last `qa` records (0 ... 50) of every QA file (from its last 512
// KiB). The parameters are the raw texts of the query.
ArenaAnswer ArenaLanesStatus(const std::string& tail, const std::string& qa);

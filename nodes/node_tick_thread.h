// The node tick: every top-level node of NodeList ticked about five times a
// second, children through their parents. The period is 200 ms plus the
// time a pass takes; there is no catching up.
#pragma once

#include <cstdint>

inline constexpr int kNodeTickPeriodMs = 200;
inline constexpr float kNodeTickDt = 0.2f;

// One pass: the tick slot of every NodeList entry in order with dt 0.2,
// then nowMs into the lastTick of each bot and remote bot. Caller holds
// ChatMutex; nothing in a tick may take it again.
void NodeTickPass(std::int64_t nowMs);

// The thread body: sleep 200 ms, take ChatMutex, read the clock once, run
// one pass, release, then run the after-tick hook; for ever.
[[noreturn]] void NodeTickThread();

// Work a tick leaves to do once ChatMutex is let go (the worker engine's
// memos). Installed once, before the tick thread starts.
using AfterNodeTickFn = void (*)();
void InstallAfterNodeTick(AfterNodeTickFn after);

// Starts NodeTickThread on a detached thread.
void StartNodeTickThread();

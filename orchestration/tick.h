// The tick engine: once a minute (and on POST /tick/run) one tick reads
// every crew's task tree afresh and applies the crew rules in a fixed
// order: task rules B2, B11 and B12 nudge the seat whose turn it is, an
// overrun step gets a progress query, a failed or silent leaf is escalated,
// a drained crew is torn down, dead seats come back, takeover answers are
// applied, every tenth tick one seat is put on deck and unanswered operator
// questions are handed on.
//
// Locks: RunTick holds TickRunMutex for the whole tick and takes the others
// one at a time (tick_state.h). Callers hold none of them, nor ChatMutex.
#pragma once

#include <cstdint>
#include <string>

struct TickResult {
  std::uint64_t tick = 0;
  std::int32_t pings = 0;
  std::int32_t queries = 0;
  std::int32_t escalations = 0;
  std::int32_t teardowns = 0;
};

// {"ok":true,"tick":T,"pings":P,"queries":Q,"escalations":E,"teardowns":D}
std::string TickResultJson(const TickResult& result);

TickResult RunTick();

// Thread body: a tick every 60 s while the interpreter bridge is wired;
// returns when the resident is asked to stop (it never waits a minute for
// that).
void TickEngineThread();

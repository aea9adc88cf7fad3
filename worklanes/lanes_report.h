// What the work lanes look like to a reader: the step-by-step status report
// of work.status and the JSON of GET /work. Both read under the table's
// lock (LaneTable::Read).
#pragma once

#include <cstdint>
#include <string>

class LaneTable;

// "OK: WORK — <busy>/5 lanes busy", each lane with a title and its steps,
// and a footer about free lanes.
std::string WorkStatus(LaneTable& table);

// How long ago a time (ms since 1970) was: "just now" under a minute (and
// for times ahead), "<m>m" under an hour, else "<h>h<m>m".
std::string FormatAge(std::int64_t thenMs);

// {"ok":true,"max":5,"lanes":[...]}: all five lanes, free ones included,
// texts as valid UTF-8.
std::string LanesJson(LaneTable& table);

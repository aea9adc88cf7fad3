// Bounds on the live work a resident carries, "key = value" lines of the
// main configuration file (MainConfigPath()): keys compare without letter
// case, values are trimmed, lines starting with "#" or ";" are comments,
// the last valid line of a key wins; a value that is not a whole number
// in the key's range (1 to kMostWorkBound unless said) is passed over (alone, it keeps the default). Read afresh at every start of work, so
// an edit counts at the next spawn or queue. A missing file gives the
// defaults.
#pragma once

// No setting may raise a bound past this: a typo of extra digits must not
// take the bound away.
inline constexpr int kMostWorkBound = 4096;

// Worker processes (a bot's chat bridge and its agent) one resident runs
// at once, every door that starts one counted: "bots.maxworkers". Each
// takes tens of megabytes; sixty-four is more than one person directs.
inline constexpr int kDefaultMaxWorkers = 64;
// Tasks one marrownode node holds that are not yet done (queued, in work or
// in a vet): "marrownode.maxtasks".
inline constexpr int kDefaultMaxNodeTasks = 64;

// Seat lines in a row (each answering the one before) that may prompt a
// seat without a line from a person, the tick or the server between:
// "bots.seathops", 0 to kMostSeatHops. Each prompt is an agent run, a paid
// model call with the real agent; two seats naming each other would run
// without end. A bridge reads it when it starts.
inline constexpr int kDefaultSeatHops = 3;
inline constexpr int kMostSeatHops = 100;

struct WorkBounds {
  int maxWorkers = kDefaultMaxWorkers;      // "bots.maxworkers"
  int maxNodeTasks = kDefaultMaxNodeTasks;  // "marrownode.maxtasks"
  int seatHops = kDefaultSeatHops;          // "bots.seathops"
};

WorkBounds LoadWorkBounds();

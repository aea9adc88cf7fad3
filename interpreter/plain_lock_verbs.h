// The lock verbs of plain lines, "fs.checkout <path> [leafId]" and
// "fs.checkin <path>", which act on the console's active store directly.
#pragma once

#include <string>

class Console;

// The operation ("checkout" or "checkin"; anything else is refused) with
// its text. Holds the active store's lock for the lookup, the operation and
// the reading of its result.
std::string PlainLockVerb(Console& console, const std::string& operation, const std::string& text);

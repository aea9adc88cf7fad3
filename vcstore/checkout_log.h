// "checkouts.jsonl" in the data root: one line per lock handed out (by a
// check-out, or by a grant to a waiting author), appended, never rewritten:
//   {"leafId":"<leaf id>","path":"<store path>","at":<ms since 1970 UTC>}\n
// The tick engine reads "leafId" and "path" to find what a task's leaf holds.
#pragma once

#include <string>

// DataRoot() + "/checkouts.jsonl"; "" when there is no data root.
std::string CheckoutLogPath();

// Appends one line in a single write (concurrent appenders, also in other
// processes, never split each other's lines). Best effort: a data root that
// cannot be created or a file that cannot be opened loses the line silently.
void AppendCheckoutRecord(const std::string& leafId, const std::string& path);

// A backslash before every "\" and double quote, LF as "\n", CR dropped;
// every other byte (tab, control bytes, UTF-8) unchanged.
std::string EscapeCheckoutField(const std::string& text);

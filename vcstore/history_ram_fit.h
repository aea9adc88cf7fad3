// The history budget (history_ram.h) kept while a store runs. Every new
// version turns the one before it into an archived version whose bytes RAM
// still holds; without a bound, each outside edit of a large file would
// keep one more whole copy. After a version is committed, the file's
// archived versions are walked from the newest: those that fit the file's
// budget, the process's total and the count cap stay in RAM, and every
// older one whose archived copy stands with exactly its bytes drops them
// and is read from that copy when asked for (version_bytes.h).
#pragma once

#include <string>

class VcStore;
struct VersionRecord;
namespace mrw {
struct File;
}

// Notes that `record` (held in RAM) has its bytes in the archived copy at
// `path` as well.
void RememberArchivedCopy(VersionRecord& record, const std::string& path);

// Brings the file's archived versions held in RAM within the budget.
// Expects the store lock held.
void FitHistoryRam(VcStore& store, mrw::File& file);

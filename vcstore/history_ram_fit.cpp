#include "vcstore/history_ram_fit.h"

#include <algorithm>

#include "platform/files.h"
#include "support/bytes_digest.h"
#include "vcstore/history_ram.h"
#include "vcstore/loader.h"
#include "vcstore/node.h"
#include "vcstore/store.h"

namespace {

// Leaves the record's bytes in its remembered copy, when that copy is a
// regular file holding exactly these bytes: a copy gone, moved, replaced
// or changed keeps the bytes in RAM instead.
bool LeaveOnDisk(VcStore& store, VersionRecord& record) {
  const std::string path = record.onDisk.knownPath();
  const std::uint64_t size = record.bytes.size();
  if (path.empty()) return false;
  const platform::FileStat st = platform::Lstat(path);
  if (st.kind != platform::FileKind::File || st.size != size) return false;
  std::string onDisk;
  if (!platform::ReadWholeFile(path, onDisk, platform::ReadOptions{true, true, size + 1})) return false;
  if (!(record.bytes == onDisk)) return false;
  // Read back later, the copy is checked against the bytes it holds now.
  record.onDisk.Set(path, size, BytesDigest(onDisk));
  record.bytes.clear();
  if (record.ramCharged) {
    LoadedHistoryRam().Refund(size);
    store.historyRamCharged -= std::min<std::uint64_t>(store.historyRamCharged, size);
    record.ramCharged = false;
  }
  return true;
}

}  // namespace

void RememberArchivedCopy(VersionRecord& record, const std::string& path) {
  if (record.tombstone || record.unreadable || !record.onDisk.empty()) return;
  record.onDisk.Remember(path, record.bytes.size());
}

void FitHistoryRam(VcStore& store, mrw::File& file) {
  if (file.history.size() < 2) return;
  const HistoryRamBudget budget = ReadHistoryRamBudget();
  std::uint64_t kept = 0;
  std::size_t count = 0;
  bool full = false;
  // The newest record is the current version (the working file itself).
  for (std::size_t i = file.history.size() - 1; i-- > 0;) {
    VersionRecord& record = file.history[i];
    if (record.tombstone || record.unreadable || !record.onDisk.empty() || record.bytes.empty()) continue;
    // Bytes the working copy shares cost nothing more.
    if (record.bytes.SharesWith(file.workingBytes)) continue;
    const std::uint64_t size = record.bytes.size();
    if (!full) {
      full = ++count > kArchivedVersionsInRam || kept + size > budget.perFile ||
             (!record.ramCharged && !LoadedHistoryRam().TryCharge(size, budget.total));
      if (!full) {
        kept += size;
        if (!record.ramCharged) {
          record.ramCharged = true;
          store.historyRamCharged += size;
        }
        continue;
      }
    }
    if (!LeaveOnDisk(store, record) && !record.ramCharged) {
      // No copy to read it from: RAM keeps it, charged when it fits.
      if (LoadedHistoryRam().TryCharge(size, budget.total)) {
        record.ramCharged = true;
        store.historyRamCharged += size;
      }
    }
  }
}

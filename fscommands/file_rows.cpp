#include "fscommands/file_rows.h"

#include <algorithm>

#include "interpreter/caller_place.h"
#include "vcstore/history.h"
#include "vcstore/store.h"

std::string StoreFileRow(const Console& console, const VcStore& store, const mrw::File& file,
                         const std::string& key) {
  // A name with control bytes shows in the spelling every verb takes.
  return std::string(IsTombstoned(file) ? "  t  v" : "  f  v") + std::to_string(file.version()) + "\t" +
         EscapeLogField(ListedName(console, store, key)) + "\n";
}

std::vector<std::string> SortedPaths(VcStore& store) {
  std::vector<std::string> keys = store.ListPaths();
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::size_t AppendFileRows(const Console& console, VcStore& store, bool (*keep)(const std::string& key, const std::string& pattern),
                           const std::string& pattern, std::string& rows) {
  std::size_t count = 0;
  for (const std::string& key : SortedPaths(store)) {
    const mrw::File* file = store.FindFile(key);
    if (file == nullptr || (keep != nullptr && !keep(key, pattern))) continue;
    rows += StoreFileRow(console, store, *file, key);
    ++count;
  }
  return count;
}

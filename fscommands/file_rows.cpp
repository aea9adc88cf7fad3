#include "fscommands/file_rows.h"

#include <algorithm>

#include "fscommands/shown_names.h"
#include "interpreter/caller_place.h"
#include "vcstore/store.h"

std::string StoreFileRow(const mrw::File& file, const std::string& name) {
  // A name with control bytes shows in the spelling every verb takes.
  return std::string(IsTombstoned(file) ? "  t  v" : "  f  v") + std::to_string(file.version()) + "\t" +
         ShownName(name) + "\n";
}

std::vector<std::string> SortedPaths(VcStore& store) {
  std::vector<std::string> keys = store.ListPaths();
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::size_t AppendFileRows(const ListedNames& names, VcStore& store,
                           bool (*keep)(const std::string& name, const std::string& pattern),
                           const std::string& pattern, std::string& rows) {
  std::size_t count = 0;
  for (const std::string& key : SortedPaths(store)) {
    const mrw::File* file = store.FindFile(key);
    if (file == nullptr) continue;
    const std::string name = ListedName(names, key);
    if (keep != nullptr && !keep(name, pattern)) continue;
    rows += StoreFileRow(*file, name);
    ++count;
  }
  return count;
}

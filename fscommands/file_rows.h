// The one row format of the listings that show store files with their
// version: dir, ls and fsstat:paths.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct ListedNames;
class VcStore;
namespace mrw {
struct File;
}

// "  f  v<N>\t<name>\n" for a live file, "  t  v<N>\t<name>\n" for one whose
// last version is a tombstone. The name is the file's as the caller names
// it (ListedName, interpreter/caller_place.h), so a path verb typed in the
// same folder takes it; control bytes are written as "\xNN", the spelling
// the verbs take (name_resolution.h). The caller holds the file's store lock.
std::string StoreFileRow(const mrw::File& file, const std::string& name);

// The store's keys in ascending byte order (folders included).
std::vector<std::string> SortedPaths(VcStore& store);

// Appends the row of every file of the store (folders are skipped) whose
// name as the row prints it (before its control bytes are escaped) the
// filter keeps (all when it is null), in key order, and returns how many.
// The caller holds the store's lock for the whole listing, so the rows are
// one picture of the store.
std::size_t AppendFileRows(const ListedNames& names, VcStore& store,
                           bool (*keep)(const std::string& name, const std::string& pattern),
                           const std::string& pattern, std::string& rows);

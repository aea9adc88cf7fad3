// The plain words dir and ls: without a path, every file of the caller's
// project (else the active store) with its version; with a folder inside an enrolled root (or the active
// store's root), the versioned files below it; with any other folder, the
// folder on disk, marked as not under version control. Store paths are never
// joined from the typed text: it only selects a store and filters its keys.
// A versioned row names its file as the caller names it (ListedName), so
// the next verb typed in the same folder takes it; the header names the
// folder listed and, from inside a project, the folder names start from.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "fscommands/arguments.h"
#include "fscommands/file_rows.h"
#include "fscommands/node_families.h"
#include "interpreter/caller_place.h"
#include "interpreter/console.h"
#include "interpreter/line_router.h"
#include "interpreter/shell_runner.h"
#include "platform/files.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/text.h"
#include "vcstore/history.h"
#include "vcstore/store.h"

namespace {

constexpr char kLegend[] = "  (f = file, t = tombstoned)\n";

// One consistent picture: the store's lock is held for the whole listing.
std::string WorkingStoreListing(Console& console) {
  VcStore& store = *WorkingStore(console);
  std::lock_guard<std::recursive_mutex> hold(store.lock);
  const ListedNames names = ListedNamesFor(console, store);
  std::string rows;
  const std::size_t count = AppendFileRows(names, store, nullptr, std::string(), rows);
  return "OK: " + std::to_string(count) + " file(s) in " + store.GetDiskRoot() + ListedNamesClause(names) +
         kLegend + rows;
}

// The store's root for matching a typed folder: "/" between names, one
// trailing "/" dropped; "" for a store without disk.
std::string MatchRoot(const VcStore& store) { return ToForwardSlashes(store.GetDiskRoot()); }

// The files whose keys lie below the sub-folder ("" for all), the lock taken
// per key: a file created or dropped meanwhile may or may not appear.
std::string VersionedListing(const Console& console, VcStore& store, const std::string& subFolder) {
  std::string prefix = subFolder;
  if (!prefix.empty() && prefix.back() != '/') prefix += "/";
  const ListedNames names = ListedNamesFor(console, store);
  std::string rows;
  std::size_t count = 0;
  for (const std::string& key : SortedPaths(store)) {
    if (key.compare(0, prefix.size(), prefix) != 0) continue;
    std::lock_guard<std::recursive_mutex> hold(store.lock);
    const mrw::File* file = store.FindFile(key);
    if (file == nullptr) continue;
    rows += StoreFileRow(*file, ListedName(names, key));
    ++count;
  }
  std::string where = store.GetDiskRoot();
  if (!subFolder.empty()) where += "/" + subFolder;
  const char* mark = &store == console.activeStore ? "*ACTIVE* " : "";
  return "OK: " + std::to_string(count) + " file(s) in " + mark + where + ListedNamesClause(names) + "  (versioned listing)\n" +
         rows;
}

// A folder's entries sorted by name, folders marked with a trailing "/",
// files with their size. A link counts as what it points to.
std::string DiskListing(const std::string& folder, const std::string& typed) {
  if (!IsDirectory(folder)) return "ERROR: not a directory: " + typed;
  const std::string header = "OK: unindexed disk listing (not version-controlled)\n";
  std::vector<platform::DirEntry> entries;
  if (!platform::ListDirectory(folder, entries)) return header + "  [empty or inaccessible]";
  std::sort(entries.begin(), entries.end(),
            [](const platform::DirEntry& a, const platform::DirEntry& b) { return a.name < b.name; });
  std::string rows;
  for (const platform::DirEntry& entry : entries) {
    const std::string full = JoinPath(folder, entry.name);
    const bool isFolder = entry.kind == platform::FileKind::Dir ||
                          (entry.kind == platform::FileKind::Link && IsDirectory(full));
    if (isFolder) {
      rows += "  d  " + EscapeLogField(entry.name) + "/\n";
    } else {
      rows += "  f  " + std::to_string(FileSize(full)) + "  " + EscapeLogField(entry.name) + "\n";
    }
  }
  return header + rows;
}

std::string ListPath(Console& console, const std::string& path) {
  const std::string absolute = ResolveAbsolutePath(path);
  std::vector<VcStore*> stores;
  if (console.activeStore != nullptr) stores.push_back(console.activeStore);
  for (const ConsoleOwned<VcStore>& store : console.enrolledStores) stores.push_back(store.get());
  for (VcStore* store : stores) {
    const std::string root = MatchRoot(*store);
    if (root.empty()) continue;
    if (PathEqualsNoCase(absolute, root)) return VersionedListing(console, *store, std::string());
    std::string rest;
    if (IsUnderRoot(absolute, root, &rest)) return VersionedListing(console, *store, rest);
  }
  if (PathExists(absolute)) return DiskListing(absolute, path);
  if (!IsAbsolutePath(path)) {
    // Where this identity's shell lines have gone with cd; always a disk
    // listing, even inside an enrolled root.
    const std::string shellFolder = ResolveAgainstCwd(GetShellCwd(console.currentIdentity), path);
    if (PathExists(shellFolder)) return DiskListing(shellFolder, path);
  }
  return "ERROR: no such directory or file: " + path;
}

}  // namespace

std::string ListDirectory(Console& console, const std::string&, const std::string& args) {
  NestingFrame frame(console);
  const std::string path = NamedPathArg(Trim(args));
  const std::string refusal = EmptyPathRefusal(args, false);
  const std::string reply =
      !refusal.empty() ? refusal : path.empty() ? WorkingStoreListing(console) : ListPath(console, path);
  return RecordCommandResult(console, path.empty() ? "dir" : "dir " + path, reply);
}

#include "fscommands/grep_scope.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "interpreter/console.h"
#include "platform/files.h"
#include "script/glob_match.h"
#include "support/caller_context.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/text.h"
#include "vcstore/node.h"
#include "vcstore/store.h"

namespace {

// The folder that relative roots and the default scope mean.
std::string CallerFolder() {
  const std::string caller = CallerContext::Cwd();
  return caller.empty() ? CurrentDirOrExeDir() : caller;
}

// The typed root made absolute against the caller's folder, "." and ".."
// resolved as text, one trailing "/" dropped; "" for an empty root.
std::string AbsoluteRoot(const std::string& typed) {
  std::string path = NormalizePathArg(typed);
  if (path.empty()) return path;
  if (!IsAbsolutePath(path)) path = JoinPath(CallerFolder(), path);
  return NormalizePathArg(FullPathName(path));
}

// A store's root as grep compares it: no trailing "/" ("/" stays "/").
std::string StoreRoot(const VcStore& store) {
  const std::string root = store.GetDiskRoot();
  const std::string stripped = StripTrailingSeparators(root);
  return stripped.empty() && !root.empty() ? "/" : stripped;
}

// Strictly inside, also for the root "/"; rest receives the part below.
bool Inside(const std::string& path, const std::string& root, std::string* rest = nullptr) {
  if (root == "/") {
    if (path.size() < 2 || path[0] != '/') return false;
    if (rest != nullptr) *rest = path.substr(1);
    return true;
  }
  return IsUnderRoot(path, root, rest);
}

std::vector<VcStore*> EnrolledStores(Console& console) {
  std::vector<VcStore*> stores;
  for (const ConsoleOwned<VcStore>& store : console.enrolledStores) {
    if (!StoreRoot(*store).empty()) stores.push_back(store.get());
  }
  return stores;
}

// The folders of the enrolment file, as typed there.
std::vector<std::string> EnrolmentFileRoots() {
  std::vector<std::string> roots;
  for (const std::string& line : ReadLineList(DataVcDirsConfigPath())) {
    const std::size_t split = line.find(" :: ");
    const std::string folder = split == std::string::npos ? line : Trim(line.substr(0, split));
    if (!folder.empty()) roots.push_back(folder);
  }
  return roots;
}

std::vector<std::string> DefaultRoots(Console& console) {
  const std::string here = AbsoluteRoot(CallerFolder());
  for (VcStore* store : EnrolledStores(console)) {
    if (Inside(here, StoreRoot(*store))) return {StoreRoot(*store)};
  }
  if (console.activeStore != nullptr && !StoreRoot(*console.activeStore).empty()) {
    return {StoreRoot(*console.activeStore)};
  }
  std::vector<std::string> roots;
  for (VcStore* store : EnrolledStores(console)) roots.push_back(StoreRoot(*store));
  if (roots.empty()) roots = EnrolmentFileRoots();
  // With nothing enrolled, the files a write made are in the primary store:
  // "write a.txt ..." and then "grep ..." finds them.
  if (roots.empty() && console.defaultStore != nullptr && !StoreRoot(*console.defaultStore).empty()) {
    bool holdsFiles = false;
    {
      std::lock_guard<std::recursive_mutex> hold(console.defaultStore->lock);
      holdsFiles = !console.defaultStore->pathIndex.empty();
    }
    if (holdsFiles) roots.push_back(StoreRoot(*console.defaultStore));
  }
  if (roots.empty()) roots.push_back(here);
  return roots;
}

// The live, not deleted file of the store at the path, or null. The caller
// holds the store's lock.
const mrw::File* LiveFile(VcStore& store, const std::string& path) {
  const mrw::File* file = store.FindFile(path);
  return file != nullptr && !IsTombstoned(*file) ? file : nullptr;
}

bool IsWalkedName(const std::string& name) {
  return !name.empty() && name[0] != '.' && !HasSuffix(name, ".tmp$") && !HasSuffix(name, TombstoneSuffix);
}

// Adds the disk files below root/prefix, depth first, in the order the
// system lists them. Links are never followed (a loop cannot recurse);
// folders that are enrolled roots are left to the stores. Entries that are
// neither files nor folders are listed too: reading refuses them with a note.
void WalkGrepTree(const std::string& root, const std::string& prefix, const std::string& displayRoot,
                  const std::unordered_set<std::string>& storeRoots, std::deque<GrepFile>& out) {
  const std::string folder = prefix.empty() ? root : JoinPath(root, prefix);
  std::vector<platform::DirEntry> entries;
  if (!platform::ListDirectory(folder, entries)) return;
  for (const platform::DirEntry& entry : entries) {
    if (!IsWalkedName(entry.name) || entry.kind == platform::FileKind::Link) continue;
    const std::string rel = JoinPath(prefix, entry.name);
    const std::string full = JoinPath(folder, entry.name);
    if (entry.kind == platform::FileKind::Dir) {
      if (storeRoots.count(NormalizeGrepKey(full)) == 0) WalkGrepTree(root, rel, displayRoot, storeRoots, out);
      continue;
    }
    GrepFile file;
    file.display = JoinPath(displayRoot, rel);
    file.diskPath = full;
    out.push_back(std::move(file));
  }
}

// Every live file of the store whose full path passes the filter, with its
// display; the store's lock held throughout.
template <class Display>
void AddStoreFiles(VcStore& store, Display display, std::deque<GrepFile>& out) {
  std::lock_guard<std::recursive_mutex> hold(store.lock);
  for (const std::string& path : store.ListPaths()) {
    if (LiveFile(store, path) == nullptr) continue;
    std::string shown;
    if (!display(path, shown)) continue;
    GrepFile file;
    file.display = std::move(shown);
    file.store = &store;
    file.storePath = path;
    out.push_back(std::move(file));
  }
}

// Whether the directory may join the tracked roots (see CollectGrepFiles).
bool MayRemember(Console& console, const std::vector<VcStore*>& stores, const std::string& abs) {
  if (abs.size() < 4) return false;
  const std::string data = StripTrailingSeparators(DataRoot());
  if (abs == data || Inside(abs, data)) return false;
  for (VcStore* store : stores) {
    const std::string root = StoreRoot(*store);
    if (abs == root || Inside(abs, root)) return false;
  }
  for (const std::string& tracked : console.editHistoryRoots) {
    if (abs == tracked || Inside(abs, tracked)) return false;
  }
  return true;
}

void CollectDirectory(Console& console, const std::vector<VcStore*>& stores,
                      const std::unordered_set<std::string>& storeRoots, const std::string& abs,
                      const std::string& disp, bool trackOn, std::vector<std::string>& remembered,
                      std::deque<GrepFile>& out) {
  if (trackOn && MayRemember(console, stores, abs)) {
    console.editHistoryRoots.push_back(abs);
    remembered.push_back(abs);
  }
  bool fromRamAlone = false;
  for (VcStore* store : stores) {
    const std::string root = StoreRoot(*store);
    std::string below;
    if (root == abs) {
      fromRamAlone = true;
      AddStoreFiles(*store, [&](const std::string& path, std::string& shown) {
        shown = JoinPath(disp, path);
        return true;
      }, out);
    } else if (Inside(abs, root)) {
      fromRamAlone = true;
      AddStoreFiles(*store, [&](const std::string& path, std::string& shown) {
        std::string rel;
        if (!Inside(JoinPath(root, path), abs, &rel)) return false;
        shown = JoinPath(disp, rel);
        return true;
      }, out);
    } else if (Inside(root, abs, &below)) {
      AddStoreFiles(*store, [&](const std::string& path, std::string& shown) {
        shown = JoinPath(disp, JoinPath(below, path));
        return true;
      }, out);
    }
  }
  if (!fromRamAlone) WalkGrepTree(abs, std::string(), disp, storeRoots, out);
}

void CollectFile(const std::vector<VcStore*>& stores, const std::string& abs, const std::string& disp,
                 std::deque<GrepFile>& out) {
  GrepFile file;
  file.display = disp;
  for (VcStore* store : stores) {
    std::string rel;
    if (!Inside(abs, StoreRoot(*store), &rel)) continue;
    std::lock_guard<std::recursive_mutex> hold(store->lock);
    if (LiveFile(*store, rel) != nullptr) {
      file.store = store;
      file.storePath = rel;
      break;
    }
  }
  if (file.store == nullptr) file.diskPath = abs;
  out.push_back(std::move(file));
}

bool GlobHits(const std::vector<std::string>& globs, const std::string& name, const std::string& display) {
  for (const std::string& glob : globs) {
    if (GlobMatch(glob, name) || GlobMatch(glob, display)) return true;
  }
  return false;
}

}  // namespace

std::string NormalizeGrepKey(const std::string& path) { return PathKey(path); }

std::vector<GrepFile> CollectGrepFiles(Console& console, const GrepOptions& options, bool trackOn,
                                       std::string& notes, std::int32_t& troubles, std::vector<std::string>& remembered) {
  const std::vector<VcStore*> stores = EnrolledStores(console);
  std::unordered_set<std::string> storeRoots;
  for (VcStore* store : stores) storeRoots.insert(NormalizeGrepKey(StoreRoot(*store)));

  const std::vector<std::string> roots = options.paths.empty() ? DefaultRoots(console) : options.paths;
  // A deque: a tree of many files is collected without moving what is
  // already there.
  std::deque<GrepFile> found;
  for (const std::string& root : roots) {
    const std::string abs = AbsoluteRoot(root);
    const std::string disp = NormalizePathArg(root);
    if (abs.empty() || !PathExists(abs)) {
      ++troubles;
      if (!options.noMessages) notes += "grep: " + disp + ": no such file or directory\n";
      continue;
    }
    if (IsDirectory(abs)) {
      CollectDirectory(console, stores, storeRoots, abs, disp, trackOn, remembered, found);
    } else {
      CollectFile(stores, abs, disp, found);
    }
  }

  std::vector<GrepFile> kept;
  kept.reserve(found.size());
  std::unordered_set<std::string> seen;
  seen.reserve(found.size());
  for (GrepFile& file : found) {
    const std::string name = BaseName(file.display);
    if (!options.includes.empty() && !GlobHits(options.includes, name, file.display)) continue;
    if (GlobHits(options.excludes, name, file.display)) continue;
    if (!seen.insert(NormalizeGrepKey(file.display)).second) continue;
    kept.push_back(std::move(file));
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const GrepFile& a, const GrepFile& b) { return a.display < b.display; });
  return kept;
}

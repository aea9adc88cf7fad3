#include "fscommands/grep_scope.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <string_view>
#include <unordered_set>

#include "fscommands/grep_walk.h"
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

// The node as a live, not deleted file, or null.
const mrw::File* LiveFile(const mrw::iFileSystemObj* node) {
  const mrw::File* file = mrw::AsFile(node);
  return file != nullptr && !IsTombstoned(*file) ? file : nullptr;
}

// Joins like JoinPath, appending to text.
void AppendJoined(std::string& text, std::string_view first, std::string_view second) {
  text += first;
  if (!first.empty() && !second.empty() && first.back() != '/') text += '/';
  text += second;
}

// Every live file of the store whose full path passes the filter, with its
// display; the store's lock held throughout. The filter gets the store path
// and returns the part of the display after the display root (or false).
template <class Display>
void AddStoreFiles(VcStore& store, std::string_view displayRoot, Display display, GrepFileList& out) {
  std::lock_guard<std::recursive_mutex> hold(store.lock);
  out.NoteListed(&store, store.filesEpoch);
  std::string_view shown;
  for (const mrw::iFileSystemObj& node : store.pathIndex) {
    const mrw::File* file = LiveFile(&node);
    if (file == nullptr || !display(node.name, shown)) continue;
    out.Add(&store, displayRoot, shown, node.name, {}, file);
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

// The part of a path below a root ("/" for the whole machine), or false
// when the path is not strictly inside it; a view into path.
bool Below(std::string_view path, std::string_view root, std::string_view& rest) {
  if (root == "/") {
    if (path.size() < 2 || path[0] != '/') return false;
    rest = path.substr(1);
    return true;
  }
  if (path.size() <= root.size() + 1 || !path.starts_with(root) || path[root.size()] != '/') return false;
  rest = path.substr(root.size() + 1);
  return true;
}

// Adds the files under the directory; returns how many sources (stores and
// a disk walk) contributed. walked tells whether the disk was walked; a
// walk's notes go to `notes` (null: none).
int CollectDirectory(const std::vector<VcStore*>& stores, const std::unordered_set<std::string>& storeRoots,
                     const std::string& abs, const std::string& disp, bool& walked, GrepFileList& out,
                     std::string* notes) {
  int sources = 0;
  bool fromRamAlone = false;
  std::string scratch;
  for (VcStore* store : stores) {
    const std::string root = StoreRoot(*store);
    std::string below;
    if (root == abs) {
      fromRamAlone = true;
      ++sources;
      AddStoreFiles(*store, disp, [](std::string_view path, std::string_view& shown) {
        shown = path;
        return true;
      }, out);
    } else if (Inside(abs, root, &below)) {
      // The searched folder lies inside the store: its files are the
      // store's paths under the part of abs below the root.
      fromRamAlone = true;
      ++sources;
      AddStoreFiles(*store, disp, [&below](std::string_view path, std::string_view& shown) {
        return Below(path, below, shown);
      }, out);
    } else if (Inside(root, abs, &below)) {
      ++sources;
      AddStoreFiles(*store, disp, [&below, &scratch](std::string_view path, std::string_view& shown) {
        scratch.assign(below);
        scratch += '/';
        scratch += path;
        shown = scratch;
        return true;
      }, out);
    }
  }
  if (!fromRamAlone) {
    ++sources;
    walked = true;
    WalkGrepFolder(storeRoots, abs, disp, out, notes);
  }
  return sources;
}

// Adds the file; false when it is read from disk. Every store asked is
// noted, found or not: an earlier store that gains the path later holds the
// file the next search must read.
bool CollectFile(const std::vector<VcStore*>& stores, const std::string& abs, const std::string& disp,
                 GrepFileList& out) {
  for (VcStore* store : stores) {
    std::string rel;
    if (!Inside(abs, StoreRoot(*store), &rel)) continue;
    std::lock_guard<std::recursive_mutex> hold(store->lock);
    out.NoteListed(store, store->filesEpoch);
    const mrw::File* file = LiveFile(store->pathIndex.Find(rel));
    if (file != nullptr) {
      out.Add(store, disp, {}, rel, {}, file);
      return true;
    }
  }
  out.Add(nullptr, disp, {}, abs, {});
  return false;
}

bool GlobHits(const std::vector<std::string>& globs, std::string_view name, std::string_view display) {
  for (const std::string& glob : globs) {
    if (GlobMatch(glob, name) || GlobMatch(glob, display)) return true;
  }
  return false;
}

// Keeps the entries the globs let through and, when several sources
// contributed, the first entry of each key, in collection order.
void FilterEntries(const GrepOptions& options, bool deduplicate, GrepFileList& list) {
  std::vector<GrepFileList::Entry>& entries = list.mutableEntries();
  const bool globs = !options.includes.empty() || !options.excludes.empty();
  if (!globs && !deduplicate) return;
  std::unordered_set<std::string_view> seen;
  std::deque<std::string> keys;  // normalized displays that differ from the display
  if (deduplicate) seen.reserve(entries.size());
  std::size_t kept = 0;
  for (const GrepFileList::Entry& entry : entries) {
    const std::string_view display = list.Display(entry);
    if (globs && !GrepGlobsPass(options, display)) continue;
    if (deduplicate) {
      std::string_view key = display;
      if (display.find("//") != std::string_view::npos) key = keys.emplace_back(NormalizeGrepKey(std::string(display)));
      if (!seen.insert(key).second) continue;
    }
    entries[kept++] = entry;
  }
  entries.resize(kept);
}

// Whether a store lies at, in or around the folder: its files join the
// walk's.
bool AnyStoreAt(const std::vector<VcStore*>& stores, const std::string& abs) {
  for (VcStore* store : stores) {
    const std::string root = StoreRoot(*store);
    if (root == abs || Inside(abs, root) || Inside(root, abs)) return true;
  }
  return false;
}

}  // namespace

bool GrepGlobsPass(const GrepOptions& options, std::string_view display) {
  if (options.includes.empty() && options.excludes.empty()) return true;
  const std::size_t slash = display.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? display : display.substr(slash + 1);
  if (!options.includes.empty() && !GlobHits(options.includes, name, display)) return false;
  return !GlobHits(options.excludes, name, display);
}

void GrepFileList::Add(VcStore* store, std::string_view displayFirst, std::string_view displaySecond,
                       std::string_view pathFirst, std::string_view pathSecond, const mrw::File* file) {
  Entry entry;
  entry.store = store;
  entry.file = file;
  entry.display = text_.size();
  AppendJoined(text_, displayFirst, displaySecond);
  entry.displaySize = static_cast<std::uint32_t>(text_.size() - entry.display);
  const std::string_view display(text_.data() + entry.display, entry.displaySize);
  if (pathSecond.empty() && display.ends_with(pathFirst)) {
    // The key is the display's tail, followed by the display's NUL.
    entry.path = entry.display + entry.displaySize - pathFirst.size();
    entry.pathSize = static_cast<std::uint32_t>(pathFirst.size());
    text_ += '\0';
  } else {
    text_ += '\0';
    entry.path = text_.size();
    AppendJoined(text_, pathFirst, pathSecond);
    entry.pathSize = static_cast<std::uint32_t>(text_.size() - entry.path);
    text_ += '\0';
  }
  entries_.push_back(entry);
}

// A store listed twice at different epochs (two roots in it, a change
// between their holds) is never trusted.
constexpr std::uint64_t kMixedEpochs = UINT64_MAX;

void GrepFileList::NoteListed(VcStore* store, std::uint64_t epoch) {
  for (auto& [listed, at] : listed_) {
    if (listed != store) continue;
    if (at != epoch) at = kMixedEpochs;
    return;
  }
  listed_.emplace_back(store, epoch);
}

bool GrepFileList::ListedEpoch(const VcStore* store, std::uint64_t& epoch) const {
  for (const auto& [listed, at] : listed_) {
    if (listed != store) continue;
    epoch = at;
    return at != kMixedEpochs;
  }
  return false;
}

bool GrepFileList::Current() const {
  for (const auto& [store, at] : listed_) {
    if (at == kMixedEpochs) return false;
    std::lock_guard<std::recursive_mutex> hold(store->lock);
    if (store->filesEpoch != at) return false;
  }
  return true;
}

std::string NormalizeGrepKey(const std::string& path) { return PathKey(path); }

std::shared_ptr<const GrepFileList> CollectGrepFiles(Console& console, const GrepOptions& options, bool trackOn,
                                                     std::string& notes, std::int32_t& troubles,
                                                     std::vector<std::string>& remembered,
                                                     std::optional<GrepWalkedFolder>* walked) {
  const std::vector<VcStore*> stores = EnrolledStores(console);
  std::unordered_set<std::string> storeRoots;
  for (VcStore* store : stores) storeRoots.insert(NormalizeGrepKey(StoreRoot(*store)));

  // The roots that exist, each made absolute and told file from folder; the
  // folders remembered for tracking.
  struct Root {
    std::string abs;
    std::string disp;
    bool folder = false;
  };
  std::vector<Root> found;
  const std::vector<std::string> roots = options.paths.empty() ? DefaultRoots(console) : options.paths;
  for (const std::string& root : roots) {
    Root entry{AbsoluteRoot(root), NormalizePathArg(root)};
    if (entry.abs.empty() || !PathExists(entry.abs)) {
      ++troubles;
      if (!options.noMessages) notes += "grep: " + entry.disp + ": no such file or directory\n";
      continue;
    }
    entry.folder = IsDirectory(entry.abs);
    if (entry.folder && trackOn && MayRemember(console, stores, entry.abs)) {
      console.editHistoryRoots.push_back(entry.abs);
      remembered.push_back(entry.abs);
    }
    found.push_back(std::move(entry));
  }

  if (walked != nullptr && found.size() == 1 && found.front().folder && !AnyStoreAt(stores, found.front().abs)) {
    *walked = GrepWalkedFolder{found.front().abs, found.front().disp, std::move(storeRoots)};
    return std::make_shared<const GrepFileList>();
  }

  // Everything the list is made from but the stores' files: the roots, the
  // globs and which stores are enrolled where.
  std::string scope;
  auto field = [&scope](std::string_view text) {
    scope += text;
    scope += '\0';
  };
  for (const Root& root : found) {
    field(root.folder ? "d" : "f");
    field(root.abs);
    field(root.disp);
  }
  field("+");
  for (const std::string& glob : options.includes) field(glob);
  field("-");
  for (const std::string& glob : options.excludes) field(glob);
  field("=");
  for (VcStore* store : stores) {
    field(std::to_string(reinterpret_cast<std::uintptr_t>(store)) + ":" + std::to_string(store->serial));
    field(StoreRoot(*store));
  }
  std::shared_ptr<const GrepFileList> last;
  {
    std::lock_guard<std::mutex> hold(console.grepMutex);
    last = console.grepLastList;
  }
  // The same stores are enrolled (address and serial), so the listed ones
  // are alive: the list holds while none of them changed its files.
  if (last != nullptr && last->scope == scope && last->Current()) return last;

  auto list = std::make_shared<GrepFileList>();
  int sources = 0;
  bool fromDisk = false;
  for (const Root& root : found) {
    if (root.folder) {
      sources += CollectDirectory(stores, storeRoots, root.abs, root.disp, fromDisk, *list,
                                  options.noMessages ? nullptr : &notes);
    } else {
      if (!CollectFile(stores, root.abs, root.disp, *list)) fromDisk = true;
      ++sources;
    }
  }
  FilterEntries(options, sources > 1, *list);

  // A walk lists in order already; store files come in the order of the
  // store's index and are sorted here, once, by display.
  std::vector<GrepFileList::Entry>& entries = list->mutableEntries();
  auto before = [&list](const GrepFileList::Entry& a, const GrepFileList::Entry& b) {
    return list->Display(a) < list->Display(b);
  };
  if (!std::is_sorted(entries.begin(), entries.end(), before)) std::stable_sort(entries.begin(), entries.end(), before);

  // Only a list of store files is kept: the disk changes without telling.
  std::shared_ptr<const GrepFileList> made = list;
  if (!fromDisk) {
    list->scope = std::move(scope);
    std::lock_guard<std::mutex> hold(console.grepMutex);
    console.grepLastList = made;
  }
  return made;
}

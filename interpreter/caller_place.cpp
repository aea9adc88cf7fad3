#include "interpreter/caller_place.h"

#include <algorithm>
#include <mutex>
#include <string_view>

#include "interpreter/console.h"
#include "platform/files.h"
#include "platform/link_landing.h"
#include "support/caller_context.h"
#include "support/paths.h"
#include "vcstore/policy.h"
#include "vcstore/store.h"
#include "vcstore/watcher_pass.h"

namespace {

// The canonical key of an enrolled store's root; "" for a store with no
// disk root.
std::string RootKey(const VcStore& store) {
  if (store.diskRoot.empty()) return std::string();
  return StripTrailingSeparators(CanonicalPathKey(store.diskRoot));
}

// The innermost enrolled store whose root is the path or holds it; `rest`
// receives the path below that root ("" for the root itself).
VcStore* InnermostHolder(const Console& console, const std::string& key, std::string* rest) {
  VcStore* best = nullptr;
  std::size_t bestLength = 0;
  for (const ConsoleOwned<VcStore>& store : console.enrolledStores) {
    const std::string root = RootKey(*store);
    if (root.empty() || root.size() <= bestLength) continue;
    std::string below;
    if (key != root && !IsUnderRoot(key, root, &below)) continue;
    best = store.get();
    bestLength = root.size();
    if (rest != nullptr) *rest = below;
  }
  return best;
}

std::string CallerFolderKey() {
  const std::string folder = CallerContext::Cwd();
  if (!IsAbsolutePath(folder)) return std::string();
  return StripTrailingSeparators(CanonicalPathKey(folder));
}

// The non-empty components of a "/"-separated path.
std::vector<std::string> SplitPathParts(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

std::string RootsNamed(const Console& console) {
  std::string roots;
  for (const ConsoleOwned<VcStore>& store : console.enrolledStores) {
    if (store->diskRoot.empty()) continue;
    if (!roots.empty()) roots += ", ";
    roots += StoreLabel(*store);
  }
  return roots;
}

// The caller's folder when it lies inside an enrolled root, else "".
std::string ListedNamesFolder(const Console& console) {
  const std::string folder = CallerFolderKey();
  if (folder.empty() || InnermostHolder(console, folder, nullptr) == nullptr) return std::string();
  return folder;
}

}  // namespace

VcStore* CallerStore(const Console& console) {
  const std::string folder = CallerFolderKey();
  if (folder.empty()) return nullptr;
  return InnermostHolder(console, folder, nullptr);
}

VcStore* WorkingStore(const Console& console) {
  VcStore* store = CallerStore(console);
  return store != nullptr ? store : ActiveStore(console);
}

ActionRecordsPlace ActionRecordsOf(const Console& console) {
  ActionRecordsPlace place;
  VcStore* project = CallerStore(console);
  place.store = project != nullptr ? project : ActiveStore(console);
  if (project != nullptr) place.folder = StoreLabel(*project);
  return place;
}

std::vector<VcStore*> EnrolledHolders(Console& console, const std::string& path) {
  std::vector<VcStore*> holders;
  if (!IsSafeRelativePath(path)) return holders;
  for (const ConsoleOwned<VcStore>& store : console.enrolledStores) {
    TakeInPendingChange(*store, path);
    std::lock_guard<std::recursive_mutex> hold(store->lock);
    if (store->ResolveNode(path) != nullptr) holders.push_back(store.get());
  }
  return holders;
}

std::string SeveralMatchesText(const std::vector<VcStore*>& holders, const std::string& name,
                               const std::string& path) {
  std::string text = std::to_string(holders.size()) + " files match '" + name + "' \xe2\x80\x94 did you mean:";
  for (VcStore* store : holders) text += "\n  " + StoreLabel(*store) + "/" + path;
  return text + "\n(give a fuller or absolute path to pick one)";
}

NamePlace PlaceName(Console& console, const std::string& name) {
  NamePlace place;
  const std::string folder = CallerFolderKey();
  if (name.empty() || IsAbsolutePath(name) || folder.empty() || InnermostHolder(console, folder, nullptr) == nullptr) {
    // Outside every project a bare name may fit several of them: which one
    // is meant is asked, never guessed from the active store.
    if (!name.empty() && !IsAbsolutePath(name)) {
      const std::string path = ToForwardSlashes(name);
      const std::vector<VcStore*> holders = EnrolledHolders(console, path);
      if (holders.size() > 1) {
        place.refusal = "ERROR: " + SeveralMatchesText(holders, name, path);
        return place;
      }
    }
    place.store = ActiveStore(console);
    place.path = name;
    return place;
  }
  // The caller's folder is canonical already; the name is joined to it by
  // its text alone, so ".." climbs by the text typed and a link inside the
  // project stays a link, for the path checks of the verb to refuse.
  const std::string key = StripTrailingSeparators(PathKey(FullPathName(JoinPath(folder, name))));
  std::string rest;
  VcStore* holder = InnermostHolder(console, key, &rest);
  if (holder == nullptr) {
    place.refusal = "ERROR: " + name + " lies outside every enrolled project (" + RootsNamed(console) + ")";
    return place;
  }
  if (rest.empty()) {
    place.refusal = "ERROR: " + name + " names the root of the project " + StoreLabel(*holder) + ", not a file in it";
    return place;
  }
  place.store = holder;
  place.path = rest;
  return place;
}

VcStore* LandingStore(const Console& console, const std::string& path, std::string* rest) {
  // Canonical, with a link as the last name followed (a write creates its
  // target, even a missing one), so a link on the way (or a project enrolled
  // through one) is judged by where the bytes land.
  const std::string key = StripTrailingSeparators(CanonicalPathKey(platform::FollowLastLinks(path)));
  return InnermostHolder(console, key, rest);
}

std::string WriteLandingRefusal(const Console& console, const std::string& path) {
  std::string rest;
  const VcStore* holder = LandingStore(console, path, &rest);
  const std::string refused = holder == nullptr || rest.empty() ? std::string() : NeverVersionedRefusal(rest);
  if (refused.empty()) return SpecialFileRefusal(path);
  return "ERROR: " + path + " lies in the project " + StoreLabel(*holder) + ", whose store would never see it: " +
         refused;
}

std::string SpecialFileRefusal(const std::string& path) {
  // Links followed: what a write would open.
  const bool special = platform::Stat(path).kind == platform::FileKind::Other;
  return special ? "ERROR: not a regular file: " + path : std::string();
}

ListedNames ListedNamesFor(const Console& console, const VcStore& store) {
  ListedNames names;
  names.folder = ListedNamesFolder(console);
  const std::string root = RootKey(store);
  if (names.folder.empty() || root.empty()) return names;
  names.relative = true;
  names.from = SplitPathParts(names.folder);
  names.root = SplitPathParts(root);
  while (names.shared < names.from.size() && names.shared < names.root.size() &&
         names.from[names.shared] == names.root[names.shared]) {
    ++names.shared;
  }
  return names;
}

std::string ListedName(const ListedNames& names, const std::string& path) {
  if (!names.relative) return path;
  // Both sides canonical, compared name by name; the file's own last name
  // always stays, so a file named like a folder on the way is still named.
  std::vector<std::string_view> below;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) below.emplace_back(path.data() + start, slash - start);
    start = slash + 1;
  }
  const std::vector<std::string>& from = names.from;
  const std::size_t rootSize = names.root.size();
  const std::size_t total = rootSize + below.size();
  const auto to = [&](std::size_t i) -> std::string_view {
    return i < rootSize ? std::string_view(names.root[i]) : below[i - rootSize];
  };
  // The names folder and root share agree as far as the file's own last
  // name allows; past them the file's own names are compared.
  std::size_t common = std::min(names.shared, total == 0 ? 0 : total - 1);
  while (common < from.size() && common + 1 < total && from[common] == to(common)) ++common;
  std::string name;
  name.reserve(path.size() + 3 * (from.size() - common));
  for (std::size_t i = common; i < from.size(); ++i) name += "../";
  for (std::size_t i = common; i < total; ++i) {
    if (i > common) name += '/';
    name += to(i);
  }
  return name;
}

std::string ListedNamesClause(const ListedNames& names) {
  return names.folder.empty() ? std::string() : "  (names from " + names.folder + ")";
}

std::string StoreLabel(const VcStore& store) { return ToForwardSlashes(store.diskRoot); }

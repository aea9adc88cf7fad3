#include "fscommands/name_resolution.h"

#include <utility>
#include <vector>

#include "fscommands/path_guard.h"
#include "fscommands/shown_names.h"
#include "interpreter/caller_place.h"
#include "interpreter/console.h"
#include "support/caller_context.h"
#include "support/paths.h"
#include "vcstore/store.h"

namespace {

// The enrolled stores in enrolment order, then the primary store.
std::vector<VcStore*> CandidateStores(const Console& console) {
  std::vector<VcStore*> stores;
  stores.reserve(console.enrolledStores.size() + 1);
  for (const ConsoleOwned<VcStore>& store : console.enrolledStores) stores.push_back(store.get());
  if (console.defaultStore != nullptr) stores.push_back(console.defaultStore);
  return stores;
}

// A store's absolute disk root as names are matched against it: a store
// rooted relative to the data root by its folder there, so that the
// absolute names the listings give out (resource URIs) read back.
std::string ResolutionMatchRoot(const VcStore& store) { return ToForwardSlashes(store.GetDiskRoot()); }

// The name made absolute, or "" when it is relative and the caller sent no
// working folder.
std::string AbsoluteForm(const std::string& name) {
  if (IsAbsolutePath(name)) return ToForwardSlashes(name);
  const std::string folder = CallerContext::Cwd();
  if (folder.empty()) return std::string();
  return JoinPath(ToForwardSlashes(folder), ToForwardSlashes(name));
}

bool Holds(VcStore& store, const std::string& path) { return static_cast<bool>(LookUpExact(store, path)); }

// The winner is looked up again with its lock taken for the caller; a node
// that went away in between counts as a miss.
HeldNode HoldIfPresent(VcStore& store, const std::string& path) {
  HeldNode held = LookUpExact(store, path);
  if (!held) return HeldNode();
  return held;
}

HeldNode LongestRootMatch(const std::vector<VcStore*>& stores, const std::string& absolute) {
  VcStore* best = nullptr;
  std::string bestPath;
  std::size_t bestRootLength = 0;
  for (VcStore* store : stores) {
    const std::string root = ResolutionMatchRoot(*store);
    if (root.empty() || root.size() >= absolute.size()) continue;
    if (absolute.compare(0, root.size(), root) != 0 || absolute[root.size()] != '/') continue;
    const std::string rest = absolute.substr(root.size() + 1);
    if (!IsSafeRelativePath(rest)) continue;
    if (root.size() > bestRootLength && Holds(*store, rest)) {
      best = store;
      bestPath = rest;
      bestRootLength = root.size();
    }
  }
  return best == nullptr ? HeldNode() : HoldIfPresent(*best, bestPath);
}

}  // namespace

HeldNode ResolveStoreFileName(Console& console, const std::string& name, std::string* error) {
  if (error != nullptr) error->clear();
  if (name.empty()) return HeldNode();

  // A caller working inside a project means its files: a relative name is
  // looked up below the caller's folder alone (the innermost project first,
  // then a project around it), never in a project elsewhere that happens to
  // hold the same path, nor in the active store.
  if (!IsAbsolutePath(name) && CallerStore(console) != nullptr) {
    const NamePlace place = PlaceName(console, name);
    if (!place.refusal.empty()) {
      if (error != nullptr) *error = place.refusal.substr(7);
      return HeldNode();
    }
    if (IsSafeRelativePath(place.path)) {
      HeldNode found = HoldIfPresent(*place.store, place.path);
      if (found) return found;
    }
    // An outer project may hold what the innermost one lacks.
    const std::string absolute = AbsoluteForm(name);
    return absolute.empty() ? HeldNode() : LongestRootMatch(CandidateStores(console), absolute);
  }

  const std::string absolute = AbsoluteForm(name);
  if (!absolute.empty()) {
    HeldNode found = LongestRootMatch(CandidateStores(console), absolute);
    if (found) return found;
  }

  if (!IsAbsolutePath(name)) {
    const std::string path = ToForwardSlashes(name);
    if (IsSafeRelativePath(path)) {
      const std::vector<VcStore*> holders = EnrolledHolders(console, path);
      if (holders.size() > 1) {
        if (error != nullptr) *error = SeveralMatchesText(holders, name, path);
        return HeldNode();
      }
      if (holders.size() == 1) {
        HeldNode found = HoldIfPresent(*holders.front(), path);
        if (found) return found;
      }
    }
  }

  VcStore* active = ActiveStore(console);
  if (active == nullptr || !IsSafeRelativePath(name)) return HeldNode();
  return HoldIfPresent(*active, name);
}

namespace {

// Why a name that resolved to nothing names nothing a verb may use: the
// refusal of the first place the name could land (the stores whose roots hold
// its absolute form, then, for a relative name, the enrolled stores and the
// active store) that passes a link or holds a special file; else "".
std::string MissRefusal(Console& console, const std::string& name) {
  std::vector<std::pair<VcStore*, std::string>> places;
  if (!IsAbsolutePath(name) && CallerStore(console) != nullptr) {
    const NamePlace place = PlaceName(console, name);
    if (place.store == nullptr || !IsSafeRelativePath(place.path)) return std::string();
    return DiskPathRefusal(*place.store, place.path);
  }
  const std::string absolute = AbsoluteForm(name);
  for (VcStore* store : CandidateStores(console)) {
    const std::string root = ResolutionMatchRoot(*store);
    if (absolute.empty() || root.empty() || root.size() >= absolute.size()) continue;
    if (absolute.compare(0, root.size(), root) == 0 && absolute[root.size()] == '/') {
      places.emplace_back(store, absolute.substr(root.size() + 1));
    }
  }
  if (!IsAbsolutePath(name)) {
    const std::string path = ToForwardSlashes(name);
    for (const ConsoleOwned<VcStore>& store : console.enrolledStores) places.emplace_back(store.get(), path);
    if (VcStore* active = ActiveStore(console)) places.emplace_back(active, name);
  }
  for (const auto& [store, path] : places) {
    if (!IsSafeRelativePath(path)) continue;
    std::string refusal = DiskPathRefusal(*store, path);
    if (!refusal.empty()) return refusal;
  }
  return std::string();
}

}  // namespace

std::string NamedMissReply(Console& console, const std::string& error, const std::string& name) {
  const std::string refusal = error.empty() ? MissRefusal(console, name) : std::string();
  return refusal.empty() ? ResolveMissReply(error, name) : refusal;
}

namespace {

bool NamesANode(Console& console, const std::string& name) {
  HeldNode found = ResolveStoreFileName(console, name, nullptr);
  return static_cast<bool>(found);
}

}  // namespace

std::string ReachableSpelling(Console& console, const std::string& typed, bool* reached) {
  if (reached != nullptr) *reached = false;
  if (typed.find('\\') == std::string::npos) return typed;
  std::string decoded = ReadShownName(typed);
  if (decoded == typed || !NamesANode(console, decoded)) return typed;
  if (reached != nullptr) *reached = true;
  return decoded;
}

HeldNode ResolveFileNamed(Console& console, const std::string& name, std::string& reply) {
  std::string error;
  HeldNode found = ResolveStoreFileName(console, name, &error);
  if (found.file() != nullptr) return found;
  found.Release();
  reply = NamedMissReply(console, error, name);
  return HeldNode();
}

#include "interpreter/in_place_write.h"

#include <mutex>

#include "interpreter/caller_place.h"
#include "support/paths.h"
#include "vcstore/outside_edits.h"
#include "vcstore/store.h"
#include "vcstore/watcher_pass.h"

std::string TakeInBeforeWrite(const Console& console, const std::string& path) {
  std::string rest;
  VcStore* holder = LandingStore(console, path, &rest);
  if (holder == nullptr || rest.empty() || !IsSafeRelativePath(rest)) return std::string();
  // A change the status shows (a delete among them) as a pass would record
  // it; then the bytes themselves, which a write through a shared mapping
  // changes without moving any stamp.
  TakeInPendingChange(*holder, rest);
  std::lock_guard<std::recursive_mutex> hold(holder->lock);
  if (KeepOutsideEdit(*holder, rest, nullptr, false)) return std::string();
  return "ERROR: " + path + " holds bytes the store of " + StoreLabel(*holder) +
         " has not recorded, and they could not be kept as a version (" + holder->lastError + "); nothing written";
}

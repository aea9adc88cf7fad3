#include "interpreter/plain_lock_verbs.h"

#include <mutex>
#include <vector>

#include "interpreter/console.h"
#include "support/text.h"
#include "vcstore/store.h"

namespace {

std::string CheckOut(VcStore* store, const std::vector<std::string>& words) {
  if (words.empty()) return "ERROR: usage  fs.checkout <path> [leafId]";
  const std::string& path = words[0];
  const std::string leafId = words.size() > 1 ? words[1] : std::string();
  if (store == nullptr) return "ERROR: no such node: " + path;
  std::lock_guard<std::recursive_mutex> hold(store->lock);
  mrw::iFileSystemObj* node = store->ResolveNode(path);
  if (node == nullptr) return "ERROR: no such node: " + path;
  bool queued = false;
  const bool held = store->CheckOutFile(node, queued, leafId);
  // The store refuses a path another author holds, after queueing for it.
  if (queued) return "OK: queued " + path + " (holder " + store->LockHolderOf(path) + ")";
  if (!held) return "ERROR: " + store->lastError;
  return "OK: checked out " + path;
}

std::string CheckIn(VcStore* store, const std::vector<std::string>& words) {
  if (words.empty()) return "ERROR: usage  fs.checkin <path>";
  const std::string& path = words[0];
  if (store == nullptr) return "ERROR: no such file: " + path;
  std::lock_guard<std::recursive_mutex> hold(store->lock);
  mrw::iFileSystemObj* node = store->ResolveNode(path);
  if (mrw::AsFile(node) == nullptr) return "ERROR: no such file: " + path;
  if (!store->CheckInFile(node, false)) return "ERROR: " + store->lastError;
  return "OK: checked in " + path + " v" + std::to_string(node->version());
}

}  // namespace

std::string PlainLockVerb(Console& console, const std::string& operation, const std::string& text) {
  const std::vector<std::string> words = SplitBlanks(text);
  if (operation == "checkout") return CheckOut(ActiveStore(console), words);
  if (operation == "checkin") return CheckIn(ActiveStore(console), words);
  return "ERROR: unknown fs.* op '" + operation + "' (checkout|checkin)";
}

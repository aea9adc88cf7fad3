// The fslock: family: which seat holds a path's lock and who waits for it,
// taking or dropping a lock by hand, and handing a lock to another seat.
// status resolves its name loosely; toggle and transfer take the store path
// exactly as typed in the active store (the frame has checked it). Folder
// nodes lock like files.
#include <string>

#include "fscommands/held_node.h"
#include "fscommands/name_resolution.h"
#include "fscommands/node_families.h"
#include "fscommands/verb_table.h"
#include "interpreter/console.h"
#include "support/caller_context.h"
#include "vcstore/store.h"

namespace {

std::string NoSuchNode(const std::string& path) { return "ERROR: no such node: " + path; }

// Holder, queue length and merge flag are read inside one hold of the
// store's lock, so the line describes one moment.
std::string Status(VerbCall& call) {
  std::string error;
  HeldNode found = ResolveStoreFileName(call.console, call.path, &error);
  if (!found) return error.empty() ? NoSuchNode(call.path) : "ERROR: " + error;
  VcStore& store = *found.store;
  const std::string& key = found.node->name;
  const std::string holder = store.LockHolderOf(key);
  std::string reply = "OK: " + call.path + (holder.empty() ? "  unlocked" : "  LOCKED by " + holder);
  auto waiting = store.waitQueues.find(key);
  if (waiting != store.waitQueues.end() && !waiting->second.empty()) {
    reply += "  (queued: " + std::to_string(waiting->second.size()) + ")";
  }
  if (store.dirtySet.count(key) != 0) reply += "  [merge required]";
  return reply;
}

// lock and unlock are the same flip: the store's author takes a free path
// and lets go of one it holds; another seat's lock is refused.
std::string Toggle(VerbCall& call) {
  HeldNode found = LookUpExact(*call.store, call.path);
  if (!found) return NoSuchNode(call.path);
  VcStore& store = *found.store;
  if (store.ToggleLock(found.node)) return "OK: locked " + call.path;
  if (store.lastError.empty()) return "OK: unlocked " + call.path;
  return "ERROR: " + store.lastError;
}

// Whether the caller may hand a lock held by `holder` to someone: a free
// path, the caller's own lock, a lock taken by toggle (which locks in the
// store's author for whichever seat asked, and which any seat may toggle
// off again), or a caller at the console or on the command line, who speaks
// for the human at the machine, or an in-process actor that moves a crew's
// work (the tick engine, by its capability, never by its name). Other seats
// cannot take a lock away from the seat that holds it.
bool MayTransfer(const std::string& caller, const std::string& holder, const std::string& storeAuthor) {
  return holder.empty() || holder == caller || holder == storeAuthor || caller == "console" || caller == "cli" ||
         CallerContext::ActsForAnySeat();
}

// "<path> <toSeat>": the seat is the last word, the path everything before
// it (a path may hold blanks; a seat never does). Only a crew's own move
// (made with the act-for-any-seat capability, which may narrow it to one
// seat's locks) is kept over a restart: a seat handing a free path to any
// word it likes must not make a lock that comes back for ever.
std::string Transfer(VerbCall& call) {
  const std::string& path = call.words[0];
  const std::string& seat = call.words[1];
  HeldNode found = LookUpExact(*call.store, path);
  if (!found) return NoSuchNode(path);
  VcStore& store = *found.store;
  const std::string holder = store.LockHolderOf(path);
  if (!MayTransfer(call.console.currentIdentity, holder, store.author)) return "ERROR: file is locked (" + holder + ")";
  const LockMove move{CallerContext::LocksMovedOnlyFrom(), CallerContext::ActsForAnySeat()};
  if (!store.TransferLock(path, seat, move)) return "ERROR: " + store.lastError;
  return "OK: transferred lock on " + path + " to " + seat;
}

constexpr VerbRow kFslockRows[] = {
    {{"status", "state", "check", "who"}, ArgForm::NamedPath, 1, "<path>", true, 0, Status},
    {{"toggle", "lock", "unlock"}, ArgForm::NamedPath, 1, "<path>", true, 1, Toggle},
    {{"transfer"}, ArgForm::PathThenWord, 2, "<path> <toSeat>", true, 1, Transfer},
};

constexpr FamilyTable kFslock{"fslock", "unknown fslock op", "", kFslockRows};

}  // namespace

std::string FslockVerbs(Console& console, const std::string& verb, const std::string& args) {
  return DispatchVerb(kFslock, console, verb, args);
}

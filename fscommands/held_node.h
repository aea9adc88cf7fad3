// A store node together with a hold of its store's lock. A store hands out
// pointers into its path index that stay valid only while its lock is held
// (a watcher pass, a cache eviction or another operation may replace or drop
// the node), so every file verb looks a node up and uses it inside one
// HeldNode: the lock is taken before the lookup and released when the
// HeldNode goes (or at Release), never in between.
#pragma once

#include <mutex>
#include <string>

class Console;
class VcStore;
namespace mrw {
struct iFileSystemObj;
struct File;
}  // namespace mrw

struct HeldNode {
  VcStore* store = nullptr;  // the store that holds the node (set even on a miss by LookUpExact)
  std::unique_lock<std::recursive_mutex> hold;  // owns store->lock while the node is in use
  mrw::iFileSystemObj* node = nullptr;          // valid only while `hold` owns the lock

  explicit operator bool() const { return node != nullptr; }
  // The node as a file, or null for a folder or a miss.
  mrw::File* file() const;
  // Lets go of the lock and forgets the node.
  void Release();
};

// Takes in a pending outside change of the path first (TakeInPendingChange,
// vcstore/watcher_pass.h: a command reads what was written before it), then
// takes the store's lock and looks the path up exactly as typed (ResolveNode).
// The lock stays held in the result, hit or miss, so the caller may go on to
// change the store inside the same hold.
HeldNode LookUpExact(VcStore& store, const std::string& path);

// "ERROR: " + the resolution's error text when there is one, else
// "ERROR: no such file: " + the name: the reply of every verb that resolved
// a name and found nothing.
std::string ResolveMissReply(const std::string& error, const std::string& name);

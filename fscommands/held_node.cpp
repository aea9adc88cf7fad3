#include "fscommands/held_node.h"

#include "vcstore/store.h"
#include "vcstore/watcher_pass.h"

mrw::File* HeldNode::file() const { return mrw::AsFile(node); }

void HeldNode::Release() {
  node = nullptr;
  if (hold.owns_lock()) hold.unlock();
}

HeldNode LookUpExact(VcStore& store, const std::string& path) {
  TakeInPendingChange(store, path);
  HeldNode held;
  held.store = &store;
  held.hold = TakeStoreLock(store);
  held.node = store.ResolveNode(path);
  return held;
}

std::string ResolveMissReply(const std::string& error, const std::string& name) {
  return error.empty() ? "ERROR: no such file: " + name : "ERROR: " + error;
}

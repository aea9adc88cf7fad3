#include "support/listen_scope.h"

#include <mutex>

namespace {

std::mutex gLock;
std::string gScope;  // guarded by gLock

}  // namespace

void NoteListenScope(const std::string& word) {
  std::lock_guard<std::mutex> hold(gLock);
  gScope = word;
}

std::string ListenScope() {
  std::lock_guard<std::mutex> hold(gLock);
  return gScope;
}

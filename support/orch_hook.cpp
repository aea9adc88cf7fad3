#include "support/orch_hook.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace {

// A firing copies the pointer under the lock and calls outside it, so an
// installer never destroys a body that is still running. filled mirrors
// whether body is set, read without the lock by OrchHookFilled.
struct OrchHookSlot {
  std::mutex mutex;
  std::shared_ptr<const OrchHook> body;  // guarded by mutex
  std::atomic<bool> filled{false};
};

OrchHookSlot& Slot() {
  static auto* slot = new OrchHookSlot;  // never destroyed: firings may run while the process ends
  return *slot;
}

}  // namespace

void InstallOrchHook(OrchHook hook) {
  std::shared_ptr<const OrchHook> next;
  if (hook) next = std::make_shared<const OrchHook>(std::move(hook));
  OrchHookSlot& slot = Slot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  slot.filled = next != nullptr;
  slot.body.swap(next);
}

bool OrchHookFilled() { return Slot().filled.load(std::memory_order_relaxed); }

void FireOrchHook(const std::string& kind, const std::string& name, const std::string& state) {
  std::shared_ptr<const OrchHook> body;
  {
    OrchHookSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    body = slot.body;
  }
  if (body) (*body)(kind, name, state);
}

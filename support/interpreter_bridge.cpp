#include "support/interpreter_bridge.h"

#include <memory>
#include <mutex>

namespace {

// The installed callable, shared so that a call in flight keeps its copy
// alive while another thread installs a new one. Guarded by gBridgeMutex.
std::mutex gBridgeMutex;
std::shared_ptr<const InterpreterBridgeFn> gBridge;
std::shared_ptr<const ContextTopicsFn> gTopicsBridge;
std::shared_ptr<const CrewTasksMoveFn> gCrewTasksBridge;

}  // namespace

void InstallInterpreterBridge(InterpreterBridgeFn bridge) {
  std::shared_ptr<const InterpreterBridgeFn> next;
  if (bridge) next = std::make_shared<const InterpreterBridgeFn>(std::move(bridge));
  std::lock_guard<std::mutex> lock(gBridgeMutex);
  gBridge.swap(next);
  // The previous callable dies here or with the last call still using it.
}

bool IsInterpreterBridgeWired() {
  std::lock_guard<std::mutex> lock(gBridgeMutex);
  return gBridge != nullptr;
}

bool CallInterpreterBridge(const std::string& caller, const std::string& line, std::string& reply) {
  std::shared_ptr<const InterpreterBridgeFn> bridge;
  {
    std::lock_guard<std::mutex> lock(gBridgeMutex);
    bridge = gBridge;
  }
  if (!bridge) return false;
  reply = (*bridge)(caller, line);
  return true;
}

void InstallContextTopicsBridge(ContextTopicsFn bridge) {
  std::shared_ptr<const ContextTopicsFn> next;
  if (bridge) next = std::make_shared<const ContextTopicsFn>(std::move(bridge));
  std::lock_guard<std::mutex> lock(gBridgeMutex);
  gTopicsBridge.swap(next);
}

std::optional<std::vector<std::string>> CallContextTopicsBridge(const std::string& caller,
                                                                const std::string& context) {
  std::shared_ptr<const ContextTopicsFn> bridge;
  {
    std::lock_guard<std::mutex> lock(gBridgeMutex);
    bridge = gTopicsBridge;
  }
  if (!bridge) return std::nullopt;
  return (*bridge)(caller, context);
}

void InstallCrewTasksMoveBridge(CrewTasksMoveFn bridge) {
  std::shared_ptr<const CrewTasksMoveFn> next;
  if (bridge) next = std::make_shared<const CrewTasksMoveFn>(std::move(bridge));
  std::lock_guard<std::mutex> lock(gBridgeMutex);
  gCrewTasksBridge.swap(next);
}

std::string CallCrewTasksMoveBridge(const std::string& from, const std::string& to) {
  std::shared_ptr<const CrewTasksMoveFn> bridge;
  {
    std::lock_guard<std::mutex> lock(gBridgeMutex);
    bridge = gCrewTasksBridge;
  }
  if (!bridge) return std::string("ERROR: ") + kBridgeNotWired;
  return (*bridge)(from, to);
}

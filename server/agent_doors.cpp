#include "server/agent_doors.h"

#include <memory>
#include <mutex>

namespace {

std::mutex gDoorsLock;
std::shared_ptr<const AgentDoorFn> gDoors[static_cast<int>(AgentDoor::kCount)];  // guarded by gDoorsLock

HttpAnswer CallDoor(AgentDoor door, const HttpRequest& request) {
  std::shared_ptr<const AgentDoorFn> handler;
  {
    std::lock_guard<std::mutex> hold(gDoorsLock);
    handler = gDoors[static_cast<int>(door)];
  }
  if (!handler) return JsonError("503 Service Unavailable", "agent doors are not wired");
  return (*handler)(request);
}

}  // namespace

void InstallAgentDoor(AgentDoor door, AgentDoorFn handler) {
  std::lock_guard<std::mutex> hold(gDoorsLock);
  gDoors[static_cast<int>(door)] = handler ? std::make_shared<const AgentDoorFn>(std::move(handler)) : nullptr;
}

HttpAnswer HandleJsonRpcRoute(const HttpRequest& request) { return CallDoor(AgentDoor::kJsonRpc, request); }
HttpAnswer HandleAgentCardRoute(const HttpRequest& request) { return CallDoor(AgentDoor::kAgentCard, request); }
HttpAnswer HandleChatCompletionsRoute(const HttpRequest& request) {
  return CallDoor(AgentDoor::kChatCompletions, request);
}
HttpAnswer HandleModelsRoute(const HttpRequest& request) { return CallDoor(AgentDoor::kModels, request); }

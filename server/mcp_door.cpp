#include "server/mcp_door.h"

#include <memory>
#include <mutex>

#include "server/door_refusal.h"
#include "support/caller_context.h"
#include "support/caller_name.h"
#include "support/caller_names.h"

namespace {

std::mutex gDoorLock;
std::shared_ptr<const McpDoorFn> gDoor;  // guarded by gDoorLock

std::shared_ptr<const McpDoorFn> CurrentDoor() {
  std::lock_guard<std::mutex> hold(gDoorLock);
  return gDoor;
}

}  // namespace

void InstallMcpDoor(McpDoorFn handler) {
  std::lock_guard<std::mutex> hold(gDoorLock);
  gDoor = handler ? std::make_shared<const McpDoorFn>(std::move(handler)) : nullptr;
}

HttpAnswer HandleMcpPost(const HttpRequest& request) {
  if (std::optional<HttpAnswer> refusal = DoorRefusal(request, DoorForm::kJsonRpc, "mcp is loopback-only"))
    return *refusal;
  std::shared_ptr<const McpDoorFn> door = CurrentDoor();
  if (!door) return TextAnswer("503 Service Unavailable", "application/json", JsonRpcRefusalBody("mcp is not wired"));
  // A client in a worker's process tree acts as that bot; never as one of
  // the system's own names.
  const std::string worker = FindHeader(request, "x-mrw-worker");
  if (!worker.empty() && (!IsWellFormedCallerName(worker) || IsReservedCallerName(worker)))
    return TextAnswer("400 Bad Request", "application/json", JsonRpcRefusalBody("bad X-Mrw-Worker"));
  CallerContext::Scope caller(CallerFolder(request), false, true);
  CallerContext::WorkerScope acting(worker);
  return (*door)(request);
}

HttpAnswer HandleMcpGet(const HttpRequest& request) {
  if (FindHeader(request, "accept").find("text/event-stream") != std::string::npos)
    return TextAnswer("405 Method Not Allowed", "text/plain; charset=utf-8", "no event stream on /mcp");
  return TextAnswer("200 OK", "text/plain; charset=utf-8",
                    "Marrowin MCP server \xe2\x80\x94 POST JSON-RPC 2.0 to /mcp. Call tools/list to begin.");
}

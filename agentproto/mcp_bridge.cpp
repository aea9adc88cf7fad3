#include "agentproto/mcp_bridge.h"

#include <memory>
#include <mutex>

#include "chat/long_poll.h"
#include "chat/say_router.h"
#include "support/interpreter_bridge.h"
#include "support/caller_context.h"

namespace {

struct Slots {
  McpRunFn run;
  McpSayFn say;
  McpReadFn read;
};

// Written inside the one-time initialisation (or by a test before any
// message), read afterwards without a lock: call_once makes the writes
// visible to every later caller.
Slots& BridgeSlots() {
  static Slots slots;
  return slots;
}

std::once_flag gBridgeInstallOnce;

// The installed record-query callable, shared so that a call in flight
// keeps its copy alive while another thread replaces it. Guarded by
// gQueryMutex.
std::mutex gQueryMutex;
std::shared_ptr<const RecordQueryBridgeFn> gQueryBridge;

}  // namespace

void SetMcpBridgeCallbacks(McpRunFn run, McpSayFn say, McpReadFn read) {
  Slots& slots = BridgeSlots();
  slots.run = std::move(run);
  slots.say = std::move(say);
  slots.read = std::move(read);
}

void InitMcpBridge() {
  std::call_once(gBridgeInstallOnce, [] {
    SetMcpBridgeCallbacks(McpRunHook, McpSayHook, McpReadChannel);
  });
}

std::string McpRunHook(const std::string& line) {
  std::string reply;
  const std::string worker = CallerContext::WorkerBot();
  // An agent's change lands in the project of its folder, or nowhere.
  const CallerContext::ProjectWritesScope inItsProject;
  if (!CallInterpreterBridge(worker.empty() ? kMcpIdentity : worker, line, reply)) {
    return std::string("ERROR: ") + kBridgeNotWired;
  }
  return reply;
}

std::string McpSayHook(const std::string& channel, const std::string& text) {
  RouteChatLine(kMcpIdentity, channel.empty() ? "general" : channel, text, true);
  return "posted";
}

std::string CallMcpBridge(const std::string& line) {
  const Slots& slots = BridgeSlots();
  if (!slots.run) return "ERROR: mcp: interpreter bridge not wired";
  return slots.run(line);
}

std::string CallMcpSay(const std::string& channel, const std::string& text) {
  const Slots& slots = BridgeSlots();
  if (!slots.say) return "ERROR: chat not wired";
  std::string reply = slots.say(channel, text);
  return reply.empty() ? "posted" : reply;
}

std::string CallMcpRead(const std::string& channel) {
  const Slots& slots = BridgeSlots();
  if (!slots.read) return "ERROR: chat not wired";
  return slots.read(channel);
}

void InstallRecordQueryBridge(RecordQueryBridgeFn bridge) {
  std::shared_ptr<const RecordQueryBridgeFn> next;
  if (bridge) next = std::make_shared<const RecordQueryBridgeFn>(std::move(bridge));
  std::lock_guard<std::mutex> lock(gQueryMutex);
  gQueryBridge.swap(next);
}

std::string CallMcpRecordQuery(const std::string& line) {
  std::shared_ptr<const RecordQueryBridgeFn> bridge;
  {
    std::lock_guard<std::mutex> lock(gQueryMutex);
    bridge = gQueryBridge;
  }
  if (!bridge) return "ERROR: record query is not available in this build";
  return (*bridge)(kMcpIdentity, line);
}

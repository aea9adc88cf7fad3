#include "agentproto/mcp_bridge.h"

#include <mutex>

#include "server/interpreter_bridge.h"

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

std::once_flag gInstallOnce;

constexpr const char* kChatMissing = "ERROR: chat is not available in this build";

}  // namespace

void SetMcpBridgeCallbacks(McpRunFn run, McpSayFn say, McpReadFn read) {
  Slots& slots = BridgeSlots();
  slots.run = std::move(run);
  slots.say = std::move(say);
  slots.read = std::move(read);
}

void InitMcpBridge() {
  std::call_once(gInstallOnce, [] {
    SetMcpBridgeCallbacks(McpRunHook, McpSayHook, [](const std::string&) { return std::string(kChatMissing); });
  });
}

std::string McpRunHook(const std::string& line) {
  std::string reply;
  if (!CallInterpreterBridge(kMcpIdentity, line, reply)) return std::string("ERROR: ") + kBridgeNotWired;
  return reply;
}

std::string McpSayHook(const std::string&, const std::string&) { return kChatMissing; }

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

std::string CallMcpRecordQuery(const std::string&) { return "ERROR: record query is not available in this build"; }

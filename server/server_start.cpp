#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "bots/bot_name_holders.h"
#include "bots/bot_ticker.h"
#include "chat/chat_bridges.h"
#include "support/chat_mutex.h"
#include "nodes/node_files.h"
#include "nodes/node_names.h"
#include "chat/direct_messages.h"
#include "chat/dm_writer.h"
#include "chat/name_holders.h"
#include "chat/outbox_poller.h"
#include "chat/presence.h"
#include "configurator/claude_setup.h"
#include "configurator/duty_report.h"
#include "support/event_hooks.h"
#include "nodes/node_tick_thread.h"
#include "orchestration/meistro_verbs.h"
#include "orchestration/taskforce_verbs.h"
#include "orchestration/taskforces.h"
#include "orchestration/crew_seats.h"
#include "orchestration/crew_state.h"
#include "orchestration/meistros.h"
#include "orchestration/otask.h"
#include "orchestration/otask_verbs.h"
#include "orchestration/tick.h"
#include "memory/memory_management.h"
#include "platform/memory.h"
#include "platform/net.h"
#include "platform/port_listeners.h"
#include "scanner/signature_db.h"
#include "server/connection_threads.h"
#include "server/hook_bodies.h"
#include "server/listen_plan.h"
#include "server/page_routes.h"
#include "server/ui_events.h"
#include "server/watcher_feeds.h"
#include "server/http_request.h"
#include "workerengine/chat_live_bot.h"
#include "workerengine/worker_engine.h"
#include "support/interpreter_bridge.h"
#include "server/server.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "server/shutdown_token.h"
#include "server/terminal_routes.h"
#include "bots/spawn_worker.h"
#include "support/listen_scope.h"
#include "support/port_holder.h"
#include "support/roots.h"
#include "support/served_port.h"
#include "terminal/terminal_hook.h"
#include "terminal/terminal_sharing.h"
#include "worklanes/harness_verbs.h"
#include "worklanes/task_files.h"

namespace {

constexpr std::uint32_t kDefaultPort = 9999;
constexpr int kBindRetryMs = 500;
constexpr int kBindGiveUpMs = 120000;

// Connections served at once; one beyond its class's limit is closed at
// once, so a flood cannot exhaust threads or descriptors. Peers outside
// loopback get at most half of the slots, and one address at most a few,
// so idle connections from the network never keep out mw, the browser UI
// or the local user's tools. A thread without a connection ends after
// kIdleThreadMs, or at once when kMaxIdleThreads wait already.
constexpr SlotLimits kSlotLimits = {1024, 512, 32};
constexpr int kIdleThreadMs = 30000;
constexpr int kMaxIdleThreads = 64;
constexpr int kAcceptThreads = 4;

// Free heap beyond this goes back to the system, looked at every
// kHeapTrimPeriodMs: after a flood the resident shrinks back to its size.
constexpr std::size_t kHeapSlackBytes = 16u << 20;
constexpr int kHeapTrimPeriodMs = 2000;

// After an accept failure that is not transient (out of descriptors or
// memory) the loop waits, doubling from the first to the last value.
constexpr int kAcceptBackoffFirstMs = 10;
constexpr int kAcceptBackoffLastMs = 1000;

// Set once by RunServer before connections are served; read by any thread.
std::atomic<std::uint32_t> gServerPort{9999};
std::atomic<bool> gWebRootSet{false};
std::string gWebRoot;  // written before gWebRootSet turns true, never after

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The listeners of one reservation: IPv4 (every interface when the plan
// says so, else 127.0.0.1) first, then [::1].
struct BoundListeners {
  std::uint32_t port = 0;
  ListenPlan plan;
  std::vector<platform::Socket> sockets;            // empty: none held
  std::vector<platform::ListenAddress> addresses;   // of each socket
  bool ipv6Loopback = false;                         // [::1] held; false only on a machine without IPv6 loopback
};

// When the sockets start listening: at once, or once the resident is about
// to serve (a listener takes connections into its queue, and a client that
// finds one that does not accept them takes it for a stranger).
enum class ListenWhen { kNow, kLater };

// Holds every address the resident's origins (http://127.0.0.1:P and
// http://localhost:P) name, or none: 127.0.0.1 (or every IPv4 address) and
// [::1], which only a machine without IPv6 loopback goes without. `bound`
// keeps the sockets when all are held.
PortReservation HoldPort(std::uint32_t port, BoundListeners& bound, ListenWhen when) {
  PortReservation result;
  bound = BoundListeners();
  bound.port = port;
  bound.plan = PlanListener();
  const platform::ListenAddress first =
      bound.plan.everyInterface ? platform::ListenAddress::kEveryIpv4 : platform::ListenAddress::kLoopbackIpv4;
  for (const platform::ListenAddress address : {first, platform::ListenAddress::kLoopbackIpv6}) {
    const bool ipv6 = address == platform::ListenAddress::kLoopbackIpv6;
    int error = 0;
    platform::Socket socket = platform::BindListener(static_cast<std::uint16_t>(port), address, &error);
    if (socket.Valid() && when == ListenWhen::kNow && !platform::Listen(socket, &error)) socket.Close();
    if (!socket.Valid()) {
      if (ipv6 && platform::AddressMissing(error)) continue;
      result.taken = address;
      result.error = error;
      result.listeners.clear();
      bound.sockets.clear();
      bound.addresses.clear();
      return result;
    }
    bound.ipv6Loopback = bound.ipv6Loopback || ipv6;
    result.listeners.push_back(platform::SocketInode(socket));
    bound.sockets.push_back(std::move(socket));
    bound.addresses.push_back(address);
  }
  result.held = true;
  return result;
}

// HoldPort, tried every 500 ms for up to 120 s (a port in use by a
// resident that is just ending); false when it stays held.
bool HoldPortWithRetry(std::uint32_t port, BoundListeners& bound) {
  PortReservation held = HoldPort(port, bound, ListenWhen::kNow);
  if (held.held) return true;
  const std::uint16_t shortPort = static_cast<std::uint16_t>(port);
  std::fprintf(stderr, "chat: %s is held (%s) \xe2\x80\x94 retrying for up to 120s...\n",
               ListenAddressText(held.taken, shortPort).c_str(), platform::NetErrorText(held.error).c_str());
  for (int elapsed = 0; elapsed < kBindGiveUpMs;) {
    Sleep(kBindRetryMs);
    elapsed += kBindRetryMs;
    held = HoldPort(port, bound, ListenWhen::kNow);
    if (held.held) {
      std::fprintf(stderr, "chat: bind() succeeded after %ds\n", elapsed / 1000);
      return true;
    }
  }
  std::fprintf(stderr, "chat: %s is still held by %s after 120s \xe2\x80\x94 giving up.\n",
               ListenAddressText(held.taken, shortPort).c_str(), AddressHolderText(held.taken, shortPort).c_str());
  return false;
}

// Guards gReserved: written by ReserveServerPort, taken by RunServer.
std::mutex gReservedMutex;
BoundListeners gReserved;

// The reserved listeners when they are for `port` (they are handed over
// once); none otherwise.
BoundListeners TakeReserved(std::uint32_t port) {
  std::lock_guard<std::mutex> lock(gReservedMutex);
  BoundListeners taken;
  if (gReserved.sockets.empty() || gReserved.port != port) return taken;
  taken = std::move(gReserved);
  gReserved = BoundListeners();
  return taken;
}

// Takes connections off the listener forever. Several threads run it on the
// one listener, so accepting never waits behind handing a connection over.
void AcceptLoop(const platform::Socket& listener, ConnectionThreads& threads) {
  int backoffMs = 0;
  for (;;) {
    platform::AcceptedConnection accepted = platform::Accept(listener);
    if (!accepted.socket.Valid()) {
      if (accepted.transient) continue;
      backoffMs = backoffMs == 0 ? kAcceptBackoffFirstMs : std::min(backoffMs * 2, kAcceptBackoffLastMs);
      Sleep(backoffMs);
      continue;
    }
    backoffMs = 0;
    // Over the limit, or no thread to be had: the connection closes unanswered.
    threads.Serve(accepted);
  }
}

void HeapTrimLoop() {
  for (;;) {
    Sleep(kHeapTrimPeriodMs);
    platform::TrimFreeHeap(kHeapSlackBytes);
  }
}

}  // namespace

std::uint32_t ServerPort() { return gServerPort.load(); }

std::string WebRoot() { return gWebRootSet.load() ? gWebRoot : ExeDirectory(); }

PortReservation ReserveServerPort(std::uint32_t port) {
  BoundListeners bound;
  PortReservation reservation = HoldPort(port, bound, ListenWhen::kLater);
  if (!reservation.held) return reservation;
  std::lock_guard<std::mutex> lock(gReservedMutex);
  gReserved = std::move(bound);
  return reservation;
}

PortReservation ListenOnReservedPort(std::uint32_t port) {
  std::lock_guard<std::mutex> lock(gReservedMutex);
  PortReservation result;
  if (gReserved.sockets.empty() || gReserved.port != port) return result;
  for (std::size_t i = 0; i < gReserved.sockets.size(); ++i) {
    if (!platform::Listen(gReserved.sockets[i], &result.error)) {
      result.taken = gReserved.addresses[i];
      gReserved = BoundListeners();
      return result;
    }
    result.listeners.push_back(platform::SocketInode(gReserved.sockets[i]));
  }
  result.held = true;
  return result;
}

void StartServer(std::uint32_t port) {
  // The server's threads are detached and may still make a token or answer
  // a handshake while the process exits: libcrypto must not tear its state
  // down at exit under them (it crashed a resident stopped during its
  // start-up). Said before any other use, so this call decides.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  WriteClaudeMdReport(port);
  InstallTerminalHook(OpenTerminalForHook);
  std::thread([port] { RunServer(port); }).detach();
}

int RunServer(std::uint32_t port) {
  gServerPort = port;
  SetServedPort(port);
  // Request bodies and answers come and go in bursts; their memory must go
  // back to the system after each, not stay with the resident.
  platform::ReturnLargeBlocksToSystem();
  if (!gWebRootSet.load()) {
    gWebRoot = ExeDirectory();
    gWebRootSet = true;
  }
  std::string workspace = JoinPath(WorkspaceRoot(), ".Marrowin");
  MakeDirectories(workspace);
  MakeDirectories(JoinPath(workspace, "chatlogs"));
  const std::uint64_t signatures = LoadSignatureDb();
  if (signatures != 0) std::fprintf(stderr, "signature DB: %llu hashes loaded\n", static_cast<unsigned long long>(signatures));
  LoadDmLog();
  // A fresh shutdown token before the first request, so whoever may stop
  // this resident (a client, a script, a person with curl) finds it on
  // disk, and a token of an earlier start stops nothing.
  if (!RenewShutdownToken())
    std::fprintf(stderr, "Marrowin: cannot write the shutdown token %s\n", ShutdownTokenPath().c_str());
  LoadStartupPages();
  InstallServerHooks();
  InstallWatcherFeeds();
  InstallLockGrantHook(NotifyLockGrant);
  InstallMemMgmtChat(ChatMutex, [](const std::string& bot, const std::string& text) {
    SendDirectMessage("mw", bot, text);
  });
  // The chat runs engine commands through the same bridge as every door.
  InstallChatCommandBridge([](const std::string& caller, const std::string& line) -> std::optional<std::string> {
    std::string reply;
    if (!CallInterpreterBridge(caller, line, reply)) return std::nullopt;
    return reply;
  });
  // A bot's "::term.send" types into a terminal shared with it; the router
  // calls this inside a trusted scope only for speakers that may run commands.
  InstallBotTerminalBridge([](const std::string& bot, const std::string& session, const std::string& command) {
    (void)BotTerminalSend(bot, session, command);
  });
  // "task:" lines drive the pair-programming harness.
  InstallChatVerbHandler("task", HandleHarnessVerb);
  // "meistro:" lines, and the organisation saved when a bot retires.
  InstallMeistros();
  // "otask:" lines drive the bots' own tasks and the forum's sign-off gate.
  InstallChatVerbHandler("otask", RunOtaskVerb);
  // "taskforce:" lines drive the taskforces.
  InstallChatVerbHandler("taskforce", RunTaskforceVerb);
  std::thread(UiBroadcastThread).detach();
  std::thread(HeapTrimLoop).detach();

  // The listeners and the threads live in this frame, which the accept loop
  // never leaves, so they outlive every thread that uses them.
  BoundListeners bound = TakeReserved(port);
  if (bound.sockets.empty() && !HoldPortWithRetry(port, bound)) return 1;
  std::vector<platform::Socket>& listeners = bound.sockets;
  NoteListenScope(bound.plan.word);
  std::fprintf(stderr, "orchestration server listening on http://127.0.0.1:%u/ \xe2\x80\x94 %s\n", port,
               ListenDescription(bound.plan, bound.ipv6Loopback).c_str());
  // The resident of the default port says whether Claude Code's setup is
  // current; only the attended doors (mw claude-setup, env-setup) write it.
  // Its report follows the listening line, which stays the log's first.
  if (port == kDefaultPort) RunClaudeSetup(SetupReport::kLog, false);
  std::thread(OutboxPoller).detach();
  InstallWorkerEngineStep();
  InstallChatLiveBots();
  // Every room that holds names answers the one registry for them.
  RegisterChatNameHolders();
  RegisterBotNameHolders();
  RegisterNodeNameHolders();
  RegisterCrewSeatNameHolders();
  ClaimCrewChannels();
  StartNodeTickThread();
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    LoadHarnessTasks();
    LoadOtasks();
    LoadNodeInstances();
  }
  // The organisation and its taskforces after the node instances, so that
  // a user node they declare stays first; nothing is saved while they load.
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    StateLoading = true;
    LoadMeistros();
    LoadTaskforces();
    StateLoading = false;
  }
  StartPresenceSampler();
  std::thread(BotTicker).detach();
  std::thread(TickEngineThread).detach();
  AllowWorkerSpawns(port);
  ConnectionThreads threads(kSlotLimits, kIdleThreadMs, kMaxIdleThreads, static_cast<std::uint16_t>(port));
  for (std::size_t l = 1; l < listeners.size(); ++l)
    std::thread(AcceptLoop, std::cref(listeners[l]), std::ref(threads)).detach();
  for (int i = 1; i < kAcceptThreads; ++i)
    std::thread(AcceptLoop, std::cref(listeners.front()), std::ref(threads)).detach();
  AcceptLoop(listeners.front(), threads);
  FlushDmWrites();  // the last direct messages reach the disk before the process ends
  return 0;
}

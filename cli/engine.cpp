#include "cli/engine.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "agentproto/agent_http_doors.h"
#include "agentproto/mcp_bridge.h"
#include "agentproto/mcp_install.h"
#include "bots/bots_module.h"
#include "chat/chat_bridges.h"
#include "cli/data_root_follower.h"
#include "configurator/configurator_install.h"
#include "fscommands/fs_install.h"
#include "fscommands/startup_enrolment.h"
#include "fscommands/vc_views.h"
#include "interpreter/console.h"
#include "interpreter/line_router.h"
#include "interpreter/plain_install.h"
#include "interpreter/store_services.h"
#include "memory/memory_verbs.h"
#include "memory/registry.h"
#include "memory/topics.h"
#include "memory/verb_support.h"
#include "script/script_install.h"
#include "script/turn_ring.h"
#include "support/interpreter_bridge.h"
#include "server/vc_view_routes.h"
#include "support/caller_names.h"
#include "support/markup.h"
#include "support/roots.h"
#include "support/text.h"
#include "vcstore/data_root_claim.h"
#include "vcstore/loader.h"
#include "vcstore/store.h"
#include "vcstore/watcher.h"
#include "workerengine/task_contexts.h"
#include "worklanes/crew_task_records.h"
#include "worklanes/lanes_verbs.h"
#include "worklanes/task_grammar.h"

namespace {

// How long an engine that serves no port waits for another such engine
// to let the data root go (commands run side by side take turns), and how
// often it looks. A resident's data root is refused at once.
constexpr std::chrono::seconds kEngineTurnWait{30};
constexpr std::chrono::milliseconds kEngineTurnPause{50};

// The number of path keys of a store (deleted files and folders included).
std::uint64_t CountStorePaths(VcStore& store) {
  std::lock_guard<std::recursive_mutex> hold(store.lock);
  return store.pathIndex.size();
}

}  // namespace

std::string ClaimEngineDataRoot(EngineUse use) {
  std::string failure;
  const auto deadline = std::chrono::steady_clock::now() + kEngineTurnWait;
  for (;;) {
    const DataRootRole role = ClaimDataRoot(0, failure);
    if (role == DataRootRole::Owner) return std::string();
    if (role == DataRootRole::Unclaimed) {
      const std::string why = "cannot claim the data root " + DataRoot() + ": " + failure;
      if (use == EngineUse::kOwn) return why;
      // Nobody can tell who writes it: this process reads only.
      ViewDataRootOnly(why);
      return std::string();
    }
    // The root is held. A resident's: viewed beside it (this process stays
    // its follower, so every write here is refused by name) or refused.
    if (DataRootOwnerPort() != 0) {
      if (use == EngineUse::kOwnOrView) return std::string();
      break;
    }
    // Another engine that serves no port (a command run here) ends soon:
    // its turn first.
    ReleaseDataRoot();
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kEngineTurnPause);
  }
  ReleaseDataRoot();
  const std::uint16_t port = DataRootOwnerPort();
  std::string why = "the data root " + DataRoot() + " is in use by " + DataRootHolderText() +
                    ", and one data root has one engine";
  if (port != 0) {
    std::string door = "mw --port " + std::to_string(port);
    if (DataRoot() != UsualDataRoot()) door += " --conf " + ShellWord(DataRoot());
    why += ": send the command to that resident (" + door + " ...)";
  }
  return why;
}

void InstallSubsystems() {
  InstallStorePathCounter(CountStorePaths);
  InstallScriptEngine();
  InstallPlainLanguage();
  InstallFileFamilies();
  InstallMcpHttpDoor();
  InstallAgentHttpDoors();
  InstallMemoryVerbs();
  InstallBotsVerbs(IsReservedCallerName);
  InstallConfigurator();
  InstallWorkLanes();
  InstallTaskGrammar();
}

Engine::Engine(bool loadStore) : store_(std::make_unique<VcStore>("cli")) {
  store_->setRelativePath("fs");
  // Loaded before anything else can reach it; a watcher that cannot start
  // (another process watches the root) leaves a read-only follower, which
  // serves this process just as well.
  if (loadStore) LoadPrimaryStore();
  console_ = std::make_unique<Console>(store_.get());
  OpenConsoleTurnLog(*console_);
}

void Engine::LoadPrimaryStore() {
  if (CurrentDataRootRole() == DataRootRole::Unclaimed) {
    if (const std::string why = ClaimEngineDataRoot(EngineUse::kOwnOrView); !why.empty())
      throw std::runtime_error(why);
  }
  LoadEnrolledDirectory(*store_);
  StartWatcher(*store_);
  RecordAfterLoad(*store_);
}

Engine::~Engine() {
  // The clean stop of every registered store; a store merely destroyed
  // elsewhere (one that lost the race to register) records nothing.
  for (const ConsoleOwned<VcStore>& store : console_->enrolledStores) StopRegisteredStore(*store);
  StopRegisteredStore(*store_);
  console_.reset();
  store_.reset();
}

// Open while `open` is true; every bridge call holds `calls` shared for its
// whole run, Close() takes it exclusively to wait them out.
struct ResidentBridge::Gate {
  std::shared_mutex calls;
  bool open = true;  // guarded by calls
};

ResidentBridge::ResidentBridge(Console& console) : gate_(std::make_shared<Gate>()) {
  InstallInterpreterBridge([&console, gate = gate_](const std::string& caller, const std::string& line) {
    std::shared_lock<std::shared_mutex> inside(gate->calls);
    if (!gate->open) return std::string("ERROR: the resident is shutting down");
    // A follower of the data root runs nothing on its stores itself.
    if (std::optional<std::string> forwarded = RunOnDataRootOwner(caller, line)) return *forwarded;
    WaitForStartupEnrolment();
    return LineRouter(console, caller, line);
  });
  // The record queries a door composes itself (the line router refuses them).
  InstallRecordQueryBridge([&console, gate = gate_](const std::string& caller, const std::string& line) {
    std::shared_lock<std::shared_mutex> inside(gate->calls);
    if (!gate->open) return std::string("ERROR: the resident is shutting down");
    if (CurrentDataRootRole() == DataRootRole::Follower) return DataRootFollowerRefusal();
    WaitForStartupEnrolment();
    return QueryLineRouter(console, caller, line);
  });
  // The crews' tick engine reads every topic of a crew's context; a
  // follower's view of the stores is not the owner's, so it reads none.
  InstallContextTopicsBridge([&console, gate = gate_](const std::string& caller, const std::string& context)
                                 -> std::optional<std::vector<std::string>> {
    std::shared_lock<std::shared_mutex> inside(gate->calls);
    if (!gate->open || CurrentDataRootRole() == DataRootRole::Follower) return std::nullopt;
    WaitForStartupEnrolment();
    std::vector<std::string> topics;
    const std::string reply = RunFramedCall(console, caller, [&] {
      MemoryContext& opened = OpenContextDir(console, context);
      topics = ListTopics(opened);
      return std::string("OK");
    });
    if (reply != "OK") return std::nullopt;
    return topics;
  });
  // A renamed crew's tasks follow it, moved as one framed call.
  InstallCrewTasksMoveBridge([&console, gate = gate_](const std::string& from, const std::string& to) {
    std::shared_lock<std::shared_mutex> inside(gate->calls);
    if (!gate->open) return std::string("ERROR: the resident is shutting down");
    if (CurrentDataRootRole() == DataRootRole::Follower) return DataRootFollowerRefusal();
    WaitForStartupEnrolment();
    return RunFramedCall(console, "teamfactory", [&] { return MoveCrewTasks(console, from, to); });
  });
  // The panel's read views run framed as a line of the panel's caller, so
  // they see the stores as its commands do; their values never pass a
  // parser, and they record no turn.
  InstallVcViewBridge([&console, gate = gate_](const std::string& view,
                                              const VcViewParamFn& param) -> std::optional<VcViewReply> {
    std::shared_lock<std::shared_mutex> inside(gate->calls);
    if (!gate->open) return std::nullopt;
    if (VcViewWaitsForStores(view)) WaitForStartupEnrolment();
    if (VcViewReadsTimelines(view)) WaitForStartupTimelines();
    VcViewAnswer answer;
    const std::string framed = RunFramedCall(console, "versioncontrol", [&] {
      answer = RunVcView(console, view, param);
      return std::string();
    });
    if (!framed.empty()) {
      const bool error = framed.rfind("ERROR: ", 0) == 0;
      return VcViewReply{"500 Internal Server Error", JsonError("", error ? framed.substr(7) : framed).body};
    }
    return VcViewReply{answer.status, std::move(answer.json)};
  });
  // The chat's dialog memo: the fields go to the memory store as they are,
  // so a chat line can never become other fields of the memo.
  InstallChatMemoBridge([&console, gate = gate_](const std::string& caller, const std::string& context,
                                                 const std::string& topic, const std::string& text) {
    std::shared_lock<std::shared_mutex> inside(gate->calls);
    if (!gate->open || CurrentDataRootRole() == DataRootRole::Follower) return false;
    WaitForStartupEnrolment();
    const std::string reply = RunFramedCall(console, caller, [&] {
      return AddMemoVerb(console, {caller, context, topic, "", "note", WrapInCdata(text)});
    });
    return reply.rfind("OK", 0) == 0;
  });
  // A marrownode task's context, opened as the memory verbs open theirs,
  // and closed once the task is done (workerengine/task_closing.h). The
  // tick thread's calls never wait for the interpreter lock.
  TaskContextDoors doors;
  doors.open = [&console, gate = gate_](const std::string& name, bool wait) -> MemoryContext* {
    std::shared_lock<std::shared_mutex> inside(gate->calls);
    if (!gate->open || CurrentDataRootRole() == DataRootRole::Follower) return nullptr;
    if (!wait) {
      std::unique_lock<std::mutex> free(console.interpreterLock, std::try_to_lock);
      if (!free.owns_lock()) return nullptr;
      try {
        return &OpenContextDir(console, name);
      } catch (...) {
        return nullptr;
      }
    }
    WaitForStartupEnrolment();
    MemoryContext* opened = nullptr;
    RunFramedCall(console, "marrownode", [&] {
      opened = &OpenContextDir(console, name);
      return std::string("OK");
    });
    return opened;
  };
  // Every reader of a context runs under the interpreter lock and keeps no
  // reference past its line, so a context closed under it is read again
  // from its journal by the next; appends are on disk when they return.
  doors.close = [&console, gate = gate_](const std::vector<std::string>& names,
                                         const std::function<bool(const std::string&, MemoryContext&)>& may) {
    std::shared_lock<std::shared_mutex> inside(gate->calls);
    if (!gate->open) return false;
    std::unique_lock<std::mutex> free(console.interpreterLock, std::try_to_lock);
    if (!free.owns_lock()) return false;
    for (const std::string& name : names) {
      auto found = console.memoryContexts.find(name);
      if (found != console.memoryContexts.end() && may(name, *found->second)) console.memoryContexts.erase(found);
    }
    return true;
  };
  InstallTaskContextDoors(std::move(doors));
}

ResidentBridge::~ResidentBridge() { Close(); }

void ResidentBridge::Close() {
  InstallTaskContextDoors({});  // the engine stops before its contexts close
  InstallInterpreterBridge(nullptr);
  InstallContextTopicsBridge(nullptr);
  InstallCrewTasksMoveBridge(nullptr);
  InstallVcViewBridge(nullptr);
  InstallRecordQueryBridge(nullptr);
  InstallChatMemoBridge(nullptr);
  std::unique_lock<std::shared_mutex> wait(gate_->calls);
  gate_->open = false;
}

#include "bots/spawn_worker.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include "bots/adapter_catalog.h"
#include "bots/bot_home.h"
#include "bots/launch_line.h"
#include "chat/channels.h"
#include "chat/presence.h"
#include "nodes/node.h"
#include "nodes/node_list.h"
#include "platform/files.h"
#include "platform/program_lookup.h"
#include "platform/worker.h"
#include "support/agent_words.h"
#include "support/caller_name.h"
#include "support/chat_mutex.h"
#include "support/disk_io.h"
#include "support/name_registry.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/text.h"
#include "support/time.h"
#include "support/work_bounds.h"

namespace {

std::atomic<std::uint32_t> gPort{0};  // 0: no resident, no workers

constexpr const char* kBridgeName = "adapter_chat_bridge";
constexpr const char* kNoRoom = "ERROR: no room for another bot: ";

// The workers SpawnWorker started, and the spawns between their reservation
// and their registration, both guarded by ChatMutex: together they are what
// the bound counts, so two spawns at once never both take the last place.
std::vector<platform::WorkerId>& StartedWorkers() {
  static auto* started = new std::vector<platform::WorkerId>;
  return *started;
}
std::size_t SpawnsUnderway = 0;

// Under ChatMutex: the workers still running plus the spawns underway; the
// ended ones leave the list here.
std::size_t LiveWorkerCount() {
  std::vector<platform::WorkerId>& started = StartedWorkers();
  std::erase_if(started, [](platform::WorkerId id) { return !platform::WorkerRunning(id); });
  return started.size() + SpawnsUnderway;
}

// A spawn that started nothing gives its place back.
void EndSpawnUnderway() {
  std::lock_guard<std::mutex> lock(ChatMutex);
  --SpawnsUnderway;
}

// Lines of a small settings file in a bot home, read without following a
// link (a bot may plant one there): trimmed, blank and "#" lines left out.
std::vector<std::string> ReadHomeLines(const std::string& path) {
  std::string text;
  platform::ReadOptions options;
  options.noFollow = true;
  std::vector<std::string> lines;
  if (!platform::ReadWholeFile(path, text, options)) return lines;
  for (const std::string& raw : SplitLinesRaw(text)) {
    std::string line = Trim(raw);
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

struct AdapterCfg {
  bool singleton = false;
  std::string adapter, channel, startup, config;
};

AdapterCfg ReadAdapterCfg(const std::string& name) {
  AdapterCfg cfg;
  for (const std::string& line : ReadHomeLines(JoinPath(BotHomePath(name), "adapter.cfg"))) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    if (key == "singleton") {
      cfg.singleton = cfg.singleton || value == "1";
    } else if (key == "adapter") {
      cfg.adapter = value;
    } else if (key == "channel") {
      cfg.channel = value;
    } else if (key == "startup") {
      cfg.startup = value;
    } else if (key != "orchestrator" && key != "worker") {
      if (!cfg.config.empty()) cfg.config += '|';
      cfg.config += key + "=" + value;
    }
  }
  return cfg;
}

// The values of every "exec" in settings text ("k=v|k=v"), one after the
// other with a blank between; "" when none. All of them: a hand-edited file
// may hold two, and the checks must not pass over the one that is used.
std::string ExecSetting(const std::string& config) {
  std::string words;
  size_t start = 0;
  for (;;) {
    const size_t bar = config.find('|', start);
    const std::string piece = config.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (HasPrefix(piece, "exec=")) words += (words.empty() ? "" : " ") + piece.substr(5);
    if (bar == std::string::npos) return words;
    start = bar + 1;
  }
}

std::string SpawnCfgLine() {
  for (const std::string& line : ReadLineList(JoinPath(WorkspaceRoot(), ".Marrowin/config/spawn.cfg"))) return line;
  return "";
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

struct Launch {
  std::vector<std::string> argv;  // as started
  std::vector<std::string> shown; // with secrets masked
  std::vector<std::string> environment;
};

// argv is world-readable (/proc/<pid>/cmdline): it carries the masked
// settings, and the bridge reads the real ones from its environment.
Launch BridgeLaunch(const std::string& finalName, const std::string& dll, const std::string& adapterType,
                    const std::string& channel, const std::string& config, const std::string& startup) {
  Launch launch;
  launch.argv = {JoinPath(ComFactoryDir(), kBridgeName),
                 "--bot", finalName,
                 "--adapter", JoinPath(ComFactoryDir(), dll),
                 "--channel", channel.empty() ? "general" : channel,
                 "--port", std::to_string(gPort.load()),
                 // The bridge proves the resident of this data root before
                 // it joins: a program that took the port gets nothing.
                 "--conf", DataRoot()};
  if (!config.empty()) {
    const std::string masked = MaskSecrets(config);
    launch.argv.insert(launch.argv.end(), {"--config", masked});
    launch.environment.push_back("MW_BRIDGE_CONFIG=" + config);
    if (ToLowerCopy(adapterType).find("collab") != std::string::npos) {
      launch.argv.insert(launch.argv.end(), {"--endpoint", masked});
      launch.environment.push_back("MW_BRIDGE_ENDPOINT=" + config);
    }
  }
  if (!startup.empty()) {
    std::string text = startup;
    for (char& c : text)
      if (c == '"') c = '\'';
    launch.argv.insert(launch.argv.end(), {"--startup", text});
  }
  launch.shown = launch.argv;
  return launch;
}

std::string NoLibrary(const std::string& adapterType) {
  return "no built adapter DLL for type '" + adapterType + "' (looked for its *_adapter.so in src/com_factory)";
}

// Why the agent program the adapter's file names cannot be started, or ""
// (also for an adapter that names none). The bridge runs it from the
// workspace root with this resident's PATH: it is looked up the same way.
std::string AgentProgramProblem(const std::string& adapterType) {
  const std::string program = AdapterProgram(adapterType);
  if (program.empty()) return "";
  const platform::ProgramLookup found = platform::LookUpProgram(program, WorkspaceRoot());
  if (!found.path.empty()) return "";
  return "the " + adapterType + " adapter runs the program " + program + ", but " + found.problem +
         " \xe2\x80\x94 install it, or start the resident with a PATH that holds it";
}

void Unreserve(const std::string& name, bool wasAbsent, std::uint64_t earlier) {
  ForgetPresence(name, wasAbsent, earlier);
  EndSpawnUnderway();
}

BotNode* FindOrMakeBotNode(const std::string& name) {
  for (Node* node : NodeList)
    if (IsBotNode(node) && name == NodeName(node)) return static_cast<BotNode*>(node);
  BotNode* node = NewBotNode(0, 0);
  if (!node) return nullptr;
  CopyToFixedBuffer(node->name, sizeof node->name, name.c_str());
  node->privileges = ReadBotPrivileges(name);
  NodeList.push_back(node);
  return node;
}

}  // namespace

void AllowWorkerSpawns(std::uint32_t port) { gPort = port; }

std::string WorkerLogPath(const std::string& name) {
  return JoinPath(BotsRootPath(), ".logs/" + SafeFileName(name) + ".log");
}

std::string SpawnWorker(const std::string& nameIn, const std::string& adapterType, const std::string& config,
                        const std::string& channel) {
  const std::string base = nameIn.empty() ? "worker" : nameIn;
  // The bot name rule, length included: a worker named longer than
  // /bots/despawn and /bots/delete accept could not be ended before the
  // resident stops.
  if (const std::string error = SplicedWordError("bot name", base); !error.empty()) return error;
  if (!IsValidBotName(base)) return "ERROR: bad bot name '" + base + "'";
  if (gPort.load() == 0)
    return "ERROR: a worker needs the resident \xe2\x80\x94 start it with `mw` (or its server) and ask it there";

  const AdapterCfg cfg = ReadAdapterCfg(base);
  // A secret among the exec words would stand in the agent program's argv.
  const std::string exec = ExecSetting(adapterType.empty() ? cfg.config : config);
  const std::string secret = SecretExecOption(exec);
  if (!secret.empty()) return "ERROR: " + SecretExecRefusal(secret);
  // Whatever door staged the settings, the agent program gets only the
  // options and words it may be handed.
  if (const std::string error = AgentSettingsError(adapterType.empty() ? cfg.config : config); !error.empty())
    return error;
  std::string finalName = base;
  bool wasAbsent = false;
  std::uint64_t earlier = 0;
  const int bound = LoadWorkBounds().maxWorkers;
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    if (LiveWorkerCount() >= static_cast<std::size_t>(bound))
      return std::string(kNoRoom) + "this resident runs at most " + std::to_string(bound) + " workers and they are all running or starting \xe2\x80\x94 despawn a bot or a crew first, or raise "
             "bots.maxworkers in " + MainConfigPath();
    if (const std::string refusal = OwnHolderRefusal(base); !refusal.empty()) return refusal;
    // A running worker keeps its name taken even when its presence lapsed.
    auto live = [](const std::string& name) { return IsBotLive(name) || platform::WorkerLabelRunning(name); };
    if (live(base)) {
      if (cfg.singleton)
        return "ERROR: '" + base + "' is a singleton and already live \xe2\x80\x94 one instance per session";
      // The free name is free of outside peers too: the worker's prompts
      // and direct messages go to whoever bears its name.
      for (std::uint64_t n = 2;; ++n) {
        finalName = base + "-" + std::to_string(n);
        if (!live(finalName) && OwnHolderRefusal(finalName).empty()) break;
      }
    }
    auto found = PresenceMap.find(finalName);
    wasAbsent = found == PresenceMap.end();
    if (!wasAbsent) earlier = found->second.lastSeenMs;
    PresenceMap[finalName].lastSeenMs = static_cast<std::uint64_t>(NowEpochMs());
    ++SpawnsUnderway;
  }

  Launch launch;
  if (!adapterType.empty()) {
    const std::string dll = ResolveAdapterDll(adapterType);
    if (dll.empty()) {
      Unreserve(finalName, wasAbsent, earlier);
      return "ERROR: " + NoLibrary(adapterType);
    }
    if (const std::string problem = AgentProgramProblem(adapterType); !problem.empty()) {
      Unreserve(finalName, wasAbsent, earlier);
      return "ERROR: bot '" + finalName + "' cannot start: " + problem;
    }
    launch = BridgeLaunch(finalName, dll, adapterType, channel, config, "");
  } else if (!cfg.adapter.empty()) {
    const std::string dll = ResolveAdapterDll(cfg.adapter);
    if (dll.empty()) {
      Unreserve(finalName, wasAbsent, earlier);
      return "ERROR: bot '" + base + "' has adapter.cfg type '" + cfg.adapter +
             "' but no built adapter DLL for it (looked in src/com_factory)";
    }
    if (const std::string problem = AgentProgramProblem(cfg.adapter); !problem.empty()) {
      Unreserve(finalName, wasAbsent, earlier);
      return "ERROR: bot '" + finalName + "' cannot start: " + problem;
    }
    launch = BridgeLaunch(finalName, dll, cfg.adapter, cfg.channel, cfg.config, cfg.startup);
  } else {
    const std::string line = SpawnCfgLine();
    launch.argv = SplitLaunchLine(ReplaceAll(line, "{bot}", finalName));
    if (launch.argv.empty()) {
      Unreserve(finalName, wasAbsent, earlier);
      return "ERROR: no spawn command \xe2\x80\x94 configure this bot's adapter in the panel's \xe2\x9a\x99 adapter "
             "tab, or put a worker launch line in .Marrowin/config/spawn.cfg. The \xe2\x9a\xa1 spawn button drives "
             "this.";
    }
    launch.shown = MaskArgvSecrets(launch.argv);
  }
  // Whatever the worker starts (mw mcp above all) knows whose it is.
  launch.environment.push_back(std::string(kWorkerBotVariable) + "=" + finalName);
  const std::string commandLine = ShowArgv(launch.shown);

  (void)platform::MakeDirectory(JoinPath(BotsRootPath(), ".logs"), 0700);
  platform::WorkerLaunch worker;
  worker.argv = launch.argv;
  worker.folder = WorkspaceRoot();
  worker.environment = launch.environment;
  worker.outputPath = WorkerLogPath(finalName);
  worker.label = finalName;
  const platform::WorkerStart started = platform::StartWorker(worker);
  if (started.id == 0) {
    Unreserve(finalName, wasAbsent, earlier);
    return "ERROR: spawn failed (err " + std::to_string(started.error) + "): " + commandLine;
  }

  std::lock_guard<std::mutex> lock(ChatMutex);
  --SpawnsUnderway;
  StartedWorkers().push_back(started.id);
  BotNode* node = FindOrMakeBotNode(finalName);
  if (!node) {
    platform::EndWorker(started.id);
    PresenceMap.erase(finalName);
    return "ERROR: spawn failed (err " + std::to_string(ENOMEM) + "): " + commandLine;
  }
  // A node never drops a running process: one still running under this
  // node (a race of two spawns) is ended, not forgotten.
  if (node->spawned && node->processHandle != 0 &&
      static_cast<platform::WorkerId>(node->processHandle) != started.id)
    platform::EndWorker(static_cast<platform::WorkerId>(node->processHandle));
  node->flags = kBotFlagWorker;
  node->pid = static_cast<std::uint32_t>(started.pid);
  node->processHandle = static_cast<std::int64_t>(started.id);
  node->spawned = 1;
  if (!adapterType.empty()) {
    CopyToFixedBuffer(node->adapterType, sizeof node->adapterType, adapterType.c_str());
    CopyToFixedBuffer(node->configTarget, sizeof node->configTarget, MaskSecrets(config).c_str());
  }
  const std::string announceIn = (!adapterType.empty() && !channel.empty()) ? channel : "general";
  Channel& target = GetOrCreateChannel(announceIn);
  target.pollMembers.insert(finalName);
  Presence& presence = PresenceMap[finalName];
  presence.channel = target.name;
  presence.lastSeenMs = static_cast<std::uint64_t>(NowEpochMs());
  node->userWord1 = reinterpret_cast<std::uint64_t>(&target);
  const std::string pid = std::to_string(started.pid);
  BroadcastToChannel(target, MsgEnvelope(AppendChatRecord(target, "sys", "server",
                                                          "spawning worker '" + finalName + "' (pid " + pid + ")")));
  BroadcastToChannel(target, RosterJson(target.name));
  return "OK: spawned worker '" + finalName + "' (pid " + pid + "): " + commandLine;
}

std::string AdapterLaunchProblem(const std::string& adapterType) {
  if (ResolveAdapterDll(adapterType).empty()) return NoLibrary(adapterType);
  return AgentProgramProblem(adapterType);
}

bool IsWorkerBoundRefusal(const std::string& result) { return HasPrefix(result, kNoRoom); }

std::string ParseSpawnResult(const std::string& result, const std::string& fallback) {
  static const std::string kLead = "OK: spawned worker '";
  if (result.compare(0, kLead.size(), kLead) != 0) return fallback;
  const size_t close = result.find('\'', kLead.size());
  return close == std::string::npos ? fallback : result.substr(kLead.size(), close - kLead.size());
}

std::uint32_t ReadBotPrivileges(const std::string& name) {
  for (const std::string& line : ReadHomeLines(JoinPath(BotHomePath(name), "privs.cfg"))) {
    if (line.compare(0, 6, "privs=") != 0) continue;
    size_t i = 6;
    while (i < line.size() && line[i] == ' ') ++i;
    std::uint32_t value = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') value = value * 10 + static_cast<std::uint32_t>(line[i++] - '0');
    return value;
  }
  return 0;
}

#include "server/team_routes.h"

#include <mutex>
#include <optional>

#include "bots/factory_settings.h"
#include "bots/spawn_worker.h"
#include "chat/channels.h"
#include "chat/presence.h"
#include "orchestration/crew_names.h"
#include "orchestration/crew_seats.h"
#include "orchestration/crew_state.h"
#include "orchestration/spawn_plan.h"
#include "orchestration/tick.h"
#include "server/hook_bodies.h"
#include "support/chat_mutex.h"
#include "support/disk_io.h"
#include "support/interpreter_bridge.h"
#include "support/markup.h"
#include "support/time.h"

namespace {

constexpr const char* kTeamCaller = "teamfactory";
const char* const kDash = " \xe2\x80\x94 ";

HttpAnswer TeamJson(const std::string& body) {
  HttpAnswer answer;
  answer.body = body;
  return answer;
}

std::string TeamQuoted(const std::string& text) { return JsonString(text); }

// Runs one line of the team factory through the bridge, announced first.
std::string RunFactoryLine(const std::string& line) {
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    BroadcastInterpQueued(kTeamCaller, line);
  }
  std::string reply;
  CallInterpreterBridge(kTeamCaller, line, reply);
  return reply;
}

// Each memo once per context: a topic that holds memos already is kept.
void SeedTeamMemos(const std::string& crew) {
  for (const TeamMemo& memo : TeamMemos(crew, NowEpochMs())) {
    const std::string query = "memory.memos teamfactory, " + memo.memoContext + ", " + memo.memoTopic;
    if (RunFactoryLine(query).compare(0, 3, "OK:") == 0) continue;
    RunFactoryLine("memory.add teamfactory, {" + memo.memoContext + "}, " + memo.memoTopic + ", " +
                   memo.memoKeywords + ", " + WrapInCdata(memo.memoText));
  }
}

void PostCrewNotice(Channel& channel, const std::string& text) {
  BroadcastToChannel(channel, MsgEnvelope(AppendChatRecord(channel, "sys", "server", text)));
  BroadcastToChannel(channel, RosterJson(channel.name));
}

}  // namespace

HttpAnswer HandleTeamSpawn(const HttpRequest& request) {
  const std::string crew = GetParam(request.query, "crew");
  if (const std::string problem = CrewNameProblem(crew); !problem.empty()) return JsonError("400 Bad Request", problem);
  const PlanReading plan = ParseSpawnPlan(crew, GetParam(request.query, "plan"));
  if (!plan.error.empty()) return JsonError("400 Bad Request", plan.error);
  const std::string adapter = FactoryAdapterFor(crew);
  // Every seat runs the crew's adapter: one that cannot start refuses the
  // whole spawn before any seat starts, naming the seats, rather than a
  // crew counted up whose seats fail at their first prompt.
  if (const std::string problem = AdapterLaunchProblem(adapter); !problem.empty()) {
    std::string names;
    for (const SpawnSeat& seat : plan.seats) names += (names.empty() ? "" : ", ") + crew + "-" + seat.seatSuffix;
    return JsonError("400 Bad Request", "no seat of crew '" + crew + "' started: " + names + " cannot start: " + problem);
  }
  std::string seats, lead, bounded;
  std::vector<CrewSeat> startedSeats;  // what the tick may address
  bool all = true, any = false;
  for (size_t i = 0; i < plan.seats.size(); ++i) {
    const SpawnSeat& seat = plan.seats[i];
    const std::string name = crew + "-" + seat.seatSuffix;
    const std::string spec = ResolveBotFactory(crew, seat.seatRole, seat.seatSuffix);
    const std::string result = SpawnWorker(name, adapter, spec, crew);
    const bool started = result.compare(0, 3, "OK:") == 0;
    all = all && started;
    any = any || started;
    if (bounded.empty() && IsWorkerBoundRefusal(result)) bounded = result;
    if (started) {
      std::lock_guard<std::mutex> lock(ChatMutex);
      NoteCrewSeat(crew, ParseSpawnResult(result, name));
    }
    if (started) startedSeats.push_back({ParseSpawnResult(result, name), seat.seatRole});
    if (i == 0 && started) lead = ParseSpawnResult(result, name);
    if (!seats.empty()) seats += ",";
    seats += "{\"name\":" + TeamQuoted(name) + ",\"result\":" + TeamQuoted(result) + "}";
  }
  if (any) WriteCrewSpawned(crew, startedSeats);
  if (!lead.empty()) {
    std::lock_guard<std::mutex> lock(ChatMutex);
    Channel& tab = GetOrCreateChannel(crew + "-tab");
    tab.pollMembers.insert(lead);
    BroadcastToChannel(tab, RosterJson(tab.name));
  }
  if (any && IsInterpreterBridgeWired()) SeedTeamMemos(crew);
  // Seats refused at the bound: the answer says so in its status, beside
  // the seats that did start.
  HttpAnswer answer = TeamJson(std::string("{\"ok\":") + (all ? "true" : "false") + ",\"crew\":" + TeamQuoted(crew) +
                           (bounded.empty() ? "" : ",\"error\":" + TeamQuoted(bounded.substr(7))) + ",\"seats\":[" +
                           seats + "]}");
  if (!bounded.empty()) answer.status = "429 Too Many Requests";
  return answer;
}

HttpAnswer HandleTeamDespawn(const HttpRequest& request) {
  const std::string crew = GetParam(request.query, "crew");
  if (const std::string problem = CrewNameProblem(crew); !problem.empty()) return JsonError("400 Bad Request", problem);
  const std::string mode = GetParam(request.query, "mode");
  if (mode != "drain" && mode != "recall" && mode != "stasis")
    return JsonError("400 Bad Request", "mode must be 'drain', 'recall', or 'stasis'");
  if (mode == "drain") {
    WriteCrewState(crew, "draining");
    return TeamJson("{\"ok\":true,\"crew\":" + TeamQuoted(crew) + ",\"mode\":\"drain\",\"state\":\"draining\"}");
  }
  std::string seats;
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    const std::vector<std::string> retired = RetireCrewSeats(crew);
    for (const std::string& name : retired) {
      if (!seats.empty()) seats += ",";
      seats += "{\"name\":" + TeamQuoted(name) + ",\"retired\":true}";
    }
    const std::string count = std::to_string(retired.size()) + (retired.size() == 1 ? " seat" : " seats");
    PostCrewNotice(GetOrCreateChannel(crew),
                   mode == "recall" ? "crew '" + crew + "' RECALLED" + kDash + count + " retired"
                                    : "crew '" + crew + "' in STASIS" + kDash + count +
                                          " parked, work state preserved (spawn to resume)");
  }
  const std::string state = mode == "recall" ? "down" : "stasis";
  WriteCrewState(crew, state);
  return TeamJson("{\"ok\":true,\"crew\":" + TeamQuoted(crew) + ",\"mode\":" + TeamQuoted(mode) + ",\"state\":" + TeamQuoted(state) +
              ",\"seats\":[" + seats + "]}");
}

namespace {

// The channel, its tab, the state file and the seat notes move to the new
// name under the chat's lock; a refusal (nothing moved) is the answer.
std::optional<HttpAnswer> RenameCrewChannels(const std::string& crew, const std::string& name, bool& tab) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  if (ChannelMap.find(crew) == ChannelMap.end()) return JsonError("404 Not Found", "no channel '" + crew + "'");
  if (ChannelMap.find(name) != ChannelMap.end()) return JsonError("409 Conflict", "channel '" + name + "' already exists");
  // A state file under the new name is another crew's: nothing moves.
  if (CrewStateExists(name)) return JsonError("409 Conflict", "crew '" + name + "' already has a state file");
  RenameChannel(crew, name);
  if (ChannelMap.count(crew + "-tab") != 0 && ChannelMap.count(name + "-tab") == 0)
    tab = RenameChannel(crew + "-tab", name + "-tab");
  MoveCrewState(crew, name);
  RenameCrewSeats(crew, name);
  PostCrewNotice(GetOrCreateChannel(name), "crew channel renamed: '" + crew + "' is now '" + name + "'");
  if (tab) {
    Channel& tabChannel = GetOrCreateChannel(name + "-tab");
    BroadcastToChannel(tabChannel, RosterJson(tabChannel.name));
  }
  return std::nullopt;
}

}  // namespace

HttpAnswer HandleTeamRename(const HttpRequest& request) {
  const std::string crew = GetParam(request.query, "crew"), name = GetParam(request.query, "name");
  for (const std::string& word : {crew, name})
    if (const std::string problem = CrewNameProblem(word); !problem.empty()) return JsonError("400 Bad Request", problem);
  bool tab = false;
  if (std::optional<HttpAnswer> refused = RenameCrewChannels(crew, name, tab)) return *refused;
  // The crew's tasks follow its name, so the tick drives them under it. Not
  // under the chat's lock: the move waits for the interpreter.
  const std::string moved = CallCrewTasksMoveBridge(crew, name);
  const bool tasksMoved = moved.compare(0, 3, "OK:") == 0;
  return TeamJson("{\"ok\":" + std::string(tasksMoved ? "true" : "false") + ",\"crew\":" + TeamQuoted(name) +
              ",\"was\":" + TeamQuoted(crew) + ",\"tab\":" + (tab ? "true" : "false") +
              (tasksMoved ? "" : ",\"error\":" + TeamQuoted(moved.substr(moved.find(':') + 2))) + "}");
}

HttpAnswer HandleTeamState(const HttpRequest& request) {
  const std::string crew = GetParam(request.query, "crew");
  if (const std::string problem = CrewNameProblem(crew); !problem.empty()) return JsonError("400 Bad Request", problem);
  const CrewStateFile file = ReadCrewState(crew);
  std::size_t live = 0;
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    const std::uint64_t now = static_cast<std::uint64_t>(NowEpochMs());
    for (const auto& [who, presence] : PresenceMap)
      if (presence.channel == crew && IsLiveAt(presence.lastSeenMs, now)) ++live;
    // A seat's bridge is joined over a WebSocket and keeps no presence
    // entry: a connection in the channel is seen now.
    auto channel = ChannelMap.find(crew);
    if (channel != ChannelMap.end()) live += channel->second.members.size();
  }
  const bool resumable = file.state == "stasis" || (file.state == "up" && live == 0);
  return TeamJson("{\"ok\":true,\"crew\":" + TeamQuoted(crew) + ",\"spawn-state\":" + TeamQuoted(file.state) +
              ",\"at\":" + file.at + ",\"resumable\":" + (resumable ? "true" : "false") + "}");
}

HttpAnswer HandleTickRun(const HttpRequest&) { return TeamJson(TickResultJson(RunTick())); }

HttpAnswer HandleTaskStepBackfill(const HttpRequest&) {
  HttpAnswer answer;
  answer.contentType = "application/x-ndjson";
  answer.body = ReadTextFile(TaskStepLogPath());
  return answer;
}

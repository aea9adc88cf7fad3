#include "worklanes/task_routes.h"

#include <algorithm>
#include <set>

#include "chat/channels.h"
#include "chat/chat_client.h"
#include "chat/chat_names.h"
#include "support/json.h"
#include "support/text.h"
#include "support/utf8.h"
#include "worklanes/harness_hold.h"
#include "worklanes/harness_messages.h"
#include "worklanes/harness_plan.h"
#include "worklanes/harness_verbs.h"
#include "worklanes/task_files.h"

namespace {

std::string TaskQuoted(const std::string& text) {
  std::string out = "\"";
  out += JsonEscape(ToValidUtf8(text));
  out += '"';
  return out;
}

std::string QuotedList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += TaskQuoted(items[i]);
  }
  return out + "]";
}

bool AllDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string EventJson(const std::string& event) {
  const std::size_t tab = event.find('\t');
  if (tab == std::string::npos) return "{\"ts\":0,\"text\":" + TaskQuoted(event) + "}";
  const std::string ts = event.substr(0, tab);
  return "{\"ts\":" + (AllDigits(ts) ? ts : std::string("0")) + ",\"text\":" + TaskQuoted(event.substr(tab + 1)) + "}";
}

TaskRouteAnswer Error(const char* status, const std::string& text) {
  return {status, "{\"ok\":false,\"error\":" + TaskQuoted(text) + "}"};
}

TaskRouteAnswer NoSuchTask() { return Error("404 Not Found", "no such task"); }

// The answer of a route that changed the task and saved it (which made its
// short JSON afresh).
TaskRouteAnswer WithTask(const HarnessTask& task) {
  return {"200 OK", "{\"ok\":true,\"task\":" + *task.listedJson + "}"};
}

// Names that go into the task file and events as they are: a control byte
// would split a line or forge an event.
bool HoldsControlByte(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::int32_t AtLeastOne(const std::string& text) { return std::max<std::int32_t>(1, ReadTaskNumber(text)); }

void KeepFirst(std::vector<std::string>& names, std::int32_t slots) {
  const std::size_t keep = slots <= 0 ? 0 : static_cast<std::size_t>(slots);
  if (names.size() > keep) names.resize(keep);
}

}  // namespace

std::string StepJson(const HarnessStep& step) {
  return "{\"title\":" + TaskQuoted(step.title) + ",\"desc\":" + TaskQuoted(step.desc) + ",\"keywords\":" +
         TaskQuoted(step.keywords) + ",\"status\":" + TaskQuoted(step.status) + ",\"notes\":" + TaskQuoted(step.notes) + "}";
}

std::string HarnessTaskJson(const HarnessTask& task, bool withEvents) {
  const bool running = task.state == "running";
  std::string out = "{\"name\":" + TaskQuoted(task.name) + ",\"goal\":" + TaskQuoted(task.goal) + ",\"state\":" +
                    TaskQuoted(task.state) + ",\"paused\":" + (task.paused ? "true" : "false") + ",\"meistro\":" +
                    TaskQuoted(task.meistro) + ",\"nprog\":" + std::to_string(task.nprog) + ",\"nrev\":" +
                    std::to_string(task.nrev) + ",\"cur\":" + std::to_string(task.cur) + ",\"coder\":" +
                    TaskQuoted(running ? CurrentCoder(task) : "") + ",\"reviewer\":" +
                    TaskQuoted(running ? CurrentReviewer(task) : "") + ",\"progs\":" + QuotedList(task.progs) +
                    ",\"revs\":" + QuotedList(task.revs) + ",\"steps\":[";
  for (std::size_t i = 0; i < task.steps.size(); ++i) {
    if (i) out += ',';
    out += StepJson(task.steps[i]);
  }
  out += "]";
  if (withEvents) {
    out += ",\"events\":[";
    for (std::size_t i = 0; i < task.events.size(); ++i) {
      if (i) out += ',';
      out += EventJson(task.events[i]);
    }
    out += "]";
  }
  return out + "}";
}

std::vector<std::string> ParseSlotList(const std::string& text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string piece = Trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!piece.empty()) names.push_back(piece);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return names;
}

TaskRouteAnswer TaskListRoute() {
  std::vector<std::shared_ptr<const std::string>> listed;
  {
    HarnessHold hold;
    listed.reserve(HarnessTasks.size());
    for (auto& [name, task] : HarnessTasks) {
      if (!task.listedJson) task.listedJson = std::make_shared<const std::string>(HarnessTaskJson(task, false));
      listed.push_back(task.listedJson);
    }
  }
  std::size_t size = 32;
  for (const auto& json : listed) size += json->size() + 1;
  std::string body;
  body.reserve(size);
  body += "{\"ok\":true,\"tasks\":[";
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (i) body += ',';
    body += *listed[i];
  }
  body += "]}";
  return {"200 OK", std::move(body)};
}

TaskRouteAnswer TaskGetRoute(const std::string& name) {
  const std::string key = SanitizeChannelName(name);
  HarnessHold hold;
  auto found = HarnessTasks.find(key);
  if (found == HarnessTasks.end()) return NoSuchTask();
  return {"200 OK", "{\"ok\":true,\"task\":" + HarnessTaskJson(found->second, true) + "}"};
}

TaskRouteAnswer TaskRosterRoute() {
  std::set<std::string> names;
  {
    HarnessHold hold;
    for (const auto& [channelName, channel] : ChannelMap) {
      for (const auto& [id, client] : channel.members)
        if (!client->name.empty()) names.insert(client->name);
      for (const std::string& member : channel.pollMembers) names.insert(member);
    }
  }
  return {"200 OK", "{\"ok\":true,\"roster\":" + QuotedList({names.begin(), names.end()}) + "}"};
}

TaskRouteAnswer TaskCreateRoute(const TaskCreateRequest& request) {
  if (request.name.empty()) return Error("400 Bad Request", "name required");
  const std::string name = SanitizeChannelName(request.name);
  const std::int32_t nprog = AtLeastOne(request.nprog);
  const std::int32_t nrev = AtLeastOne(request.nrev);
  const std::size_t lf = request.body.find('\n');
  const std::string goal = Trim(request.body.substr(0, lf));
  if (goal.empty()) return Error("400 Bad Request", "goal required (first body line)");
  if (HoldsControlByte(request.meistro)) return Error("400 Bad Request", "meistro must not hold control bytes");
  const std::string seed = lf == std::string::npos ? std::string() : request.body.substr(lf + 1);
  HarnessHold hold;
  if (HarnessTasks.count(name) != 0) return Error("409 Conflict", "task exists");
  HarnessTask& task = HarnessTasks[name];
  task.name = name;
  task.goal = goal;
  task.nprog = nprog;
  task.nrev = nrev;
  task.meistro = request.meistro;
  task.steps = ParsePlanSteps(seed);
  AddTaskEvent(task, "task created \xe2\x80\x94 goal: " + FirstLineClipped(goal) + " (" +
                         std::to_string(task.steps.size()) + " seed steps, " + std::to_string(nprog) +
                         " programmer + " + std::to_string(nrev) + " reviewer slots)");
  SaveHarnessTask(task);
  return WithTask(task);
}

TaskRouteAnswer TaskAssignRoute(const std::string& name, const std::string& progs, const std::string& revs) {
  if (HoldsControlByte(progs) || HoldsControlByte(revs))
    return Error("400 Bad Request", "slot names must not hold control bytes");
  const std::string key = SanitizeChannelName(name);
  HarnessHold hold;
  auto found = HarnessTasks.find(key);
  if (found == HarnessTasks.end()) return NoSuchTask();
  HarnessTask& task = found->second;
  if (task.state != "draft") return Error("409 Conflict", "slots can only be filled before start");
  task.progs = ParseSlotList(progs);
  task.revs = ParseSlotList(revs);
  KeepFirst(task.progs, task.nprog);
  KeepFirst(task.revs, task.nrev);
  std::vector<std::string> filled;
  for (const std::string& prog : task.progs) filled.push_back(prog + "(prog)");
  for (const std::string& rev : task.revs) filled.push_back(rev + "(rev)");
  AddTaskEvent(task, "slots filled: " + JoinStrings(filled, ", "));
  SaveHarnessTask(task);
  return WithTask(task);
}

TaskRouteAnswer TaskStartRoute(const std::string& name) {
  const std::string key = SanitizeChannelName(name);
  HarnessHold hold;
  auto found = HarnessTasks.find(key);
  if (found == HarnessTasks.end()) return NoSuchTask();
  HarnessTask& task = found->second;
  if (task.state == "draft") {
    if (task.progs.empty() || task.revs.empty())
      return Error("409 Conflict", "fill at least one programmer and one reviewer slot");
    if (task.progs[0] == task.revs[0]) return Error("409 Conflict", "need two distinct bots to alternate turns");
    task.state = "planning";
    task.paused = false;
    PostHarnessEvent(task, "STARTED \xe2\x80\x94 planning phase: " + task.progs[0] + " (programmer) and " +
                               task.revs[0] +
                               " (reviewer) each break the goal into granular steps, then combine");
  } else if (task.paused) {
    task.paused = false;
    PostHarnessEvent(task, "RESUMED (state " + task.state + ")");
  } else {
    PostHarnessEvent(task, "start pressed \xe2\x80\x94 re-issuing the current instruction (state " + task.state + ")");
  }
  IssuePhaseInstructions(task);
  SaveHarnessTask(task);
  return WithTask(task);
}

TaskRouteAnswer TaskPauseRoute(const std::string& name) {
  const std::string key = SanitizeChannelName(name);
  HarnessHold hold;
  auto found = HarnessTasks.find(key);
  if (found == HarnessTasks.end()) return NoSuchTask();
  HarnessTask& task = found->second;
  task.paused = true;
  PostHarnessEvent(task, "PAUSED \xe2\x80\x94 reports still accepted, no new instructions until Start");
  SaveHarnessTask(task);
  return WithTask(task);
}

TaskRouteAnswer TaskDeleteRoute(const std::string& name) {
  const std::string key = SanitizeChannelName(name);
  HarnessHold hold;
  if (HarnessTasks.erase(key) == 0) return NoSuchTask();
  RemoveHarnessTaskFile(key);
  return {"200 OK", "{\"ok\":true}"};
}

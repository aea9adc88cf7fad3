#include "worklanes/crew_task_records.h"

#include <algorithm>
#include <climits>

#include "bots/bot_home.h"
#include "memory/context.h"
#include "memory/registry.h"
#include "memory/tokens.h"
#include "memory/topics.h"
#include "support/event_hooks.h"
#include "support/text.h"
#include "support/time.h"

namespace {

// The value of the latest memo of the topic that begins with the key: the
// bytes after it up to the first blank or LF.
std::string LatestValue(Console& console, const std::string& crew, const std::string& topic, const std::string& key,
                        const std::string& initial) {
  MemoryContext& context = OpenCrewContext(console, crew);
  ContextHold hold(context);
  std::string value = initial;
  const Topic* found = FindTopic(context, topic);
  if (found == nullptr) return value;
  // Newest first: the first match is the answer.
  for (auto memo = found->memos.rbegin(); memo != found->memos.rend(); ++memo) {
    const std::string text = RecordText(context, memo->offset);
    if (text.compare(0, key.size(), key) != 0) continue;
    const std::size_t end = text.find_first_of(" \n", key.size());
    return text.substr(key.size(), end == std::string::npos ? std::string::npos : end - key.size());
  }
  return value;
}

}  // namespace

bool IsValidSeat(const std::string& seat) { return IsValidBotName(seat); }

std::string CrewContextName(const std::string& crew) { return "tasks/" + crew; }
std::string TaskId(const std::string& crew, std::int32_t n) { return crew + "-" + std::to_string(n); }
std::string TaskTopic(const std::string& target) { return "task/" + target; }
std::string LeafReference(const std::string& taskId, const std::string& leafNumber) {
  return taskId + "/leaf" + leafNumber;
}

std::string TaskHeaderMemo(const std::string& crew, const std::string& description, std::int64_t ms) {
  return "team=" + crew + "\ndesc=" + description + "\ncreated=" + std::to_string(ms);
}
std::string StateMemo(const std::string& state, const std::string& seat, std::int64_t ms) {
  return "state=" + state + " by=" + seat + " at=" + std::to_string(ms);
}
std::string TokenMemo(const std::string& seat, std::int64_t ms) {
  return "token=" + seat + " at=" + std::to_string(ms);
}
std::string LeafHeaderMemo(const std::string& grade, const std::string& durations, const std::string& prerequisites,
                           const std::string& rails) {
  return "grade=" + grade + "\ndur=" + durations + "\nprereq=" + prerequisites + "\nrails=" + rails;
}
std::string AssignMemo(const std::string& leafNumber, const std::string& seat, std::int64_t ms) {
  return "leaf=" + leafNumber + " seat=" + seat + " at=" + std::to_string(ms);
}
std::string AdvanceMemo(std::int32_t step, const std::string& seat, std::int64_t ms) {
  return "advance=" + std::to_string(step) + " by=" + seat + " at=" + std::to_string(ms);
}
std::string CompleteMemo(std::int32_t step, const std::string& seat, const std::string& verdict, std::int64_t ms) {
  return "complete=" + std::to_string(step) + " by=" + seat + " verdict=" + verdict + " at=" + std::to_string(ms);
}

std::uint32_t CrewMemoKind(const char* words) { return ParseMemoProperties(words); }

MemoryContext& OpenCrewContext(Console& console, const std::string& crew) {
  return OpenContextDir(console, CrewContextName(crew));
}

std::string CurrentTaskState(Console& console, const std::string& crew, const std::string& topic) {
  return LatestValue(console, crew, topic, "state=", "intake");
}

std::string CurrentTokenHolder(Console& console, const std::string& crew, const std::string& topic) {
  return LatestValue(console, crew, topic, "token=", "");
}

bool HoldsWriteToken(Console& console, const std::string& crew, const std::string& topic, const std::string& seat) {
  if (seat == kSystemSeat) return true;
  const std::string holder = CurrentTokenHolder(console, crew, topic);
  return !holder.empty() && holder == seat;
}

const std::vector<std::string>& CrewTaskStates() {
  static const std::vector<std::string> states = {
      "intake",      "disseminating", "breaking_down", "under_review", "awaiting_approval", "accepted",
      "distributed", "in_progress",   "recomposing",   "in_review",    "finished",          "canceled"};
  return states;
}

bool IsLegalCrewTransition(const std::string& from, const std::string& to) {
  if (from == to) return false;
  if (to == "canceled") return from != "finished" && from != "canceled";
  const std::vector<std::string>& states = CrewTaskStates();
  // The chain is every state but the last ("canceled").
  const auto chainEnd = states.end() - 1;
  const auto at = std::find(states.begin(), chainEnd, from);
  if (at != chainEnd && at + 1 != chainEnd && *(at + 1) == to) return true;
  if ((from == "under_review" || from == "awaiting_approval") && to == "accepted") return true;
  return (from == "under_review" || from == "awaiting_approval" || from == "in_progress") && to == "breaking_down";
}

std::int32_t MaxTaskNumber(const std::vector<std::string>& names, const std::string& prefix) {
  std::int64_t largest = 0;
  for (const std::string& name : names) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::int64_t value = 0;
    bool digits = true;
    for (std::size_t i = prefix.size(); i < name.size() && digits; ++i) {
      const char c = name[i];
      digits = c >= '0' && c <= '9';
      // Past INT_MAX nothing can follow it; stop counting before overflow.
      if (digits && value <= INT_MAX) value = value * 10 + (c - '0');
    }
    if (digits) largest = std::max(largest, value);
  }
  return largest >= INT_MAX ? 0 : static_cast<std::int32_t>(largest + 1);
}

std::string ArchiveCrewTask(Console& console, const std::string& crew, const std::string& taskId,
                            const std::string& outcome, const std::string& seat) {
  const std::string topic = TaskTopic(taskId);
  const bool canceled = ToLowerCopy(outcome) == "canceled";
  std::int32_t leaves = 0;
  {
    MemoryContext& context = OpenCrewContext(console, crew);
    ContextHold hold(context);
    const Topic* task = FindTopic(context, topic);
    if (task == nullptr) return "ERROR: no such task '" + taskId + "' in crew '" + crew + "' to archive";
    std::string header;
    std::uint32_t kind = 0;
    GetMemo(context, topic, 0, header, kind);
    const std::string history = TopicText(context, topic);

    // Every record of the task and of its leaves, to drop in one rewrite.
    std::vector<std::uint64_t> offsets;
    for (const MemoRef& memo : task->memos) offsets.push_back(memo.offset);
    const std::string leafPrefix = topic + "/";
    for (const std::string& name : ListTopics(context)) {
      if (name.compare(0, leafPrefix.size(), leafPrefix) != 0) continue;
      if (name.find('/', leafPrefix.size()) == std::string::npos) ++leaves;
      for (const MemoRef& memo : FindTopic(context, name)->memos) offsets.push_back(memo.offset);
    }

    MemoryContext& master = OpenContextDir(console, kMasterContext);
    ContextHold holdMaster(master);
    const std::string summary = "completed=" + std::to_string(NowEpochMs()) + " team=" + crew +
                                " canceled=" + (canceled ? "1" : "0");
    if (AppendMemoryRecord(master, topic, {}, header, CrewMemoKind("design")) == kAppendFailed ||
        AppendMemoryRecord(master, topic, {}, history, CrewMemoKind("history")) == kAppendFailed ||
        AppendMemoryRecord(master, topic, {}, summary, CrewMemoKind("state|history")) == kAppendFailed) {
      return "ERROR: " + taskId + " not archived: " + master.lastError;
    }
    if (!RemoveRecords(context, offsets)) {
      return "ERROR: " + taskId + " archived to context 'master' but not removed from tasks/" + crew + ": " +
             context.lastError;
    }
  }
  // Outside every hold: the hook's body takes the chat's lock.
  if (!canceled) FireTaskStepHook(taskId, "", leaves, seat, "complete", "");
  return "OK: archived " + taskId + " (" + outcome + ") to context 'master'; removed from tasks/" + crew;
}

std::string MoveCrewTasks(Console& console, const std::string& from, const std::string& to) {
  MemoryContext& old = OpenCrewContext(console, from);
  ContextHold holdOld(old);
  MemoryContext& next = OpenCrewContext(console, to);
  ContextHold holdNext(next);
  std::vector<std::uint64_t> offsets;
  std::size_t topics = 0;
  for (const std::string& name : ListTopics(old)) {
    const Topic* topic = FindTopic(old, name);
    if (topic == nullptr) continue;
    ++topics;
    for (std::size_t i = 0; i < topic->memos.size(); ++i) {
      std::string text;
      std::uint32_t kind = 0;
      if (!GetMemo(old, name, i, text, kind) ||
          AppendMemoryRecord(next, name, {}, text, kind & ~kVectorFlag) == kAppendFailed) {
        return "ERROR: the tasks of crew '" + from + "' were not moved to '" + to + "': " + next.lastError;
      }
      offsets.push_back(topic->memos[i].offset);
    }
  }
  if (!offsets.empty() && !RemoveRecords(old, offsets)) {
    return "ERROR: the tasks of crew '" + from + "' were copied to '" + to + "' but not removed: " + old.lastError;
  }
  return "OK: moved " + std::to_string(topics) + " task topic(s) from tasks/" + from + " to tasks/" + to;
}

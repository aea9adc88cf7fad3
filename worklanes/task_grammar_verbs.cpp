// The eight task verbs. Each checks in one order: usage (with the shape of
// names and one-line fields), the seat it acts as, lookup, write-token, and
// for state the legality of the move; a refusal appends nothing and fires
// nothing. A ContextHold on the crew context keeps other processes out from
// the first check to the last append; step events fire after it is let go.
#include <cstdint>

#include "memory/context.h"
#include "memory/registry.h"
#include "memory/topics.h"
#include "support/event_hooks.h"
#include "support/markup.h"
#include "support/text.h"
#include "support/time.h"
#include "worklanes/crew_task_records.h"
#include "worklanes/task_grammar.h"

namespace {

// The first lines of the record memos that readers go by (the task
// records, and the tick's escalation and takeover memos); a leaf's brief
// may not pose as one.
constexpr const char* kRecordKeys[] = {"state=",     "token=",     "leaf=",     "advance=",      "complete=",
                                       "escalated=", "abandoned=", "continued=", "superseded-by="};

bool OneLine(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

std::string BadSeat(const std::string& seat) {
  return "ERROR: bad seat name '" + seat + "' (letters, digits, '-' and '_', at most 40 bytes)";
}

// Why the caller may not act as the named seat; empty when it may.
std::string SeatRefusal(const TaskCall& call, const std::string& seat) {
  if (call.anySeat) return seat == kSystemSeat || IsValidSeat(seat) ? "" : BadSeat(seat);
  if (seat == call.caller) return "";
  return "ERROR: " + call.caller + " acts only as itself, not as '" + seat + "'";
}

std::string TokenRefusal(Console& console, const std::string& crew, const std::string& topic,
                         const std::string& seat) {
  return "ERROR: " + seat + " does not hold the write-token (holder " + CurrentTokenHolder(console, crew, topic) +
         ")";
}

std::string NoSuchTarget(const std::string& target, const std::string& crew) {
  return "ERROR: no such task/leaf '" + target + "' in crew '" + crew + "'";
}
std::string NoSuchTask(const std::string& id, const std::string& crew) {
  return "ERROR: no such task '" + id + "' in crew '" + crew + "'";
}
std::string NoSuchLeaf(const std::string& reference, const std::string& crew) {
  return "ERROR: no such leaf '" + reference + "' in crew '" + crew + "'";
}

// Appends the memos to their topics in order; on the first failure the
// reason, else empty.
struct Memo {
  std::string topic;
  std::string text;
  const char* kind;
};
std::string AppendMemos(MemoryContext& context, const std::vector<Memo>& memos) {
  for (const Memo& memo : memos) {
    if (AppendMemoryRecord(context, memo.topic, {}, memo.text, CrewMemoKind(memo.kind)) == kAppendFailed) {
      return "ERROR: not stored: " + context.lastError;
    }
  }
  return "";
}

bool HasTopic(MemoryContext& context, const std::string& topic) { return FindTopic(context, topic) != nullptr; }

// How many of the topic's memos begin with "advance=".
std::int32_t AdvanceCount(MemoryContext& context, const std::string& topic) {
  std::int32_t count = 0;
  if (const Topic* found = FindTopic(context, topic)) {
    for (const MemoRef& memo : found->memos) count += RecordText(context, memo.offset).rfind("advance=", 0) == 0;
  }
  return count;
}

// Whether a leaf brief's first line reads like a record memo; readers trim
// the line before they look.
bool PosesAsRecord(const std::string& spec) {
  const std::string first = Trim(spec.substr(0, spec.find_first_of("\r\n")));
  for (const char* key : kRecordKeys) {
    if (HasPrefix(first, key)) return true;
  }
  return first.find("verdict=") != std::string::npos;
}

std::string PosingRefusal() {
  std::string keys;
  for (const char* key : kRecordKeys) keys += std::string(key) + ", ";
  return "ERROR: a leaf spec may not begin like a record line (" + keys + "verdict=)";
}

}  // namespace

std::string TaskCreate(TaskCall& call) {
  const std::string& crew = call.fields[0];
  const std::string description = StripCdata(call.fields[1]);
  MemoryContext& context = OpenCrewContext(call.console, crew);
  ContextHold hold(context);
  // Archived tasks keep their numbers: "master" is counted too.
  MemoryContext& master = OpenContextDir(call.console, kMasterContext);
  ContextHold holdMaster(master);
  const std::string prefix = TaskTopic(crew + "-");
  const std::int32_t live = MaxTaskNumber(ListTopics(context), prefix);
  const std::int32_t archived = MaxTaskNumber(ListTopics(master), prefix);
  if (live == 0 || archived == 0) return "ERROR: crew '" + crew + "' has no task number left";
  const std::string id = TaskId(crew, live > archived ? live : archived);
  const std::string topic = TaskTopic(id);
  const std::int64_t now = NowEpochMs();
  const std::string failed = AppendMemos(context, {{topic, TaskHeaderMemo(crew, description, now), "design"},
                                                   {topic, StateMemo("intake", kSystemSeat, now), "state"},
                                                   {topic, TokenMemo(kSystemSeat, now), "state"}});
  return failed.empty() ? "OK: created task " + id : failed;
}

std::string TaskLeaf(TaskCall& call) {
  const std::string& crew = call.fields[0];
  const std::string& id = call.fields[1];
  for (unsigned i = 2; i < 6; ++i) {
    if (!OneLine(call.fields[i])) return "ERROR: grade, durations, prerequisites and rails are one line each";
  }
  const std::string spec = StripCdata(call.fields[6]);
  if (PosesAsRecord(spec)) return PosingRefusal();
  MemoryContext& context = OpenCrewContext(call.console, crew);
  ContextHold hold(context);
  const std::string topic = TaskTopic(id);
  if (!HasTopic(context, topic)) return "ERROR: no task '" + id + "' in crew '" + crew + "'";
  const std::int32_t leaf = MaxTaskNumber(ListTopics(context), topic + "/leaf");
  if (leaf == 0) return "ERROR: task '" + id + "' has no leaf number left";
  const std::string reference = LeafReference(id, std::to_string(leaf));
  const std::string leafTopic = TaskTopic(reference);
  const std::string failed = AppendMemos(
      context, {{leafTopic, LeafHeaderMemo(call.fields[2], call.fields[3], call.fields[4], call.fields[5]), "design"},
                {leafTopic, spec, "todo"}});
  return failed.empty() ? "OK: created " + reference : failed;
}

std::string TaskState(TaskCall& call) {
  const std::string& crew = call.fields[0];
  const std::string& target = call.fields[1];
  const std::string next = ToLowerCopy(call.fields[2]);
  const std::string& seat = call.fields[3];
  if (!OneLine(next)) return "ERROR: a state is one line";
  if (std::string refusal = SeatRefusal(call, seat); !refusal.empty()) return refusal;
  const std::string topic = TaskTopic(target);
  std::string current;
  {
    MemoryContext& context = OpenCrewContext(call.console, crew);
    ContextHold hold(context);
    if (!HasTopic(context, topic)) return NoSuchTarget(target, crew);
    if (!HoldsWriteToken(call.console, crew, topic, seat)) return TokenRefusal(call.console, crew, topic, seat);
    current = CurrentTaskState(call.console, crew, topic);
    if (!IsLegalCrewTransition(current, next)) return "ERROR: illegal transition " + current + " -> " + next;
    const std::string failed = AppendMemos(context, {{topic, StateMemo(next, seat, NowEpochMs()), "state"}});
    if (!failed.empty()) return failed;
  }
  std::string reply = "OK: " + target + " " + current + " -> " + next;
  // A task (not a leaf) that ends leaves the crew context at once.
  if ((next == "finished" || next == "canceled") && target.find('/') == std::string::npos) {
    reply += '\n';
    reply += ArchiveCrewTask(call.console, crew, target, next, seat);
  }
  return reply;
}

std::string TaskToken(TaskCall& call) {
  const std::string& crew = call.fields[0];
  const std::string& target = call.fields[1];
  const std::string& receiver = call.fields[2];
  const std::string& seat = call.fields[3];
  if (receiver != kSystemSeat && !IsValidSeat(receiver)) return BadSeat(receiver);
  if (std::string refusal = SeatRefusal(call, seat); !refusal.empty()) return refusal;
  MemoryContext& context = OpenCrewContext(call.console, crew);
  ContextHold hold(context);
  const std::string topic = TaskTopic(target);
  if (!HasTopic(context, topic)) return NoSuchTarget(target, crew);
  const std::string holder = CurrentTokenHolder(call.console, crew, topic);
  if (seat != kSystemSeat && seat != holder) {
    return "ERROR: " + seat + " does not hold the write-token (holder " + holder + ")";
  }
  const std::string failed = AppendMemos(context, {{topic, TokenMemo(receiver, NowEpochMs()), "state"}});
  return failed.empty() ? "OK: write-token for " + target + " handed to " + receiver : failed;
}

std::string TaskAssign(TaskCall& call) {
  const std::string& crew = call.fields[0];
  const std::string& id = call.fields[1];
  const std::string& leaf = call.fields[2];
  const std::string& seat = call.fields[3];
  const std::string acting = !call.fields[4].empty() ? call.fields[4] : call.anySeat ? kSystemSeat : call.caller;
  if (!IsValidSeat(seat)) return BadSeat(seat);
  if (std::string refusal = SeatRefusal(call, acting); !refusal.empty()) return refusal;
  const std::string reference = LeafReference(id, leaf);
  {
    MemoryContext& context = OpenCrewContext(call.console, crew);
    ContextHold hold(context);
    const std::string topic = TaskTopic(id);
    if (!HasTopic(context, topic)) return NoSuchTask(id, crew);
    if (!HasTopic(context, TaskTopic(reference))) return NoSuchLeaf(reference, crew);
    if (!HoldsWriteToken(call.console, crew, topic, acting)) return TokenRefusal(call.console, crew, topic, acting);
    const std::int64_t now = NowEpochMs();
    const std::string failed = AppendMemos(
        context, {{topic, AssignMemo(leaf, seat, now), "state"}, {TaskTopic(reference), TokenMemo(seat, now), "state"}});
    if (!failed.empty()) return failed;
  }
  FireTaskStepHook(id, reference, 0, seat, "start", "");
  return "OK: assigned " + reference + " to " + seat;
}

std::string TaskAdvance(TaskCall& call) {
  const std::string& crew = call.fields[0];
  const std::string& id = call.fields[1];
  const std::string& seat = call.fields[3];
  if (std::string refusal = SeatRefusal(call, seat); !refusal.empty()) return refusal;
  const std::string reference = LeafReference(id, call.fields[2]);
  const std::string topic = TaskTopic(reference);
  std::int32_t step = 0;
  {
    MemoryContext& context = OpenCrewContext(call.console, crew);
    ContextHold hold(context);
    if (!HasTopic(context, topic)) return NoSuchLeaf(reference, crew);
    if (!HoldsWriteToken(call.console, crew, topic, seat)) return TokenRefusal(call.console, crew, topic, seat);
    step = AdvanceCount(context, topic);
    const std::string failed = AppendMemos(context, {{topic, AdvanceMemo(step, seat, NowEpochMs()), "state"}});
    if (!failed.empty()) return failed;
  }
  FireTaskStepHook(id, reference, step, seat, "start", "");
  return "OK: " + reference + " step " + std::to_string(step) + " started by " + seat;
}

std::string TaskComplete(TaskCall& call) {
  const std::string& crew = call.fields[0];
  const std::string& id = call.fields[1];
  const std::string& seat = call.fields[3];
  const std::string verdict = ToLowerCopy(call.fields[4]);
  if (!OneLine(verdict)) return "ERROR: a verdict is one line";
  if (std::string refusal = SeatRefusal(call, seat); !refusal.empty()) return refusal;
  const std::string reference = LeafReference(id, call.fields[2]);
  const std::string topic = TaskTopic(reference);
  std::int32_t step = 0;
  {
    MemoryContext& context = OpenCrewContext(call.console, crew);
    ContextHold hold(context);
    if (!HasTopic(context, topic)) return NoSuchLeaf(reference, crew);
    if (!HoldsWriteToken(call.console, crew, topic, seat)) return TokenRefusal(call.console, crew, topic, seat);
    step = AdvanceCount(context, topic) - 1;
    if (step < 0) step = 0;
    const std::string failed =
        AppendMemos(context, {{topic, CompleteMemo(step, seat, verdict, NowEpochMs()), "state"}});
    if (!failed.empty()) return failed;
  }
  FireTaskStepHook(id, reference, step, seat, "complete", verdict);
  return "OK: " + reference + " step " + std::to_string(step) + " completed by " + seat + " [" + verdict + "]";
}

std::string TaskArchive(TaskCall& call) {
  const std::string& crew = call.fields[0];
  const std::string& id = call.fields[1];
  const std::string outcome = ToLowerCopy(call.fields[2]);
  if (outcome != "finished" && outcome != "canceled") return "ERROR: outcome must be 'finished' or 'canceled'";
  if (call.anySeat) return ArchiveCrewTask(call.console, crew, id, outcome, kSystemSeat);
  // Anyone else ends a task only while holding its write-token.
  const std::string topic = TaskTopic(id);
  MemoryContext& context = OpenCrewContext(call.console, crew);
  {
    ContextHold hold(context);
    if (!HasTopic(context, topic)) return "ERROR: no such task '" + id + "' in crew '" + crew + "' to archive";
    if (!HoldsWriteToken(call.console, crew, topic, call.caller)) {
      return TokenRefusal(call.console, crew, topic, call.caller);
    }
  }
  return ArchiveCrewTask(call.console, crew, id, outcome, call.caller);
}

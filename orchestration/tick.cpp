#include "orchestration/tick.h"

#include <map>
#include <vector>

#include "chat/dm_writer.h"
#include "orchestration/crew_plan.h"
#include "orchestration/crew_state.h"
#include "orchestration/crew_upkeep.h"
#include "orchestration/escalation.h"
#include "orchestration/tick_memos.h"
#include "orchestration/tick_state.h"
#include "platform/signals.h"
#include "support/event_hooks.h"
#include "support/interpreter_bridge.h"
#include "support/text.h"

namespace {

constexpr std::uint64_t kReviewWaitMs = 120000;
constexpr std::uint64_t kReplyWindowMs = 60000;
constexpr int kTickPeriodMs = 60000;

// One crew's task tree as the topics list it: task ids in order and, per
// task, its leaf numbers in order.
struct TaskTree {
  std::vector<std::string> taskIds;
  std::map<std::string, std::vector<std::int32_t>> leaves;
};

TaskTree SortTopics(const std::vector<std::string>& topics) {
  TaskTree tree;
  for (const std::string& topic : topics) {
    const std::string rest = topic.substr(5);
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) {
      tree.taskIds.push_back(rest);
      continue;
    }
    const std::string tail = rest.substr(slash + 1);
    if (tail.compare(0, 4, "leaf") == 0 && tail.find('/') == std::string::npos)
      tree.leaves[rest.substr(0, slash)].push_back(LeadingInt(tail.substr(4)));
  }
  return tree;
}

bool HasLine(const std::vector<std::string>& lines, const char* part) {
  for (const std::string& line : lines)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// Done: a pass verdict, or a latest state of finished or canceled.
bool LeafDone(const std::vector<std::string>& memos) {
  if (HasLine(memos, "verdict=pass")) return true;
  std::string state;
  std::uint64_t at = 0;
  ParseStateMemo(memos, state, at);
  return state == "finished" || state == "canceled";
}

std::string LeafTopic(const std::string& taskId, std::int32_t leaf) { return "task/" + LeafKey(taskId, leaf); }

// A list value of a leaf's spec: the task verbs keep a comma list in the
// braces that grouped it ("dur={5,10}"); the list is what is inside.
std::string SpecList(const std::string& spec, const char* key) {
  const std::string value = Trim(SpecLineValue(spec, key));
  if (value.size() >= 2 && value.front() == '{' && value.back() == '}') return value.substr(1, value.size() - 2);
  return value;
}

class Tick {
 public:
  explicit Tick(std::uint64_t now) : now_(now) {}

  void RunCrew(const CrewStateEntry& entry) {
    if (entry.state == "down" || entry.state == "stasis") return;
    seats_ = ReadCrewSeats(entry.seats);
    const auto topics = BrowseTickTasks(entry.crew);
    // A tree that could not be read is no empty tree: nothing is decided
    // on it, least of all that the crew drained.
    if (!topics) return;
    const TaskTree tree = SortTopics(*topics);
    if (entry.state == "draining") {
      if (Drained(entry.crew, tree)) {
        TearDownDrainedCrew(entry.crew);
        ++result_.teardowns;
      }
      return;
    }
    for (const std::string& taskId : tree.taskIds) TaskPass(entry.crew, taskId, tree);
    RespawnDeadSeats(entry.crew);
  }

  void StalledQueries() {
    std::vector<PendingQuery> due;
    {
      std::lock_guard<std::mutex> lock(TickStateMutex);
      std::vector<PendingQuery> kept;
      for (PendingQuery& query : PendingQueries)
        (Elapsed(now_, query.sentAt) >= kReplyWindowMs ? due : kept).push_back(std::move(query));
      PendingQueries = std::move(kept);
    }
    for (const PendingQuery& query : due) {
      if (BotActedSince(query.seat, query.sentAt)) {
        std::lock_guard<std::mutex> lock(TickStateMutex);
        LeafClock[query.leafKey] = now_;
        continue;
      }
      const size_t split = query.leafKey.find("/leaf");
      EscalateLeaf(query.crew, query.leafKey.substr(0, split), LeadingInt(query.leafKey.substr(split + 5)),
                   query.seat, "step timer stalled, no live answer");
      ++result_.escalations;
    }
  }

  void SendQueue() {
    for (const auto& [to, text] : queue_) {
      DmFromServer(to, text);
      ++result_.pings;
    }
  }

  TickResult& result() { return result_; }

 private:
  // Whether no leaf of the crew's tasks is undone; the first undone leaf
  // decides. A leaf a takeover set aside is judged by the attempt that
  // carries its work on (which is no leaf of the tree itself).
  static bool Drained(const std::string& crew, const TaskTree& tree) {
    for (const std::string& taskId : tree.taskIds) {
      auto leaves = tree.leaves.find(taskId);
      if (leaves == tree.leaves.end()) continue;
      for (std::int32_t leaf : leaves->second) {
        const std::string topic = LeafTopic(taskId, leaf);
        const std::vector<std::string> memos = ListTaskMemos(crew, topic);
        if (LeafDone(memos)) continue;
        const std::string attempt = LeafAbandoned(memos) ? SupersedingAttempt(memos) : std::string();
        if (attempt.empty() || !LeafDone(ListTaskMemos(crew, topic + "/" + attempt))) return false;
      }
    }
    return true;
  }

  void Queue(const std::string& to, const std::string& text) { queue_.emplace_back(to, text); }

  void TaskPass(const std::string& crew, const std::string& taskId, const TaskTree& tree) {
    const std::vector<std::string> memos = ListTaskMemos(crew, "task/" + taskId);
    std::string state;
    std::uint64_t at = 0;
    ParseStateMemo(memos, state, at);
    if (state == "intake") {
      Queue(RuleSeat(crew, seats_, "f1"), "intake: task " + taskId + " is un-decomposed \xe2\x80\x94 begin breakdown (B2)");
    } else if (state == "under_review" && at != 0 && Elapsed(now_, at) > kReviewWaitMs) {
      Queue(RuleSeat(crew, seats_, "f2"), "review: the breakdown for " + taskId + " is awaiting your peer review (B11)");
    } else if (state == "accepted") {
      Queue(RuleSeat(crew, seats_, "o1"), "distribute: accepted task " + taskId + " is undistributed \xe2\x80\x94 assign its leaves (B12)");
    }
    std::map<std::int32_t, std::string> assignment;
    for (const std::string& line : memos)
      if (line.compare(0, 5, "leaf=") == 0 && line.find("seat=") != std::string::npos)
        assignment[LeadingInt(ExtractMemoField(line, "leaf="))] = ExtractMemoField(line, "seat=");
    const bool active = state == "distributed" || state == "in_progress" || state == "recomposing";
    bool assignable = false;
    auto leaves = tree.leaves.find(taskId);
    if (leaves != tree.leaves.end())
      for (std::int32_t leaf : leaves->second) LeafPass(crew, taskId, leaf, memos, assignment, active, assignable);
    if (assignable)
      Queue(RuleSeat(crew, seats_, "o1"), "idle-executor: " + taskId + " has assignable unassigned leaves \xe2\x80\x94 deal them out (B12)");
  }

  bool PrerequisitesMet(const std::string& crew, const std::string& taskId, const std::string& spec) {
    const std::string list = Trim(SpecList(spec, "prereq="));
    if (list.empty() || list == "none") return true;
    size_t start = 0;
    while (start <= list.size()) {
      size_t comma = list.find(',', start);
      if (comma == std::string::npos) comma = list.size();
      std::string piece = Trim(list.substr(start, comma - start));
      start = comma + 1;
      if (piece.empty()) continue;
      if (piece.compare(0, 4, "leaf") == 0) piece = piece.substr(4);
      if (!HasLine(ListTaskMemos(crew, "task/" + taskId + "/leaf" + piece), "verdict=pass")) return false;
    }
    return true;
  }

  // The expected duration of the step in ms; 0 when none.
  static std::uint64_t StepDuration(const std::string& durations, std::int32_t step) {
    std::vector<std::int64_t> minutes;
    size_t start = 0;
    while (start <= durations.size()) {
      size_t comma = durations.find(',', start);
      if (comma == std::string::npos) comma = durations.size();
      const std::string piece = Trim(durations.substr(start, comma - start));
      start = comma + 1;
      if (!piece.empty()) minutes.push_back(LeadingInt(piece));
    }
    if (minutes.empty()) return 0;
    const size_t index = std::min(static_cast<size_t>(step < 0 ? 0 : step), minutes.size() - 1);
    // A negative duration never overruns, as an unsigned huge number would.
    if (minutes[index] <= 0) return minutes[index] == 0 ? 0 : UINT64_MAX;
    return static_cast<std::uint64_t>(minutes[index]) * 60000;
  }

  void LeafPass(const std::string& crew, const std::string& taskId, std::int32_t leaf,
                const std::vector<std::string>& taskMemos, const std::map<std::int32_t, std::string>& assignment,
                bool active, bool& assignable) {
    const std::string topic = LeafTopic(taskId, leaf), key = LeafKey(taskId, leaf);
    const std::vector<std::string> memos = ListTaskMemos(crew, topic);
    const std::string spec = ReadFirstMemo(crew, topic);
    const std::string durations = SpecList(spec, "dur=");
    auto assigned = assignment.find(leaf);
    if (assigned == assignment.end()) {
      if (active && PrerequisitesMet(crew, taskId, spec)) {
        Queue(RuleSeat(crew, seats_, "o1"), "assign: " + key + " has its prerequisites met but is unassigned (B12)");
        assignable = true;
      }
      return;
    }
    const std::string& seat = assigned->second;
    // Done work is neither queried nor escalated, nor is a leaf a takeover
    // set aside (its attempt carries the work on).
    if (LeafDone(memos) || LeafAbandoned(memos)) return;
    RememberEarlierEscalation(crew, taskId, leaf, memos);
    if (HasLine(memos, "verdict=fail")) {
      EscalateLeaf(crew, taskId, leaf, seat, "review verdict=fail");
      ++result_.escalations;
      return;
    }
    std::int32_t step = 0;
    std::uint64_t stepStart = 0;
    for (const std::string& line : memos) {
      if (line.compare(0, 8, "advance=") != 0) continue;
      const std::int32_t k = LeadingInt(ExtractMemoField(line, "advance="));
      if (k >= step) {
        step = k;
        stepStart = LeadingUnsigned(ExtractMemoField(line, "at="));
      }
    }
    if (stepStart == 0)
      for (const std::string& line : taskMemos)
        if (line.compare(0, 5, "leaf=") == 0 && LeadingInt(ExtractMemoField(line, "leaf=")) == leaf)
          stepStart = LeadingUnsigned(ExtractMemoField(line, "at="));
    {
      std::lock_guard<std::mutex> lock(TickStateMutex);
      auto clock = LeafClock.find(key);
      if (clock != LeafClock.end() && clock->second > stepStart) stepStart = clock->second;
    }
    const std::uint64_t duration = StepDuration(durations, step);
    if (duration == 0 || stepStart == 0 || Elapsed(now_, stepStart) <= duration) return;
    {
      std::lock_guard<std::mutex> lock(TickStateMutex);
      if (EscalatedLeaves.count(key) != 0) return;
      for (const PendingQuery& query : PendingQueries)
        if (query.leafKey == key && query.step == step) return;
      PendingQueries.push_back({crew, key, seat, step, now_});
    }
    FireTaskStepHook(taskId, key, step, seat, "overrun", "");
    const std::string n = std::to_string(leaf), s = std::to_string(step);
    Queue(seat, "PROGRESS? " + key + " step=" + s + " is past its expected duration. Reply within 60s (B6: PROGRESS leaf=" +
                    n + " step=" + s + ": <one-liner>) or it escalates.");
    ++result_.queries;
  }

  std::uint64_t now_;
  std::vector<CrewSeat> seats_;  // the crew being read
  TickResult result_;
  std::vector<std::pair<std::string, std::string>> queue_;
};

}  // namespace

std::string TickResultJson(const TickResult& result) {
  return "{\"ok\":true,\"tick\":" + std::to_string(result.tick) + ",\"pings\":" + std::to_string(result.pings) +
         ",\"queries\":" + std::to_string(result.queries) + ",\"escalations\":" + std::to_string(result.escalations) +
         ",\"teardowns\":" + std::to_string(result.teardowns) + "}";
}

TickResult RunTick() {
  std::lock_guard<std::mutex> run(TickRunMutex);
  ++TickCounter;
  Tick tick(TickNow());
  tick.result().tick = TickCounter;
  for (const CrewStateEntry& entry : ListCrewStates()) tick.RunCrew(entry);
  tick.StalledQueries();
  HandleTakeoverReplies();
  if (TickCounter % 10 == 0) RotateOnDeck(TickCounter, TickNow());
  PickupOperatorQuestions();
  tick.SendQueue();
  FlushDmWrites();  // a tick's answer means its messages are in the log and inboxes
  return tick.result();
}

void TickEngineThread() {
  while (!platform::WaitForShutdownFor(kTickPeriodMs)) {
    if (IsInterpreterBridgeWired()) RunTick();
  }
}

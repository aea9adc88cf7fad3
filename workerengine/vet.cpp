// The last stretch of a task: validation, the synopsis, the pre-ship vet
// (one QA stamp per rank, reflex to apex) and the GOLD MASTER stamp.
#include <algorithm>
#include <cctype>
#include <functional>
#include <mutex>

#include "memory/context.h"
#include "memory/topics.h"
#include "support/text.h"
#include "workerengine/live_bot_sessions.h"
#include "workerengine/phases.h"
#include "workerengine/prompts.h"

namespace {

std::string Num(std::int64_t value) { return std::to_string(value); }

std::string StepList(const std::vector<std::int32_t>& steps) {
  std::string list;
  for (std::int32_t step : steps) list += (list.empty() ? "" : ", ") + Num(step);
  return list;
}

// Why a vet note is no approval; empty when it is one.
std::string NoApproval(const std::string& note) {
  if (note == "(stub stamp)" || note == "(no output)" || note == "(timeout \u2014 stamped, advancing)") return note;
  for (const std::string& line : SplitLinesRaw(note)) {
    std::string head = Trim(line).substr(0, 7);
    for (char& c : head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (head == "BLOCKER") return "BLOCKER";
  }
  return "";
}

}  // namespace

void ValidateSteps(WorkerEngine& engine, MarrowNode* node, WorkerTask& task) {
  if (task.unpassedSteps.empty()) {
    TaskMemo(task, "validate", "validated: all steps pass", "decision");
    Stage("validate", task, TaskSeatLabel(task), task.rank, task.rank, "validated");
  } else {
    const std::string list = StepList(task.unpassedSteps);
    TaskMemo(task, "validate", "validated: step(s) " + list + " did not pass (review rejected or phase failed)",
             "decision");
    Stage("validate", task, TaskSeatLabel(task), task.rank, task.rank, "validated \u2014 not passed: step(s) " + list);
  }
  for (WorkerTask& other : engine.tasks) {
    if (&other == &task || other.node != node || other.state != kTaskQueued) continue;
    if (other.text.find("[[escalate]]") != std::string::npos && other.rank < 3) ++other.rank;
    break;
  }
  MoveToListHead(&node->executedList, &node->validatedList, &task.entry);
  task.state = kTaskValidated;
}

void StartVet(WorkerEngine& engine, MarrowNode* node, WorkerTask& task) {
  if (!task.synopsisWritten) {
    WriteSynopsis(engine, node, task);
    return;
  }
  if (task.goldMaster || task.memory == nullptr) return;
  if (VetRequested(engine, task)) task.state = kTaskVetting;
}

bool VetRequested(WorkerEngine& engine, WorkerTask& task) {
  // A request made in this process is in the context at once: looking
  // under its in-process mutex costs no file lock. One made by another
  // process on the data root shows once a hold has read the journal, which
  // each waiting task has done every kVetSweep steps, a few per step, with
  // the memos after the tick.
  constexpr std::uint64_t kVetSweep = 25;
  if ((engine.steps + std::hash<std::string>{}(task.id)) % kVetSweep == 0) SyncTaskContext(*task.memory);
  return AsksForVet(*task.memory);
}

bool AsksForVet(MemoryContext& memory) {
  std::lock_guard<std::recursive_mutex> hold(memory.inProcess);
  auto found = memory.topics.find("pre-ship-vet-run");
  return found != memory.topics.end() && !found->second->memos.empty();
}

void WriteSynopsis(WorkerEngine& engine, MarrowNode* node, WorkerTask& task) {
  if (task.synopsisWritten) return;
  std::string text = "SYNOPSIS: task/" + task.id + " \u2014 " + ShortenTo60(task.text) + " \u2014 decomposed at r" +
                     Num(task.decomposedAtRank) + " into " + Num(task.steps.size()) + " subtask(s), " +
                     (task.unpassedSteps.empty() ? "all validated"
                                                 : "validated; not passed: step(s) " + StepList(task.unpassedSteps)) +
                     ".\nPRODUCED:\n";
  for (size_t i = 0; i < task.steps.size(); ++i) text += std::string("  ") + Num(i + 1) + ". " + task.steps[i] + "\n";
  TaskMemo(task, "complete", text, "design|state");
  Stage("complete", task, TaskSeatLabel(task), task.rank, task.rank, "complete");
  SetWorkerLight(node, task.rank, task.hemisphere, 0);
  task.synopsisWritten = true;
  SaveTaskFile(engine);
  DropTaskTexts(task);
}

void StampGoldMaster(WorkerEngine& engine, MarrowNode* node, WorkerTask& task) {
  if (task.vetRank < 4) {
    const std::int32_t k = task.vetRank;
    const std::int32_t idle = IdleHemisphere(engine, node, k);
    const std::uint32_t h = idle < 0 ? 0 : static_cast<std::uint32_t>(idle);
    task.vetHemisphere = h;
    if (SeatBot(node, k, static_cast<std::int32_t>(h)) != nullptr &&
        DispatchVet(engine, node, task, k, static_cast<std::int32_t>(h))) {
      task.state = kTaskAwaitingVet;
      return;
    }
    RunVetRank(engine, node, task, h, "(stub stamp)");
    return;
  }
  if (task.goldMaster) {
    task.state = kTaskValidated;
    return;
  }
  if (task.vetMisses.empty()) {
    TaskMemo(task, "gold master",
             "GOLD MASTER \u2014 pre-ship vet passed all four ranks (reflex/learned/smart/apex). Cleared to ship.",
             "decision|state");
    Stage("complete", task, RankWorkerName(3, 0), 3, 3, "GOLD MASTER \u2014 vet passed all ranks, cleared to ship");
  } else {
    const std::string misses = JoinStrings(task.vetMisses, ", ");
    TaskMemo(task, "gold master",
             "GOLD MASTER \u2014 pre-ship vet stamped all four ranks (reflex/learned/smart/apex); not approved by " +
                 misses + ". Not cleared to ship.",
             "decision|state");
    Stage("complete", task, RankWorkerName(3, 0), 3, 3, "GOLD MASTER \u2014 vet without approval from " + misses);
  }
  task.goldMaster = true;
  task.cleared = task.vetMisses.empty();
  SaveTaskFile(engine);
  task.state = kTaskValidated;
  std::vector<std::string>().swap(task.vetMisses);
}

bool DispatchVet(WorkerEngine&, MarrowNode* node, WorkerTask& task, std::int32_t rank, std::int32_t hemisphere) {
  LiveBot* bot = SeatBot(node, rank, hemisphere);
  if (bot == nullptr) return false;
  const std::uint64_t session =
      RequestLiveBot(bot, RankWorkerName(rank, hemisphere).c_str(), BuildVetPrompt(task, rank, hemisphere).c_str());
  if (session == 0) return false;
  HoldSession(task, bot, session);
  Stage("complete", task, RankWorkerName(rank, hemisphere), rank, rank,
        "pre-ship vet: rank " + Num(rank) + " stamping (session " + Num(static_cast<std::int64_t>(session)) + ")");
  return true;
}

void AwaitVetReply(WorkerEngine& engine, MarrowNode* node, WorkerTask& task) {
  std::string reply;
  const int outcome = PollPending(task, reply);
  if (outcome == 0) return;
  RunVetRank(engine, node, task, task.vetHemisphere,
             outcome == 1 ? reply : outcome == 2 ? "(timeout \u2014 stamped, advancing)" : "(no output)");
}

void RunVetRank(WorkerEngine&, MarrowNode*, WorkerTask& task, std::uint32_t hemisphere, const std::string& note) {
  const std::int32_t k = task.vetRank;
  const std::string worker = RankWorkerName(k, static_cast<std::int32_t>(hemisphere));
  const std::string why = NoApproval(note);
  if (why.empty()) {
    TaskMemo(task, "pre-ship-vet-run", "QA approval rank " + Num(k) + " [" + worker + "]\n  -> " + note, "decision");
    Stage("complete", task, worker, k, k, "pre-ship vet: QA approval rank " + Num(k) + " \u2014 " + FirstLineGist(note));
  } else {
    task.vetMisses.push_back(std::string("r") + Num(k) + " " + why);
    TaskMemo(task, "pre-ship-vet-run",
             "QA stamp rank " + Num(k) + " [" + worker + "], no approval: " + why + "\n  -> " + note, "decision");
    Stage("complete", task, worker, k, k,
          "pre-ship vet: rank " + Num(k) + " stamped, no approval \u2014 " + FirstLineGist(note));
  }
  ++task.vetRank;
  task.state = kTaskVetting;
}

std::string StepLabel(const WorkerTask& task) {
  return "step " + Num(task.stepIndex + 1) + "/" + Num(task.steps.size());
}

std::string RenderChecklist(const std::string& previous, const std::string& current) {
  const std::vector<std::string> before = SplitNonEmptyLines(previous);
  const std::vector<std::string> after = SplitNonEmptyLines(current);
  std::string out;
  for (const std::string& line : before)
    if (std::find(after.begin(), after.end(), line) == after.end()) out += "[-] " + line + "\n";
  for (const std::string& line : after)
    out += (std::find(before.begin(), before.end(), line) != before.end() ? "[ ] " : "[+] ") + line + "\n";
  return out;
}

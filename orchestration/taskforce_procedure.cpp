#include "orchestration/taskforce_procedure.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "orchestration/meistros.h"
#include "platform/files.h"
#include "support/chat_name_rule.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/text.h"
#include "worklanes/harness_messages.h"
#include "worklanes/harness_task.h"

namespace {

constexpr const char* kProcedureDash = " \xe2\x80\x94 ";   // blank, em dash, blank
constexpr const char* kArrow = " \xe2\x86\x92 ";  // blank, right arrow, blank
constexpr std::uint64_t kProcedureLimit = 1u << 20;

std::string ProcedureNum(std::int64_t n) { return std::to_string(n); }

TaskforceTask* Find(const std::string& task) {
  auto found = Taskforces.find(task);
  return found == Taskforces.end() ? nullptr : &found->second;
}

// The next piece id; an edited file's largest id wraps instead of
// overflowing.
std::int32_t TakePieceId(TaskforceTask& record) {
  const std::int32_t id = record.nextPieceId;
  record.nextPieceId = static_cast<std::int32_t>(static_cast<std::uint32_t>(id) + 1u);
  return id;
}

// A half one level below the piece: pending while above the depth limit,
// else a step.
void PlaceHalf(const std::string& task, TaskforceTask& record, const TaskforcePiece& piece, const std::string& half) {
  if (half.empty()) return;
  if (static_cast<std::int64_t>(piece.depth) + 1 < record.maxDepth) {
    TaskforcePiece next{TakePieceId(record), half, piece.depth + 1};
    record.pending.push_back(next);
    PromptPendingPieces(task, record, next);
  } else {
    AppendTaskforceStep(record, half);
  }
}

}  // namespace

std::string PrepareTaskforce(const std::string& task, const std::string& meistro, const std::string& goal,
                             std::int32_t maxSubdivides, std::int32_t difficulty) {
  // A taskforce loaded under such a name before may be prepared again.
  if (Taskforces.count(task) == 0)
    if (std::string fault = NameCharacterFault(task, "task name"); !fault.empty()) return fault;
  std::string theGoal = goal;
  if (theGoal.empty()) {
    auto harness = HarnessTasks.find(task);
    if (harness != HarnessTasks.end()) theGoal = harness->second.goal;
  }
  if (theGoal.empty()) return kNoTaskforceGoal;
  TaskforceTask record;
  record.meistro = meistro;
  record.goal = theGoal;
  record.maxDepth = maxSubdivides < 1 ? 4 : std::min<std::int32_t>(maxSubdivides, 12);
  record.difficulty = difficulty >= 1 && difficulty <= 10 ? difficulty : 5;
  record.decomposing = true;
  record.pending.push_back(TaskforcePiece{TakePieceId(record), theGoal, 0});
  TaskforceTask& stored = Taskforces[task] = std::move(record);
  const std::string procedure = ReadTaskforceProcedure();
  if (!procedure.empty())
    SendHarnessDm(meistro, "TASKFORCE PROCEDURE" + std::string(kProcedureDash) + "task '" + task + "' (difficulty " +
                               ProcedureNum(stored.difficulty) + "/10, max subdivides " + ProcedureNum(stored.maxDepth) + "):\n" +
                               procedure);
  PromptPendingPieces(task, stored, stored.pending.front());
  SaveTaskforce(task);
  return "";
}

std::string ReadTaskforceProcedure() {
  std::string text;
  platform::ReadOptions options;
  options.regularOnly = true;
  options.maxBytes = kProcedureLimit;
  const std::string path = JoinPath(JoinPath(JoinPath(WorkspaceRoot(), ".Marrowin"), "config"), "taskforce-procedure.md");
  if (!platform::ReadWholeFile(path, text, options).ok()) return std::string();
  return text;
}

void PromptPendingPieces(const std::string& task, const TaskforceTask& record, const TaskforcePiece& piece) {
  const std::string id = ProcedureNum(piece.id);
  SendHarnessDm(record.meistro, "TASKFORCE '" + task + "'" + kProcedureDash + "decompose piece #" + id + " (depth " +
                                    ProcedureNum(piece.depth) + "/" + ProcedureNum(record.maxDepth) + ", difficulty " +
                                    ProcedureNum(record.difficulty) + "/10). Apply the procedure:\n" + piece.text +
                                    "\nSplit into 2:  taskforce:split " + task + " " + id +
                                    " | <part A> | <part B>\nOr atomic:  taskforce:atomic " + task + " " + id);
}

bool SplitPiece(const std::string& task, std::int32_t pieceId, const std::string& textA, const std::string& textB) {
  TaskforceTask* record = Find(task);
  TaskforcePiece piece;
  if (record == nullptr || !TakePendingPiece(*record, pieceId, piece)) return false;
  PlaceHalf(task, *record, piece, Trim(textA));
  PlaceHalf(task, *record, piece, Trim(textB));
  if (record->pending.empty()) StartPlanReview(task, *record);
  SaveTaskforce(task);
  return true;
}

bool MarkPieceAtomic(const std::string& task, std::int32_t pieceId) {
  TaskforceTask* record = Find(task);
  TaskforcePiece piece;
  if (record == nullptr || !TakePendingPiece(*record, pieceId, piece)) return false;
  AppendTaskforceStep(*record, piece.text);
  if (record->pending.empty()) StartPlanReview(task, *record);
  SaveTaskforce(task);
  return true;
}

void StartPlanReview(const std::string& task, TaskforceTask& record) {
  record.decomposing = false;
  record.reviewing = true;
  record.agreed.clear();
  std::string plan;
  for (std::size_t i = 0; i < record.steps.size(); ++i) plan += "  " + ProcedureNum(i + 1) + ". " + record.steps[i].title + "\n";
  const std::vector<std::string> crew = GetMeistroCrew(record.meistro);
  if (crew.empty()) {
    record.reviewing = false;
    record.greenlit = true;
    SendHarnessDm(record.meistro, "TASKFORCE '" + task + "'" + kProcedureDash + "plan ready (" + ProcedureNum(record.steps.size()) +
                                      " steps), no crew to review" + kArrow + "GREEN LIGHT; awaiting user approval.");
    return;
  }
  const std::string review = "TASKFORCE '" + task + "'" + kProcedureDash +
                             "1-PASS PLAN REVIEW (read only, NO implementation). If the plan looks good, agree; "
                             "else raise it in chat.\n" +
                             plan + "Agree:  taskforce:agree " + task;
  for (const std::string& member : crew) SendHarnessDm(member, review);
}

bool RecordPlanAgreement(const std::string& task, const std::string& bot) {
  TaskforceTask* record = Find(task);
  if (record == nullptr || !record->reviewing) return false;
  record->agreed.insert(bot);
  const std::vector<std::string> crew = GetMeistroCrew(record->meistro);
  const bool all = !crew.empty() && std::all_of(crew.begin(), crew.end(), [&](const std::string& name) {
    return record->agreed.count(name) != 0;
  });
  if (all) {
    record->reviewing = false;
    record->greenlit = true;
    SendHarnessDm(record->meistro, "TASKFORCE '" + task + "'" + kProcedureDash + "team agreed" + kArrow +
                                       "GREEN LIGHT. Awaiting user approval; once approved, all bots go.");
  }
  SaveTaskforce(task);
  return true;
}

bool SetStepGreen(const std::string& task, std::int32_t stepIndex, std::int32_t roleIndex, const std::string& worker) {
  TaskforceTask* record = Find(task);
  if (record == nullptr || stepIndex < 0 || static_cast<std::size_t>(stepIndex) >= record->steps.size() ||
      roleIndex < 0 || roleIndex > 2)
    return false;
  TaskforceStep& step = record->steps[static_cast<std::size_t>(stepIndex)];
  step.lights[static_cast<std::size_t>(roleIndex)] = true;
  if (!worker.empty()) {
    step.workers[static_cast<std::size_t>(roleIndex)] = worker;
    (void)SetCrewStatus(record->meistro, std::string(MeistroRoles[static_cast<std::size_t>(roleIndex)]), worker, 6,
                        stepIndex + 1);
  }
  SaveTaskforce(task);
  return true;
}

bool IsStepGreen(const TaskforceStep& step) { return step.lights[0] && step.lights[1] && step.lights[2]; }

bool AllStepsGreen(const TaskforceTask& record) {
  return !record.decomposing && !record.steps.empty() &&
         std::all_of(record.steps.begin(), record.steps.end(), IsStepGreen);
}

Approval ApproveTaskforce(const std::string& task) {
  TaskforceTask* record = Find(task);
  if (record == nullptr) return Approval::kNoSuchTaskforce;
  if (record->greenlit) {
    record->approved = true;
    SaveTaskforce(task);
    return Approval::kApproved;
  }
  if (record->decomposing) return Approval::kDecomposing;
  if (record->reviewing) return Approval::kReviewing;
  return Approval::kNotGreenlit;
}

std::string TaskforceStatusJson(const std::string& task) {
  const TaskforceTask* record = Find(task);
  if (record == nullptr) return "{\"ok\":false,\"error\":\"no taskforce for '" + JsonEscape(task) + "'\"}";
  auto flag = [](bool on) { return on ? "true" : "false"; };
  const char* light = AllStepsGreen(*record) ? "done" : record->approved ? "run" : "prep";
  std::string json = "{\"ok\":true,\"task\":\"" + JsonEscape(task) + "\",\"meistro\":\"" + JsonEscape(record->meistro) +
                     "\",\"approved\":" + flag(record->approved) + ",\"decomposing\":" + flag(record->decomposing) +
                     ",\"reviewing\":" + flag(record->reviewing) + ",\"greenlit\":" + flag(record->greenlit) +
                     ",\"maxDepth\":" + ProcedureNum(record->maxDepth) + ",\"difficulty\":" + ProcedureNum(record->difficulty) +
                     ",\"pending\":" + ProcedureNum(record->pending.size()) + ",\"agreed\":" + ProcedureNum(record->agreed.size()) +
                     ",\"crew\":" + ProcedureNum(GetMeistroCrew(record->meistro).size()) + ",\"light\":\"" + light +
                     "\",\"steps\":[";
  for (std::size_t i = 0; i < record->steps.size(); ++i) {
    const TaskforceStep& step = record->steps[i];
    if (i != 0) json += ',';
    json += "{\"n\":" + ProcedureNum(i + 1) + ",\"title\":\"" + JsonEscape(step.title) + "\",\"programmer\":" +
            flag(step.lights[0]) + ",\"reviewer\":" + flag(step.lights[1]) + ",\"validator\":" + flag(step.lights[2]) +
            ",\"done\":" + flag(IsStepGreen(step)) + "}";
  }
  return json + "]}";
}

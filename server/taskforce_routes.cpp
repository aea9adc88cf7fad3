#include "server/taskforce_routes.h"

#include <string>

#include "orchestration/meistros.h"
#include "orchestration/taskforce_procedure.h"
#include "support/text.h"
#include "worklanes/harness_hold.h"
#include "worklanes/task_files.h"

namespace {

const char* Bool(bool on) { return on ? "true" : "false"; }

HttpAnswer Json(const std::string& status, const std::string& body) {
  HttpAnswer answer;
  answer.status = status;
  answer.body = body;
  return answer;
}

HttpAnswer TaskforceBadName() { return JsonError("400 Bad Request", "bad name"); }

std::string TaskforceParam(const HttpRequest& request, const char* name) { return GetParam(request.query, name); }
std::int32_t Number(const HttpRequest& request, const char* name) { return ReadTaskNumber(TaskforceParam(request, name)); }

// {"ok":true,"decomposing":..,"steps":N} after a split or atomic answer.
HttpAnswer PieceAnswered(HarnessHold& hold, const std::string& task, bool done) {
  if (!done) {
    hold.Release();
    return JsonError("404 Not Found", "no such pending piece");
  }
  const TaskforceTask& record = Taskforces[task];
  const std::string body = std::string("{\"ok\":true,\"decomposing\":") + Bool(record.decomposing) +
                           ",\"steps\":" + std::to_string(record.steps.size()) + "}";
  hold.Release();
  return Json("200 OK", body);
}

}  // namespace

HttpAnswer HandleTaskforceStatus(const HttpRequest& request) {
  const std::string task = TaskforceParam(request, "task");
  HarnessHold hold;
  std::string body = TaskforceStatusJson(task);
  hold.Release();
  return Json("200 OK", body);
}

HttpAnswer HandleTaskforcePrepare(const HttpRequest& request) {
  const std::string task = TaskforceParam(request, "task"), meistro = TaskforceParam(request, "meistro");
  if (!IsMeistroName(meistro)) return TaskforceBadName();
  // The state file keeps no taskforce without a name: one would be lost at
  // the next start.
  if (task.empty()) return JsonError("400 Bad Request", "task required");
  HarnessHold hold;
  const std::string refusal =
      PrepareTaskforce(task, meistro, Trim(request.body), Number(request, "maxdepth"), Number(request, "difficulty"));
  hold.Release();
  return refusal.empty() ? JsonOk() : JsonError("400 Bad Request", refusal);
}

HttpAnswer HandleTaskforceSplit(const HttpRequest& request) {
  const std::string task = TaskforceParam(request, "task");
  HarnessHold hold;
  const bool done = SplitPiece(task, Number(request, "piece"), TaskforceParam(request, "a"), TaskforceParam(request, "b"));
  return PieceAnswered(hold, task, done);
}

HttpAnswer HandleTaskforceAtomic(const HttpRequest& request) {
  const std::string task = TaskforceParam(request, "task");
  HarnessHold hold;
  const bool done = MarkPieceAtomic(task, Number(request, "piece"));
  return PieceAnswered(hold, task, done);
}

HttpAnswer HandleTaskforceAgree(const HttpRequest& request) {
  const std::string task = TaskforceParam(request, "task"), bot = TaskforceParam(request, "bot");
  if (!IsCrewBotName(bot)) return TaskforceBadName();
  HarnessHold hold;
  if (!RecordPlanAgreement(task, bot)) {
    hold.Release();
    return JsonError("409 Conflict", "not in review");
  }
  const std::string body = std::string("{\"ok\":true,\"greenlit\":") + Bool(Taskforces[task].greenlit) + "}";
  hold.Release();
  return Json("200 OK", body);
}

HttpAnswer HandleTaskforceApprove(const HttpRequest& request) {
  const std::string task = TaskforceParam(request, "task");
  HarnessHold hold;
  const Approval approval = ApproveTaskforce(task);
  hold.Release();
  switch (approval) {
    case Approval::kApproved:
      return JsonOk();
    case Approval::kNoSuchTaskforce:
      return JsonError("409 Conflict", "no such taskforce");
    case Approval::kDecomposing:
      return JsonError("409 Conflict", "still decomposing");
    case Approval::kReviewing:
      return JsonError("409 Conflict", "team still reviewing");
    case Approval::kNotGreenlit:
      break;
  }
  return JsonError("409 Conflict", "not greenlit yet");
}

HttpAnswer HandleTaskforceGreen(const HttpRequest& request) {
  const std::string task = TaskforceParam(request, "task"), worker = TaskforceParam(request, "worker");
  if (!worker.empty() && !IsCrewBotName(worker)) return TaskforceBadName();
  const std::int64_t step = Number(request, "step");
  const int role = MeistroRoleIndex(TaskforceParam(request, "role"));
  HarnessHold hold;
  if (step < 1 || !SetStepGreen(task, static_cast<std::int32_t>(step - 1), role, worker)) {
    hold.Release();
    return JsonError("404 Not Found", "task/step/role not found");
  }
  const TaskforceTask& record = Taskforces[task];
  const std::string body = std::string("{\"ok\":true,\"stepDone\":") +
                           Bool(IsStepGreen(record.steps[static_cast<std::size_t>(step - 1)])) +
                           ",\"taskDone\":" + Bool(AllStepsGreen(record)) + "}";
  hold.Release();
  return Json("200 OK", body);
}

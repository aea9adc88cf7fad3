// Executing a task's steps: each is implemented by the task's worker,
// reviewed by the other hemisphere and approved one rank up (at the apex
// the peer review is final), by live bots or at once by the stubs.
#include <algorithm>
#include <cctype>

#include "support/text.h"
#include "workerengine/live_bot_sessions.h"
#include "workerengine/phases.h"
#include "workerengine/prompts.h"

namespace {

std::string Num(std::int32_t value) { return std::to_string(value); }

bool DispatchStepToLiveBot(MarrowNode* node, WorkerTask& task, std::int32_t rank, std::int32_t hemisphere,
                           const std::string& prompt, const std::string& stageText) {
  LiveBot* bot = SeatBot(node, rank, hemisphere);
  if (bot == nullptr) return false;
  const std::uint64_t session = RequestLiveBot(bot, RankWorkerName(rank, hemisphere).c_str(), prompt.c_str());
  if (session == 0) return false;
  HoldSession(task, bot, session);
  Stage("inprogress", task, RankWorkerName(rank, hemisphere), rank, rank,
        stageText + " (session " + std::to_string(session) + ")");
  return true;
}

void MarkUnpassed(WorkerTask& task) {
  const std::int32_t step = task.stepIndex + 1;
  if (std::find(task.unpassedSteps.begin(), task.unpassedSteps.end(), step) == task.unpassedSteps.end())
    task.unpassedSteps.push_back(step);
}

bool Rejects(const std::string& reply) {
  std::string head = Trim(reply).substr(0, 6);
  for (char& c : head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return head == "REJECT";
}

}  // namespace

// The prompts are built only for a seat that has a live bot.
bool DispatchImplement(WorkerEngine&, MarrowNode* node, WorkerTask& task) {
  if (task.stepIndex >= static_cast<std::int32_t>(task.steps.size())) return false;
  if (SeatBot(node, task.rank, task.hemisphere) == nullptr) return false;
  const std::string worker = RankWorkerName(task.rank, task.hemisphere);
  return DispatchStepToLiveBot(node, task, task.rank, task.hemisphere,
                               BuildExecutePrompt(task, task.steps[task.stepIndex]),
                               StepLabel(task) + " implement -> " + worker);
}

bool DispatchPeerReview(WorkerEngine&, MarrowNode* node, WorkerTask& task) {
  const std::int32_t other = 1 - task.hemisphere;
  if (SeatBot(node, task.rank, other) == nullptr) return false;
  return DispatchStepToLiveBot(node, task, task.rank, other, BuildReviewPrompt(task, task.rank, other, false),
                               StepLabel(task) + " peer-review -> " + RankWorkerName(task.rank, other));
}

bool DispatchSecondaryApproval(WorkerEngine&, MarrowNode* node, WorkerTask& task) {
  if (task.rank + 1 >= 4) return false;
  const std::int32_t other = 1 - task.hemisphere;
  if (SeatBot(node, task.rank + 1, other) == nullptr) return false;
  return DispatchStepToLiveBot(node, task, task.rank + 1, other, BuildReviewPrompt(task, task.rank + 1, other, true),
                               StepLabel(task) + " secondary-approval -> " + RankWorkerName(task.rank + 1, other));
}

void AwaitStepReply(WorkerEngine& engine, MarrowNode* node, WorkerTask& task) {
  std::string reply;
  const int outcome = PollPending(task, reply);
  if (outcome == 0) return;
  if (outcome == 1) ResolveStepOutcome(engine, node, task, reply, false);
  else if (outcome == 2) ResolveStepOutcome(engine, node, task, "(live bot timed out \u2014 recorded, advancing)", true);
  else ResolveStepOutcome(engine, node, task, "(live bot error / no output)", true);
}

void ResolveStepOutcome(WorkerEngine& engine, MarrowNode* node, WorkerTask& task, const std::string& reply,
                        bool failed) {
  const std::int32_t r = task.rank;
  const std::int32_t h = task.hemisphere;
  const std::string label = StepLabel(task);
  const bool escalate = !failed && ParseEscalateLine(reply);
  if (failed) MarkUnpassed(task);
  switch (task.phase) {
    case 0:
      task.note = reply;
      TaskMemo(task, "inprogress", label + " implement [" + RankWorkerName(r, h) + "]\n  -> " + reply, "state");
      Stage("inprogress", task, RankWorkerName(r, h), r, r, label + " implemented: " + FirstLineGist(reply));
      if (escalate && r + 1 <= 3) {
        TaskMemo(task, "inprogress", label + " escalate (unclear how) r" + Num(r) + " -> r" + Num(r + 1), "decision");
        Stage("inprogress", task, RankWorkerName(r + 1, h), r, r + 1, label + " escalate -> r" + Num(r + 1));
        task.rank = r + 1;
      } else {
        task.phase = 1;
      }
      task.state = kTaskExecuting;
      break;
    case 1:
      task.note = reply;
      if (Rejects(reply)) MarkUnpassed(task);
      TaskMemo(task, "inprogress", label + " peer-review [" + RankWorkerName(r, 1 - h) + "]\n  -> " + reply,
               "decision");
      Stage("inprogress", task, RankWorkerName(r, 1 - h), r, r, label + " peer: " + FirstLineGist(reply));
      task.phase = 2;
      task.state = kTaskExecuting;
      break;
    case 2: {
      // A failed approval is no verdict, not an approval.
      const std::string verdict = failed     ? "no verdict"
                                  : escalate ? "ESCALATE \u2014 taking up to r" + Num(r + 1)
                                             : "approved (pass-on)";
      TaskMemo(task, "inprogress",
               label + " secondary [" + RankWorkerName(r + 1, 1 - h) + "]: " + verdict + "\n  -> " + reply, "decision");
      Stage("inprogress", task, RankWorkerName(r + 1, 1 - h), r, r + 1,
            label + (failed ? " secondary: no verdict" : escalate ? " ESCALATE -> r" + Num(r + 1) : " secondary approved"));
      if (escalate) task.rank = r + 1;
      AdvanceToNextStep(engine, node, task);
      break;
    }
    default:
      task.state = kTaskExecuting;
      break;
  }
}

void StubImplement(WorkerEngine&, MarrowNode*, WorkerTask& task) {
  const std::string& step = task.steps[task.stepIndex];
  const std::string worker = RankWorkerName(task.rank, task.hemisphere);
  task.note = "(stub) implemented: " + step;
  TaskMemo(task, "inprogress", StepLabel(task) + " implement [" + worker + "]: " + step, "state");
  Stage("inprogress", task, worker, task.rank, task.rank, StepLabel(task) + " implement: " + ShortenTo60(step));
  task.phase = 1;
}

void StubPeerApprove(WorkerEngine&, MarrowNode*, WorkerTask& task) {
  const std::string worker = RankWorkerName(task.rank, 1 - task.hemisphere);
  task.note = "(stub) peer approved";
  TaskMemo(task, "inprogress", StepLabel(task) + " peer-review [" + worker + "]: approved", "decision");
  Stage("inprogress", task, worker, task.rank, task.rank, StepLabel(task) + " peer: approved");
  task.phase = 2;
}

void StubSecondaryApprove(WorkerEngine& engine, MarrowNode* node, WorkerTask& task) {
  const std::string worker = RankWorkerName(task.rank + 1, 1 - task.hemisphere);
  TaskMemo(task, "inprogress", StepLabel(task) + " secondary [" + worker + "]: approved (pass-on)", "decision");
  Stage("inprogress", task, worker, task.rank, task.rank + 1, StepLabel(task) + " secondary approved");
  AdvanceToNextStep(engine, node, task);
}

void ApexSecondary(WorkerEngine& engine, MarrowNode* node, WorkerTask& task) {
  TaskMemo(task, "inprogress", StepLabel(task) + " secondary N/A at apex \u2014 peer review is final", "decision");
  Stage("inprogress", task, RankWorkerName(task.rank, 1 - task.hemisphere), task.rank, task.rank,
        StepLabel(task) + " apex: peer review is the ceiling");
  AdvanceToNextStep(engine, node, task);
}

#include "orchestration/otask_exec.h"

#include <cstdio>

#include "orchestration/otask.h"
#include "orchestration/otask_tasksync.h"
#include "orchestration/otask_text.h"
#include "orchestration/tick_memos.h"
#include "support/time.h"
#include "worklanes/harness_messages.h"

namespace {

const std::string kOtaskDash = " \xe2\x80\x94 ";
const char* const kOutOfSync = " is out of sync \xe2\x80\x94 step index out of range (steps were edited under it)";

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }
std::string Num(std::uint64_t n) { return std::to_string(n); }

std::uint64_t Now() {
  const std::int64_t now = NowEpochMs();
  return now > 0 ? static_cast<std::uint64_t>(now) : 0;
}

// "otask[<owner>] flow <k> <what>: <text> — otask:coded <owner> <k> when coded"
void TellProgrammer(const Otask& task, std::int32_t k, const char* what, const std::string& text) {
  const std::string& programmer = task.flows[k - 1].programmer;
  if (programmer.empty()) return;
  SendHarnessDm(programmer, "otask[" + task.owner + "] flow " + Num(k) + " " + what + ": " + text + kOtaskDash +
                                "otask:coded " + task.owner + " " + Num(k) + " when coded");
}

// Engages step s of flow k at the time given: active, the flow's cursor and
// clock on it, the ENGAGED line, the programmer told.
void EngageFlowStep(Otask& task, std::int32_t k, std::int32_t s, std::uint64_t at, const char* what) {
  OtaskFlow& flow = task.flows[k - 1];
  OtaskStep& step = task.steps[s];
  step.status = "active";
  flow.cur = static_cast<std::uint64_t>(s);
  flow.tstep = at;
  flow.complete = false;
  LogTasksyncEvent(task, OtaskStepLabel(task, flow.cur), "ENGAGED", step.text, at, "");
  TellProgrammer(task, k, what, step.text);
}

void LogMissionComplete(const Otask& task, const std::string& detail) {
  LogTasksyncEvent(task, "MISSION", "COMPLETE", detail, task.t0, "");
}

std::string AllGreen(const Otask& task) { return Num(task.steps.size()) + " steps, all green"; }

std::string Begin(const OtaskVerbCall& call) {
  Otask* task = FindOtask(call.caller);
  if (task == nullptr) return "no otask";
  // What runs is what was signed off: a plan changed since its post does not.
  if (!ReopenGateOfChangedPlan(*task).empty())
    return "gate closed" + kOtaskDash + "the plan changed after its sign-off; otask:post it for a new one";
  if (task->state != "clear")
    return "gate closed" + kOtaskDash + "state is '" + task->state + "'; work starts only after unanimous forum sign-off";
  // Only a damaged file gives a cleared task without steps: nothing to engage.
  if (task->steps.empty()) return "no steps" + kOtaskDash + "nothing to begin (otask:steps s1 | s2 | ... first)";
  task->state = "working";
  task->t0 = Now();
  if (!task->flows.empty()) {
    for (std::int32_t k = 1; k <= static_cast<std::int32_t>(task->flows.size()); ++k) {
      const std::int32_t s = FirstOpenStepOfFlow(*task, k);
      if (s < 0)
        task->flows[k - 1].complete = true;
      else
        EngageFlowStep(*task, k, s, task->t0, "engaged");
    }
    SaveOtask(*task);
    return "underway" + kOtaskDash + Num(task->flows.size()) + " flows engaged in parallel";
  }
  // Work stopped by a changed plan resumes at its first step not done; a
  // fresh plan has none done and starts at the first.
  std::size_t first = 0;
  while (first + 1 < task->steps.size() && task->steps[first].status == "done") ++first;
  task->cur = first;
  task->tstep = task->t0;
  task->steps[first].status = "active";
  LogTasksyncEvent(*task, OtaskStepLabel(*task, first), "ENGAGED", task->steps[first].text, task->t0, "");
  SaveOtask(*task);
  return "underway" + kOtaskDash + "step " + Num(first + 1) + "/" + Num(task->steps.size()) + ": " +
         task->steps[first].text + " (otask:step when done)";
}

// coded and reviewed: the flow's pair moves its engaged step along.
std::string PairVerb(const OtaskVerbCall& call, bool coded) {
  const std::string verb = coded ? "coded" : "reviewed";
  const std::vector<std::string> words = SplitItems(call.arg);
  const std::string owner = words.empty() ? "" : words[0];
  const std::int32_t k = words.size() < 2 ? 0 : LeadingInt(words[1]);
  Otask* task = owner.empty() ? nullptr : FindOtask(owner);
  if (task == nullptr || k < 1 || static_cast<std::uint64_t>(k) > task->flows.size())
    return "usage: otask:" + verb + " <owner> <flow#>";
  OtaskFlow& flow = task->flows[k - 1];
  if (task->state != "working" || flow.complete) return "flow " + Num(k) + " is not underway";
  if (flow.cur >= task->steps.size()) return "flow " + Num(k) + kOutOfSync;
  const std::string& paired = coded ? flow.programmer : flow.reviewer;
  if (!paired.empty() && paired != call.caller)
    return "flow " + Num(k) + "'s " + (coded ? "programmer" : "reviewer") + " is " + paired + kOtaskDash + "not you";
  OtaskStep& step = task->steps[flow.cur];
  const char* required = coded ? "active" : "coded";
  if (step.status != required)
    return "step is '" + step.status + "'" + kOtaskDash + verb + " needs '" + required +
           "' (chain: coded -> reviewed -> accept)";
  step.status = verb;
  LogTasksyncEvent(*task, OtaskStepLabel(*task, flow.cur), ToUpperCopy(verb), step.text, flow.tstep, call.caller);
  if (coded && !flow.reviewer.empty())
    SendHarnessDm(flow.reviewer, "otask[" + task->owner + "] flow " + Num(k) + " coded by " + call.caller + kOtaskDash +
                                     "review, then otask:reviewed " + task->owner + " " + Num(k));
  if (!coded)
    SendHarnessDm(task->owner, "otask flow " + Num(k) + " pair-reviewed" + kOtaskDash + "your final pass: otask:accept " +
                                   Num(k));
  SaveOtask(*task);
  return verb + " logged for " + Quoted(task->title) + " flow " + Num(k);
}

std::string Coded(const OtaskVerbCall& call) { return PairVerb(call, true); }
std::string Reviewed(const OtaskVerbCall& call) { return PairVerb(call, false); }

std::string Accept(const OtaskVerbCall& call) {
  const std::int32_t k = LeadingInt(call.arg);
  Otask* task = FindOtask(call.caller);
  if (task == nullptr || task->state != "working") return "no otask underway";
  if (task->flows.empty()) return "no flows on this task" + kOtaskDash + "solo tasks advance with otask:step";
  if (k < 1 || static_cast<std::uint64_t>(k) > task->flows.size()) return "usage: otask:accept <flow#>";
  OtaskFlow& flow = task->flows[k - 1];
  if (flow.complete || static_cast<std::int32_t>(flow.cur) < 0) return "flow " + Num(k) + " is already complete";
  if (flow.cur >= task->steps.size()) return "flow " + Num(k) + kOutOfSync;
  OtaskStep& step = task->steps[flow.cur];
  if (step.status != "reviewed")
    return "step is '" + step.status + "'" + kOtaskDash +
           "the owner accepts only after the pair review (coded -> reviewed -> accept)";
  step.status = "done";
  LogTasksyncEvent(*task, OtaskStepLabel(*task, flow.cur), "ACCEPTED", step.text, flow.tstep, call.caller);
  std::string reply;
  const std::int32_t next = FirstOpenStepOfFlow(*task, k);
  if (next < 0) {
    flow.complete = true;
    LogTasksyncEvent(*task, "FLOW " + Num(k), "COMPLETE", "", task->t0, "");
    reply = "flow " + Num(k) + " COMPLETE";
  } else {
    EngageFlowStep(*task, k, next, Now(), "next step engaged");
    reply = "accepted" + kOtaskDash + "flow " + Num(k) + " advances to: " + task->steps[next].text;
  }
  if (AllOtaskStepsDone(*task)) {
    task->state = "done";
    LogMissionComplete(*task, AllGreen(*task));
    PostSysToChannel("forum", "forum", "COMPLETE" + kOtaskDash + Quoted(task->title) + " (" + task->owner + "): all " +
                                           Num(task->steps.size()) + " steps accepted");
    reply = "MISSION COMPLETE" + kOtaskDash + "all flows done, every step accepted";
  }
  SaveOtask(*task);
  return reply;
}

std::string Step(const OtaskVerbCall& call) {
  Otask* task = FindOtask(call.caller);
  if (task == nullptr || task->state != "working")
    return "no otask underway (otask:begin after the forum clears you)";
  if (!task->flows.empty())
    return "this task runs flows" + kOtaskDash + "the pair drives otask:coded/otask:reviewed and you otask:accept";
  // Steps edited while underway may leave the cursor past the last step.
  if (task->cur >= task->steps.size()) return std::string("the engaged step") + kOutOfSync;
  const std::uint64_t n = task->steps.size();
  OtaskStep& finished = task->steps[task->cur];
  finished.status = "done";
  LogTasksyncEvent(*task, OtaskStepLabel(*task, task->cur), "COMPLETE", finished.text, task->tstep, "");
  std::string reply;
  // The cursor stays on the last step of a finished task: a cursor never
  // points past the steps, so the record reads back from its file the same.
  if (task->cur + 1 == n) {
    task->state = "done";
    LogMissionComplete(*task, AllGreen(*task));
    PostSysToChannel("forum", "forum", "COMPLETE" + kOtaskDash + Quoted(task->title) + " (" + task->owner + "): all " +
                                           Num(n) + " steps done");
    reply = "MISSION COMPLETE" + kOtaskDash + "all " + Num(n) + " steps done";
  } else {
    OtaskStep& next = task->steps[++task->cur];
    next.status = "active";
    task->tstep = Now();
    LogTasksyncEvent(*task, OtaskStepLabel(*task, task->cur), "ENGAGED", next.text, task->tstep, "");
    reply = "step " + Num(task->cur + 1) + "/" + Num(n) + ": " + next.text;
  }
  SaveOtask(*task);
  return reply;
}

std::string Done(const OtaskVerbCall& call) {
  Otask* task = FindOtask(call.caller);
  if (task == nullptr) return "no otask";
  task->state = "done";
  LogMissionComplete(*task, "closed by " + call.caller);
  SaveOtask(*task);
  return "otask closed";
}

std::string Drop(const OtaskVerbCall& call) {
  if (FindOtask(call.caller) == nullptr) return "no otask";
  RemoveOtaskFile(call.caller);
  Otasks.erase(call.caller);
  return "otask dropped";
}

const OtaskVerbRow kExecRows[] = {
    {"begin", "begin", Begin},
    {"coded", "coded <owner> <f>", Coded},
    {"reviewed", "reviewed <owner> <f>", Reviewed},
    {"accept", "accept <f>", Accept},
    {"step", "step", Step},
    {"done", "done", Done},
    {"drop", "drop", Drop},
};

}  // namespace

std::string OtaskStepLabel(const Otask& task, std::uint64_t index) {
  char label[64];
  std::snprintf(label, sizeof label, "STEP %02llu/%02llu", static_cast<unsigned long long>(index + 1),
                static_cast<unsigned long long>(task.steps.size()));
  std::string text = label;
  if (index < task.steps.size() && task.steps[index].flow >= 1) text += " F" + std::to_string(task.steps[index].flow);
  return text;
}

std::int32_t FirstOpenStepOfFlow(const Otask& task, std::int32_t k) {
  for (std::size_t i = 0; i < task.steps.size(); ++i)
    if (task.steps[i].flow == k && task.steps[i].status != "done") return static_cast<std::int32_t>(i);
  return -1;
}

bool AllOtaskStepsDone(const Otask& task) {
  if (task.steps.empty()) return false;
  for (const OtaskStep& step : task.steps)
    if (step.status != "done") return false;
  return true;
}

std::span<const OtaskVerbRow> OtaskExecVerbRows() { return kExecRows; }

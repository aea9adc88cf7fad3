#include "worklanes/harness_verbs.h"

#include <iterator>

#include "chat/channels.h"
#include "platform/files.h"
#include "support/disk_io.h"
#include "support/text.h"
#include "worklanes/harness_hold.h"
#include "worklanes/harness_memory.h"
#include "worklanes/harness_messages.h"
#include "worklanes/harness_plan.h"
#include "worklanes/task_files.h"

namespace {

constexpr const char* kHarnessDash = " \xe2\x80\x94 ";  // blank, em dash, blank

// A "task:" line taken apart.
struct VerbLine {
  std::string verb;  // lower-cased
  std::string task;  // as written
  std::string args;
};

VerbLine ReadVerbLine(const std::string& line) {
  VerbLine parsed;
  const std::string rest = Trim(line.size() > 5 ? line.substr(5) : std::string());
  const std::size_t verbEnd = rest.find_first_of(" \t");
  parsed.verb = ToLowerCopy(rest.substr(0, verbEnd));
  const std::string remainder = verbEnd == std::string::npos ? std::string() : Trim(rest.substr(verbEnd));
  const std::size_t nameEnd = remainder.find_first_of(" \t\r\n|");
  parsed.task = remainder.substr(0, nameEnd);
  if (nameEnd == std::string::npos) return parsed;
  parsed.args = Trim(remainder.substr(nameEnd));
  if (!parsed.args.empty() && parsed.args[0] == '|') parsed.args = Trim(parsed.args.substr(1));
  return parsed;
}

std::string HarnessProg(const HarnessTask& task) { return ElementOr(task.progs, 0, ""); }
std::string HarnessRev(const HarnessTask& task) { return ElementOr(task.revs, 0, ""); }
std::string Count(std::size_t n) { return std::to_string(n); }

// What a verb's effect works with.
struct VerbCall {
  HarnessTask& task;
  const std::string& sender;
  const VerbLine& line;
  MemoryCommandQueue& memory;
};

// Every step "pending", the first "programming", from the first step on.
void BeginRunning(HarnessTask& task) {
  task.state = "running";
  task.cur = 0;
  for (HarnessStep& step : task.steps) step.status = "pending";
  if (!task.steps.empty()) task.steps[0].status = "programming";
}

std::string Roles(const HarnessTask& task) {
  return "Step 1 programming: " + CurrentCoder(task) + ", review: " + CurrentReviewer(task);
}

// The parsed plan of a planfinal or arbitrate line; a refusal when it gives
// no step.
bool ParsedPlan(VerbCall& call, std::vector<HarnessStep>& steps) {
  steps = ParsePlanSteps(call.line.args);
  if (!steps.empty()) return true;
  SendHarnessDm(call.sender, "taskharness: could not parse any steps" + std::string(kHarnessDash) + "format: task:" +
                                 call.line.verb + " " + call.line.task + " | title :: desc :: keywords | ...");
  return false;
}

bool Plan(VerbCall& call) {
  HarnessTask& task = call.task;
  if (call.sender == HarnessProg(task)) {
    task.planprog = call.line.args;
    task.planflags[kProgrammerPlanIn] = true;
  } else if (call.sender == HarnessRev(task)) {
    task.planrev = call.line.args;
    task.planflags[kReviewerPlanIn] = true;
  } else {
    SendHarnessDm(call.sender, "taskharness: you are not a planner on '" + call.line.task + "'");
    return false;
  }
  PostHarnessEvent(task, call.sender + " submitted a plan (" + Count(ParsePlanSteps(call.line.args).size()) +
                             " steps parsed)");
  if (task.planflags[kProgrammerPlanIn] && task.planflags[kReviewerPlanIn]) {
    task.state = "combining";
    PostHarnessEvent(task, "both plans in" + std::string(kHarnessDash) + "exchanging them; " + HarnessProg(task) + " combines, " +
                               HarnessRev(task) + " approves");
  }
  return true;
}

bool PlanFinal(VerbCall& call) {
  std::vector<HarnessStep> steps;
  if (!ParsedPlan(call, steps)) return false;
  HarnessTask& task = call.task;
  task.steps = std::move(steps);
  task.planflags[kFinalPlanIn] = true;
  PostHarnessEvent(task, "combined plan submitted by " + call.sender + " (" + Count(task.steps.size()) + " steps)" +
                             kHarnessDash + "awaiting " + HarnessRev(task) + "'s approval");
  return true;
}

bool PlanOk(VerbCall& call) {
  HarnessTask& task = call.task;
  RecordPlanInMemory(task, call.memory);
  const std::string n = Count(task.steps.size());
  if (task.meistro.empty()) {
    BeginRunning(task);
    PostHarnessEvent(task, "plan approved" + std::string(kHarnessDash) + "task defined in context '" + task.name + "' (" +
                               n + " step topics). " + Roles(task));
    return true;
  }
  task.state = "ready";
  PostHarnessEvent(task, "pair IN SYNC" + std::string(kHarnessDash) + "READY FOR WORK (" + n +
                             " steps). Awaiting the meistro's go: " + task.meistro);
  SendHarnessDm(task.meistro, "TASK '" + task.name + "'" + kHarnessDash + "the pair is IN SYNC and reports READY FOR WORK:\n" +
                                  FormatStepList(task) + "Issue the go:  task:proceed " + task.name);
  return true;
}

bool PlanNo(VerbCall& call) {
  HarnessTask& task = call.task;
  const std::string& objection = call.line.args;
  task.planflags[kFinalPlanIn] = false;
  if (task.meistro.empty()) {
    PostHarnessEvent(task, HarnessRev(task) + " objects to the combined plan: " + FirstLineClipped(objection));
    SendHarnessDm(HarnessProg(task), "TASK '" + task.name + "': " + HarnessRev(task) + " objects: " + objection +
                                  "\nRevise and resubmit: task:planfinal " + task.name + " | ...");
    return true;
  }
  task.state = "arbitrating";
  PostHarnessEvent(task, HarnessRev(task) + " objects" + kHarnessDash + "pair OUT OF SYNC; both documents escalated to the meistro " +
                             task.meistro);
  SendHarnessDm(task.meistro, "TASK '" + task.name + "'" + kHarnessDash + "the pair is OUT OF SYNC; you have the FINAL SAY.\n" +
                                  "PROGRAMMER (" + HarnessProg(task) + ") plan:\n" + task.planprog + "\nREVIEWER (" +
                                  HarnessRev(task) + ") plan:\n" + task.planrev + "\nObjection: " + objection +
                                  "\nReturn the definitive, fully-broken-down step list:\ntask:arbitrate " + task.name +
                                  " | <title> :: <desc> :: <keywords> | ...");
  return true;
}

bool Arbitrate(VerbCall& call) {
  std::vector<HarnessStep> steps;
  if (!ParsedPlan(call, steps)) return false;
  HarnessTask& task = call.task;
  task.steps = std::move(steps);
  task.planflags[kFinalPlanIn] = true;
  RecordPlanInMemory(task, call.memory);
  task.state = "ready";
  PostHarnessEvent(task, "meistro " + call.sender + " ARBITRATED" + kHarnessDash + "definitive plan (" +
                             Count(task.steps.size()) + " steps). Start it with task:proceed");
  SendHarnessDm(call.sender, "Definitive plan recorded on '" + task.name + "'. Start the task with:  task:proceed " +
                                 task.name);
  return true;
}

bool Proceed(VerbCall& call) {
  BeginRunning(call.task);
  PostHarnessEvent(call.task, "meistro " + call.sender + ": PROCEED AS YOU DO" + kHarnessDash + "task is live (green). " +
                                  Roles(call.task));
  return true;
}

std::string StepNumber(const HarnessTask& task) { return Count(task.cur + 1); }

bool StepDone(VerbCall& call) {
  HarnessTask& task = call.task;
  HarnessStep& step = task.steps[task.cur];
  step.status = "reviewing";
  step.notes = call.line.args;
  PostHarnessEvent(task, "step " + StepNumber(task) + " coded by " + call.sender + kHarnessDash + "review turn: " +
                             CurrentReviewer(task));
  return true;
}

bool ReviewPass(VerbCall& call) {
  HarnessTask& task = call.task;
  HarnessStep& step = task.steps[task.cur];
  call.memory.push_back(ReviewRecordLine(task, task.cur, call.sender, call.line.args));
  const std::string entry = "## step " + StepNumber(task) + kHarnessDash + step.title + "\nreviewed by " + call.sender + kHarnessDash +
                            "PASS\n" + call.line.args + "\n\n";
  HarnessHold::Defer([path = HarnessReviewLogPath(task.name), entry] {
    (void)platform::MakeDirectory(HarnessTasksDir(), 0700);
    // Only a regular file (or none yet) is appended to: a link planted there
    // would lead the entry elsewhere, and a FIFO would hold the thread.
    const platform::FileKind kind = platform::Lstat(path).kind;
    if (kind == platform::FileKind::None || kind == platform::FileKind::File) (void)AppendFileBytes(path, entry, 0600);
  });
  step.status = "done";
  PostHarnessEvent(task, "step " + StepNumber(task) + " review PASSED by " + call.sender);
  ++task.cur;
  if (task.cur < task.steps.size()) {
    HarnessStep& next = task.steps[task.cur];
    next.status = "programming";
    next.notes.clear();
    PostHarnessEvent(task, "step " + StepNumber(task) + " begins" + kHarnessDash + "roles alternate: programming " +
                               CurrentCoder(task) + ", review " + CurrentReviewer(task));
    IssuePhaseInstructions(task);
    return true;
  }
  task.state = "finished";
  PostHarnessEvent(task, "TASK FINISHED" + std::string(kHarnessDash) + "all " + Count(task.steps.size()) +
                             " steps programmed and reviewed");
  for (const std::string& member : ParticipantPool(task))
    SendHarnessDm(member, "TASK '" + task.name + "' is FINISHED. Thank you" + kHarnessDash + "stand down.");
  return true;
}

bool ReviewFail(VerbCall& call) {
  HarnessTask& task = call.task;
  HarnessStep& step = task.steps[task.cur];
  step.status = "programming";
  step.notes = call.line.args;
  PostHarnessEvent(task, "step " + StepNumber(task) + " review FAILED" + kHarnessDash + "back to " + CurrentCoder(task));
  return true;
}

enum class Who { kAnyone, kProgrammerPlanner, kReviewerPlanner, kMeistro, kMeistroWhenThere, kCoder, kReviewer };

bool SenderIs(Who who, const HarnessTask& task, const std::string& sender) {
  switch (who) {
    case Who::kAnyone: return true;
    case Who::kProgrammerPlanner: return !task.progs.empty() && sender == task.progs[0];
    case Who::kReviewerPlanner: return !task.revs.empty() && sender == task.revs[0];
    case Who::kMeistro: return sender == task.meistro;
    case Who::kMeistroWhenThere: return task.meistro.empty() || sender == task.meistro;
    case Who::kCoder: return sender == CurrentCoder(task);
    case Who::kReviewer: return sender == CurrentReviewer(task);
  }
  return false;
}

bool Always(const HarnessTask&) { return true; }
bool FinalPlanIn(const HarnessTask& task) { return task.planflags[kFinalPlanIn]; }
bool CurrentStepIs(const HarnessTask& task, const char* status) {
  return task.cur < task.steps.size() && task.steps[task.cur].status == status;
}
bool StepProgramming(const HarnessTask& task) { return CurrentStepIs(task, "programming"); }
bool StepReviewing(const HarnessTask& task) { return CurrentStepIs(task, "reviewing"); }

enum class Ending { kInstructAndSave, kSave };

// One verb: its word, the phase it is said in, who may say it, a further
// condition on the task, its effect (false: refused by a message of its
// own, nothing saved) and what follows the effect.
struct HarnessVerbRow {
  const char* word;
  const char* phase;
  Who who;
  bool (*condition)(const HarnessTask&);
  bool (*effect)(VerbCall&);
  Ending ending;
};

// Tried in this order; the first row that applies runs.
constexpr HarnessVerbRow kHarnessVerbs[] = {
    {"plan", "planning", Who::kAnyone, Always, Plan, Ending::kInstructAndSave},
    {"planfinal", "combining", Who::kProgrammerPlanner, Always, PlanFinal, Ending::kInstructAndSave},
    {"planok", "combining", Who::kReviewerPlanner, FinalPlanIn, PlanOk, Ending::kInstructAndSave},
    {"planno", "combining", Who::kReviewerPlanner, Always, PlanNo, Ending::kSave},
    {"arbitrate", "arbitrating", Who::kMeistro, Always, Arbitrate, Ending::kInstructAndSave},
    {"proceed", "ready", Who::kMeistroWhenThere, Always, Proceed, Ending::kInstructAndSave},
    {"stepdone", "running", Who::kCoder, StepProgramming, StepDone, Ending::kInstructAndSave},
    {"reviewpass", "running", Who::kReviewer, StepReviewing, ReviewPass, Ending::kSave},
    {"reviewfail", "running", Who::kReviewer, StepReviewing, ReviewFail, Ending::kInstructAndSave},
};

const HarnessVerbRow* ApplyingRow(const std::string& verb, const HarnessTask& task, const std::string& sender) {
  for (const HarnessVerbRow& row : kHarnessVerbs)
    if (verb == row.word && task.state == row.phase && SenderIs(row.who, task, sender) && row.condition(task))
      return &row;
  return nullptr;
}

std::string NotValidText(const VerbLine& line, const HarnessTask& task) {
  return "taskharness: '" + line.verb + "' not valid for task '" + line.task + "' right now (state " + task.state +
         (task.paused ? ", paused" : "") +
         "). Verbs: plan, planfinal, planok, planno, arbitrate (meistro), proceed (meistro), stepdone, reviewpass, "
         "reviewfail.";
}

}  // namespace

std::string HarnessReviewLogPath(const std::string& task) { return HarnessTasksDir() + "/" + task + ".finished.md"; }

void PostHarnessEvent(HarnessTask& task, const std::string& text) {
  AddTaskEvent(task, text);
  Channel& general = GetOrCreateChannel("general");
  BroadcastToChannel(general,
                     MsgEnvelope(AppendChatRecord(general, "sys", kHarnessName, "[" + task.name + "] " + text)));
}

void HandleHarnessVerb(const std::string& sender, const std::string& line) {
  const VerbLine parsed = ReadVerbLine(line);
  MemoryCommandQueue memory;
  {
    HarnessHold hold;
    auto found = HarnessTasks.find(parsed.task);
    if (found == HarnessTasks.end()) {
      SendHarnessDm(sender, "taskharness: no task named '" + parsed.task + "'");
      return;
    }
    HarnessTask& task = found->second;
    const HarnessVerbRow* row = ApplyingRow(parsed.verb, task, sender);
    if (row == nullptr) {
      SendHarnessDm(sender, NotValidText(parsed, task));
      return;
    }
    VerbCall call{task, sender, parsed, memory};
    if (!row->effect(call)) return;
    if (row->ending == Ending::kInstructAndSave) IssuePhaseInstructions(task);
    SaveHarnessTask(task);
  }
  RunMemoryCommands(parsed.task, std::move(memory));
}

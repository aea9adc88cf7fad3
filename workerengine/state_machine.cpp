// The engine step: admission of queued tasks, then one state step for each
// task of the node; and the helpers every handler shares.
#include "memory/context.h"
#include "support/event_hooks.h"
#include "support/utf8.h"
#include "workerengine/live_bot.h"
#include "workerengine/live_bot_sessions.h"
#include "workerengine/phases.h"

namespace {

// Unanswered polls after which a pending session is given up.
constexpr std::int32_t kPollLimit = 301;

}  // namespace

void Stage(const char* stage, const WorkerTask& task, const std::string& seat, std::int32_t from, std::int32_t to,
           const std::string& text) {
  FireWorkerStageHook(stage, ToValidUtf8(task.id), seat, from, to, ToValidUtf8(text));
}

void HoldSession(WorkerTask& task, LiveBot* bot, std::uint64_t session) {
  if (task.liveBot != nullptr) task.liveBot->Drop();
  if (bot != nullptr) bot->Retain();
  task.liveBot = bot;
  task.session = session;
  task.pollCount = 0;
}

int PollPending(WorkerTask& task, std::string& text) {
  int result = PollLiveBotSession(task.session, &text);
  if (result == 0) {
    if (++task.pollCount < kPollLimit) return 0;
    result = 2;
  }
  EndLiveBotSession(task.liveBot, task.session);
  HoldSession(task, nullptr, 0);
  return result;
}

LiveBot* SeatBot(const MarrowNode* node, std::int32_t rank, std::int32_t hemisphere) {
  if (rank < 0 || rank > 3 || hemisphere < 0 || hemisphere > 1) return nullptr;
  return node->liveBots[rank * 2 + hemisphere];
}

void WorkerEngine::StepNode(MarrowNode* node) {
  if (node == nullptr) return;
  std::lock_guard<std::mutex> hold(lock);
  if (stopped) return;
  ++steps;
  IntakeTasks(*this, node);
  for (WorkerTask& task : tasks)
    if (task.node == node) AdvanceWorkerTask(*this, node, task);
}

void IntakeTasks(WorkerEngine& engine, MarrowNode* node) {
  // The busy workers, found once: a queue of thousands behind eight busy
  // workers would otherwise scan every record for every queued one.
  bool busy[kWorkerSeats] = {};
  bool anyQueued = false;
  for (const WorkerTask& task : engine.tasks) {
    if (task.node != node) continue;
    anyQueued = anyQueued || task.state == kTaskQueued;
    if (task.state >= kTaskAssessing && task.state <= kTaskValidating && task.rank >= 0 && task.rank <= 3 &&
        task.hemisphere >= 0 && task.hemisphere <= 1)
      busy[task.rank * 2 + task.hemisphere] = true;
  }
  if (!anyQueued) return;
  for (WorkerTask& task : engine.tasks) {
    if (task.node != node || task.state != kTaskQueued || task.rank < 0 || task.rank > 3) continue;
    const std::int32_t hemisphere = !busy[task.rank * 2] ? 0 : !busy[task.rank * 2 + 1] ? 1 : -1;
    if (hemisphere < 0) continue;
    busy[task.rank * 2 + hemisphere] = true;
    SetWorkerLight(node, task.rank, hemisphere, 2);
    task.hemisphere = hemisphere;
    task.state = kTaskAssessing;
    MoveToListHead(&node->taskQueue, &node->intakeList, &task.entry);
    TaskMemo(task, "intake", "drained from taskqueue -> " + TaskSeatLabel(task), "state");
    Stage("breakdown", task, TaskSeatLabel(task), task.rank, task.rank, "assessing (drained): " + ShortenTo60(task.text));
  }
}

namespace {

void Execute(WorkerEngine& engine, MarrowNode* node, WorkerTask& task) {
  if (task.stepIndex < static_cast<std::int32_t>(task.steps.size())) {
    switch (task.phase) {
      case 0:
        if (DispatchImplement(engine, node, task)) task.state = kTaskAwaitingStep;
        else StubImplement(engine, node, task);
        break;
      case 1:
        if (DispatchPeerReview(engine, node, task)) task.state = kTaskAwaitingStep;
        else StubPeerApprove(engine, node, task);
        break;
      case 2:
        if (task.rank + 1 >= 4) ApexSecondary(engine, node, task);
        else if (DispatchSecondaryApproval(engine, node, task)) task.state = kTaskAwaitingStep;
        else StubSecondaryApprove(engine, node, task);
        break;
      default:
        break;
    }
    return;
  }
  MoveToListHead(&node->executingList, &node->executedList, &task.entry);
  task.state = kTaskValidating;
  SetWorkerLight(node, task.rank, task.hemisphere, 4);
}

}  // namespace

void AdvanceWorkerTask(WorkerEngine& engine, MarrowNode* node, WorkerTask& task) {
  switch (task.state) {
    case kTaskAssessing:
      if (DispatchDecompose(engine, node, task)) task.state = kTaskAwaitingBreakdown;
      else StubDecompose(engine, node, task);
      break;
    case kTaskAwaitingBreakdown: HandleDecomposeReply(engine, node, task); break;
    case kTaskExecuting: Execute(engine, node, task); break;
    case kTaskAwaitingStep: AwaitStepReply(engine, node, task); break;
    case kTaskValidating: ValidateSteps(engine, node, task); break;
    case kTaskValidated: StartVet(engine, node, task); break;
    case kTaskVetting: StampGoldMaster(engine, node, task); break;
    case kTaskAwaitingVet: AwaitVetReply(engine, node, task); break;
    default: break;
  }
}

#include "workerengine/worker_engine.h"

#include <cstdio>

#include "memory/tokens.h"
#include "nodes/node_tick_thread.h"
#include "support/text.h"
#include "support/utf8.h"
#include "workerengine/live_bot.h"
#include "workerengine/phases.h"
#include "workerengine/task_closing.h"
#include "workerengine/task_memos.h"

WorkerEngine& WorkerEngine::Instance() {
  static WorkerEngine* engine = new WorkerEngine;  // lives to the process's end
  return *engine;
}

void WorkerEngine::Step(Node* node) {
  if (node == nullptr || std::string(NodeKindName(node)) != "marrownode") return;
  Instance().StepNode(static_cast<MarrowNode*>(node));
}

namespace {

void AfterEngineTick() {
  WriteTaskMemos();
  SettleTaskContexts(WorkerEngine::Instance());
}

}  // namespace

void InstallWorkerEngineStep() {
  DeferTaskMemos(true);
  InstallAfterNodeTick(&AfterEngineTick);
  InstallWorkerEngineStep(&WorkerEngine::Step);
}

WorkerTask* WorkerEngine::Queue(MarrowNode* node, const std::string& id, const std::string& text,
                                MemoryContext* memory, std::int32_t rank, const std::string& context) {
  std::lock_guard<std::mutex> hold(lock);
  if (stopped) return nullptr;
  for (const WorkerTask& task : tasks)
    if (task.node == node && task.id == id) return nullptr;
  WorkerTask& task = tasks.emplace_back(node);
  task.id = id;
  task.text = text;
  task.memory = memory;
  task.context = context;
  task.rank = rank;
  task.entry.link = static_cast<TaskListEntry*>(node->taskQueue);
  node->taskQueue = &task.entry;
  return &task;
}

bool WorkerEngine::Done(const WorkerTask& task) { return task.state == kTaskValidated && task.synopsisWritten; }

std::size_t WorkerEngine::LiveTasks(const MarrowNode* node) {
  std::lock_guard<std::mutex> hold(lock);
  std::size_t live = 0;
  for (const WorkerTask& task : tasks) live += task.node == node && !Done(task) ? 1 : 0;
  return live;
}

void DropTaskTexts(WorkerTask& task) {
  task.text = FirstLineGist(task.text);
  task.text.shrink_to_fit();
  for (std::string& step : task.steps) std::string().swap(step);  // their count stays: the record shows it
  std::string().swap(task.note);
  std::vector<std::int32_t>().swap(task.unpassedSteps);
}

void WorkerEngine::Stop(bool stop) {
  {
    std::lock_guard<std::mutex> hold(lock);
    stopped = stop;
  }
  if (!stop) return;
  WriteTaskMemos();  // no memo waits for a context about to close
  WaitForTaskContextSettle();
}

std::string RankWorkerName(std::int32_t rank, std::int32_t hemisphere) {
  return std::string("r") + std::to_string(rank) + (hemisphere == 0 ? ".L" : ".R");
}

std::string TaskSeatLabel(const WorkerTask& task) {
  if (task.rank < 0) return "-";
  return std::string("r") + std::to_string(task.rank) + "." + std::to_string(task.hemisphere);
}

std::string ShortenTo60(const std::string& text) {
  if (text.size() <= 60) return text;
  std::string cut = text;
  TruncateUtf8(cut, 57);
  return cut + "...";
}

std::string FirstLineGist(const std::string& text) {
  return ToValidUtf8(ShortenTo60(Trim(text.substr(0, text.find('\n')))));
}

std::uint32_t MemoKindOf(const char* word) { return ParseMemoProperties(word); }

namespace {

bool Holds(const WorkerTask& task, const MarrowNode* node, std::int32_t rank, std::int32_t hemisphere,
           std::uint32_t first, std::uint32_t last) {
  return task.node == node && task.state >= first && task.state <= last && task.rank == rank &&
         task.hemisphere == hemisphere;
}

std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '|' || c == '\r' || c == '\n') c = ' ';
  return text;
}

}  // namespace

std::int32_t IdleHemisphere(const WorkerEngine& engine, const MarrowNode* node, std::int32_t rank) {
  if (rank > 3) return -1;
  for (std::int32_t hemisphere = 0; hemisphere < 2; ++hemisphere) {
    bool busy = false;
    for (const WorkerTask& task : engine.tasks) busy = busy || Holds(task, node, rank, hemisphere, 1, 5);
    if (!busy) return hemisphere;
  }
  return -1;
}

void AdvanceToNextStep(WorkerEngine& engine, MarrowNode* node, WorkerTask& task) {
  ++task.stepIndex;
  const std::int32_t other = 1 - task.hemisphere;
  bool busy = false;
  for (const WorkerTask& peer : engine.tasks)
    busy = busy || (&peer != &task && Holds(peer, node, task.rank, other, kTaskExecuting, kTaskAwaitingStep));
  const bool stepLeft = task.stepIndex < static_cast<std::int32_t>(task.steps.size());
  if (stepLeft && busy && task.rank + 1 < 4) {
    const std::int32_t next = task.rank + 1;
    TaskMemo(task, "inprogress",
             "load-overflow: " + RankWorkerName(task.rank, other) + " busy -> continue at r" + std::to_string(next) +
                 " (system load)",
             "decision");
    Stage("inprogress", task, RankWorkerName(next, other), task.rank, next, "load-overflow -> r" + std::to_string(next));
    task.rank = next;
  }
  task.hemisphere = other;
  task.phase = 0;
  task.state = kTaskExecuting;
}

void SaveTaskFile(const WorkerEngine& engine) {
  if (engine.taskFile.empty()) return;
  std::FILE* file = std::fopen(engine.taskFile.c_str(), "wb");
  if (file == nullptr) return;
  for (const WorkerTask& task : engine.tasks) {
    const std::string line = "task|" + OneLine(task.id) + "|" + std::to_string(task.state) + "|" +
                             std::to_string(task.rank) + "|" + std::to_string(task.hemisphere) + "|" +
                             std::to_string(task.decomposedAtRank) + "|" + std::to_string(task.stepIndex) + "|" +
                             OneLine(task.text) + "\n";
    std::fwrite(line.data(), 1, line.size(), file);
  }
  std::fclose(file);
}

void MoveToListHead(void** from, void** to, TaskListEntry* entry) {
  for (TaskListEntry** link = reinterpret_cast<TaskListEntry**>(from); *link != nullptr; link = &(*link)->link) {
    if (*link == entry) {
      *link = entry->link;
      entry->link = nullptr;
      break;
    }
  }
  entry->link = static_cast<TaskListEntry*>(*to);
  *to = entry;
}

void SetWorkerLight(MarrowNode* node, std::int32_t rank, std::int32_t hemisphere, std::uint32_t light) {
  if (rank < 0 || rank > 3 || hemisphere < 0 || hemisphere > 1) return;
  Node* bot = node->workerBots[rank * 2 + hemisphere];
  if (bot != nullptr && IsBotOrRemoteBot(bot)) static_cast<BotNode*>(bot)->status = light;
}

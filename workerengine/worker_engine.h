// The worker engine: runs the tasks of marrownode nodes through their eight
// tiered workers (ranks 0 reflex, 1 learned, 2 smart, 3 apex; a left and a
// right hemisphere each) from the queue to a GOLD MASTER stamp. Every
// decision is a memo in the task's memory context and a stage event.
//
// Locking: ChatMutex (guarding the nodes), then the engine's `lock`
// (guarding `tasks`, every record and the marrownode fields the engine
// uses), then a task's ContextHold, then the live-bot session lock. The
// engine state lives in memory only: a restart ends running tasks; their
// memos stay.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "nodes/node.h"

class LiveBot;
class MemoryContext;
struct WorkerTask;

// An entry of a marrownode's task lists; the second word is the link.
struct TaskListEntry {
  WorkerTask* task;
  TaskListEntry* link;
};

// What a journal looked like: a change of any field is a write since.
struct JournalMark {
  std::uint64_t size = 0;
  std::uint64_t inode = 0;
  std::int64_t mtimeNs = 0;
  bool operator==(const JournalMark&) const = default;
};

// Task states.
enum : std::uint32_t {
  kTaskQueued = 0,
  kTaskAssessing = 1,
  kTaskAwaitingBreakdown = 2,
  kTaskExecuting = 3,
  kTaskAwaitingStep = 4,
  kTaskValidating = 5,
  kTaskValidated = 6,
  kTaskVetting = 7,
  kTaskAwaitingVet = 8,
};

struct WorkerTask {
  MarrowNode* node = nullptr;
  std::string id;
  std::string text;
  // Not owned; null while the context is closed (a done task's, see
  // task_closing.h) or when the task has none.
  MemoryContext* memory = nullptr;
  // The context's name; empty: the caller keeps the context and it is
  // never closed.
  std::string context;
  bool contextClosed = false;
  JournalMark closedAt;  // the journal when the context was closed
  TaskListEntry entry{this, nullptr};
  std::uint32_t state = kTaskQueued;
  std::int32_t rank = 0;
  std::int32_t hemisphere = 0;
  std::int32_t decomposedAtRank = 0;
  std::vector<std::string> steps;
  std::int32_t stepIndex = 0;
  bool synopsisWritten = false;
  LiveBot* liveBot = nullptr;  // counted while a session is pending
  std::uint64_t session = 0;
  std::int32_t pollCount = 0;
  std::uint32_t phase = 0;  // 0 implement, 1 peer review, 2 secondary approval
  std::string note;
  std::int32_t vetRank = 0;
  std::uint32_t vetHemisphere = 0;
  // goldMaster: the vet stamped all four ranks (the task is finished);
  // cleared: every stamp was an approval, so the stamp clears it to ship.
  bool goldMaster = false;
  bool cleared = false;
  // Step numbers (from 1) whose peer review rejected or whose phase failed,
  // and the vet ranks stamped without an approval ("r2 (BLOCKER)"): no
  // record claims a pass that did not happen.
  std::vector<std::int32_t> unpassedSteps;
  std::vector<std::string> vetMisses;

  explicit WorkerTask(MarrowNode* owner) : node(owner) {}
  WorkerTask(const WorkerTask&) = delete;
  WorkerTask& operator=(const WorkerTask&) = delete;
};

class WorkerEngine {
 public:
  WorkerEngine() = default;
  WorkerEngine(const WorkerEngine&) = delete;
  WorkerEngine& operator=(const WorkerEngine&) = delete;

  // The process's engine.
  static WorkerEngine& Instance();
  // One step of the process's engine for a marrownode (other kinds and null
  // do nothing); the node tick's hook, run under ChatMutex.
  static void Step(Node* node);
  // One step of this engine: admit queued tasks, then advance each task of
  // the node by one state step.
  void StepNode(MarrowNode* node);

  // Appends a queued task (state 0) and pushes it on the node's queue;
  // null when the node has a task of that id or the engine has stopped.
  // Takes the engine lock; the caller holds ChatMutex (the node's lists).
  // Not to be called from inside a step.
  WorkerTask* Queue(MarrowNode* node, const std::string& id, const std::string& text, MemoryContext* memory,
                    std::int32_t rank, const std::string& context = {});
  // Whether the task is done: its synopsis written, resting in state 6
  // (waiting for a vet, or stamped). A vet asked for makes it live again.
  static bool Done(const WorkerTask& task);
  // The node's tasks that are not done. Takes the engine lock; under
  // ChatMutex a count and a Queue after it see the same tasks.
  std::size_t LiveTasks(const MarrowNode* node);
  // While stopped no step runs, nothing is queued and no context is closed
  // or opened again: the memory contexts the tasks name are about to close.
  // Waits for the memos and a settling of contexts that runs.
  void Stop(bool stop);

  std::mutex lock;
  // Records never move and are never removed; a done task keeps its record
  // (its id, numbers and the gist of its text) and drops its texts (the
  // memos in its context hold them).
  std::deque<WorkerTask> tasks;
  std::string taskFile;          // empty: no task file
  bool stopped = false;
  std::uint64_t steps = 0;  // steps run
};

// Installs WorkerEngine::Step as the marrownode tick's hook, with the
// engine's memos written after each tick (task_memos.h) and then the
// contexts of done tasks settled (task_closing.h).
void InstallWorkerEngineStep();

// r<rank>.L or r<rank>.R.
std::string RankWorkerName(std::int32_t rank, std::int32_t hemisphere);
// r<rank>.<hemisphere>, "-" for a negative rank.
std::string TaskSeatLabel(const WorkerTask& task);
// At most 60 bytes: a longer text is cut to at most 57 bytes on a character
// boundary and "..." added.
std::string ShortenTo60(const std::string& text);
// The first line, trimmed, shortened, as valid UTF-8.
std::string FirstLineGist(const std::string& text);
std::uint32_t MemoKindOf(const char* word);

// Under the engine lock: what a done task no longer needs (the text beyond
// its gist, the steps, the notes) given back.
void DropTaskTexts(WorkerTask& task);

// Under the engine lock.
std::int32_t IdleHemisphere(const WorkerEngine& engine, const MarrowNode* node, std::int32_t rank);
void AdvanceToNextStep(WorkerEngine& engine, MarrowNode* node, WorkerTask& task);
void SaveTaskFile(const WorkerEngine& engine);
void MoveToListHead(void** from, void** to, TaskListEntry* entry);
// Sets the status light of the worker bot at (rank, hemisphere) when it exists.
void SetWorkerLight(MarrowNode* node, std::int32_t rank, std::int32_t hemisphere, std::uint32_t light);

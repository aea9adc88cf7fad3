#include "workerengine/task_memos.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "memory/context.h"
#include "memory/topics.h"
#include "support/event_hooks.h"
#include "support/utf8.h"
#include "workerengine/phases.h"

namespace {

struct QueuedMemo {
  MemoryContext* memory;
  bool sync;  // no memo: only a hold that reads the journal
  std::string topic;
  std::string text;
  std::uint32_t kinds;
  bool breakdown;  // with its divide event, for the task and seat below
  std::string task;
  std::string seat;
};

std::atomic<bool> Deferred{false};
std::mutex QueueLock;  // guards Queued; taken inside the engine lock
std::vector<QueuedMemo>& Queued() {
  static auto* queued = new std::vector<QueuedMemo>;
  return *queued;
}
std::mutex WriterLock;  // one writer, so memos keep their order

// The last breakdown of the context, "" when none. Caller holds it.
std::string LastBreakdown(MemoryContext& memory, std::uint64_t count) {
  if (count == 0) return "";
  std::string text;
  std::uint32_t kind = 0;
  GetMemo(memory, "breakdown", count - 1, text, kind);
  TouchTopic(memory, "breakdown");
  return text;
}

void Write(const QueuedMemo& memo) {
  if (memo.sync) {
    ContextHold hold(*memo.memory);
    return;
  }
  if (!memo.breakdown) {
    AppendMemoryRecord(*memo.memory, memo.topic, {}, memo.text, memo.kinds);
    return;
  }
  // One hold, so no other writer's memo falls between the count and the append.
  ContextHold hold(*memo.memory);
  const auto before = static_cast<std::int32_t>(TopicMemoCount(*memo.memory, "breakdown"));
  const std::string previous = LastBreakdown(*memo.memory, static_cast<std::uint64_t>(before));
  AppendMemoryRecord(*memo.memory, "breakdown", {}, memo.text, memo.kinds);
  const auto after = static_cast<std::int32_t>(TopicMemoCount(*memo.memory, "breakdown"));
  FireWorkerDivideHook(memo.task, memo.seat, before, after, ToValidUtf8(RenderChecklist(previous, memo.text)));
}

void Record(QueuedMemo memo) {
  if (!Deferred.load()) {
    Write(memo);
    return;
  }
  std::lock_guard<std::mutex> hold(QueueLock);
  Queued().push_back(std::move(memo));
}

}  // namespace

void TaskMemo(WorkerTask& task, const char* topic, const std::string& text, const char* kinds) {
  if (task.memory == nullptr) return;
  Record({task.memory, false, topic, text, MemoKindOf(kinds), false, "", ""});
}

void BreakdownMemo(WorkerTask& task, const std::string& breakdown) {
  if (task.memory == nullptr) return;
  Record({task.memory, false, "breakdown", breakdown, MemoKindOf("design"), true, ToValidUtf8(task.id),
          TaskSeatLabel(task)});
}

void SyncTaskContext(MemoryContext& memory) { Record({&memory, true, "", "", 0, false, "", ""}); }

void DeferTaskMemos(bool on) { Deferred.store(on); }

void WriteTaskMemos() {
  std::lock_guard<std::mutex> writer(WriterLock);
  std::vector<QueuedMemo> batch;
  {
    std::lock_guard<std::mutex> hold(QueueLock);
    batch.swap(Queued());
  }
  for (const QueuedMemo& memo : batch) Write(memo);
}

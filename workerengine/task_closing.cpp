#include "workerengine/task_closing.h"

#include <mutex>
#include <string>
#include <vector>

#include "memory/context.h"
#include "memory/registry.h"
#include "platform/files.h"
#include "support/paths.h"
#include "workerengine/phases.h"
#include "workerengine/task_contexts.h"
#include "workerengine/task_memos.h"

namespace {

// Closed contexts whose journal one pass looks at: a pass costs a few
// file looks however many tasks are done, and each is seen again within
// (closed tasks / this) ticks.
constexpr std::size_t kLooksPerPass = 64;

std::mutex SettleLock;  // one pass at a time; guards Cursor
std::size_t Cursor = 0;  // where the next look starts in the engine's records

JournalMark MarkOnDisk(const std::string& journal) {
  const platform::FileStat st = platform::Stat(journal);
  if (st.kind == platform::FileKind::None) return {};
  return {st.size, st.inode, st.mtimeNs};
}

std::string JournalOf(const std::string& name) { return JoinPath(ContextFolderOf(name), "data.mem"); }

// Under the interpreter lock: a context may close when no opener holds it
// pinned and no task (of this node or a namesake's) holds it open.
bool MayClose(WorkerEngine& engine, const std::string& name, MemoryContext& context) {
  if (TaskContextPinned(name)) return false;
  std::lock_guard<std::mutex> hold(engine.lock);
  for (const WorkerTask& task : engine.tasks)
    if (task.memory == &context) return false;
  return true;
}

bool Close(WorkerEngine& engine, const std::vector<std::string>& names) {
  return !names.empty() && CloseTaskContexts(names, [&engine](const std::string& name, MemoryContext& context) {
    return MayClose(engine, name, context);
  });
}

struct Closing {
  WorkerTask* task;
  MemoryContext* memory;
  std::string name;
  bool goldMaster;
  bool keep = false;  // a vet asked for: the next step takes it up
  JournalMark mark;
};

void CloseDoneContexts(WorkerEngine& engine) {
  std::vector<Closing> closing;
  {
    std::lock_guard<std::mutex> hold(engine.lock);
    if (engine.stopped) return;
    for (WorkerTask& task : engine.tasks) {
      if (task.memory == nullptr || task.context.empty() || !WorkerEngine::Done(task)) continue;
      closing.push_back({&task, task.memory, task.context, task.goldMaster, false, {}});
      task.memory = nullptr;  // no step queues a memo for it from here on
    }
  }
  if (closing.empty()) return;
  WriteTaskMemos();  // what was queued for them is in their journals first
  std::vector<std::string> names;
  for (Closing& c : closing) {
    // Under a hold the context has read its journal to the end and no
    // process appends: what it says of a vet and the mark agree. A vet
    // asked for after the mark changes the journal, so a look sees it.
    ContextHold hold(*c.memory);
    c.keep = !c.goldMaster && AsksForVet(*c.memory);
    c.mark = MarkOnDisk(c.memory->journalPath);
    if (!c.keep) names.push_back(c.name);
  }
  const bool closed = Close(engine, names);
  std::lock_guard<std::mutex> hold(engine.lock);
  for (Closing& c : closing) {
    if (c.keep || !closed) {
      if (!engine.stopped) c.task->memory = c.memory;  // still open: a later pass closes it
      continue;
    }
    c.task->contextClosed = true;
    c.task->closedAt = c.mark;
  }
}

struct Look {
  WorkerTask* task;
  std::string name;
  JournalMark mark;
  bool goldMaster;
};

void LookAtClosedContexts(WorkerEngine& engine) {
  std::vector<Look> looks;
  {
    std::lock_guard<std::mutex> hold(engine.lock);
    if (engine.stopped || engine.tasks.empty()) return;
    const std::size_t count = engine.tasks.size();
    std::size_t seen = 0;
    while (seen < count && looks.size() < kLooksPerPass) {
      WorkerTask& task = engine.tasks[(Cursor + seen++) % count];
      if (task.contextClosed) looks.push_back({&task, task.context, task.closedAt, task.goldMaster});
    }
    Cursor = (Cursor + seen) % count;
  }
  std::vector<std::string> again;  // closed, though a reader may have opened them
  for (const Look& look : looks) {
    const JournalMark now = MarkOnDisk(JournalOf(look.name));
    if (now == look.mark || look.goldMaster) {
      // A stamped task takes no second vet: the new look is only noted.
      if (now != look.mark) {
        std::lock_guard<std::mutex> hold(engine.lock);
        look.task->closedAt = now;
      }
      again.push_back(look.name);
      continue;
    }
    PinnedTaskContext pinned(look.name, false);
    if (pinned.get() == nullptr) continue;  // the interpreter is busy: a later look
    std::lock_guard<std::mutex> hold(engine.lock);
    if (engine.stopped || !look.task->contextClosed) continue;
    look.task->memory = pinned.get();
    look.task->contextClosed = false;
  }
  Close(engine, again);
}

}  // namespace

void SettleTaskContexts(WorkerEngine& engine) {
  std::lock_guard<std::mutex> settling(SettleLock);
  CloseDoneContexts(engine);
  LookAtClosedContexts(engine);
}

void WaitForTaskContextSettle() { std::lock_guard<std::mutex> settling(SettleLock); }

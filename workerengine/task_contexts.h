// The memory contexts of queued tasks: one per task, named after its node
// and id, opened through the resident's console. The console owns them; a
// done task's context is closed once its memos are on disk (task_closing.h)
// and opened again from its journal when something needs it. The console
// closes the rest when it goes, so uninstalling the doors first stops the
// engine.
#pragma once

#include <functional>
#include <string>
#include <vector>

class MemoryContext;

struct TaskContextDoors {
  // (context name, wait) -> the open context (loaded from its journal when
  // it was closed), or null when none can be opened here (the resident is
  // closing, or it follows another's data root). Without `wait` it also
  // answers null when the interpreter lock is busy.
  std::function<MemoryContext*(const std::string& name, bool wait)> open;
  // Closes, of the named contexts that are open, those `may` allows, if
  // the interpreter lock is free now; false (nothing closed) when it is
  // not or the resident is closing. `may` runs under that lock.
  std::function<bool(const std::vector<std::string>& names,
                     const std::function<bool(const std::string& name, MemoryContext& context)>& may)>
      close;
};

// Installs the doors and lets the process's engine run; empty ones stop the
// engine (no step touches a task's context afterwards), then wait for the
// release of every live-bot session.
void InstallTaskContextDoors(TaskContextDoors doors);

// A task's context kept from closing while held: the pin is taken before
// the open, so a close pass never frees a context that an opener is about
// to hand on. Not under ChatMutex: opening takes the interpreter lock.
class PinnedTaskContext {
 public:
  explicit PinnedTaskContext(std::string name, bool wait = true);
  ~PinnedTaskContext();
  PinnedTaskContext(const PinnedTaskContext&) = delete;
  PinnedTaskContext& operator=(const PinnedTaskContext&) = delete;
  // Null when no doors are installed or the context could not be opened.
  MemoryContext* get() const { return memory_; }

 private:
  std::string name_;
  MemoryContext* memory_ = nullptr;
};

// Whether some PinnedTaskContext of that name is held.
bool TaskContextPinned(const std::string& name);

// Closes what `may` allows of the named contexts (TaskContextDoors::close);
// false when no doors are installed or they closed nothing now.
bool CloseTaskContexts(const std::vector<std::string>& names,
                       const std::function<bool(const std::string& name, MemoryContext& context)>& may);

// "marrownode/<node>/<task id>"
std::string TaskContextName(const std::string& node, const std::string& id);

#include "workerengine/task_contexts.h"

#include <mutex>

#include "workerengine/live_bot_sessions.h"
#include "workerengine/worker_engine.h"

namespace {

std::mutex OpenerLock;
TaskContextOpener& Opener() {
  static TaskContextOpener* opener = new TaskContextOpener;
  return *opener;
}

}  // namespace

void InstallTaskContextOpener(TaskContextOpener opener) {
  const bool closing = !opener;
  {
    std::lock_guard<std::mutex> hold(OpenerLock);
    Opener() = std::move(opener);
  }
  WorkerEngine::Instance().Stop(closing);
  if (closing) DrainLiveBotSessions();
}

MemoryContext* OpenTaskContext(const std::string& name) {
  TaskContextOpener opener;
  {
    std::lock_guard<std::mutex> hold(OpenerLock);
    opener = Opener();
  }
  return opener ? opener(name) : nullptr;
}

std::string TaskContextName(const std::string& node, const std::string& id) {
  return "marrownode/" + node + "/" + id;
}

#include "workerengine/task_contexts.h"

#include <mutex>
#include <unordered_map>

#include "workerengine/live_bot_sessions.h"
#include "workerengine/worker_engine.h"

namespace {

std::mutex DoorsLock;  // guards Doors
TaskContextDoors& Doors() {
  static TaskContextDoors* doors = new TaskContextDoors;
  return *doors;
}

std::mutex PinLock;  // guards Pins; taken under the interpreter lock, never the other way
std::unordered_map<std::string, int>& Pins() {
  static auto* pins = new std::unordered_map<std::string, int>;
  return *pins;
}

TaskContextDoors CurrentDoors() {
  std::lock_guard<std::mutex> hold(DoorsLock);
  return Doors();
}

}  // namespace

void InstallTaskContextDoors(TaskContextDoors doors) {
  const bool closing = !doors.open;
  {
    std::lock_guard<std::mutex> hold(DoorsLock);
    Doors() = std::move(doors);
  }
  WorkerEngine::Instance().Stop(closing);
  if (closing) DrainLiveBotSessions();
}

PinnedTaskContext::PinnedTaskContext(std::string name, bool wait) : name_(std::move(name)) {
  {
    std::lock_guard<std::mutex> hold(PinLock);
    ++Pins()[name_];
  }
  const TaskContextDoors doors = CurrentDoors();
  if (doors.open) memory_ = doors.open(name_, wait);
}

PinnedTaskContext::~PinnedTaskContext() {
  std::lock_guard<std::mutex> hold(PinLock);
  auto found = Pins().find(name_);
  if (found != Pins().end() && --found->second <= 0) Pins().erase(found);
}

bool TaskContextPinned(const std::string& name) {
  std::lock_guard<std::mutex> hold(PinLock);
  return Pins().count(name) != 0;
}

bool CloseTaskContexts(const std::vector<std::string>& names,
                       const std::function<bool(const std::string& name, MemoryContext& context)>& may) {
  const TaskContextDoors doors = CurrentDoors();
  return doors.close && doors.close(names, may);
}

std::string TaskContextName(const std::string& node, const std::string& id) {
  return "marrownode/" + node + "/" + id;
}

#include "support/event_hooks.h"

#include <memory>
#include <mutex>
#include <utility>

namespace {

// One hook: a shared callable swapped under a small lock. A firing copies the
// pointer under the lock and calls outside it, so a body may run long (or
// install another hook) without blocking installers, and an installer never
// destroys a callable that a firing is still running.
template <class Fn>
class HookSlot {
 public:
  void Install(Fn fn) {
    std::shared_ptr<const Fn> next;
    if (fn) next = std::make_shared<const Fn>(std::move(fn));
    std::lock_guard<std::mutex> guard(mutex_);
    current_.swap(next);
    // The previous callable dies here, or later in the last firing using it.
  }

  template <class... Args>
  void Fire(Args&&... args) const {
    std::shared_ptr<const Fn> fn;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      fn = current_;
    }
    if (fn) (*fn)(std::forward<Args>(args)...);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Fn> current_;  // guarded by mutex_
};

HookSlot<VersionHook> gVersionHook;
HookSlot<FileStateHook> gFileStateHook;
HookSlot<IngestHook> gIngestHook;
HookSlot<LockGrantHook> gLockGrantHook;
HookSlot<TaskStepHook> gTaskStepHook;
HookSlot<WorkerStageHook> gWorkerStageHook;
HookSlot<WorkerDivideHook> gWorkerDivideHook;

}  // namespace

void InstallVersionHook(VersionHook hook) { gVersionHook.Install(std::move(hook)); }
void InstallFileStateHook(FileStateHook hook) { gFileStateHook.Install(std::move(hook)); }
void InstallIngestHook(IngestHook hook) { gIngestHook.Install(std::move(hook)); }
void InstallLockGrantHook(LockGrantHook hook) { gLockGrantHook.Install(std::move(hook)); }
void InstallTaskStepHook(TaskStepHook hook) { gTaskStepHook.Install(std::move(hook)); }
void InstallWorkerStageHook(WorkerStageHook hook) { gWorkerStageHook.Install(std::move(hook)); }
void InstallWorkerDivideHook(WorkerDivideHook hook) { gWorkerDivideHook.Install(std::move(hook)); }

void FireVersionHook(const std::string& author, const std::string& path, std::int32_t previousVersion,
                     std::int32_t newVersion) {
  gVersionHook.Fire(author, path, previousVersion, newVersion);
}

void FireFileStateHook(const std::string& author, const std::string& directory, const std::string& path,
                       bool deleted, std::int32_t previousVersion, std::int32_t newVersion) {
  gFileStateHook.Fire(author, directory, path, deleted, previousVersion, newVersion);
}

void FireIngestHook(const std::string& directory, const std::string& path, std::uint64_t bytes, std::uint64_t sum,
                    std::uint64_t n, std::uint64_t total) {
  gIngestHook.Fire(directory, path, bytes, sum, n, total);
}

void FireLockGrantHook(const std::string& holder, const std::string& path) { gLockGrantHook.Fire(holder, path); }

void FireTaskStepHook(const std::string& taskId, const std::string& leafId, std::int32_t step,
                      const std::string& seat, const std::string& phase, const std::string& verdict) {
  gTaskStepHook.Fire(taskId, leafId, step, seat, phase, verdict);
}

void FireWorkerStageHook(const std::string& stage, const std::string& task, const std::string& seat,
                         std::int32_t fromRank, std::int32_t toRank, const std::string& text) {
  gWorkerStageHook.Fire(stage, task, seat, fromRank, toRank, text);
}

void FireWorkerDivideHook(const std::string& task, const std::string& seat, std::int32_t previousVersion,
                          std::int32_t newVersion, const std::string& diff) {
  gWorkerDivideHook.Fire(task, seat, previousVersion, newVersion, diff);
}

// One worker engine step over 1,000 tasks of one marrownode node, without
// live bots (the stubs answer), the tasks in every state: most queued
// behind the eight busy workers, the rest being decomposed, executed,
// validated, waiting for their vet or stamped. Each task's memos go to a
// real memory context of its own. The step runs as the node tick runs it,
// under ChatMutex, its memos written once the tick has let it go; beside it a probe takes ChatMutex every millisecond, as
// a chat client's line would, and keeps its waits.
//
// Goals: ChatMutex held by a step at most 1 ms; the probe's 99th
// percentile wait with the engine stepping every 200 ms no worse than
// without it.
//
// Run: build/bench/bench_worker_engine_step. One run, figures on standard
// output.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/engine.h"
#include "interpreter/console.h"
#include "memory/context.h"
#include "memory/registry.h"
#include "nodes/node.h"
#include "support/chat_mutex.h"
#include "support/roots.h"
#include "workerengine/task_memos.h"
#include "workerengine/worker_engine.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTasks = 1000;
constexpr int kSteps = 200;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

// Takes ChatMutex every millisecond while `running`; its waits.
std::vector<double> Probe(const std::atomic<bool>& running) {
  std::vector<double> waits;
  while (running.load()) {
    const Clock::time_point asked = Clock::now();
    { std::lock_guard<std::mutex> lock(ChatMutex); }
    waits.push_back(Ms(Clock::now() - asked));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return waits;
}

std::vector<double> MemoWrites;  // ms each tick spent writing memos, ChatMutex let go
std::vector<double> StepCpu;     // ms of this thread's CPU time in each step

double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Steps every 200 ms (or back to back with no pause) for `steps` steps,
// as the node tick does, memos written after each; the hold of each.
std::vector<double> RunSteps(MarrowNode* node, int steps, std::chrono::milliseconds pause) {
  std::vector<double> holds;
  for (int i = 0; i < steps; ++i) {
    {
      std::lock_guard<std::mutex> lock(ChatMutex);
      const Clock::time_point start = Clock::now();
      const double cpu = ThreadCpuMs();
      WorkerEngine::Step(node);
      StepCpu.push_back(ThreadCpuMs() - cpu);
      holds.push_back(Ms(Clock::now() - start));
    }
    const Clock::time_point writing = Clock::now();
    WriteTaskMemos();
    MemoWrites.push_back(Ms(Clock::now() - writing));
    std::this_thread::sleep_for(pause);
  }
  return holds;
}

std::string States(const WorkerEngine& engine) {
  int count[9] = {};
  int gold = 0;
  for (const WorkerTask& task : engine.tasks) {
    if (task.state < 9) ++count[task.state];
    gold += task.goldMaster ? 1 : 0;
  }
  std::string text;
  for (int s = 0; s < 9; ++s) text += " " + std::to_string(s) + ":" + std::to_string(count[s]);
  return text + " gold:" + std::to_string(gold);
}

}  // namespace

int main() {
  char pattern[] = "/tmp/mw-worker-step-XXXXXX";
  const std::string root = mkdtemp(pattern);
  SetDataRootOverride(root);
  InstallSubsystems();
  int status = 0;
  {
    Engine engine;
    Console& console = engine.console();
    MarrowNode* node = NewMarrowNode(0, 0);
    DeferTaskMemos(true);  // as on the resident's node tick
    WorkerEngine& workers = WorkerEngine::Instance();
    const Clock::time_point setUp = Clock::now();
    for (int i = 0; i < kTasks; ++i) {
      const std::string id = "t" + std::to_string(i);
      MemoryContext& context = OpenContextDir(console, "marrownode/bench/" + id);
      std::lock_guard<std::mutex> lock(ChatMutex);
      // A few texts ask for a stronger worker; ranks spread over the four.
      workers.Queue(node, id, "Task " + id + (i % 7 == 0 ? " [[needs-r2]]" : "") + "\nfirst part\nsecond part",
                    &context, i % 4);
    }
    // Work the node until a third of the tasks are validated; a vet is
    // asked for half of those, and some are stamped.
    int steps = 0;
    auto validated = [&] {
      int n = 0;
      for (const WorkerTask& task : workers.tasks) n += task.state >= kTaskValidated ? 1 : 0;
      return n;
    };
    while (validated() < kTasks / 3) {
      RunSteps(node, 1, std::chrono::milliseconds(0));
      ++steps;
    }
    int asked = 0;
    for (WorkerTask& task : workers.tasks)
      if (task.state == kTaskValidated && asked++ % 2 == 0)
        AppendMemoryRecord(*task.memory, "pre-ship-vet-run", {}, "run the vet", 0);
    RunSteps(node, 20, std::chrono::milliseconds(0));
    steps += 20;
    std::printf("%d tasks, set up in %.0f ms over %d steps; states%s\n", kTasks, Ms(Clock::now() - setUp), steps,
                States(workers).c_str());

    // The chat's waits without the engine, then with it.
    std::atomic<bool> running{true};
    std::vector<double> idleWaits;
    std::thread idle([&] { idleWaits = Probe(running); });
    std::this_thread::sleep_for(std::chrono::seconds(4));
    running = false;
    idle.join();
    running = true;
    std::vector<double> busyWaits;
    std::thread busy([&] { busyWaits = Probe(running); });
    const std::vector<double> holds = RunSteps(node, kSteps / 10, std::chrono::milliseconds(200));
    running = false;
    busy.join();
    MemoWrites.clear();
    StepCpu.clear();
    // More steps back to back for the hold's distribution.
    std::vector<double> all = RunSteps(node, kSteps, std::chrono::milliseconds(0));
    all.insert(all.end(), holds.begin(), holds.end());
    std::printf("states after%s\n", States(workers).c_str());
    std::printf("ChatMutex held by a step every 200 ms (as the node tick runs it): median %.3f ms  max %.3f ms\n",
                Percentile(holds, 0.5), Percentile(holds, 1.0));
    const double p50 = Percentile(all, 0.5), p99 = Percentile(all, 0.99), worst = Percentile(all, 1.0);
    std::printf("ChatMutex held by a step: median %.3f ms  p99 %.3f ms  max %.3f ms (goal <= 1)\n", p50, p99, worst);
    std::printf("CPU time of a step: median %.3f ms  p99 %.3f ms (the rest of the hold is this machine's "
                "scheduling)\n", Percentile(StepCpu, 0.5), Percentile(StepCpu, 0.99));
    std::printf("memos written after a step (ChatMutex free): median %.3f ms  p99 %.3f ms\n",
                Percentile(MemoWrites, 0.5), Percentile(MemoWrites, 0.99));
    const double idleP99 = Percentile(idleWaits, 0.99), busyP99 = Percentile(busyWaits, 0.99);
    std::printf("chat probe wait p99: %.3f ms without the engine, %.3f ms with a step every 200 ms\n", idleP99, busyP99);
    status = p99 <= 1.0 ? 0 : 1;
    FreeNode(node);
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return status;
}

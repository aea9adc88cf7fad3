// One tick of the crews' tick engine over 100 crews of 100 tasks each (one
// assigned leaf per task, a tenth of the tasks in intake), every crew's
// seats reading their channel by long poll, every crew channel holding
// 2,000 records. Beside the tick a probe takes ChatMutex every millisecond
// and keeps its longest wait.
//
// Goals: the tick's wall time at most 6 s; the probe never waits more than
// 5 ms. Also reported: the command lines the tick ran and the bytes it
// added to the turn logs.
//
// Run: build/bench/bench_crew_tick. One run, figures on standard output.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "chat/channels.h"
#include "cli/engine.h"
#include "interpreter/console.h"
#include "interpreter/line_router.h"
#include "memory/context.h"
#include "memory/registry.h"
#include "orchestration/crew_state.h"
#include "orchestration/tick.h"
#include "support/chat_mutex.h"
#include "support/interpreter_bridge.h"
#include "support/roots.h"
#include "support/time.h"
#include "worklanes/crew_task_records.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCrews = 100;
constexpr int kTasks = 100;
constexpr int kRecords = 2000;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The crew's tasks as the task verbs leave them, appended straight to the
// crew's context: running 10,000 x 8 verbs would only make the set-up
// slower. Started five minutes ago, so no leaf has overrun yet.
void FillCrew(Console& console, const std::string& crew, std::int64_t at) {
  MemoryContext& context = OpenCrewContext(console, crew);
  ContextHold hold(context);
  for (int n = 1; n <= kTasks; ++n) {
    const std::string id = TaskId(crew, n), topic = TaskTopic(id), leaf = TaskTopic(LeafReference(id, "1"));
    AppendMemoryRecord(context, topic, {}, TaskHeaderMemo(crew, "task " + std::to_string(n), at), CrewMemoKind("design"));
    AppendMemoryRecord(context, topic, {}, StateMemo(n % 10 == 0 ? "intake" : "in_progress", "system", at),
                       CrewMemoKind("state"));
    AppendMemoryRecord(context, topic, {}, TokenMemo("system", at), CrewMemoKind("state"));
    AppendMemoryRecord(context, leaf, {}, LeafHeaderMemo("B", "{30,30}", "none", "none"), CrewMemoKind("design"));
    AppendMemoryRecord(context, topic, {}, AssignMemo("1", crew + "-h1", at), CrewMemoKind("state"));
    AppendMemoryRecord(context, leaf, {}, TokenMemo(crew + "-h1", at), CrewMemoKind("state"));
  }
}

std::uintmax_t TurnLogBytes(const std::string& root) {
  std::uintmax_t bytes = 0;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root, ignored))
    if (entry.is_regular_file(ignored) && entry.path().filename().string().rfind("turnlog-", 0) == 0)
      bytes += entry.file_size(ignored);
  return bytes;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/mw-crew-tick-XXXXXX";
  const std::string root = mkdtemp(pattern);
  SetDataRootOverride(root);
  InstallSubsystems();
  int status = 0;
  {
    Engine engine;
    ResidentBridge bridge(engine.console());
    Console& console = engine.console();
    std::atomic<long> lines{0};
    InstallInterpreterBridge([&](const std::string& caller, const std::string& line) {
      ++lines;
      return LineRouter(console, caller, line);
    });

    const Clock::time_point setUp = Clock::now();
    const std::int64_t at = NowEpochMs() - 5 * 60000;
    for (int c = 0; c < kCrews; ++c) {
      const std::string crew = "crew" + std::to_string(c);
      WriteCrewState(crew, "up");
      FillCrew(console, crew, at);
      std::lock_guard<std::mutex> lock(ChatMutex);
      Channel& channel = GetOrCreateChannel(crew);
      for (const char* seat : {"-f1", "-f2", "-o1", "-s1", "-h1"}) {
        channel.pollMembers.insert(crew + seat);
        PresenceMap[crew + seat].channel = crew;
      }
      for (int r = 0; r < kRecords; ++r) AppendChatRecord(channel, "chat", crew + "-o1", "record " + std::to_string(r));
    }
    std::printf("%d crews x %d tasks, channels of %d records: set up in %.0f ms\n", kCrews, kTasks, kRecords,
                Ms(Clock::now() - setUp));

    std::atomic<bool> done{false};
    double longestWait = 0;
    const auto probing = [&] {
      while (!done.load()) {
        const Clock::time_point asked = Clock::now();
        { std::lock_guard<std::mutex> lock(ChatMutex); }
        longestWait = std::max(longestWait, Ms(Clock::now() - asked));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };
    // The same probe for a second without a tick: what this machine's
    // scheduling alone costs.
    {
      std::thread idle(probing);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      done = true;
      idle.join();
      std::printf("longest ChatMutex wait without a tick %.2f ms\n", longestWait);
      done = false;
      longestWait = 0;
    }
    std::thread probe(probing);
    const long linesBefore = lines.load();
    const std::uintmax_t logBefore = TurnLogBytes(root);
    const Clock::time_point start = Clock::now();
    const TickResult result = RunTick();
    const double wall = Ms(Clock::now() - start);
    done = true;
    probe.join();
    std::printf("tick: %s\n", TickResultJson(result).c_str());
    std::printf("wall time %.0f ms (goal <= 6000)   longest ChatMutex wait %.2f ms (goal <= 5)\n", wall, longestWait);
    std::printf("command lines run %ld   turn-log bytes added %ju\n", lines.load() - linesBefore,
                TurnLogBytes(root) - logBefore);
    const double firstWait = longestWait;
    // A second tick sends the same messages to seats whose bot folders
    // and inboxes exist by now.
    done = false;
    longestWait = 0;
    std::thread again(probing);
    const Clock::time_point second = Clock::now();
    RunTick();
    const double secondWall = Ms(Clock::now() - second);
    done = true;
    again.join();
    std::printf("second tick: wall time %.0f ms   longest ChatMutex wait %.2f ms\n", secondWall, longestWait);
    status = wall <= 6000 && firstWait <= 5 && longestWait <= 5 ? 0 : 1;
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return status;
}

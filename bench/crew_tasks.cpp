// Crew task verbs as whole mw commands against Taskwarrior's whole task
// commands, each on a store of 11,000 tasks.
//
//   mw     a resident whose crew "bench" holds 1,000 live tasks (100 of them
//          with 50 leaves, in state in_review) and whose context "master"
//          holds 10,000 archived tasks; every figure is one whole `mw`
//          process forwarding one line to it
//   task   Taskwarrior with a temporary TASKDATA and TASKRC (hooks off),
//          1,000 pending tasks (100 of them with 50 annotations) and 10,000
//          completed ones, imported once
//
// p50 of 100 runs of each: task.create against `task add`, task.state
// against `task <uuid> modify`, task.advance against `task <uuid>
// annotate`, finishing a task of 50 leaves (its archive included) against
// `task <uuid> done`.
//
// Run: build/bench/bench_crew_tasks. One run, figures on standard output.
// Needs `task` (Debian taskwarrior).
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/memory_bench.h"
#include "interpreter/console.h"
#include "memory/context.h"
#include "memory/registry.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/worker.h"
#include "support/disk_io.h"
#include "support/roots.h"
#include "worklanes/crew_task_records.h"
#include "worklanes/task_grammar.h"

namespace {

using bench_memos::Clock;
using bench_memos::Ms;
using bench_memos::Percentile;

constexpr int kArchived = 10000;
constexpr int kLive = 1000;
constexpr int kWithLeaves = 100;  // the first live tasks; they get 50 leaves
constexpr int kLeaves = 50;
constexpr int kRuns = 100;

const char* const kChain[] = {"disseminating", "breaking_down", "under_review", "accepted",  "distributed",
                              "in_progress",   "recomposing",   "in_review"};

void Check(const std::string& reply, const char* what) {
  if (reply.rfind("OK", 0) != 0) {
    std::fprintf(stderr, "%s: %s\n", what, reply.c_str());
    std::exit(1);
  }
}

// The crew as the verbs leave it. The archived tasks go straight into
// "master" as the archive writes them (header, history, summary): running
// 10,000 archives would only make the set-up slower.
void FillCrew(Console& console) {
  MemoryContext& master = OpenContextDir(console, kMasterContext);
  {
    ContextHold hold(master);
    for (int n = 1; n <= kArchived; ++n) {
      const std::string topic = TaskTopic(TaskId("bench", n));
      const std::string header = TaskHeaderMemo("bench", "archived task " + std::to_string(n), 1765000000000);
      const std::string history = header + "\n" + StateMemo("intake", "system", 1765000000000) + "\n" +
                                  TokenMemo("system", 1765000000000) + "\n" +
                                  StateMemo("finished", "system", 1765000100000);
      AppendMemoryRecord(master, topic, {}, header, CrewMemoKind("design"));
      AppendMemoryRecord(master, topic, {}, history, CrewMemoKind("history"));
      AppendMemoryRecord(master, topic, {}, "completed=1765000100000 team=bench canceled=0",
                         CrewMemoKind("state|history"));
    }
  }
  console.currentIdentity = "cli";
  for (int i = 0; i < kLive; ++i) {
    Check(TaskGrammar(console, "create", "bench, live task " + std::to_string(i)), "create");
  }
  for (int i = 0; i < kWithLeaves; ++i) {
    const std::string id = TaskId("bench", kArchived + 1 + i);
    for (int leaf = 0; leaf < kLeaves; ++leaf) {
      Check(TaskGrammar(console, "leaf", "bench, " + id + ", B, {30}, none, tests, leaf " + std::to_string(leaf)),
            "leaf");
    }
    for (const char* state : kChain) Check(TaskGrammar(console, "state", "bench, " + id + ", " + state + ", system"), state);
  }
}

std::string Get(std::uint16_t port, const std::string& target) {
  platform::Socket socket = platform::ConnectLoopback(port, 5000);
  platform::SendAll(socket, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  std::string raw;
  char buffer[4096];
  long n;
  while ((n = platform::Receive(socket, buffer, sizeof buffer)) > 0) raw.append(buffer, static_cast<size_t>(n));
  return raw;
}

// p50 of the runs of one command each, in ms; a failed run stops the bench.
double P50(const std::string& root, const std::vector<std::vector<std::string>>& runs, const char* label) {
  std::vector<double> ms;
  for (const std::vector<std::string>& argv : runs) {
    const Clock::time_point start = Clock::now();
    const platform::CapturedRun run = platform::RunAndCapture(argv, root, std::chrono::minutes(2));
    ms.push_back(Ms(Clock::now() - start));
    if (run.launchFailed || run.exitCode != 0 || run.output.rfind("ERROR", 0) == 0) {
      std::fprintf(stderr, "%s failed (%d): %s\n", label, run.exitCode, run.output.substr(0, 300).c_str());
      std::exit(1);
    }
  }
  return Percentile(ms, 0.5);
}

struct Figures {
  double create, state, advance, finish;
};

Figures MeasureMw(const std::string& root) {
  platform::Socket probe = platform::BindListener(0, nullptr);
  const std::uint16_t port = platform::LocalPort(probe);
  probe.Close();
  platform::WorkerLaunch launch;
  launch.argv = {MW_BINARY, "boot", "--port", std::to_string(port), "--conf", root};
  launch.environment = {"HOME=" + root, "XDG_RUNTIME_DIR=" + root};
  const platform::WorkerStart resident = platform::StartWorker(launch);
  while (Get(port, "/health").find("200 OK") == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto mw = [&](const std::string& line) {
    return std::vector<std::string>{MW_BINARY, "--port", std::to_string(port), "--conf", root, line};
  };
  // The first command opens the contexts; it is not measured.
  (void)platform::RunAndCapture(mw("task.state bench, bench-0, canceled, system"), root, std::chrono::minutes(2));

  std::vector<std::vector<std::string>> create, state, advance, finish;
  for (int i = 0; i < kRuns; ++i) {
    const std::string withLeaves = TaskId("bench", kArchived + 1 + i);
    const std::string plain = TaskId("bench", kArchived + 1 + kWithLeaves + i);
    create.push_back(mw("task.create bench, new task " + std::to_string(i)));
    state.push_back(mw("task.state bench, " + plain + ", disseminating, system"));
    advance.push_back(mw("task.advance bench, " + withLeaves + ", " + std::to_string(1 + i % kLeaves) + ", system"));
    finish.push_back(mw("task.state bench, " + withLeaves + ", finished, system"));
  }
  Figures figures{P50(root, create, "task.create"), P50(root, state, "task.state"),
                  P50(root, advance, "task.advance"), P50(root, finish, "finishing")};
  platform::EndWorker(resident.id);
  platform::WaitWorkerReaped(resident.id, std::chrono::seconds(10));
  return figures;
}

std::string Uuid(int n) {
  const std::string number = std::to_string(n);
  return "00000000-0000-4000-8000-" + std::string(12 - number.size(), '0') + number;
}

Figures MeasureTaskwarrior(const std::string& root) {
  const std::string data = root + "/taskdata";
  MakeDirectories(data);
  const std::string rc = root + "/taskrc";
  platform::WriteWholeFile(rc, "data.location=" + data + "\nhooks=off\nverbose=nothing\nconfirmation=off\n");
  std::string json = "[";
  for (int n = 1; n <= kArchived + kLive; ++n) {
    const bool live = n > kArchived;
    json += (n > 1 ? ",\n" : "") + std::string("{\"uuid\":\"") + Uuid(n) + "\",\"status\":\"" +
            (live ? "pending" : "completed") + "\",\"entry\":\"20261214T100000Z\"," +
            (live ? "" : "\"end\":\"20261214T110000Z\",") + "\"description\":\"task " + std::to_string(n) + "\"";
    if (live && n - kArchived <= kWithLeaves) {
      json += ",\"annotations\":[";
      for (int a = 0; a < kLeaves; ++a) {
        json += std::string(a ? "," : "") + "{\"entry\":\"20261214T10" + std::to_string(10 + a) +
                "00Z\",\"description\":\"leaf " + std::to_string(a) + "\"}";
      }
      json += "]";
    }
    json += "}";
  }
  json += "]\n";
  platform::WriteWholeFile(root + "/import.json", json);
  const auto task = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {"task", "rc:" + rc};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  };
  const Clock::time_point start = Clock::now();
  const platform::CapturedRun imported = platform::RunAndCapture(task({"import", root + "/import.json"}), root,
                                                                 std::chrono::minutes(30));
  if (imported.exitCode != 0) {
    std::fprintf(stderr, "task import failed: %s\n", imported.output.substr(0, 300).c_str());
    std::exit(1);
  }
  std::printf("task import of %d tasks: %.0f ms\n", kArchived + kLive, Ms(Clock::now() - start));

  std::vector<std::vector<std::string>> add, modify, annotate, done;
  for (int i = 0; i < kRuns; ++i) {
    const std::string withLeaves = Uuid(kArchived + 1 + i);
    const std::string plain = Uuid(kArchived + 1 + kWithLeaves + i);
    add.push_back(task({"add", "new task " + std::to_string(i)}));
    modify.push_back(task({plain, "modify", "priority:H"}));
    annotate.push_back(task({withLeaves, "annotate", "step " + std::to_string(i)}));
    done.push_back(task({withLeaves, "done"}));
  }
  return {P50(root, add, "task add"), P50(root, modify, "task modify"), P50(root, annotate, "task annotate"),
          P50(root, done, "task done")};
}

}  // namespace

int main() {
  char pattern[] = "/tmp/mw_bench_crew_XXXXXX";
  const std::string root = ::mkdtemp(pattern);
  SetDataRootOverride(root);
  {
    const Clock::time_point start = Clock::now();
    Console console(nullptr);
    FillCrew(console);
    std::printf("crew of %d live tasks (%d with %d leaves) and %d archived: set up in %.0f ms\n", kLive, kWithLeaves,
                kLeaves, kArchived, Ms(Clock::now() - start));
  }
  const Figures mw = MeasureMw(root);
  const Figures task = MeasureTaskwarrior(root);
  const auto row = [](const char* ours, double a, const char* theirs, double b) {
    std::printf("%-44s p50 %7.2f ms   %-22s p50 %7.2f ms   %.1fx\n", ours, a, theirs, b, b / a);
  };
  std::printf("p50 of %d whole commands each:\n", kRuns);
  row("mw task.create", mw.create, "task add", task.create);
  row("mw task.state", mw.state, "task <uuid> modify", task.state);
  row("mw task.advance", mw.advance, "task <uuid> annotate", task.advance);
  row("mw task.state finished (50 leaves, archive)", mw.finish, "task <uuid> done", task.finish);
  platform::RunAndCapture({"rm", "-rf", root}, "/", std::chrono::minutes(1));
  return 0;
}

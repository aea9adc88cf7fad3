// The pair-programming harness's tasks against Taskwarrior and SQLite.
//
//   list   GET /task/list of a resident that loaded 10,000 tasks (10 steps
//          and 50 events each), p50 of 20 requests, against `task export`
//          of 10,000 tasks holding the same texts (10 step and 50 event
//          annotations each) in a data folder of its own, p50 of 5 runs
//   hold   200 listings of 1,000 tasks in-process: the longest, in wall
//          and in thread CPU time (each bounds the hold inside it), and the
//          longest wait for ChatMutex of a thread that takes it over and over
//   save   one 60 KB task saved 1,000 times (snapshot under the lock, then
//          temporary file, fsync, rename, folder fsync), against 1,000
//          one-row commits of that text in one sqlite3 run (its defaults:
//          rollback journal, synchronous full)
//
// Run: build/bench/bench_harness_tasks [--tasks=N]. One run, figures on
// standard output. Needs `task` (Debian taskwarrior) and `sqlite3`.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/memory_bench.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/worker.h"
#include "support/chat_mutex.h"
#include "support/disk_io.h"
#include "support/roots.h"
#include "worklanes/harness_hold.h"
#include "worklanes/harness_plan.h"
#include "worklanes/task_files.h"
#include "worklanes/task_routes.h"

namespace {

using bench_memos::Clock;
using bench_memos::Ms;
using bench_memos::Percentile;

double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

std::string Filler(std::size_t bytes, unsigned seed) {
  static const char* words[] = {"parse", "token", "tree", "file", "check", "write", "read", "merge", "lexer", "node"};
  std::string text;
  while (text.size() < bytes) text.append(words[(seed = seed * 1103515245u + 12345u) >> 16 & 7]).append(" ");
  text.resize(bytes);
  return text;
}

HarnessTask MakeTask(std::size_t i) {
  HarnessTask task;
  task.name = "task-" + std::to_string(i);
  task.goal = "goal " + Filler(60, static_cast<unsigned>(i));
  task.progs = {"ann"};
  task.revs = {"bob"};
  task.state = "running";
  for (int s = 0; s < 10; ++s) {
    HarnessStep step;
    step.title = "Step " + std::to_string(s + 1) + " " + Filler(20, static_cast<unsigned>(i + s));
    step.desc = Filler(60, static_cast<unsigned>(i * 7 + s));
    step.keywords = "io, parse";
    step.notes = Filler(60, static_cast<unsigned>(i * 3 + s));
    step.status = s < 4 ? "done" : s == 4 ? "programming" : "pending";
    task.steps.push_back(step);
  }
  for (int e = 0; e < 50; ++e)
    task.events.push_back("17000000" + std::to_string(10000 + e) + "00\tstep " + std::to_string(e) + " " +
                          Filler(70, static_cast<unsigned>(i + e)));
  return task;
}

// Task files of `count` tasks in the workspace's tasks folder.
void WriteTaskFiles(std::size_t count) {
  MakeDirectories(HarnessTasksDir());
  for (std::size_t i = 0; i < count; ++i) {
    const HarnessTask task = MakeTask(i);
    platform::WriteWholeFile(HarnessTaskFilePath(task.name), TaskFileText(task));
  }
}

std::string HttpGet(std::uint16_t port, const std::string& target) {
  platform::Socket socket = platform::ConnectLoopback(port, 5000);
  platform::SendAll(socket, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  std::string raw;
  std::vector<char> buffer(1 << 16);
  long n;
  while ((n = platform::Receive(socket, buffer.data(), buffer.size())) > 0) raw.append(buffer.data(), static_cast<size_t>(n));
  return raw;
}

std::uint16_t SomeFreePort() {
  platform::Socket probe = platform::BindListener(0, nullptr);
  return platform::LocalPort(probe);
}

void ListAgainstTaskwarrior(const std::string& root, std::size_t count) {
  const std::uint16_t port = SomeFreePort();
  platform::WorkerLaunch launch;
  launch.argv = {MW_BINARY, "boot", "--port", std::to_string(port), "--conf", root};
  launch.environment = {"HOME=" + root, "XDG_RUNTIME_DIR=" + root};
  const platform::WorkerStart resident = platform::StartWorker(launch);
  const Clock::time_point started = Clock::now();
  while (HttpGet(port, "/health").find("200 OK") == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::printf("resident up with %zu tasks: %.0f ms\n", count, Ms(Clock::now() - started));
  std::vector<double> listMs;
  std::size_t bytes = 0;
  for (int i = 0; i < 20; ++i) {
    const Clock::time_point start = Clock::now();
    bytes = HttpGet(port, "/task/list").size();
    listMs.push_back(Ms(Clock::now() - start));
  }
  platform::EndWorker(resident.id);
  platform::WaitWorkerReaped(resident.id, std::chrono::seconds(10));
  std::printf("GET /task/list: p50 %.1f ms (%.1f MB)\n", Percentile(listMs, 0.5), bytes / 1048576.0);

  // Taskwarrior: the same texts, imported once, exported five times.
  const std::string data = root + "/taskdata";
  MakeDirectories(data);
  const std::string rc = root + "/taskrc";
  platform::WriteWholeFile(rc, "data.location=" + data + "\nhooks=off\nverbose=nothing\nconfirmation=off\ngc=off\n");
  std::string json = "[";
  for (std::size_t i = 0; i < count; ++i) {
    const HarnessTask task = MakeTask(i);
    const std::string number = std::to_string(i);
    const std::string uuid = "00000000-0000-4000-8000-" + std::string(12 - number.size(), '0') + number;
    json += (i ? ",\n" : "") + std::string("{\"uuid\":\"") + uuid + "\",\"status\":\"pending\",\"entry\":\"20261214T100000Z\"," +
            "\"description\":\"" + task.goal + "\",\"annotations\":[";
    for (std::size_t a = 0; a < task.steps.size() + task.events.size(); ++a) {
      const std::string text = a < task.steps.size() ? task.steps[a].title + " :: " + task.steps[a].desc
                                                     : task.events[a - task.steps.size()].substr(16);
      const std::string minute = std::to_string(100 + a / 60).substr(1), second = std::to_string(100 + a % 60).substr(1);
      json += std::string(a ? "," : "") + "{\"entry\":\"20261214T10" + minute + second + "Z\",\"description\":\"" + text +
              "\"}";
    }
    json += "]}";
  }
  json += "]\n";
  platform::WriteWholeFile(root + "/import.json", json);
  const std::vector<std::string> task = {"task", "rc:" + rc};
  auto run = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = task;
    argv.insert(argv.end(), args.begin(), args.end());
    const Clock::time_point start = Clock::now();
    const platform::CapturedRun result = platform::RunAndCapture(argv, root, std::chrono::minutes(30));
    if (result.exitCode != 0) std::fprintf(stderr, "task failed: %s\n", result.output.substr(0, 300).c_str());
    return std::make_pair(Ms(Clock::now() - start), result.output.size());
  };
  std::printf("task import: %.0f ms\n", run({"import", root + "/import.json"}).first);
  std::vector<double> exportMs;
  std::size_t exported = 0;
  for (int i = 0; i < 5; ++i) {
    const auto [ms, size] = run({"export"});
    exportMs.push_back(ms);
    exported = size;
  }
  std::printf("task export: p50 %.1f ms (%.1f MB)\n", Percentile(exportMs, 0.5), exported / 1048576.0);
}

void LongestHold(std::size_t count) {
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    HarnessTasks.clear();
    for (std::size_t i = 0; i < count; ++i) {
      HarnessTask task = MakeTask(i);
      task.listedJson = std::make_shared<const std::string>(HarnessTaskJson(task, false));
      HarnessTasks[task.name] = std::move(task);
    }
  }
  std::atomic<bool> done{false};
  double longestWait = 0;
  std::thread prober([&] {
    while (!done) {
      const Clock::time_point start = Clock::now();
      { std::lock_guard<std::mutex> lock(ChatMutex); }
      longestWait = std::max(longestWait, Ms(Clock::now() - start));
    }
  });
  std::vector<double> routeMs;
  std::vector<double> routeCpuMs;
  for (int i = 0; i < 200; ++i) {
    const Clock::time_point start = Clock::now();
    const double cpuStart = ThreadCpuMs();
    (void)TaskListRoute();
    routeCpuMs.push_back(ThreadCpuMs() - cpuStart);
    routeMs.push_back(Ms(Clock::now() - start));
  }
  done = true;
  prober.join();
  // The hold lies inside the route, so the route's longest run bounds it.
  // On a busy machine wall times add the scheduler's preemptions (of the
  // lister while it holds the lock, of the prober while it waits); the
  // route's thread CPU time is the work done, the lock's hold among it.
  std::printf("listing %zu tasks in-process: p50 %.3f ms, longest %.3f ms (thread CPU: longest %.3f ms); "
              "longest wait for ChatMutex %.3f ms\n",
              count, Percentile(routeMs, 0.5), Percentile(routeMs, 1.0), Percentile(routeCpuMs, 1.0), longestWait);
}

void SaveAgainstSqlite(const std::string& root) {
  HarnessTask task;
  task.name = "big";
  task.goal = "a task of 60 KB";
  task.steps = ParsePlanSteps("Plan");
  task.steps[0].desc = Filler(60 * 1024, 7);
  std::vector<double> saveMs;
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    HarnessTasks["big"] = task;
  }
  for (int i = 0; i < 1000; ++i) {
    const Clock::time_point start = Clock::now();
    {
      HarnessHold hold;
      HarnessTask& stored = HarnessTasks["big"];
      stored.cur = static_cast<std::uint64_t>(i);
      SaveHarnessTask(stored);
    }
    saveMs.push_back(Ms(Clock::now() - start));
  }
  double total = 0;
  for (double ms : saveMs) total += ms;
  std::printf("save of a %.0f KB task: p50 %.3f ms, mean %.3f ms\n", FileSize(HarnessTaskFilePath("big")) / 1024.0,
              Percentile(saveMs, 0.5), total / saveMs.size());

  const std::string text = TaskFileText(HarnessTasks["big"]);
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  quoted += "'";
  std::string script = "CREATE TABLE t(name TEXT PRIMARY KEY, body TEXT);\n";
  for (int i = 0; i < 1000; ++i) script += "INSERT OR REPLACE INTO t VALUES('big', " + quoted + ");\n";
  const double sqliteMs = bench_memos::Sqlite(root + "/save.db", script, root);
  std::printf("sqlite3, 1,000 one-row commits of the same text: %.3f ms per commit\n", sqliteMs / 1000);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = bench_memos::Args(argc, argv).Count("tasks", 10000);
  char pattern[] = "/tmp/mw_bench_harness_XXXXXX";
  const std::string root = ::mkdtemp(pattern);
  SetDataRootOverride(root);
  MakeDirectories(root + "/.Marrowin");
  WriteTaskFiles(count);
  ListAgainstTaskwarrior(root, count);
  LongestHold(1000);
  SaveAgainstSqlite(root);
  std::system(("rm -rf '" + root + "'").c_str());
  return 0;
}

// Otask files against SQLite, the start-up load, and the chat lock.
//
//   save   one otask of 20 steps in 3 flows saved 1,000 times, each durable
//          before it counts (snapshot under ChatMutex, then temporary file,
//          fsync, rename, folder fsync after the lock is let go), p50 and
//          p99; against 1,000 one-row transactions of the same file text in
//          one sqlite3 run (synchronous=FULL, its rollback journal), each
//          timed by the shell's own timer, p50 and p99
//   load   LoadOtasks of 1,000 such files, 5 loads: fastest, p50, longest,
//          and the p50 of their thread CPU time
//   lock   a prober takes ChatMutex over and over while 1,000 otask verb
//          lines run through RunOtaskVerb: its longest wait and p99, and
//          the verbs' thread CPU time (which bounds the work done inside
//          each hold; on a busy machine wall waits add the scheduler's
//          preemptions of the holder and of the prober); then the same
//          prober for the same time with no verbs, whose longest wait is
//          the scheduler's floor on this machine
//
// Run: build/bench/bench_otask_saves. One run, figures on standard output.
// Needs `sqlite3`.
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
#include "chat/channels.h"
#include "orchestration/otask.h"
#include "orchestration/otask_verbs.h"
#include "support/chat_mutex.h"
#include "support/disk_io.h"
#include "support/roots.h"
#include "worklanes/harness_hold.h"
#include "worklanes/task_files.h"

namespace {

using bench_memos::Clock;
using bench_memos::Ms;
using bench_memos::Percentile;

Otask MakeOtask(const std::string& owner) {
  Otask task;
  task.owner = owner;
  task.title = "Login page for the workstation";
  task.intent = "Users sign in with a password; the session survives a reload.";
  task.reviewer = "rv";
  task.state = "working";
  task.t0 = 1765700000000;
  task.pending = {"b1", "b2"};
  task.cleared = {"b3"};
  for (int f = 0; f < 3; ++f) task.flows.push_back(OtaskFlow{"prog" + std::to_string(f), "rev" + std::to_string(f)});
  for (int s = 0; s < 20; ++s)
    task.steps.push_back(OtaskStep{"Step " + std::to_string(s + 1) + ": write the form handler, check its input and "
                                                                      "log the outcome.",
                                   s < 5 ? "done" : "pending", s * 3 / 20 + 1});
  return task;
}

double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

std::string Figures(const std::vector<double>& ms) {
  char text[96];
  std::snprintf(text, sizeof text, "p50 %.3f ms, p99 %.3f ms", Percentile(ms, 0.5), Percentile(ms, 0.99));
  return text;
}

void SaveAgainstSqlite(const std::string& root) {
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    Otasks["p1"] = MakeOtask("p1");
  }
  std::vector<double> saveMs;
  for (int i = 0; i < 1000; ++i) {
    const Clock::time_point start = Clock::now();
    {
      HarnessHold hold;
      Otask& task = Otasks["p1"];
      task.tstep = static_cast<std::uint64_t>(i);
      SaveOtask(task);
    }
    saveMs.push_back(Ms(Clock::now() - start));
  }
  std::printf("durable save of a %llu-byte otask (20 steps, 3 flows): %s\n",
              static_cast<unsigned long long>(FileSize(OtaskFilePath("p1"))), Figures(saveMs).c_str());

  const std::string text = OtaskFileText(Otasks["p1"]);
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  quoted += "'";
  std::string script = "PRAGMA synchronous=FULL;\nCREATE TABLE t(owner TEXT PRIMARY KEY, body TEXT);\n.timer on\n";
  for (int i = 0; i < 1000; ++i) script += "INSERT OR REPLACE INTO t VALUES('p1', " + quoted + ");\n";
  const std::string scriptPath = root + "/save.sql";
  platform::WriteWholeFile(scriptPath, script);
  const platform::CapturedRun run =
      platform::RunAndCapture({"sqlite3", root + "/save.db", ".read " + scriptPath}, root, std::chrono::minutes(30));
  if (run.exitCode != 0) std::fprintf(stderr, "sqlite3 failed: %s\n", run.output.substr(0, 300).c_str());
  std::vector<double> sqliteMs;
  std::size_t at = 0;
  while ((at = run.output.find("Run Time: real ", at)) != std::string::npos) {
    at += 15;
    sqliteMs.push_back(std::strtod(run.output.c_str() + at, nullptr) * 1000.0);
  }
  if (sqliteMs.size() != 1000) {
    std::fprintf(stderr, "sqlite3 timed %zu statements, not 1000\n", sqliteMs.size());
    return;
  }
  std::printf("sqlite3, 1,000 one-row transactions (synchronous=FULL, timer of the shell, ms resolution): %s\n",
              Figures(sqliteMs).c_str());
}

void Load() {
  MakeDirectories(HarnessTasksDir());
  for (int i = 0; i < 1000; ++i) {
    const Otask task = MakeOtask("bot-" + std::to_string(i));
    platform::WriteWholeFile(OtaskFilePath(task.owner), OtaskFileText(task));
  }
  std::vector<double> loadMs;
  std::vector<double> loadCpuMs;
  for (int run = 0; run < 5; ++run) {
    std::lock_guard<std::mutex> lock(ChatMutex);
    Otasks.clear();
    const Clock::time_point start = Clock::now();
    const double cpuStart = ThreadCpuMs();
    LoadOtasks();
    loadCpuMs.push_back(ThreadCpuMs() - cpuStart);
    loadMs.push_back(Ms(Clock::now() - start));
  }
  std::printf("LoadOtasks of %zu files: fastest %.1f ms, p50 %.1f ms, longest %.1f ms (thread CPU p50 %.1f ms)\n",
              Otasks.size(), Percentile(loadMs, 0.0), Percentile(loadMs, 0.5), Percentile(loadMs, 1.0),
              Percentile(loadCpuMs, 0.5));
}

// Takes ChatMutex over and over on its own thread until stopped; the waits
// are wall times from asking to holding.
class Prober {
 public:
  Prober() : thread_([this] {
      while (!done_) {
        const Clock::time_point start = Clock::now();
        { std::lock_guard<std::mutex> lock(ChatMutex); }
        waits_.push_back(Ms(Clock::now() - start));
      }
    }) {}
  std::vector<double> Stop() {
    done_ = true;
    thread_.join();
    return waits_;
  }

 private:
  std::atomic<bool> done_{false};
  std::vector<double> waits_;
  std::thread thread_;
};

std::string WaitFigures(std::vector<double> waits) {
  std::size_t over = 0;
  for (double wait : waits) over += wait > 2.0 ? 1 : 0;
  char text[160];
  std::snprintf(text, sizeof text, "p99 %.3f ms, longest %.3f ms, %zu of %zu over 2 ms", Percentile(waits, 0.99),
                Percentile(waits, 1.0), over, waits.size());
  return text;
}

void LockProbe() {
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    GetOrCreateChannel("forum");
    GetOrCreateChannel("tasksync");
  }
  Prober withVerbs;
  const char* lines[] = {"otask:new Probe task",   "otask:intent why it matters",
                         "otask:steps a. | b | c | d", "otask:subdivide 2 | b1 | b2",
                         "otask:flows 1-2 | 3-5",  "otask:crew 1 pa ra",
                         "otask:post",             "otask:show",
                         "otask:combine 1 2",      "otask:split 1"};
  std::vector<double> verbCpuMs;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < 1000; ++i) {
    const double cpuStart = ThreadCpuMs();
    RunOtaskVerb("probe-" + std::to_string(i % 10), lines[i % 10]);
    verbCpuMs.push_back(ThreadCpuMs() - cpuStart);
  }
  const Clock::duration spent = Clock::now() - start;
  const std::vector<double> verbWaits = withVerbs.Stop();
  std::printf("1,000 otask verbs: %.1f ms in all, thread CPU per verb p99 %.3f ms, longest %.3f ms; "
              "waits for ChatMutex: %s\n",
              Ms(spent), Percentile(verbCpuMs, 0.99), Percentile(verbCpuMs, 1.0), WaitFigures(verbWaits).c_str());
  // The same prober for the same time with nobody else taking the lock: its
  // longest "wait" is then the scheduler's alone (a preemption between its
  // two clock reads), the floor the figure above cannot go below here.
  Prober alone;
  const Clock::time_point idleStart = Clock::now();
  while (Clock::now() - idleStart < spent) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::printf("the same prober with no verbs running: waits %s\n", WaitFigures(alone.Stop()).c_str());
}

}  // namespace

int main() {
  char pattern[] = "/var/tmp/mw_bench_otask_XXXXXX";
  const std::string root = ::mkdtemp(pattern);
  SetDataRootOverride(root);
  MakeDirectories(root + "/.Marrowin");
  EnsureChatFolders();
  SaveAgainstSqlite(root);
  Load();
  LockProbe();
  std::system(("rm -rf '" + root + "'").c_str());
  return 0;
}

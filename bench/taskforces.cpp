// The taskforce state file against SQLite, and the chat lock while workers
// light steps.
//
//   save   1,000 taskforces of 50 steps: the state file rewritten after a
//          change of one of them (its lines built anew, the others joined,
//          under the lock; then temporary file, fsync, rename, folder
//          fsync), p50 of 20, against one sqlite3 transaction rewriting the
//          same rows (one per taskforce and one per step; its defaults:
//          rollback journal, synchronous=FULL), p50 of 5 runs
//   load   the same file read back at start (under ChatMutex, as the server
//          start does)
//   probe  1,000 "taskforce:green" verbs (each saving the whole file) while
//          another thread takes ChatMutex over and over: its longest wait
//
// Run: build/bench/bench_taskforces [--taskforces=N] [--steps=N]. One run,
// figures on standard output. Needs `sqlite3`.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/memory_bench.h"
#include "orchestration/taskforce_procedure.h"
#include "orchestration/taskforce_verbs.h"
#include "orchestration/taskforces.h"
#include "support/chat_mutex.h"
#include "support/disk_io.h"
#include "support/roots.h"
#include "worklanes/harness_hold.h"

namespace {

using bench_memos::Clock;
using bench_memos::Ms;
using bench_memos::Percentile;

double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

std::string Name(std::size_t i) { return "tf-" + std::to_string(100000 + i).substr(1); }

std::string Title(std::size_t i, std::size_t s) {
  return "step " + std::to_string(s + 1) + " of taskforce " + std::to_string(i) + ": write and check the code";
}

// The registry of count taskforces, saved once, as a resident has it after
// its start.
void Fill(std::size_t count, std::size_t steps) {
  HarnessHold hold;
  Taskforces.clear();
  for (std::size_t i = 0; i < count; ++i) {
    TaskforceTask& record = Taskforces[Name(i)];
    record.meistro = "m" + std::to_string(i % 100);
    record.goal = "the goal of taskforce " + std::to_string(i) + ", halved until every piece is atomic";
    record.greenlit = record.approved = true;
    record.nextPieceId = static_cast<std::int32_t>(steps * 2);
    for (std::size_t s = 0; s < steps; ++s) AppendTaskforceStep(record, Title(i, s));
  }
  SaveTaskforces();
}

void SaveAgainstSqlite(const std::string& root, std::size_t count, std::size_t steps) {
  Fill(count, steps);
  std::vector<double> saveMs;
  for (int i = 0; i < 20; ++i) {
    const Clock::time_point start = Clock::now();
    {
      HarnessHold hold;
      Taskforces[Name(static_cast<std::size_t>(i))].steps[0].lights[0] = (i % 2) != 0;
      SaveTaskforce(Name(static_cast<std::size_t>(i)));
    }
    saveMs.push_back(Ms(Clock::now() - start));
  }
  const std::uint64_t bytes = FileSize(TaskforceStatePath());
  std::printf("taskforce.state of %zu x %zu steps (%.1f MB): save p50 %.1f ms, longest %.1f ms\n", count, steps,
              bytes / 1048576.0, Percentile(saveMs, 0.5), Percentile(saveMs, 1.0));

  std::string rows = "PRAGMA synchronous=FULL;\nBEGIN;\nDELETE FROM taskforce;\nDELETE FROM step;\n";
  for (std::size_t i = 0; i < count; ++i) {
    rows += "INSERT INTO taskforce VALUES('" + Name(i) + "','m" + std::to_string(i % 100) + "','the goal of taskforce " +
            std::to_string(i) + ", halved until every piece is atomic',4,5,'1001'," + std::to_string(steps * 2) + ");\n";
    for (std::size_t s = 0; s < steps; ++s)
      rows += "INSERT INTO step VALUES('" + Name(i) + "'," + std::to_string(s) + ",'000','" + Title(i, s) + "');\n";
  }
  rows += "COMMIT;\n";
  std::vector<double> sqliteMs;
  for (int run = 0; run < 5; ++run) {
    const std::string db = root + "/taskforce" + std::to_string(run) + ".db";
    (void)bench_memos::Sqlite(db,
                              "CREATE TABLE taskforce(name TEXT PRIMARY KEY, meistro TEXT, goal TEXT, maxDepth INT, "
                              "difficulty INT, flags TEXT, nextPieceId INT);\n"
                              "CREATE TABLE step(task TEXT, n INT, lights TEXT, title TEXT, PRIMARY KEY(task, n));\n" +
                                  rows,
                              root);
    sqliteMs.push_back(bench_memos::Sqlite(db, rows, root));
  }
  std::printf("sqlite3, one transaction rewriting the same %zu rows: p50 %.1f ms\n", count * (steps + 1),
              Percentile(sqliteMs, 0.5));

  std::vector<double> loadMs;
  for (int run = 0; run < 5; ++run) {
    std::lock_guard<std::mutex> lock(ChatMutex);
    Taskforces.clear();
    const Clock::time_point start = Clock::now();
    LoadTaskforces();
    loadMs.push_back(Ms(Clock::now() - start));
  }
  std::printf("start-up load of that file: p50 %.1f ms (%zu taskforces)\n", Percentile(loadMs, 0.5), Taskforces.size());
}

void ProbeDuringGreens(std::size_t count, std::size_t steps) {
  Fill(count, steps);
  std::atomic<bool> done{false};
  // The prober keeps counts, not every wait: growing a list of millions
  // would make it the slowest thread here.
  double longest = 0, next = 0;
  std::size_t over = 0, probes = 0;
  std::thread prober([&] {
    while (!done) {
      const Clock::time_point start = Clock::now();
      { std::lock_guard<std::mutex> lock(ChatMutex); }
      const double wait = Ms(Clock::now() - start);
      ++probes;
      over += wait > 2.0 ? 1 : 0;
      if (wait > longest) {
        next = longest;
        longest = wait;
      } else if (wait > next) {
        next = wait;
      }
    }
  });
  const char* roles[] = {"programmer", "reviewer", "validator"};
  std::vector<double> verbMs;
  for (std::size_t i = 0; i < 1000; ++i) {
    const Clock::time_point start = Clock::now();
    RunTaskforceVerb("w1", "taskforce:green " + Name(i % count) + " " + std::to_string(i % steps + 1) + " " + roles[i % 3]);
    verbMs.push_back(Ms(Clock::now() - start));
  }
  done = true;
  prober.join();
  // The same change with the hold timed from inside: wall and thread CPU.
  std::vector<double> holdMs, holdCpuMs;
  for (std::size_t i = 0; i < 200; ++i) {
    HarnessHold hold;
    const Clock::time_point start = Clock::now();
    const double cpu = ThreadCpuMs();
    (void)SetStepGreen(Name(i % count), static_cast<std::int32_t>(i % steps), static_cast<std::int32_t>(i % 3), "w1");
    holdCpuMs.push_back(ThreadCpuMs() - cpu);
    holdMs.push_back(Ms(Clock::now() - start));
  }
  std::printf("the lock held by one green (200 of them): p50 %.3f ms, longest %.3f ms (thread CPU: p50 %.3f, longest "
              "%.3f ms)\n", Percentile(holdMs, 0.5), Percentile(holdMs, 1.0), Percentile(holdCpuMs, 0.5),
              Percentile(holdCpuMs, 1.0));
  std::printf("1,000 green verbs on %zu x %zu: p50 %.1f ms each (saves included); waits for ChatMutex: longest %.3f ms, "
              "next %.3f ms, %zu over 2 ms of %zu\n",
              count, steps, Percentile(verbMs, 0.5), longest, next, over, probes);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 1000, steps = 50;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--taskforces=", 0) == 0) count = std::stoul(arg.substr(13));
    if (arg.rfind("--steps=", 0) == 0) steps = std::stoul(arg.substr(8));
  }
  char pattern[] = "/tmp/mw_bench_taskforces_XXXXXX";
  const std::string root = ::mkdtemp(pattern);
  SetDataRootOverride(root);
  MakeDirectories(root + "/.Marrowin/config");
  SaveAgainstSqlite(root, count, steps);
  ProbeDuringGreens(count, steps);
  std::system(("rm -rf '" + root + "'").c_str());
  return 0;
}

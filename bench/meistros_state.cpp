// The meistros' state file against SQLite, and the chat lock while it is
// saved.
//
//   save   an organisation of 100 meistros with 30 members each (10 per
//          role), one light changed and the whole file saved durably
//          (snapshot under ChatMutex, then temporary file, fsync, rename,
//          folder fsync after the lock is let go), 200 times; against one
//          sqlite3 transaction (synchronous=FULL) that rewrites the same
//          3,100 rows, 50 times in one sqlite3 run
//   load   the start-up load of that file (joins replayed into the crew
//          channels' logs included), p50 of 5
//   probe  the longest wait for ChatMutex of a thread that takes it over
//          and over while 1,000 "meistro:status" verbs run and save
//
// Run: build/bench/bench_meistros_state. One run, figures on standard
// output. Needs `sqlite3`.
#include <unistd.h>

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
#include "chat/channels.h"
#include "nodes/node.h"
#include "nodes/node_list.h"
#include "orchestration/meistro_verbs.h"
#include "orchestration/meistros.h"
#include "support/chat_mutex.h"
#include "support/disk_io.h"
#include "support/roots.h"
#include "worklanes/harness_hold.h"

namespace {

using bench_memos::Clock;
using bench_memos::Ms;
using bench_memos::Percentile;

constexpr int kMeistros = 100;
constexpr int kPerRole = 10;

double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

std::string MeistroName(int m) { return "m" + std::to_string(m); }
std::string BotName(int m, int role, int b) { return "bot-" + std::to_string(m) + "-" + std::to_string(role) + "-" + std::to_string(b); }

void Build() {
  std::lock_guard<std::mutex> lock(ChatMutex);
  StateLoading = true;
  for (int m = 0; m < kMeistros; ++m) {
    CreateMeistro(MeistroName(m));
    for (int role = 0; role < 3; ++role)
      for (int b = 0; b < kPerRole; ++b) AddCrewMember(MeistroName(m), std::string(MeistroRoles[role]), BotName(m, role, b));
  }
  StateLoading = false;
}

void TearDown() {
  std::lock_guard<std::mutex> lock(ChatMutex);
  StateLoading = true;
  for (int m = 0; m < kMeistros; ++m) DeleteMeistro(MeistroName(m));
  StateLoading = false;
}

void SaveAgainstSqlite(const std::string& root) {
  std::vector<double> saveMs;
  for (int i = 0; i < 200; ++i) {
    const Clock::time_point start = Clock::now();
    {
      HarnessHold hold;  // its release writes the file
      SetCrewStatus(MeistroName(i % kMeistros), "reviewer", BotName(i % kMeistros, 1, i % kPerRole), i % 7, i);
    }
    saveMs.push_back(Ms(Clock::now() - start));
  }
  double total = 0;
  for (double ms : saveMs) total += ms;
  std::printf("meistros.state (%d x %d, %.0f KB) saved durably: p50 %.3f ms, mean %.3f ms\n", kMeistros, 3 * kPerRole,
              FileSize(MeistrosStatePath()) / 1024.0, Percentile(saveMs, 0.5), total / saveMs.size());

  constexpr int kTransactions = 50;
  std::string script = "PRAGMA synchronous=FULL;\nCREATE TABLE meistro(name TEXT PRIMARY KEY);\n"
                       "CREATE TABLE crew(meistro TEXT, role INTEGER, bot TEXT, light INTEGER, step INTEGER);\n";
  for (int t = 0; t < kTransactions; ++t) {
    script += "BEGIN;\nDELETE FROM crew;\nDELETE FROM meistro;\n";
    for (int m = 0; m < kMeistros; ++m) {
      script += "INSERT INTO meistro VALUES('" + MeistroName(m) + "');\n";
      for (int role = 0; role < 3; ++role)
        for (int b = 0; b < kPerRole; ++b)
          script += "INSERT INTO crew VALUES('" + MeistroName(m) + "'," + std::to_string(role) + ",'" +
                    BotName(m, role, b) + "'," + std::to_string((t + b) % 7) + "," + std::to_string(t) + ");\n";
    }
    script += "COMMIT;\n";
  }
  const double sqliteMs = bench_memos::Sqlite(root + "/meistros.db", script, root);
  std::printf("sqlite3, one transaction (synchronous=FULL) rewriting the same %d rows: %.3f ms per transaction\n",
              kMeistros * (1 + 3 * kPerRole), sqliteMs / kTransactions);
}

void Load() {
  std::vector<double> loadMs;
  for (int i = 0; i < 5; ++i) {
    TearDown();
    const Clock::time_point start = Clock::now();
    {
      std::lock_guard<std::mutex> lock(ChatMutex);
      StateLoading = true;
      LoadMeistros();
      StateLoading = false;
    }
    loadMs.push_back(Ms(Clock::now() - start));
  }
  std::printf("start-up load of meistros.state (joins replayed): p50 %.1f ms\n", Percentile(loadMs, 0.5));
}

void Probe() {
  std::atomic<bool> done{false};
  double longestWait = 0;
  std::thread prober([&] {
    while (!done) {
      const Clock::time_point start = Clock::now();
      { std::lock_guard<std::mutex> lock(ChatMutex); }
      longestWait = std::max(longestWait, Ms(Clock::now() - start));
      std::this_thread::yield();
    }
  });
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < 1000; ++i)
    RunMeistroVerb("lead", "meistro:status " + MeistroName(i % kMeistros) + " validator " +
                               BotName(i % kMeistros, 2, i % kPerRole) + " 6 " + std::to_string(i + 1));
  const double totalMs = Ms(Clock::now() - start);
  done = true;
  prober.join();
  std::printf("1,000 meistro:status verbs, each saved before its answer: %.3f ms each; longest wait for ChatMutex "
              "%.3f ms\n",
              totalMs / 1000, longestWait);
  // The work inside the lock (the change and the file's snapshot), in this
  // thread's CPU time: on a busy machine the wait above adds the
  // scheduler's preemptions of the holder.
  std::vector<double> holdCpu;
  for (int i = 0; i < 1000; ++i) {
    HarnessHold hold;
    const double cpuStart = ThreadCpuMs();
    SetCrewStatus(MeistroName(i % kMeistros), "validator", BotName(i % kMeistros, 2, i % kPerRole), 6, i + 1);
    holdCpu.push_back(ThreadCpuMs() - cpuStart);
    hold.Release();
  }
  std::printf("the same change under ChatMutex, thread CPU: p50 %.3f ms, p99 %.3f ms, longest %.3f ms\n",
              Percentile(holdCpu, 0.5), Percentile(holdCpu, 0.99), Percentile(holdCpu, 1.0));
}

}  // namespace

int main() {
  char pattern[] = "/tmp/mw_bench_meistros_XXXXXX";
  const std::string root = ::mkdtemp(pattern);
  SetDataRootOverride(root);
  if (chdir(root.c_str()) != 0) return 1;
  EnsureChatFolders();
  Build();
  SaveAgainstSqlite(root);
  Load();
  Probe();
  std::system(("rm -rf '" + root + "'").c_str());
  return 0;
}

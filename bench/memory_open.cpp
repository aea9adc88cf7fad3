// Opening a memory context of many memos against building SQLite FTS5 from
// the same memos, paired: each round opens the context in a fresh console
// and builds the FTS5 table in a fresh database, and the medians are shown.
// Also the resident memory the open context holds against the journal's
// size (RSS after the open minus RSS before it), right after the open and
// once settled (the heap trimmed as the resident's trim loop does after a
// burst).
//
// With --queries=Q the context then answers Q memory.keyword queries of
// three words each, paired with FTS5 MATCH of the same words.
//
// With --bare the context is opened without the thesaurus (no ingest
// hook): the time and memory of the context's own indexes alone. Without
// it the thesaurus takes the keywords on its own threads: the open answers
// before it has caught up, so the time until it has (its jobs done) and the
// RSS then are shown too.
//
// Run: build/bench/bench_memory_open [--memos=N] [--rounds=R] [--keep=DIR] [--queries=Q] [--bare]
// (--keep writes the journal under DIR once and reuses it, for profiling
// the open alone: perf record build/bench/bench_memory_open --keep=...).
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/memory_bench.h"
#include "interpreter/console.h"
#include "memory/abstract_words.h"
#include "memory/context.h"
#include "memory/memory_verbs.h"
#include "memory/registry.h"
#include "platform/memory.h"
#include "support/disk_io.h"
#include "support/roots.h"

namespace {

using bench_memos::Clock;
using bench_memos::Ms;

std::uint64_t RssKb() {
  std::string status;
  ReadFileBytes("/proc/self/status", status);
  const std::size_t at = status.find("VmRSS:");
  return at == std::string::npos ? 0 : std::stoull(status.substr(at + 6));
}

double CpuMs(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // As the resident: large blocks go back to the system when freed.
  platform::ReturnLargeBlocksToSystem();
  const bench_memos::Args args(argc, argv);
  const std::size_t count = args.Count("memos", 100000);
  const int rounds = static_cast<int>(args.Count("rounds", 3));
  const int queries = static_cast<int>(args.Count("queries", 0));
  const std::string keep = args.Text("keep");
  const bool bare = args.Flag("bare");
  std::string root = keep;
  if (root.empty()) {
    char pattern[] = "/tmp/mw_bench_memory_open_XXXXXX";
    root = ::mkdtemp(pattern);
  }
  SetDataRootOverride(root);
  bench_memos::Generator generator;
  const std::vector<bench_memos::Memo> memos = generator.Memos(count);
  const std::string journal = ContextFolderOf("bench") + "/data.mem";
  if (!std::filesystem::exists(journal)) {
    MakeDirectories(ContextFolderOf("bench"));
    MemoryContext context;
    context.journalPath = journal;
    for (const bench_memos::Memo& memo : memos) AppendMemoryRecord(context, memo.topic, {}, memo.text, 0);
  }
  const double journalMb = FileSize(journal) / 1048576.0;
  // MW_BENCH_NO_FTS (with --keep): the opens alone, for profiling them.
  const bool noFts = !keep.empty() && std::getenv("MW_BENCH_NO_FTS") != nullptr;
  std::string build;
  if (!noFts || queries > 0) build = bench_memos::FtsBuildScript(memos);

  std::vector<double> opens, builds, rss, caughtUp, rssSettled, loaderCpu, openCpu;
  for (int round = 0; round < rounds; ++round) {
    {
      Console console(nullptr);
      ::malloc_trim(0);
      const std::uint64_t before = RssKb();
      const Clock::time_point start = Clock::now();
      const double threadCpu = CpuMs(CLOCK_THREAD_CPUTIME_ID), processCpu = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
      MemoryContext alone;
      if (bare) {
        alone.journalPath = journal;
        LoadContext(alone);
      } else {
        OpenContextDir(console, "bench");
      }
      opens.push_back(Ms(Clock::now() - start));
      loaderCpu.push_back(CpuMs(CLOCK_THREAD_CPUTIME_ID) - threadCpu);
      openCpu.push_back(CpuMs(CLOCK_PROCESS_CPUTIME_ID) - processCpu);
      rss.push_back((RssKb() - before) / 1024.0);
      if (!bare) {
        while (AbstractWordsInstance().jobsInFlight() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        caughtUp.push_back(Ms(Clock::now() - start));
        // The burst's cache save comes after a quiet moment: not during the build.
        std::this_thread::sleep_for(AbstractWords::kBurstQuiet * 2);
      }
      // What the resident's heap trim gives back after such a burst.
      ::malloc_trim(0);
      rssSettled.push_back((RssKb() - before) / 1024.0);
    }
    const std::string db = root + "/fts" + std::to_string(round) + ".db";
    if (noFts) continue;
    builds.push_back(bench_memos::Sqlite(db, build, root));
    std::filesystem::remove(db);
  }
  std::printf("memos: %zu, journal %.1f MB, %d rounds%s\n", count, journalMb, rounds, bare ? ", bare" : "");
  std::printf("open: %.0f ms (median)", Median(opens));
  if (!builds.empty()) std::printf(" vs fts5 build %.0f ms: %.2fx the build", Median(builds), Median(opens) / Median(builds));
  std::printf("\nRSS of the open context: %.0f MB, %.2fx the journal, right after the open\n", Median(rss),
              Median(rss) / journalMb);
  std::printf("CPU of the open: %.0f ms on the loading thread, %.0f ms in all threads (the thesaurus's meanwhile too)\n",
              Median(loaderCpu), Median(openCpu));
  if (!caughtUp.empty()) std::printf("thesaurus caught up: %.0f ms after the open began\n", Median(caughtUp));
  std::printf("RSS settled (%sthe heap trimmed as the resident does after a burst): %.0f MB, %.2fx the journal\n",
              bare ? "" : "thesaurus caught up, ", Median(rssSettled), Median(rssSettled) / journalMb);
  if (queries > 0) {
    // Three-word keyword queries on the open context, paired with the same
    // words as FTS5 MATCH (OR, bm25 order) in one sqlite3 process, three
    // times each, alternating.
    const std::string db = root + "/fts_queries.db";
    bench_memos::Sqlite(db, build, root);
    Console console(nullptr);
    OpenContextDir(console, "bench");
    while (AbstractWordsInstance().jobsInFlight() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<std::string> texts;
    for (int q = 0; q < queries; ++q) {
      texts.push_back(generator.QueryWord() + " " + generator.QueryWord() + " " + generator.QueryWord());
    }
    const std::string script = bench_memos::FtsMatchScript(texts);
    std::vector<double> ours, theirs, oursCpu, theirsCpu;
    std::size_t bytes = 0;
    for (int pair = 0; pair < 3; ++pair) {
      bytes = 0;
      const Clock::time_point asked = Clock::now();
      const double cpu = bench_memos::ThreadCpuMs();
      for (const std::string& text : texts) bytes += MemoryVerbs(console, "keyword", "b, bench, " + text).size();
      ours.push_back(Ms(Clock::now() - asked) / queries);
      oursCpu.push_back((bench_memos::ThreadCpuMs() - cpu) / queries);
      double sqliteCpu = 0;
      theirs.push_back(bench_memos::Sqlite(db, script, root, &sqliteCpu) / queries);
      theirsCpu.push_back(sqliteCpu / queries);
    }
    std::printf("keyword, 3 words: %.3f ms per query (%zu reply bytes) vs fts5 %.3f ms: %.2fx faster (medians of 3)\n",
                Median(ours), bytes / texts.size(), Median(theirs), Median(theirs) / Median(ours));
    std::printf("keyword, 3 words, CPU: %.3f ms per query vs fts5 %.3f ms: %.2fx less\n", Median(oursCpu),
                Median(theirsCpu), Median(theirsCpu) / Median(oursCpu));
    std::filesystem::remove(db);
  }
  if (keep.empty()) std::filesystem::remove_all(root);
  return 0;
}

// The memory store against SQLite FTS5 (the sqlite3 command-line shell), on
// 100,000 generated memos of about 30 words (names, places, dates, time
// words, causes) under 30,000 topics, one of which holds 1,000 memos.
//
//   append   p50/p99 of one memo appended to the journal, and a single-row
//            FTS5 INSERT with synchronous=OFF (1,000 in one sqlite3 process)
//   load     opening the context (every index rebuilt) against building the
//            FTS5 table from the same rows in one transaction
//   keyword  memory.keyword of one and of three words, 1,000 queries each,
//            against MATCH (OR, bm25 order) in one sqlite3 process
//   delete   deletememo, and delete of the 1,000-memo topic, against copying
//            the journal with fsync
//   indexdir a first run and a re-run over 10,000 files
//
// Run: build/bench/bench_memory_store [--memos=N]. One run, figures on
// standard output. The sqlite3 times have the start of an empty sqlite3
// run over the same database taken off.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/memory_bench.h"
#include "interpreter/console.h"
#include "memory/context.h"
#include "memory/memory_verbs.h"
#include "memory/registry.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/disk_io.h"
#include "support/roots.h"

namespace {

using bench_memos::Clock;
using bench_memos::Generator;
using bench_memos::Memo;
using bench_memos::Ms;
using bench_memos::Percentile;
using bench_memos::Quote;
using bench_memos::Sqlite;

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = bench_memos::Args(argc, argv).Count("memos", 100000);
  char pattern[] = "/tmp/mw_bench_memory_XXXXXX";
  const std::string root = ::mkdtemp(pattern);
  SetDataRootOverride(root);
  Generator generator;
  const std::vector<Memo> memos = generator.Memos(count);
  std::printf("memos: %zu, topics: %zu + one of %zu memos\n", memos.size(), count * 3 / 10 - 1,
              std::min<std::size_t>(1000, count / 100));

  // Append.
  std::vector<double> appendMs;
  {
    MakeDirectories(ContextFolderOf("bench"));
    MemoryContext context;
    context.journalPath = ContextFolderOf("bench") + "/data.mem";
    for (const Memo& memo : memos) {
      const Clock::time_point start = Clock::now();
      AppendMemoryRecord(context, memo.topic, {}, memo.text, 0);
      appendMs.push_back(Ms(Clock::now() - start));
    }
  }
  const std::string journal = ContextFolderOf("bench") + "/data.mem";
  std::printf("journal: %.1f MB\n", FileSize(journal) / 1048576.0);
  std::printf("append: p50 %.3f ms, p99 %.3f ms\n", Percentile(appendMs, 0.5), Percentile(appendMs, 0.99));

  // SQLite: build the table, then single-row inserts.
  const std::string db = root + "/fts.db";
  const double ftsBuild = Sqlite(db, bench_memos::FtsBuildScript(memos), root);
  std::string inserts = "PRAGMA synchronous=OFF;\n";
  for (std::size_t i = 0; i < 1000; ++i) {
    inserts += "INSERT INTO m VALUES(" + Quote(memos[i].topic) + "," + Quote(memos[i].text) + ");\n";
  }
  const double ftsInsert = Sqlite(db, inserts, root) / 1000;
  std::printf("fts5 insert (synchronous=OFF): %.3f ms per row\n", ftsInsert);

  // Load: the first open of the context rebuilds every index.
  Console console(nullptr);
  Clock::time_point start = Clock::now();
  MemoryContext& context = OpenContextDir(console, "bench");
  const double load = Ms(Clock::now() - start);
  std::printf("load: %.0f ms (%zu topics, %zu keywords) vs fts5 build %.0f ms: %.1fx\n", load, context.topics.size(),
              context.postings.size(), ftsBuild, ftsBuild / load);

  // Keyword queries. The first search after the load waits for the
  // thesaurus to take in the context's words (a miss may be answered through
  // them): timed on its own, so the figures below are searches of a
  // context in use.
  start = Clock::now();
  MemoryVerbs(console, "keyword", "b, bench, " + generator.QueryWord());
  std::printf("first keyword search after the load: %.0f ms\n", Ms(Clock::now() - start));
  for (int words : {1, 3}) {
    std::vector<std::string> queries;
    for (int q = 0; q < 1000; ++q) {
      std::string query;
      for (int w = 0; w < words; ++w) query.append(w > 0 ? " " : "").append(generator.QueryWord());
      queries.push_back(query);
    }
    start = Clock::now();
    std::size_t bytes = 0;
    for (const std::string& query : queries) bytes += MemoryVerbs(console, "keyword", "b, bench, " + query).size();
    const double ours = Ms(Clock::now() - start) / queries.size();
    const double theirs = Sqlite(db, bench_memos::FtsMatchScript(queries), root) / queries.size();
    std::printf("keyword, %d word(s): %.3f ms per query (%zu reply bytes) vs fts5 %.3f ms: %.1fx\n", words, ours,
                bytes / queries.size(), theirs, theirs / ours);
  }

  // Deletions against one copy of the journal with fsync.
  std::string bytes;
  ReadFileBytes(journal, bytes);
  start = Clock::now();
  WriteFileAtomic(root + "/copy.mem", bytes);
  const double copy = Ms(Clock::now() - start);
  start = Clock::now();
  const std::string deleted = MemoryVerbs(console, "deletememo", "b, bench, topic 7, 2");
  const double deleteMemo = Ms(Clock::now() - start);
  start = Clock::now();
  const std::string dropped = MemoryVerbs(console, "delete", "b, bench, big topic");
  const double deleteTopic = Ms(Clock::now() - start);
  std::printf("copy of the journal with fsync: %.0f ms\n", copy);
  std::printf("deletememo: %.0f ms (%.2fx the copy) %s\n", deleteMemo, deleteMemo / copy, deleted.substr(0, 12).c_str());
  std::printf("delete of the 1,000-memo topic: %.0f ms (%.2fx the copy) %s\n", deleteTopic, deleteTopic / copy,
              dropped.substr(0, 10).c_str());

  // indexdir over 10,000 files, then again.
  const std::string tree = root + "/tree";
  for (int i = 0; i < 10000; ++i) {
    const std::string folder = tree + "/d" + std::to_string(i / 100);
    if (i % 100 == 0) MakeDirectories(folder);
    platform::WriteWholeFile(folder + "/file_" + std::to_string(i) + ".txt", "");
  }
  for (int run = 1; run <= 2; ++run) {
    start = Clock::now();
    const std::string reply = MemoryVerbs(console, "indexdir", "b, files, " + tree);
    std::printf("indexdir run %d: %.0f ms %s\n", run, Ms(Clock::now() - start), reply.substr(0, 25).c_str());
  }

  std::filesystem::remove_all(root);
  return 0;
}

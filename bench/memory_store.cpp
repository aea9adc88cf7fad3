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

#include "interpreter/console.h"
#include "memory/context.h"
#include "memory/memory_verbs.h"
#include "memory/registry.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/disk_io.h"
#include "support/roots.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Memo {
  std::string topic;
  std::string text;
};

// Deterministic memos: a name, a verb phrase, a place, a date or a time
// word, a cause, and filler from a 20,000-word vocabulary drawn with a
// long tail (a word's chance falls with its rank, as in real text).
class Generator {
 public:
  Generator() : rng_(20261214) {
    const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "ze", "po",
                               "da", "fe", "gu", "hi", "ba", "co", "du", "ga", "ju", "ly"};
    while (vocabulary_.size() < 20000) {
      std::string word;
      const int parts = 2 + static_cast<int>(rng_() % 3);
      for (int i = 0; i < parts; ++i) word += syllables[rng_() % 20];
      vocabulary_.push_back(word);
    }
  }

  std::vector<Memo> Memos(std::size_t count) {
    static const char* names[] = {"Alice", "Bob", "Carol", "Dave", "Erin", "Frank", "Grace", "Heidi", "Ivan", "Judy"};
    static const char* places[] = {"Oslo", "Paris", "Rome", "Lima", "Kyoto", "Cairo", "Dublin", "Quito"};
    static const char* months[] = {"January", "March", "May", "July", "September", "November"};
    static const char* timeWords[] = {"yesterday", "later", "previously", "today", "afterwards", "eventually"};
    std::vector<Memo> memos;
    memos.reserve(count);
    const std::size_t bigTopic = std::min<std::size_t>(1000, count / 100);
    const std::size_t topics = std::max<std::size_t>(2, count * 3 / 10);
    for (std::size_t i = 0; i < count; ++i) {
      Memo memo;
      memo.topic = i < bigTopic ? std::string("big topic") : Join("topic ", std::to_string(i % (topics - 1) + 1));
      std::string& text = memo.text;
      text.append(names[rng_() % 10]).append(": met ").append(names[rng_() % 10]).append(" in ");
      text.append(places[rng_() % 8]);
      if (rng_() % 2 == 0) {
        text.append(" on ").append(std::to_string(1 + rng_() % 28)).append(" ").append(months[rng_() % 6]);
        text.append(" ").append(std::to_string(2015 + rng_() % 11));
      } else {
        text.append(" ").append(timeWords[rng_() % 6]);
      }
      text.append(" because the");
      for (int w = 0; w < 20; ++w) text.append(" ").append(Word());
      text.append(" and then the ").append(Word()).append(".");
      memos.push_back(std::move(memo));
    }
    return memos;
  }

  // A word a user would look for: any word of the vocabulary alike.
  const std::string& QueryWord() { return vocabulary_[rng_() % vocabulary_.size()]; }

  const std::string& Word() {
    const double u = std::uniform_real_distribution<double>(0, 1)(rng_);
    const double rank = std::pow(static_cast<double>(vocabulary_.size()), u) - 1;
    return vocabulary_[static_cast<std::size_t>(rank)];
  }

 private:
  static std::string Join(const char* head, const std::string& tail) { return std::string(head).append(tail); }

  std::mt19937_64 rng_;
  std::vector<std::string> vocabulary_;
};

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// Wall time of one sqlite3 run of the script over the database, less the
// time of an empty run.
double Sqlite(const std::string& db, const std::string& script, const std::string& folder) {
  const std::string scriptPath = folder + "/script.sql";
  platform::WriteWholeFile(scriptPath, script);
  auto run = [&](const std::string& command) {
    const Clock::time_point start = Clock::now();
    const platform::CapturedRun result =
        platform::RunAndCapture({"sqlite3", db, command}, folder, std::chrono::minutes(30));
    if (result.exitCode != 0) std::fprintf(stderr, "sqlite3 failed: %s\n", result.output.substr(0, 300).c_str());
    return Ms(Clock::now() - start);
  };
  const double empty = run("select 1;");
  return run(".read " + scriptPath) - empty;
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * (values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 100000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--memos=", 0) == 0) count = std::stoul(arg.substr(8));
  }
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
  std::string build = "PRAGMA synchronous=OFF;\nCREATE VIRTUAL TABLE m USING fts5(topic, body);\nBEGIN;\n";
  for (const Memo& memo : memos) build += "INSERT INTO m VALUES(" + Quote(memo.topic) + "," + Quote(memo.text) + ");\n";
  build += "COMMIT;\n";
  const double ftsBuild = Sqlite(db, build, root);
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

  // Keyword queries.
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
    std::string script = ".output /dev/null\n";
    for (const std::string& query : queries) {
      std::string expression = query;
      for (std::size_t at = 0; (at = expression.find(' ', at)) != std::string::npos; at += 4) {
        expression.replace(at, 1, " OR ");
      }
      script += "SELECT rowid FROM m WHERE m MATCH " + Quote(expression) + " ORDER BY bm25(m);\n";
    }
    const double theirs = Sqlite(db, script, root) / queries.size();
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

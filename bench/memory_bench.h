// What the memory benchmarks share: deterministic memos of about 30 words
// (names, places, dates, time words, causes and filler) filed under topics
// of which one holds 1,000 memos, and timing against the sqlite3 shell.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>
#include <time.h>

#include "platform/files.h"
#include "platform/process.h"

namespace bench_memos {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// CPU time of the calling thread.
inline double ThreadCpuMs() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The command line of a benchmark: options "--name=value" and flags
// "--name"; the last one given wins, anything else is ignored.
class Args {
 public:
  Args(int argc, char** argv) : args_(argv + 1, argv + argc) {}

  std::string Text(std::string_view name, std::string fallback = "") const {
    for (const std::string& arg : args_) {
      if (arg.size() > name.size() + 3 && arg.compare(0, 2, "--") == 0 && arg.compare(2, name.size(), name) == 0 &&
          arg[name.size() + 2] == '=') {
        fallback = arg.substr(name.size() + 3);
      }
    }
    return fallback;
  }
  std::size_t Count(std::string_view name, std::size_t fallback) const {
    const std::string text = Text(name);
    return text.empty() ? fallback : std::stoul(text);
  }
  bool Flag(std::string_view name) const {
    return std::find(args_.begin(), args_.end(), "--" + std::string(name)) != args_.end();
  }

 private:
  std::vector<std::string> args_;
};

struct Memo {
  std::string topic;
  std::string text;
};

// Deterministic memos: a name, a verb phrase, a place, a date or a time
// word, a cause, and filler from a 20,000-word vocabulary drawn with a
// long tail (a word's chance falls with its rank, as in real text).
class Generator {
 public:
  // An empty vocabulary: 20,000 made-up words of two to four syllables.
  explicit Generator(std::vector<std::string> vocabulary = {}) : rng_(20261214), vocabulary_(std::move(vocabulary)) {
    if (!vocabulary_.empty()) return;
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

inline std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// CPU time (user and system) of the children this process has waited for.
inline double ChildrenCpuMs() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Wall time of one sqlite3 run of the script over the database, less the
// time of an empty run; its CPU time likewise into *cpuMs when given.
inline double Sqlite(const std::string& db, const std::string& script, const std::string& folder,
                     double* cpuMs = nullptr) {
  const std::string scriptPath = folder + "/script.sql";
  platform::WriteWholeFile(scriptPath, script);
  auto run = [&](const std::string& command, double& cpu) {
    const Clock::time_point start = Clock::now();
    const double cpuBefore = ChildrenCpuMs();
    const platform::CapturedRun result =
        platform::RunAndCapture({"sqlite3", db, command}, folder, std::chrono::minutes(30));
    if (result.exitCode != 0) std::fprintf(stderr, "sqlite3 failed: %s\n", result.output.substr(0, 300).c_str());
    cpu = ChildrenCpuMs() - cpuBefore;
    return Ms(Clock::now() - start);
  };
  double emptyCpu = 0, fullCpu = 0;
  const double empty = run("select 1;", emptyCpu);
  const double full = run(".read " + scriptPath, fullCpu);
  if (cpuMs != nullptr) *cpuMs = fullCpu - emptyCpu;
  return full - empty;
}

// The memos into a fresh FTS5 table (topic, body), in one transaction.
inline std::string FtsBuildScript(const std::vector<Memo>& memos) {
  std::string script = "PRAGMA synchronous=OFF;\nCREATE VIRTUAL TABLE m USING fts5(topic, body);\nBEGIN;\n";
  for (const Memo& memo : memos) script += "INSERT INTO m VALUES(" + Quote(memo.topic) + "," + Quote(memo.text) + ");\n";
  return script + "COMMIT;\n";
}

// The queries (words separated by blanks) as FTS5 MATCH of any of their
// words, best first (bm25), the rows sent nowhere.
inline std::string FtsMatchScript(const std::vector<std::string>& queries) {
  std::string script = ".output /dev/null\n";
  for (const std::string& query : queries) {
    std::string expression = query;
    for (std::size_t at = 0; (at = expression.find(' ', at)) != std::string::npos; at += 4) {
      expression.replace(at, 1, " OR ");
    }
    script += "SELECT rowid FROM m WHERE m MATCH " + Quote(expression) + " ORDER BY bm25(m);\n";
  }
  return script;
}

inline double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * (values.size() - 1))];
}

}  // namespace bench_memos

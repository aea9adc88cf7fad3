// Every memory verb's answer over a generated context, printed in order, so
// two builds can be compared byte for byte (diff their outputs) after a
// change to how the context indexes its memos. The context is filled,
// asked, changed by deletions and replacements, asked again, reopened from
// its journal in a fresh console and asked a third time.
//
// Run: build/bench/bench_memory_answers [--memos=N] > answers.txt
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/memory_bench.h"
#include "interpreter/console.h"
#include "memory/memory_verbs.h"
#include "support/roots.h"

namespace {

void Ask(Console& console, const std::string& verb, const std::string& args) {
  std::printf("== memory.%s %s\n%s\n", verb.c_str(), args.c_str(), MemoryVerbs(console, verb, args).c_str());
}

void AskEverything(Console& console, bench_memos::Generator& words) {
  Ask(console, "browse", "b, bench");
  for (const char* topic : {"big topic", "topic 1", "topic 7", "topic 29999", "odd", "missing"}) {
    Ask(console, "memos", std::string("b, bench, ") + topic);
    Ask(console, "w5", std::string("b, bench, ") + topic);
    Ask(console, "getmemo", std::string("b, bench, ") + topic + ", 2");
  }
  Ask(console, "retrieve", "b, bench, topic 3");
  for (const char* prefix : {"a", "alice", "b", "dr", "z", ""}) Ask(console, "who", std::string("b, bench, ") + prefix);
  for (const char* prefix : {"2016", "2020-0", "m-", "2"}) Ask(console, "when", std::string("b, bench, ") + prefix);
  for (const char* prefix : {"p", "oslo", "q"}) Ask(console, "where", std::string("b, bench, ") + prefix);
  for (const char* prefix : {"ka", "lomi", "zz"}) Ask(console, "why", std::string("b, bench, ") + prefix);
  for (int i = 0; i < 12; ++i) {
    const std::string word = words.QueryWord();
    Ask(console, "keyword", "b, bench, " + word);
    Ask(console, "temporal", "b, bench, " + word);
    Ask(console, "chain", "b, bench, " + word);
    Ask(console, "keyword", "b, bench, " + word + " " + words.QueryWord() + " " + words.QueryWord());
  }
  for (const char* word : {"alice", "yesterday", "oslo", "met", "2016", "odd", "nothing"}) {
    Ask(console, "keyword", std::string("b, bench, ") + word);
    Ask(console, "temporal", std::string("b, bench, ") + word);
  }
  Ask(console, "keyword", "b, bench, alice paris because");
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = bench_memos::Args(argc, argv).Count("memos", 3000);
  char pattern[] = "/tmp/mw_bench_memory_answers_XXXXXX";
  const std::string root = ::mkdtemp(pattern);
  SetDataRootOverride(root);
  bench_memos::Generator generator;
  {
    Console console(nullptr);
    for (const bench_memos::Memo& memo : generator.Memos(count)) {
      MemoryVerbs(console, "addmemo", "b, bench, " + memo.topic + ", , note, " + memo.text);
    }
    Ask(console, "addmemo", "b, bench, odd, {Given, keys}, decision|todo, Dr. Smith: since 2023 in Oslo, May 3");
    Ask(console, "addmemo", "b, bench, odd, , warning, Alice went to Lima later because weather");
    bench_memos::Generator asked(std::vector<std::string>{});
    AskEverything(console, asked);
    Ask(console, "deletememo", "b, bench, big topic, 3");
    Ask(console, "deletememo", "b, bench, topic 7, 1");
    Ask(console, "delete", "b, bench, topic 1");
    Ask(console, "add", "b, bench, topic 5, , Frank: replaced in Rome on 2 May 2019 because reasons");
    Ask(console, "deletememo", "b, bench, odd, 1");
    bench_memos::Generator again(std::vector<std::string>{});
    AskEverything(console, again);
  }
  {
    Console console(nullptr);
    bench_memos::Generator reopened(std::vector<std::string>{});
    AskEverything(console, reopened);
  }
  std::filesystem::remove_all(root);
  return 0;
}

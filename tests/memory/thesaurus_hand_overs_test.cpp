// A load hands the thesaurus its words batch by batch as they are filed;
// the thesaurus must end exactly where one hand-over of all the load's words
// would have taken it: the same trace lines (but for the clock), the same
// cache file and the same answers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "memory/abstract_words.h"
#include "memory/context.h"
#include "support/disk_io.h"
#include "tests/platform/temp_folder.h"

namespace {

// A stand-in lookup: "wN" names w(N+1) and w(N+40) (a relative seen in a
// later batch or never) and THEM w(N-3); so links depend on the order the
// words become known in.
void HandOversLookup(const std::string& word, std::vector<std::string>& sem, std::vector<std::string>& them) {
  if (word.size() < 2 || word[0] != 'w') return;
  const int n = std::stoi(word.substr(1));
  sem = {"w" + std::to_string(n + 1), "w" + std::to_string(n + 40)};
  them = {"w" + std::to_string(n - 3)};
}

// The trace without its clocks: each line from its number on.
std::string Unclocked(const std::string& log) {
  std::string lines;
  for (std::size_t at = 0; at < log.size();) {
    const std::size_t end = log.find('\n', at);
    const std::size_t number = log.find(" #", at);
    lines.append(log, number, end + 1 - number);
    at = end + 1;
  }
  return lines;
}

// Known before the load (from another source), known by their bytes (not
// a-z 0-9 only) or new: words first seen in the first batch come back in
// later ones, others first come in the last.
std::string MemoText(int i) {
  std::string text = "w" + std::to_string(i % 4000) + " w" + std::to_string(i % 13) + " old" + std::to_string(i % 5);
  if (i % 1000 == 7) text += " e.g";
  if (i >= 5000) text += " late" + std::to_string(i % 3);
  return text;
}

TEST(ThesaurusHandOversTest, ALoadInBatchesEndsAsOneHandOverOfItsWords) {
  testing_files::TempFolder folder;
  constexpr int kMemos = 6000;  // three batches
  const std::string journal = folder / "data.mem";
  {
    MemoryContext writer;
    writer.journalPath = journal;
    for (int i = 0; i < kMemos; ++i) ASSERT_NE(AppendMemoryRecord(writer, "t", {}, MemoText(i), 0), kAppendFailed);
  }
  const std::vector<std::string> before = {"old0", "old3", "w12", "w3999"};
  auto fresh = [&](const std::string& name) {
    auto words = std::make_unique<AbstractWords>(HandOversLookup, folder / (name + ".dat"));
    words->IngestAsync("diary", before);
    words->Related("old0", "diary");
    return words;
  };

  // The load's own hand-overs, and all the words they carried at once.
  std::unique_ptr<AbstractWords> inBatches = fresh("batches"), atOnce = fresh("once");
  WordCounts all;
  int handOvers = 0;
  {
    MemoryContext reader;
    reader.journalPath = journal;
    std::shared_ptr<AbstractWords::Run> run;
    // The third is refused, as while the thesaurus is being made: its
    // words come with the last.
    int offered = 0;
    reader.ingestHook = [&](KeywordHandOver part) {
      if (++offered == 3) return false;
      ++handOvers;
      all.AddAll(part.fresh);
      all.AddAll(part.again);
      EXPECT_TRUE(inBatches->IngestAsync("notes", std::move(part), run));
      return true;
    };
    ASSERT_TRUE(LoadContext(reader));
    EXPECT_EQ(run, nullptr);
  }
  ASSERT_GE(handOvers, 3);
  atOnce->IngestAsync("notes", all);

  std::vector<std::string> asked = all.Words();
  asked.insert(asked.end(), {"w4000", "w4039", "nothing"});
  for (const std::string& word : asked) {
    for (const char* source : {"notes", "diary"}) {
      SCOPED_TRACE(word + " in " + source);
      const RelatedWords batches = inBatches->Related(word, source), once = atOnce->Related(word, source);
      EXPECT_EQ(batches.sem, once.sem);
      EXPECT_EQ(batches.them, once.them);
    }
  }
  inBatches->ShutDown();
  atOnce->ShutDown();
  const std::string log = ReadFileTextOr(folder / "batches.log", "");
  EXPECT_EQ(Unclocked(log), Unclocked(ReadFileTextOr(folder / "once.log", "")));
  // Known words first seen in the first batch, counted over the whole load.
  EXPECT_NE(log.find("[notes] known old0 x1200\n"), std::string::npos) << log.substr(0, 1500);
  EXPECT_NE(log.find("[notes] known e.g x6\n"), std::string::npos);
  EXPECT_EQ(ReadFileTextOr(folder / "batches.dat", "a"), ReadFileTextOr(folder / "once.dat", "b"));
}

// A run whose first hand-over was all known words: learning ahead does
// not pay, so the next with more to come is refused and the rest is taken
// with the last.
TEST(ThesaurusHandOversTest, ARunOfKnownWordsIsTakenAtItsEnd) {
  AbstractWords words(HandOversLookup, "");
  words.IngestAsync("diary", std::vector<std::string>{"a", "b"});
  words.Related("a", "diary");
  std::shared_ptr<AbstractWords::Run> run;
  KeywordHandOver first, second, last;
  first.fresh = WordCounts({"a", "b", "a"});
  first.more = second.more = true;
  ASSERT_TRUE(words.IngestAsync("notes", std::move(first), run));
  words.Related("b", "diary");  // waits for the fresh words taken
  second.fresh.Add("c");
  EXPECT_FALSE(words.IngestAsync("notes", std::move(second), run));
  last.fresh.Add("c");
  last.again.Add("a", 3);
  EXPECT_TRUE(words.IngestAsync("notes", std::move(last), run));
  EXPECT_EQ(run, nullptr);
  words.Related("c", "notes");
  EXPECT_EQ(words.ListsOf("a").sources, (std::vector<std::pair<std::string, std::uint64_t>>{{"diary", 1}, {"notes", 5}}));
  EXPECT_EQ(words.knownWordCount(), 3u);
}

// A shut-down between a run's hand-overs: what was taken is counted, the
// lines that waited for the run's end go out with those counts, and the
// run's later hand-overs are refused without waiting.
TEST(ThesaurusHandOversTest, AShutDownBetweenHandOversWritesWhatTheRunTook) {
  testing_files::TempFolder folder;
  AbstractWords words(HandOversLookup, folder / "words.dat");
  words.IngestAsync("diary", std::vector<std::string>{"old1"});
  words.Related("old1", "diary");
  std::shared_ptr<AbstractWords::Run> run;
  KeywordHandOver first;
  first.fresh.Add("w1", 2);
  first.fresh.Add("old1", 3);
  first.fresh.Add("w2");
  first.more = true;
  words.IngestAsync("notes", std::move(first), run);
  ASSERT_NE(run, nullptr);
  words.ShutDown();
  KeywordHandOver last;
  last.again.Add("old1", 4);
  words.IngestAsync("notes", std::move(last), run);
  EXPECT_EQ(run, nullptr);
  EXPECT_EQ(words.ListsOf("old1").sources, (std::vector<std::pair<std::string, std::uint64_t>>{{"diary", 1}, {"notes", 3}}));
  const std::string log = Unclocked(ReadFileTextOr(folder / "words.log", ""));
  EXPECT_NE(log.find("[notes] NEW   w1 |"), std::string::npos) << log;
  EXPECT_NE(log.find("[notes] known old1 x3\n #"), std::string::npos) << log;
  EXPECT_NE(log.find("[notes] NEW   w2 |"), std::string::npos) << log;
}

// A run's waiting lines go out once its words stop being pending, while
// its end is answered for: a job handed over after that answer traces after
// every one of them, and the shut-down finds them all written.
TEST(ThesaurusHandOversTest, AJobAfterARunsEndTracesAfterTheRunsLines) {
  testing_files::TempFolder folder;
  AbstractWords words(HandOversLookup, folder / "words.dat");
  // Known before the run, so the run holds a line for each: a few appends.
  std::vector<std::string> known;
  for (int i = 0; i < 20000; ++i) known.push_back("k" + std::to_string(i));
  words.IngestAsync("diary", known);
  words.Related("k0", "diary");
  std::shared_ptr<AbstractWords::Run> run;
  KeywordHandOver first, last;
  first.fresh = WordCounts(known);
  first.more = true;
  ASSERT_TRUE(words.IngestAsync("notes", std::move(first), run));
  last.fresh.Add("w1");
  ASSERT_TRUE(words.IngestAsync("notes", std::move(last), run));
  words.Related("w1", "notes");
  words.IngestAsync("later", std::vector<std::string>{"w7"});
  words.ShutDown();
  const std::string log =
      Unclocked(ReadFileTextOr(folder / "words.log.1", "") + ReadFileTextOr(folder / "words.log", ""));
  const std::size_t later = log.find("[later] NEW   w7 |");
  ASSERT_NE(later, std::string::npos);
  EXPECT_EQ(log.find("[notes]", later), std::string::npos) << log.substr(later, 300);
  std::size_t held = 0;
  for (std::size_t at = log.find("[notes] known k"); at != std::string::npos; at = log.find("[notes] known k", at + 1)) ++held;
  EXPECT_EQ(held, known.size());
  EXPECT_NE(log.find("[notes] NEW   w1 |"), std::string::npos);
}

}  // namespace

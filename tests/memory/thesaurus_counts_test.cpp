// What the thesaurus keeps of contexts opened again and again: the counts a
// load hands it at once equal those of one sighting per memo, and its trace
// log stays within its bound, one old generation kept, never written
// through what is planted at either name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "memory/abstract_words.h"
#include "memory/context.h"
#include "memory/tokens.h"
#include "platform/files.h"
#include "platform/named_lock.h"
#include "support/disk_io.h"
#include "tests/platform/temp_folder.h"

namespace {

using CountsSources = std::vector<std::pair<std::string, std::uint64_t>>;

CountsSources CountsSourcesOf(AbstractWords& words, const std::string& word) {
  const AbstractWords::Node* node = words.FindWord(word);
  if (node == nullptr || !node->isWord) return {};
  CountsSources sources = words.ListsOf(word).sources;
  std::sort(sources.begin(), sources.end());
  return sources;
}

std::uint64_t CountsFileSize(const std::string& path) {
  const platform::FileStat st = platform::Lstat(path);
  return st.kind == platform::FileKind::File ? st.size : 0;
}

// A stand-in lookup that names relatives one way only: a new word links to
// a relative only when that one is already known, so which links are made
// shows the order the words became known in.
void CountsOneWayLookup(const std::string& word, std::vector<std::string>& sem, std::vector<std::string>& them) {
  static const std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> kRelatives = {
      {"alpha", {{"beta"}, {}}},   // beta comes in a later memo: never linked
      {"once", {{"alpha"}, {}}},   // alpha came in the same memo before it: linked
      {"beta", {{}, {"gamma"}}},   // gamma came from the other context, loaded first
      {"here", {{"often"}, {}}},   // often came in earlier memos
      {"n5", {{}, {"n6"}}},        // n6 first comes in the memo after n5's
  };
  if (const auto it = kRelatives.find(word); it != kRelatives.end()) {
    sem = it->second.first;
    them = it->second.second;
  }
}

// Two opens of two contexts feed one thesaurus through the contexts' own
// loads; a second thesaurus is fed the same memos one sighting at a time,
// as every memo's keywords once per open, each new word learnt before the
// next is handed over. Both end with the same counts and the same links.
TEST(ThesaurusCountsTest, TwoOpensCountAsOneSightingPerMemoAndOpen) {
  testing_files::TempFolder folder;
  struct Memos {
    const char* context;
    std::string text;
    int copies;
  };
  // Long enough that a load files it in several batches on helpers.
  const int kMany = 5000;
  const Memos memos[] = {
      {"notes", "alpha once", 1},
      {"notes", "beta often", kMany},
      {"notes", "gamma here", 3},
      {"diary", "gamma there", 2},
  };
  std::map<std::string, std::vector<std::string>> texts;  // context -> memo texts in order
  for (const Memos& m : memos) {
    for (int i = 0; i < m.copies; ++i) texts[m.context].push_back(m.text + " n" + std::to_string(i % 7));
  }
  for (const auto& [context, list] : texts) {
    MemoryContext writer;
    ASSERT_TRUE(MakeDirectories(folder / context));
    writer.journalPath = folder / (context + "/data.mem");
    for (const std::string& text : list) ASSERT_NE(AppendMemoryRecord(writer, "t", {}, text, 0), kAppendFailed);
  }

  AbstractWords loaded(CountsOneWayLookup, folder / "loaded.dat");
  AbstractWords oneByOne(CountsOneWayLookup, "");
  std::set<std::string> seen;
  for (int open = 0; open < 2; ++open) {
    for (const auto& [context, list] : texts) {
      MemoryContext reader;
      reader.journalPath = folder / (context + "/data.mem");
      const std::string source = context;
      reader.ingestHook = [&loaded, source, run = std::shared_ptr<AbstractWords::Run>()](KeywordHandOver words) mutable {
        return loaded.IngestAsync(source, std::move(words), run);
      };
      ASSERT_TRUE(LoadContext(reader));
      // The contexts are opened one after the other: the load's words
      // are learnt before the next context's.
      loaded.Related("alpha", source);
      for (const std::string& text : list) {
        for (const std::string& keyword : StripToTokens(text)) {
          oneByOne.IngestAsync(source, {keyword});
          if (seen.insert(keyword).second) oneByOne.Related(keyword, source);
        }
      }
    }
  }
  struct Row {
    const char* word;
    CountsSources expected;
  };
  const Row rows[] = {
      {"alpha", {{"notes", 2}}},                      // in one memo
      {"beta", {{"notes", 2 * kMany}}},               // in many memos of one context
      {"gamma", {{"diary", 2 * 2}, {"notes", 2 * 3}}},  // in two contexts
      {"n3", {{"notes", 2 * 714}}},                    // beside other words: beta memos 3, 10, ..., 4997
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.word);
    loaded.Related(row.word, "notes");
    loaded.Related(row.word, "diary");
    oneByOne.Related(row.word, "notes");
    oneByOne.Related(row.word, "diary");
    EXPECT_EQ(CountsSourcesOf(loaded, row.word), row.expected);
    EXPECT_EQ(CountsSourcesOf(oneByOne, row.word), row.expected);
  }
  EXPECT_EQ(loaded.knownWordCount(), oneByOne.knownWordCount());
  for (const std::string& word : seen) {
    for (const char* source : {"notes", "diary"}) {
      SCOPED_TRACE(word + " in " + source);
      const RelatedWords fromLoads = loaded.Related(word, source), fromSightings = oneByOne.Related(word, source);
      EXPECT_EQ(fromLoads.sem, fromSightings.sem);
      EXPECT_EQ(fromLoads.them, fromSightings.them);
    }
  }
  // The links the stand-in lookup makes, and the one it must not.
  EXPECT_EQ(loaded.Related("alpha", "notes").sem, std::vector<std::string>{"once"});
  EXPECT_EQ(loaded.Related("once", "notes").sem, std::vector<std::string>{"alpha"});
  EXPECT_EQ(loaded.Related("beta", "notes").them, std::vector<std::string>{"gamma"});
  EXPECT_EQ(loaded.Related("n5", "notes").them, std::vector<std::string>{});
  loaded.ShutDown();
  // One line per word and open, the sightings of a known word counted in it.
  const std::string log = ReadFileTextOr(folder / "loaded.log", "");
  EXPECT_NE(log.find("[notes] known beta x" + std::to_string(kMany) + "\n"), std::string::npos) << log.substr(0, 2000);
  EXPECT_NE(log.find("[notes] known alpha\n"), std::string::npos);
  std::size_t lines = 0;
  for (const auto& [context, list] : texts) {
    std::set<std::string> distinct;
    for (const std::string& text : list) {
      for (const std::string& keyword : StripToTokens(text)) distinct.insert(keyword);
    }
    lines += 2 * distinct.size();
  }
  EXPECT_EQ(std::size_t(std::count(log.begin(), log.end(), '\n')), lines);
}

// Many opens of a thesaurus that learns a few hundred words each: the log
// is started afresh before it would pass its bound and the last one is
// kept as "<log>.1", whatever was planted at that name before: a link is
// replaced (its target untouched), a folder there ends the trace but not
// the learning.
TEST(ThesaurusCountsTest, TheTraceStaysWithinItsBoundWithOneOldGeneration) {
  constexpr std::uint64_t kBound = 16 * 1024;
  struct Case {
    const char* name;
    std::function<void(const std::string& old, const std::string& outside)> plant;
    bool traces;  // the trace goes on past the first full log
  };
  const Case cases[] = {
      {"nothing planted", [](const std::string&, const std::string&) {}, true},
      {"a link at the old name",
       [](const std::string& old, const std::string& outside) { ASSERT_EQ(::symlink(outside.c_str(), old.c_str()), 0); },
       true},
      {"a fifo at the old name",
       [](const std::string& old, const std::string&) { ASSERT_EQ(::mkfifo(old.c_str(), 0600), 0); }, true},
      {"a folder at the old name", [](const std::string& old, const std::string&) { ASSERT_TRUE(MakeDirectories(old + "/x")); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_files::TempFolder folder;
    const std::string cache = folder / "abstract-words.dat", log = folder / "abstract-words.log";
    const std::string outside = folder / "outside.txt";
    ASSERT_TRUE(platform::WriteWholeFile(outside, "kept as it was\n"));
    c.plant(log + ".1", outside);
    std::string lastWord;
    for (int open = 0; open < 30; ++open) {
      AbstractWords words(RelatedLookup{}, cache, kBound);
      std::vector<std::string> batch;
      for (int i = 0; i < 300; ++i) batch.push_back("open" + std::to_string(open) + "word" + std::to_string(i));
      lastWord = batch.back();
      words.IngestAsync("notes", batch);
      words.Related(lastWord, "notes");
      words.ShutDown();
      EXPECT_EQ(words.knownWordCount(), 300u * (open + 1));
      ASSERT_LE(CountsFileSize(log), kBound) << "open " << open;
      ASSERT_LE(CountsFileSize(log + ".1"), kBound) << "open " << open;
    }
    EXPECT_EQ(ReadFileTextOr(outside, ""), "kept as it was\n");
    EXPECT_FALSE(PathExists(log + ".2"));
    const std::string last = ReadFileTextOr(log, "");
    if (c.traces) {
      EXPECT_NE(last.find("NEW   " + lastWord + " |"), std::string::npos);
      EXPECT_EQ(platform::Lstat(log + ".1").kind, platform::FileKind::File);
      EXPECT_GT(CountsFileSize(log + ".1"), kBound / 2);
    } else {
      EXPECT_EQ(last.find(lastWord), std::string::npos);
      EXPECT_EQ(platform::Lstat(log + ".1").kind, platform::FileKind::Dir);
    }
  }
}

// Two thesauri on one cache path, as two processes on one data root, both
// tracing past the bound at once: they never both move the log, so each
// keeps tracing to the end and the old generation is always a full log,
// never the other's fresh one.
TEST(ThesaurusCountsTest, TwoWritersRotateTheTraceInTurn) {
  constexpr std::uint64_t kBound = 16 * 1024;
  testing_files::TempFolder folder;
  const std::string cache = folder / "abstract-words.dat", log = folder / "abstract-words.log";
  AbstractWords first(RelatedLookup{}, cache, kBound), second(RelatedLookup{}, cache, kBound);
  auto feed = [](AbstractWords& words, const std::string& name) {
    for (int take = 0; take < 600; ++take) {
      std::vector<std::string> batch;
      for (int i = 0; i < 20; ++i) batch.push_back(name + "t" + std::to_string(take) + "w" + std::to_string(i));
      words.IngestAsync(name, batch);
      words.Related(batch.back(), name);
    }
  };
  std::thread one([&] { feed(first, "one"); }), two([&] { feed(second, "two"); });
  one.join();
  two.join();
  EXPECT_GT(CountsFileSize(log + ".1"), kBound / 2);
  // Each still traces: a last word of each reaches the log.
  for (auto [words, name] : {std::pair{&first, "onelast"}, std::pair{&second, "twolast"}}) {
    words->IngestAsync("end", {name});
    words->Related(name, "end");
    words->ShutDown();
    EXPECT_NE(ReadFileTextOr(log, "").find("NEW   " + std::string(name) + " |"), std::string::npos) << name;
  }
}

// A shut-down that comes while a load's job is under way (here: held in
// the lookup of its first word until the shut-down has begun) still counts
// and traces every word of the job: none is dropped half-way.
TEST(ThesaurusCountsTest, AShutDownDuringAJobCountsAndTracesItWhole) {
  testing_files::TempFolder folder;
  const std::string cache = folder / "abstract-words.dat", log = folder / "abstract-words.log";
  AbstractWords* self = nullptr;
  // Related answers once the word is no longer pending or the thesaurus
  // is stopping; the word is the job's own, so only the shut-down frees it.
  auto lookup = [&self](const std::string& word, std::vector<std::string>&, std::vector<std::string>&) {
    if (word == "held") self->Related(word, "notes");
  };
  AbstractWords words(lookup, cache);
  self = &words;
  WordCounts batch;
  batch.Add("held");
  for (int i = 0; i < 500; ++i) batch.Add("word" + std::to_string(i), 2);
  words.IngestAsync("notes", std::move(batch));
  words.ShutDown();
  EXPECT_EQ(words.knownWordCount(), 501u);
  EXPECT_EQ(CountsSourcesOf(words, "word499"), (CountsSources{{"notes", 2}}));
  EXPECT_NE(ReadFileTextOr(log, "").find("NEW   word499 |"), std::string::npos);
}

// Another process holding the rotation's lock (as one stopped mid-rotation
// would) holds up neither the learning, the answers nor the shut-down: the
// log is not moved and the lines are appended to it.
TEST(ThesaurusCountsTest, ARotationLockHeldElsewhereHoldsNothingUp) {
  constexpr std::uint64_t kBound = 16 * 1024;
  testing_files::TempFolder folder;
  const std::string cache = folder / "abstract-words.dat", log = folder / "abstract-words.log";
  ASSERT_TRUE(platform::WriteWholeFile(log, std::string(kBound - 10, 'x') + "\n"));
  platform::FileLock elsewhere = platform::FileLock::Acquire(log + ".lock", platform::LockWait::Try);
  ASSERT_TRUE(elsewhere.Held()) << elsewhere.Reason();
  AbstractWords words(RelatedLookup{}, cache, kBound);
  auto learn = std::async(std::launch::async, [&] {
    std::vector<std::string> batch;
    for (int i = 0; i < 600; ++i) batch.push_back("w" + std::to_string(i));
    words.IngestAsync("notes", batch);
    words.Related("w599", "notes");
    words.ShutDown();
  });
  // A bound on a failure, not a pause: a thesaurus that waits for the lock
  // never finishes while it is held.
  const bool finished = learn.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  elsewhere.Release();
  learn.wait();
  ASSERT_TRUE(finished);
  EXPECT_EQ(words.knownWordCount(), 600u);
  EXPECT_FALSE(PathExists(log + ".1"));
  const std::string text = ReadFileTextOr(log, "");
  EXPECT_EQ(text.rfind(std::string(kBound - 10, 'x') + "\n", 0), 0u);
  EXPECT_NE(text.find("NEW   w599 |"), std::string::npos);
}

// The bound's setting in KiB: whole numbers clamped to 16 KiB .. 4 GiB,
// however far past either end (even past 64 bits); anything else is the
// default.
TEST(ThesaurusCountsTest, TheTraceBoundSettingIsClampedOrTheDefault) {
  constexpr std::uint64_t kKib = 1024, kMost = 4ull * 1024 * 1024 * 1024;
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"64", 64 * kKib},
      {"16", 16 * kKib},
      {"3", 16 * kKib},
      {"-5", 16 * kKib},
      {"4194304", kMost},
      {"3000000000", kMost},
      {"99999999999999999999999", kMost},
      {"-99999999999999999999999", 16 * kKib},
      {"", AbstractWords::kDefaultTraceLogBytes},
      {"12k", AbstractWords::kDefaultTraceLogBytes},
      {"+64", AbstractWords::kDefaultTraceLogBytes},
      {"ten", AbstractWords::kDefaultTraceLogBytes},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(TraceLogBytesOf(text), bytes) << text;
}

}  // namespace

// The thesaurus learning from keywords: known words and their sources, the
// web of relatives not seen yet, links both ways, ranking by source, the
// bounded job pool, waiting for a word still being learnt, the trace, and
// the cache file across restarts, damage and failed saves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "memory/abstract_words.h"
#include "memory/abstract_words_cache.h"
#include "platform/files.h"
#include "platform/own_temp.h"
#include "support/disk_io.h"
#include "tests/platform/file_size_cap.h"
#include "tests/platform/temp_folder.h"

namespace {

using namespace std::chrono_literals;

// A related-words source from a table; {sem, them} per word.
using Table = std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>>;

RelatedLookup FromTable(Table table) {
  return [table](const std::string& word, std::vector<std::string>& sem, std::vector<std::string>& them) {
    auto it = table.find(word);
    if (it == table.end()) return;
    sem = it->second.first;
    them = it->second.second;
  };
}

const Table kOrchard = {
    {"grove", {{"orchard", "wood"}, {}}},
    {"orchard", {{"grove"}, {"farm", "tree"}}},
    {"farm", {{}, {"orchard"}}},
    {"tree", {{}, {"orchard"}}},
};

// Waits for every queued job: Related waits for its word.
void Settle(AbstractWords& words, const std::vector<std::string>& list) {
  for (const std::string& word : list) words.Related(word, "");
}

class AbstractWordsTest : public ::testing::Test {
 protected:
  std::string cache() const { return folder_ / "abstract-words.dat"; }
  std::string Log() const { return ReadFileTextOr(folder_ / "abstract-words.log", ""); }
  testing_files::TempFolder folder_;
};

TEST_F(AbstractWordsTest, SourcesCountSightingsAndTheTraceSaysNewOrKnown) {
  AbstractWords words(FromTable(kOrchard), cache());
  words.IngestAsync("notes", {"orchard"});
  words.IngestAsync("diary", {"orchard"});
  words.IngestAsync("notes", {"orchard", std::string(256, 'a'), "a.b", ""});
  Settle(words, {"orchard", "a.b"});
  const AbstractWords::Node* node = words.FindWord("orchard");
  ASSERT_NE(node, nullptr);
  using Sources = std::vector<std::pair<std::string, std::uint64_t>>;
  Sources sources = words.ListsOf("orchard").sources;  // in the order the pool ran the jobs
  std::sort(sources.begin(), sources.end());
  EXPECT_EQ(sources, (Sources{{"diary", 1}, {"notes", 2}}));
  EXPECT_EQ(words.knownWordCount(), 1u);  // the long word and "a.b" are stored nowhere
  words.ShutDown();
  const std::string log = Log();
  // The three jobs run on the pool in any order: whichever learns the word
  // first says NEW, the others say known.
  const std::string learnt = "] NEW   orchard | SEM(1): grove | THEM(2): farm tree | web: known=1 entries=3\n";
  const size_t first = log.find(learnt);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(learnt, first + 1), std::string::npos) << log;
  EXPECT_NE(log.find("] known orchard\n"), std::string::npos);
  EXPECT_NE(log.find("] known a.b\n"), std::string::npos);
  EXPECT_EQ(log.find(std::string(256, 'a')), std::string::npos);
}

TEST_F(AbstractWordsTest, RelativesLinkOnceBothAreKnownAndRankBySightingsInTheSource) {
  AbstractWords words(FromTable(kOrchard), "");
  words.IngestAsync("notes", {"grove"});
  Settle(words, {"grove"});
  // orchard is not known yet: only a web entry names grove under it.
  const AbstractWords::Node* key = words.FindWebKey("orchard");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(words.WebOf("orchard"), (std::vector<std::pair<std::string, std::uint8_t>>{{"grove", 0}}));
  EXPECT_TRUE(words.Related("grove", "notes").sem.empty());

  words.IngestAsync("notes", {"orchard", "tree", "farm", "farm"});
  words.IngestAsync("other", {"tree", "tree", "tree"});
  Settle(words, {"orchard", "tree", "farm"});
  RelatedWords related = words.Related("orchard", "notes");
  EXPECT_EQ(related.sem, std::vector<std::string>{"grove"});
  // farm was seen twice in notes, tree once there (thrice elsewhere).
  EXPECT_EQ(related.them, (std::vector<std::string>{"farm", "tree"}));
  EXPECT_EQ(words.Related("grove", "notes").sem, std::vector<std::string>{"orchard"});
  // Relatives never seen in the asked source are dropped.
  EXPECT_EQ(words.Related("orchard", "other").them, std::vector<std::string>{"tree"});
  EXPECT_TRUE(words.Related("orchard", "other").sem.empty());
  EXPECT_TRUE(words.Related("unknown", "notes").them.empty());
}

// A lookup that holds every caller until released.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int waiting = 0;
  void Pass() {
    std::unique_lock<std::mutex> lock(mutex);
    ++waiting;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
  void AwaitWaiting(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return waiting >= count; });
  }
};

TEST_F(AbstractWordsTest, RelatedWaitsForItsWordAndAFullPoolHoldsTheNextCaller) {
  Gate gate;
  AbstractWords words(
      [&](const std::string& word, std::vector<std::string>& sem, std::vector<std::string>&) {
        gate.Pass();
        if (word == "w0") sem = {"w1"};
        if (word == "w1") sem = {"w0"};
      },
      cache());
  words.IngestAsync("s", {"w1"});
  gate.AwaitWaiting(1);
  for (int i = 1; i < 256; ++i) words.IngestAsync("s", {std::string("w").append(std::to_string(i + 1000))});
  auto asked = std::async(std::launch::async, [&] { return words.Related("w1", "s"); });
  auto queued = std::async(std::launch::async, [&] { words.IngestAsync("s", {"w0"}); });
  EXPECT_EQ(asked.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(queued.wait_for(100ms), std::future_status::timeout);
  gate.Open();
  queued.get();
  words.Related("w0", "s");
  EXPECT_EQ(words.Related("w1", "s").sem, std::vector<std::string>{"w0"});
  asked.get();  // answered once w1 was learnt (w0 may or may not be known then)
  words.ShutDown();
  EXPECT_EQ(words.knownWordCount(), 257u);
  // After shut-down nobody waits and nothing is learnt.
  words.IngestAsync("s", {"late"});
  EXPECT_EQ(words.FindWord("late"), nullptr);
}

TEST_F(AbstractWordsTest, TheCacheBringsBackWhatWasLearntInTrieOrder) {
  {
    AbstractWords words(FromTable(kOrchard), cache());
    words.IngestAsync("notes", {"b", "z", "ab", "0", "09", "a", "grove", "orchard", "tree"});
    Settle(words, {"tree"});
    words.ShutDown();
  }
  std::string bytes;
  ASSERT_TRUE(platform::ReadWholeFile(cache(), bytes));
  EXPECT_EQ(bytes.substr(0, 8), "MRWABSW6");
  std::vector<std::size_t> at;
  for (const char* word : {"a", "ab", "b", "z", "0", "09"}) at.push_back(bytes.find(std::string(1, '\0') + word + '\0'));
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << "word records out of trie order";

  struct stat before {};
  ::stat(cache().c_str(), &before);
  AbstractWords again(FromTable({}), cache());
  EXPECT_EQ(again.knownWordCount(), 9u);
  EXPECT_EQ(again.webKeyCount(), 5u);  // orchard wood grove farm tree
  EXPECT_EQ(again.Related("orchard", "notes").sem, std::vector<std::string>{"grove"});
  EXPECT_EQ(again.Related("orchard", "notes").them, std::vector<std::string>{"tree"});
  EXPECT_EQ(again.ListsOf("orchard").them, (std::vector<std::string>{"farm", "tree"}));
  again.ShutDown();  // learnt nothing: the file is not written again
  struct stat after {};
  ::stat(cache().c_str(), &after);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(AbstractWordsTest, ASaveAfterChangesWritesWhatAFreshEncodingWould) {
  // A saves between the steps, so its second save re-encodes only what the
  // second step touched; B never saved, so its encoding is made afresh.
  // Step two changes counts, links a known word from another subtree, adds
  // web entries under existing keys and touches words under two letters.
  const std::vector<std::vector<std::string>> steps = {
      {"grove", "orchard", "b", "ab", "zebra"},
      {"farm", "grove", "b", "a", "9", "tree", "abacus"},
  };
  const Table table = {
      {"grove", {{"orchard", "wood"}, {}}},
      {"orchard", {{"grove"}, {"farm", "tree"}}},
      {"farm", {{"b"}, {"orchard", "zebra"}}},
      {"tree", {{}, {"orchard", "a"}}},
      {"abacus", {{"ab"}, {"wood"}}},
  };
  AbstractWords saved(FromTable(table), cache());
  AbstractWords fresh(FromTable(table), "");
  for (const auto& step : steps) {
    for (AbstractWords* words : {&saved, &fresh}) {
      words->IngestAsync("notes", step);
      Settle(*words, step);
    }
    ASSERT_TRUE(saved.Save());
  }
  std::string written, expected;
  ASSERT_TRUE(platform::ReadWholeFile(cache(), written));
  AbstractWordsCache::Serialize(fresh, expected);
  EXPECT_EQ(written, expected);
  EXPECT_EQ(saved.ListsOf("orchard").themLinks, (std::vector<std::string>{"farm", "tree"}));
}

TEST_F(AbstractWordsTest, ACacheOfManyBlocksIsWrittenAtShutDownAndReadBackWhole) {
  // Some thousands of words with a dozen relatives each, half of them never
  // seen: a cache of several read blocks, whose records straddle them.
  Table table;
  std::vector<std::string> seen;
  for (int i = 0; i < 3000; ++i) {
    const std::string word = "word" + std::to_string(i);
    auto& [sem, them] = table[word];
    for (int r = 1; r <= 6; ++r) sem.push_back("word" + std::to_string((i * 7 + r) % 3000));
    for (int r = 1; r <= 6; ++r) them.push_back("unseen" + std::to_string((i * 13 + r) % 5000));
    seen.push_back(word);
  }
  RelatedWords before;
  std::vector<std::pair<std::string, std::uint8_t>> webBefore;
  {
    AbstractWords words(FromTable(table), cache());
    words.IngestAsync("notes", seen);
    words.IngestAsync("diary", {"word7", "word7"});
    Settle(words, seen);
    before = words.Related("word7", "notes");
    webBefore = words.WebOf("unseen4999");
    words.ShutDown();
  }
  std::string written, encoded;
  ASSERT_TRUE(platform::ReadWholeFile(cache(), written));
  ASSERT_GT(written.size(), 1024u * 1024u);
  AbstractWords loaded(FromTable(table), cache());
  AbstractWordsCache::Serialize(loaded, encoded);
  EXPECT_EQ(encoded, written);
  EXPECT_EQ(loaded.knownWordCount(), 3000u);
  EXPECT_EQ(loaded.Related("word7", "notes").sem, before.sem);
  EXPECT_FALSE(webBefore.empty());
  EXPECT_EQ(loaded.WebOf("unseen4999"), webBefore);
  // A second shut-down writes the whole cache again, every part encoded
  // afresh.
  loaded.IngestAsync("diary", {"word8"});
  Settle(loaded, {"word8"});
  loaded.ShutDown();
  ASSERT_TRUE(platform::ReadWholeFile(cache(), written));
  AbstractWordsCache::Serialize(loaded, encoded);
  EXPECT_EQ(encoded, written);
  EXPECT_EQ(loaded.ListsOf("word8").sources, (std::vector<std::pair<std::string, std::uint64_t>>{{"notes", 1}, {"diary", 1}}));
}

// Words under every first letter and many second ones (and words of one
// letter, written before their letter's subtrees), some of them saved
// before and untouched since: the shut-down's write, whose subtrees are
// encoded on several threads, holds what one fresh encoding does.
TEST_F(AbstractWordsTest, AShutDownWriteOfWordsUnderEveryLetterIsTheFreshEncoding) {
  const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::vector<std::string> first, second;
  Table table;
  for (std::size_t a = 0; a < letters.size(); ++a) {
    first.push_back(std::string(1, letters[a]));
    for (std::size_t b = a % 3; b < letters.size(); b += 2) {
      const std::string word = std::string{letters[a], letters[b]} + "word";
      ((a + b) % 5 == 0 ? second : first).push_back(word);
      table[word] = {{first.back()}, {std::string{letters[b], letters[a]} + "kin"}};
    }
  }
  AbstractWords saved(FromTable(table), cache());
  AbstractWords fresh(FromTable(table), "");
  for (const auto* step : {&first, &second}) {
    for (AbstractWords* words : {&saved, &fresh}) {
      words->IngestAsync("notes", *step);
      Settle(*words, *step);
    }
    if (step == &first) {
      ASSERT_TRUE(saved.Save());
    }
  }
  saved.ShutDown();
  std::string written, expected;
  ASSERT_TRUE(platform::ReadWholeFile(cache(), written));
  AbstractWordsCache::Serialize(fresh, expected);
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);
}

// The bytes of a word record of the cache (a sourceless one when sources
// is empty).
std::string CacheWordRecord(const std::string& word, const std::vector<std::vector<std::string>>& lists,
                            const std::vector<std::pair<std::string, std::uint64_t>>& sources) {
  auto number = [](std::uint64_t value, int width) {
    std::string bytes;
    for (int i = 0; i < width; ++i) bytes.push_back(char((value >> (8 * i)) & 0xff));
    return bytes;
  };
  std::string out = word + '\0';
  for (const auto& list : lists) {
    out += number(list.size(), 4);
    for (const std::string& text : list) out += text + '\0';
  }
  out += number(sources.size(), 4);
  for (const auto& [source, count] : sources) out += source + '\0' + number(count, 8);
  return out;
}

TEST_F(AbstractWordsTest, ALoadedCacheEncodesAsItWasReadAndASourcelessRecordKeepsItsLists) {
  // Every list filled, two sources, web keys with entries of both kinds:
  // what was read is encoded again byte for byte.
  {
    AbstractWords words(FromTable(kOrchard), cache());
    words.IngestAsync("notes", {"grove", "orchard", "farm", "tree"});
    words.IngestAsync("diary", {"orchard", "grove"});
    Settle(words, {"grove", "orchard", "farm", "tree"});
    words.ShutDown();
  }
  std::string written, encoded;
  ASSERT_TRUE(platform::ReadWholeFile(cache(), written));
  {
    AbstractWords loaded(FromTable({}), cache());
    AbstractWordsCache::Serialize(loaded, encoded);
    EXPECT_EQ(encoded, written);
    loaded.ShutDown();
  }
  // A record without sources: its lists wait on a word not known yet, and
  // are still there once the word is learnt (the lookup then adds its own).
  const std::string bytes = std::string("MRWABSW6") + std::string("\x02\0\0\0", 4) +
                            CacheWordRecord("grove", {{}, {}, {}, {}}, {{"notes", 1}}) +
                            CacheWordRecord("orchard", {{"old"}, {}, {"grove"}, {}}, {}) + std::string(4, '\0');
  ASSERT_TRUE(platform::WriteWholeFile(cache(), bytes));
  AbstractWords words(FromTable({{"orchard", {{}, {"farm"}}}}), cache());
  EXPECT_EQ(words.knownWordCount(), 1u);
  EXPECT_TRUE(words.Related("orchard", "notes").sem.empty());
  words.IngestAsync("notes", {"orchard"});
  Settle(words, {"orchard"});
  const AbstractWords::Node* orchard = words.FindWord("orchard");
  ASSERT_NE(orchard, nullptr);
  EXPECT_EQ(words.ListsOf("orchard").semLinks, std::vector<std::string>{"grove"});
  EXPECT_TRUE(words.ListsOf("orchard").sem.empty()) << "the lookup's lists replace those read";
  EXPECT_EQ(words.ListsOf("orchard").them, std::vector<std::string>{"farm"});
  EXPECT_EQ(words.Related("orchard", "notes").sem, std::vector<std::string>{"grove"});
}

TEST_F(AbstractWordsTest, DamagedForeignOrShortCachesLoadWhatIsWholeAndAreReplacedWhole) {
  {
    AbstractWords words(FromTable(kOrchard), cache());
    words.IngestAsync("notes", {"grove", "orchard"});
    Settle(words, {"orchard"});
    words.ShutDown();
  }
  std::string saved;
  ASSERT_TRUE(platform::ReadWholeFile(cache(), saved));
  // The grove record whole: it ends with its one source and count.
  const std::string grove = saved.substr(0, saved.find(std::string("notes") + '\0') + 6 + 8);
  std::string huge = std::string("MRWABSW6") + "\xff\xff\xff\xff" + "x";
  const struct {
    const char* name;
    std::string bytes;
    std::uint64_t known;
  } cases[] = {
      {"empty", std::string("MRWABSW6") + std::string(8, '\0'), 0},
      {"foreign", "MRWABSW5" + saved.substr(8), 0},
      {"cut after the first record", grove, 1},
      {"a count far beyond the bytes", huge, 0},
  };
  for (const auto& row : cases) {
    ASSERT_TRUE(platform::WriteWholeFile(cache(), row.bytes));
    AbstractWords words(FromTable(kOrchard), cache());
    EXPECT_EQ(words.knownWordCount(), row.known) << row.name;
    words.IngestAsync("notes", {"tree"});
    Settle(words, {"tree"});
    words.ShutDown();
    AbstractWords reloaded(FromTable({}), cache());
    EXPECT_EQ(reloaded.knownWordCount(), row.known + 1) << row.name;
    reloaded.ShutDown();
  }
}

// What a save killed before its rename leaves behind, and FIFOs planted at
// the cache's and the log's names: none is read, waited on or kept.
TEST_F(AbstractWordsTest, AKilledSavesLeftoverAndPlantedFifosNeitherBlockNorCount) {
  {
    AbstractWords words(FromTable(kOrchard), cache());
    words.IngestAsync("notes", {"grove"});
    Settle(words, {"grove"});
    words.ShutDown();
  }
  // A killed save leaves at most a hidden temp file of its own beside the
  // cache; it is never read.
  const std::string leftover = folder_ / platform::TempNameFor(cache());
  ASSERT_TRUE(platform::WriteWholeFile(leftover, std::string("MRWABSW6") + "\x01\x00\x00\x00half"));
  ASSERT_TRUE(platform::RemoveFile(folder_ / "abstract-words.log"));
  ASSERT_EQ(::mkfifo((folder_ / "abstract-words.log").c_str(), 0600), 0);
  {
    AbstractWords words(FromTable(kOrchard), cache());
    EXPECT_EQ(words.knownWordCount(), 1u);
    words.IngestAsync("notes", {"orchard"});
    Settle(words, {"orchard"});
    words.ShutDown();
  }
  EXPECT_EQ(AbstractWords(FromTable({}), cache()).knownWordCount(), 2u);

  ASSERT_TRUE(platform::RemoveFile(cache()));
  ASSERT_EQ(::mkfifo(cache().c_str(), 0600), 0);
  AbstractWords words(FromTable(kOrchard), cache());
  EXPECT_EQ(words.knownWordCount(), 0u);
  words.IngestAsync("notes", {"tree"});
  Settle(words, {"tree"});
  words.ShutDown();  // the save renames a regular file over the FIFO
  EXPECT_EQ(AbstractWords(FromTable({}), cache()).knownWordCount(), 1u);
}

TEST_F(AbstractWordsTest, AFailedSaveKeepsTheOldFileAndStaysDirty) {
  {
    AbstractWords words(FromTable(kOrchard), cache());
    words.IngestAsync("notes", {"grove"});
    Settle(words, {"grove"});
    words.ShutDown();
  }
  std::string old;
  ASSERT_TRUE(platform::ReadWholeFile(cache(), old));
  AbstractWords words(FromTable(kOrchard), cache());
  {
    // The new file cannot be written whole (even by root), as on a full disk.
    const testing_files::FileSizeCap cap(1);
    words.IngestAsync("notes", {"orchard"});
    Settle(words, {"orchard"});
    words.ShutDown();  // the job's save and this one fail
    EXPECT_FALSE(words.Save());
  }
  std::string now;
  ASSERT_TRUE(platform::ReadWholeFile(cache(), now));
  EXPECT_EQ(now, old);
  EXPECT_TRUE(words.Save());
  AbstractWords reloaded(FromTable({}), cache());
  EXPECT_EQ(reloaded.knownWordCount(), 2u);
}

// Whatever is planted at the trace log's name, before a start or while the
// thesaurus runs, never has a line written through it, never stalls the
// workers, and learning goes on; a log that was given a second name is
// first made a file of its own.
TEST_F(AbstractWordsTest, NoTraceLineGoesThroughWhatIsPlantedAtTheLog) {
  const std::string outside = folder_ / "outside.txt";
  const auto relink = [](const std::string& log, const std::function<int(const char*)>& make) {
    const std::string fresh = log + ".new";
    ASSERT_EQ(make(fresh.c_str()), 0);
    ASSERT_EQ(::rename(fresh.c_str(), log.c_str()), 0);  // over the log, whether it was flushed yet or not
  };
  struct Case {
    const char* name;
    bool whileRunning;
    bool traced;  // the log keeps tracing, as a file of its own
    std::function<void(const std::string& log)> plant;
  };
  const Case cases[] = {
      {"symbolic link", false, false,
       [&](const std::string& log) { relink(log, [&](const char* at) { return ::symlink(outside.c_str(), at); }); }},
      {"symbolic link", true, false,
       [&](const std::string& log) { relink(log, [&](const char* at) { return ::symlink(outside.c_str(), at); }); }},
      {"second name", false, true,
       [&](const std::string& log) { ASSERT_EQ(::link(log.c_str(), outside.c_str()), 0); }},
      {"fifo", true, false,
       [&](const std::string& log) { relink(log, [](const char* at) { return ::mkfifo(at, 0600); }); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.whileRunning ? ", while running" : ", before a start"));
    const std::string folder = folder_ / ("case" + std::to_string(++n));
    ASSERT_TRUE(MakeDirectories(folder));
    const std::string cache = folder + "/abstract-words.dat", log = folder + "/abstract-words.log";
    {
      AbstractWords words(FromTable(kOrchard), cache);
      words.IngestAsync("notes", {"grove"});
      Settle(words, {"grove"});
      if (!c.whileRunning) words.ShutDown();
      ASSERT_TRUE(c.whileRunning || PathExists(log));
      if (!c.traced) {
        ASSERT_TRUE(platform::WriteWholeFile(outside, "kept as it was\n"));
      }
      std::string keptBytes;
      if (!c.whileRunning) {
        c.plant(log);
        ASSERT_TRUE(platform::ReadWholeFile(outside, keptBytes));
      }
      std::optional<AbstractWords> restarted;
      AbstractWords* running = &words;
      if (!c.whileRunning) running = &restarted.emplace(FromTable(kOrchard), cache);
      if (c.whileRunning) {
        c.plant(log);
        ASSERT_TRUE(platform::ReadWholeFile(outside, keptBytes));
      }
      running->IngestAsync("notes", {"orchard"});
      Settle(*running, {"orchard"});
      running->ShutDown();
      EXPECT_EQ(running->knownWordCount(), 2u);
      EXPECT_EQ(ReadFileTextOr(outside, "<missing>"), keptBytes);
      struct stat now {};
      ASSERT_EQ(::lstat(log.c_str(), &now), 0);
      if (c.traced) {
        EXPECT_TRUE(S_ISREG(now.st_mode));
        EXPECT_EQ(now.st_nlink, 1u);
        EXPECT_NE(ReadFileTextOr(log, "").find("] NEW   orchard"), std::string::npos);
      }
    }
    ASSERT_TRUE(platform::RemoveFile(outside));
  }
}

TEST(AbstractWordsTrie, EveryChildIsFoundWhateverOrderItsSiblingsCameIn) {
  // Children are ranked among their siblings by the mask's bits below
  // them, and their room grows 1, 2, 4 ... 64: every child of a full node,
  // added in a scattered order, must still lead to its own node, under the
  // root and one step down (where the mask's high bits start at '0').
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  const std::vector<std::string> orders = {alphabet, std::string(alphabet.rbegin(), alphabet.rend()),
                                           "z9a0my5bk3xq1cnw7dlp2eov8fjr4gsu6hti"};
  for (const std::string& order : orders) {
    SCOPED_TRACE(order);
    AbstractWords::NodePool pool;
    AbstractWords::Node* root = nullptr;
    std::map<std::string, const AbstractWords::Node*> made;
    for (const std::string prefix : {"", "k"}) {
      for (char c : order) {
        const std::string text = prefix + c;
        made[text] = NodeFor(pool, root, text);
        ASSERT_NE(made[text], nullptr);
      }
    }
    EXPECT_EQ(made.size(), 72u);
    for (const auto& [text, node] : made) {
      EXPECT_EQ(FindNode(root, text), node) << text;
      EXPECT_EQ(NodeFor(pool, root, text), node) << text;
    }
    EXPECT_EQ(std::popcount(root->childMask()), 36);
    EXPECT_EQ(FindNode(root, "kk"), made["kk"]);
    EXPECT_EQ(FindNode(root, "ab"), nullptr);
    EXPECT_EQ(FindNode(root, "k-"), nullptr);
    EXPECT_EQ(NodeFor(pool, root, "K"), nullptr);
    EXPECT_EQ(FindNode(root, ""), root);
  }
}

}  // namespace

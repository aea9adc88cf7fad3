// The record journal on disk: its bytes, the older layout, a torn tail, a
// journal that cannot be read, and two processes sharing one journal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "memory/context.h"
#include "memory/context_index.h"
#include "memory/journal_format.h"
#include "memory/journal_io.h"
#include "memory/tokens.h"
#include "memory/topics.h"
#include "tests/memory/context_fixture.h"

namespace {

using testing_memory::ContextFixture;
using testing_memory::Snapshot;
using Words = std::vector<std::string>;

std::string U32(std::uint32_t v) {
  const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
  return std::string(b, 4);
}
std::string Text(const std::string& s) { return U32(static_cast<std::uint32_t>(s.size())) + s; }
std::string LegacyRecord(const std::string& text, const std::string& topic, const Words& keywords) {
  std::string out = Text(text) + Text(topic) + U32(static_cast<std::uint32_t>(keywords.size()));
  for (const std::string& k : keywords) out += Text(k);
  return out;
}

class JournalTest : public ::testing::Test, public ContextFixture {};

TEST_F(JournalTest, FirstMemoWritesTheMagicAndTheRecordInTheDocumentedLayout) {
  auto context = Open();
  const std::uint64_t at = AppendMemoryRecord(*context, "topic", {"Alpha", "", "Alpha", "beta"}, "beta gamma", 8);
  ASSERT_EQ(at, 0u);
  const std::string expected = std::string("MRW2") + U32(8) + Text("beta gamma") + Text("topic") + U32(3) +
                               Text("Alpha") + Text("beta") + Text("gamma");
  EXPECT_EQ(Bytes(), expected);
  EXPECT_EQ(context->used + 4, expected.size());
  EXPECT_EQ(ReadRecordKeywords(*context, 0), (Words{"Alpha", "beta", "gamma"}));
}

TEST_F(JournalTest, VectorsTravelWithBit31AndAnEmptyVectorWritesNone) {
  auto context = Open();
  const std::uint64_t with = AppendMemoryRecord(*context, "t", {}, "one", 0, {0.5f, -2.0f});
  const std::uint64_t without = AppendMemoryRecord(*context, "t", {}, "two", 0, {});
  auto reloaded = Open();
  EXPECT_EQ(reloaded->vectors.size(), 1u);
  EXPECT_EQ(reloaded->vectors.Of(with), (std::vector<float>{0.5f, -2.0f}));
  EXPECT_EQ(reloaded->topics["t"]->memos[0].kind, kVectorFlag);
  EXPECT_EQ(reloaded->topics["t"]->memos[1].kind, 0u);
  EXPECT_EQ(reloaded->topics["t"]->memos[1].offset, without);
}

// Keywords an ingest hook was handed: each word once in the order first
// handed, with its count over every call; a word handed as fresh twice in
// one run, or again before it was fresh, is a fault.
struct JournalIngested {
  Words order;
  std::map<std::string, std::uint64_t> counts;
  int calls = 0, runEnds = 0;
  std::set<std::string> run;  // the words of the run under way
  void Take(const KeywordHandOver& part) {
    ++calls;
    for (std::uint32_t id = 0; id < part.fresh.distinct(); ++id) {
      const std::string word(part.fresh.Word(id));
      EXPECT_TRUE(run.insert(word).second) << word;
      if (counts[word] == 0) order.push_back(word);
      counts[word] += part.fresh.Count(id);
    }
    for (std::uint32_t id = 0; id < part.again.distinct(); ++id) {
      const std::string word(part.again.Word(id));
      EXPECT_EQ(run.count(word), 1u) << word;
      counts[word] += part.again.Count(id);
    }
    if (part.more) return;
    ++runEnds;
    run.clear();
  }
};

// A load long enough to be filed in several batches, on several threads,
// ends where appending the same memos one by one ends: the same postings,
// five-W web and temporal markers, and the ingest hook gets every keyword
// in the order first carried with as many sightings as the appends gave,
// in one call.
TEST_F(JournalTest, ALongLoadIndexesAsTheAppendsDid) {
  JournalIngested appended, loaded;
  auto writer = Open();
  writer->ingestHook = [&](KeywordHandOver words) {
    appended.Take(words);
    return true;
  };
  for (int i = 0; i < 9000; ++i) {
    const std::string n = std::to_string(i);
    AppendMemoryRecord(*writer, "topic " + std::to_string(i % 700), {},
                       (i % 3 == 0 ? "Alice met Bob in Oslo on 3 May 2021" : "Carol went to Lima yesterday") +
                           std::string(" because word") + std::to_string(i % 97) + " w" + n,
                       0);
  }
  auto reader = std::make_unique<MemoryContext>();
  reader->journalPath = journal();
  // The third hand-over is refused (as while the thesaurus is being made):
  // the words not handed over come with the last.
  int offered = 0;
  reader->ingestHook = [&](KeywordHandOver words) {
    if (words.more && ++offered == 3) return false;
    loaded.Take(words);
    return true;
  };
  ASSERT_TRUE(LoadContext(*reader));
  EXPECT_EQ(loaded.order, appended.order);
  EXPECT_EQ(loaded.counts, appended.counts);
  // Batch by batch as they are filed, then the end of the run.
  EXPECT_GT(loaded.calls, 2);
  EXPECT_EQ(loaded.runEnds, 1);
  EXPECT_TRUE(loaded.run.empty());
  EXPECT_EQ(loaded.counts["carol"], 6000u);
  EXPECT_EQ(reader->postings.size(), writer->postings.size());
  std::size_t keywords = 0;
  writer->postings.ForEach([&](std::string_view keyword, const PostingList& records) {
    ++keywords;
    const PostingList* read = reader->postings.Find(keyword);
    ASSERT_NE(read, nullptr) << keyword;
    EXPECT_EQ(read->Numbers(), records.Numbers()) << keyword;
  });
  EXPECT_EQ(keywords, writer->postings.size());
  ASSERT_EQ(reader->records.size(), 9000u);
  for (std::uint32_t r = 0; r < 9000; r += 37) {
    EXPECT_EQ(reader->records[r].offset, writer->records[r].offset);
    EXPECT_EQ(reader->records[r].topic->name, writer->records[r].topic->name);
    EXPECT_EQ(reader->records[r].index, writer->records[r].index);
    EXPECT_EQ(reader->markers.Word(reader->records[r].marker), writer->markers.Word(writer->records[r].marker));
  }
  for (const char* word : {"alice", "carol", "word5"}) {
    for (std::uint32_t dimension = 0; dimension < kFiveWDimensions; ++dimension) {
      EXPECT_EQ(TopicsOnWeb(*reader, FiveWDimension(dimension), word), TopicsOnWeb(*writer, FiveWDimension(dimension), word));
    }
  }
  EXPECT_EQ(TopicsOnWeb(*reader, kWhere, "oslo").size(), 700u);
}

// A load maps the journal and lets go of its pages as it indexes them: a
// journal of several such steps reads back whole, and what is written
// after the load (appends of its own and of another process, a delete's
// rewrite, growth past the room mapped) reads back as written.
TEST_F(JournalTest, ALoadedJournalReadsBackWholeThroughTheWritesAfterIt) {
  MemoryContext inRam;  // the same memos and changes, never on disk
  for (int i = 0; i < 30000; ++i) {
    AppendMemoryRecord(inRam, "topic " + std::to_string(i % 900), {},
                       "memo " + std::to_string(i) + " of a journal longer than the load's steps, " +
                           std::string(std::size_t(i % 200), char('a' + i % 26)),
                       0);
  }
  Write("data.mem", JournalBytes(inRam, inRam.used));
  auto loaded = Open();
  ASSERT_EQ(loaded->records.size(), 30000u);
  EXPECT_EQ(Snapshot(*loaded), Snapshot(inRam));

  auto both = [&](MemoryContext& context, const std::string& topic, const std::string& text) {
    ASSERT_NE(AppendMemoryRecord(context, topic, {}, text, 0), kAppendFailed);
    AppendMemoryRecord(inRam, topic, {}, text, 0);
  };
  both(*loaded, "late", "after the load");
  both(*Open(), "other", "from another process");
  ASSERT_EQ(DeleteMemo(*loaded, "topic 7", 3), DeleteOutcome::Deleted);
  ASSERT_EQ(DeleteMemo(inRam, "topic 7", 3), DeleteOutcome::Deleted);
  // Past the room the load mapped for growth.
  const std::string wide(512 * 1024, 'w');
  for (int i = 0; i < 40; ++i) both(*loaded, "wide", wide + std::to_string(i));
  EXPECT_EQ(Snapshot(*loaded), Snapshot(inRam));
  EXPECT_EQ(Snapshot(*Open()), Snapshot(inRam));
}

TEST_F(JournalTest, AnEmptyJournalOpensEmptyAndIsNotRewritten) {
  Write("data.mem", "");
  auto context = Open();
  EXPECT_TRUE(context->topics.empty());
  EXPECT_EQ(Bytes(), "");
  EXPECT_EQ(Bytes("data.mem.last"), "<missing>");
  AppendMemoryRecord(*context, "t", {}, "first", 0);
  EXPECT_EQ(Bytes().substr(0, 4), "MRW2");
  EXPECT_EQ(Snapshot(*Open()), Words{"t#1 0 first"});
}

TEST_F(JournalTest, AnOlderJournalIsMigratedAndKeptByteForByteInTheLastFile) {
  const std::string legacy = LegacyRecord("first text", "a", {"Given"}) + LegacyRecord("second", "b", {}) + "\x07";
  Write("data.mem", legacy);
  auto context = Open();
  EXPECT_EQ(Snapshot(*context), (Words{"a#1 0 first text", "b#1 0 second"}));
  EXPECT_EQ(Bytes("data.mem.last"), legacy);
  EXPECT_EQ(Bytes().substr(0, 4), "MRW2");
  EXPECT_EQ(ReadRecordKeywords(*context, 0), (Words{"Given", "first", "text"}));
  EXPECT_EQ(Snapshot(*Open()), Snapshot(*context)) << "the migrated journal reloads the same";

  Write("data.mem", "garbage!");
  Open();
  EXPECT_EQ(Bytes(), "MRW2");
  EXPECT_EQ(Bytes("data.mem.last"), "garbage!");
}

TEST_F(JournalTest, ATornTailIsCopiedAsideAndCutSoAppendsFollowWholeRecords) {
  auto writer = Open();
  for (const char* text : {"one alpha", "two beta", "three gamma"}) AppendMemoryRecord(*writer, "t", {}, text, 0);
  const std::string whole = Bytes();
  const std::uint64_t thirdAt = writer->topics["t"]->memos[2].offset + 4;
  Write("data.mem", whole.substr(0, whole.size() - 3));

  auto reader = Open();
  EXPECT_EQ(Snapshot(*reader), (Words{"t#1 0 one alpha", "t#2 0 two beta"}));
  EXPECT_EQ(Bytes(), whole.substr(0, thirdAt));
  EXPECT_EQ(Bytes("data.mem.torn1"), whole.substr(thirdAt, whole.size() - 3 - thirdAt));
  AppendMemoryRecord(*reader, "t", {}, "four delta", 0);
  EXPECT_EQ(Snapshot(*Open()), (Words{"t#1 0 one alpha", "t#2 0 two beta", "t#3 0 four delta"}));
}

TEST_F(JournalTest, ADamagedLengthWordDestroysNothing) {
  auto writer = Open();
  for (const char* text : {"one", "two", "three"}) AppendMemoryRecord(*writer, "t", {}, text, 0);
  std::string bytes = Bytes();
  const std::uint64_t secondAt = writer->topics["t"]->memos[1].offset + 4;
  std::memcpy(&bytes[secondAt + 4], "\xff\xff\xff\x7f", 4);  // the text length of memo 2
  Write("data.mem", bytes);

  auto reader = Open();
  EXPECT_EQ(Snapshot(*reader), Words{"t#1 0 one"});
  EXPECT_EQ(Bytes() + Bytes("data.mem.torn1"), bytes) << "every byte is still on disk";
}

TEST_F(JournalTest, AJournalThatCannotBeReadRefusesWritesAndIsNeverOverwritten) {
  ASSERT_EQ(::mkfifo(journal().c_str(), 0600), 0);  // opening it to read would block
  auto context = Open();
  EXPECT_EQ(AppendMemoryRecord(*context, "t", {}, "lost?", 0), kAppendFailed);
  EXPECT_NE(context->lastError, "");
  EXPECT_TRUE(context->topics.empty());
  EXPECT_FALSE(SaveContext(*context));
  EXPECT_EQ(platform::Lstat(journal()).kind, platform::FileKind::Other);
}

TEST_F(JournalTest, TwoProcessesOnOneJournalSeeEachOtherAndLoseNothing) {
  auto first = Open();
  auto second = Open();
  AppendMemoryRecord(*first, "a", {}, "from first", 0);
  AppendMemoryRecord(*second, "b", {}, "from second", 0);
  EXPECT_EQ(Snapshot(*first), (Words{"a#1 0 from first", "b#1 0 from second"}));

  // A deletion in one rewrites the journal; the other picks the new file up
  // and its own later appends land behind what the file holds.
  AppendMemoryRecord(*first, "a", {}, "first again", 0);
  EXPECT_EQ(DeleteMemo(*second, "a", 0), DeleteOutcome::Deleted);
  AppendMemoryRecord(*first, "c", {}, "after the rewrite", 0);
  AppendMemoryRecord(*second, "d", {}, "second later", 0);
  EXPECT_EQ(DeleteTopic(*first, "d"), DeleteOutcome::Deleted);
  AppendMemoryRecord(*second, "e", {}, "kept", 0);
  const Words expected = {"a#1 0 first again", "b#1 0 from second", "c#1 0 after the rewrite", "e#1 0 kept"};
  EXPECT_EQ(Snapshot(*first), expected);
  EXPECT_EQ(Snapshot(*second), expected);
  EXPECT_EQ(Snapshot(*Open()), expected);
}

// Another program cuts data.mem short in place between a hold's look at the
// file and a read of its bytes: the read finds zeros where the file's pages
// went, never a fault that ends the process, and the next hold reads the
// file again as a fresh load would. The zeros are never cut aside as a torn
// tail.
TEST_F(JournalTest, AJournalCutShortInPlaceUnderAReadIsReadAgainNotAFault) {
  auto writer = Open();
  for (int i = 0; i < 3000; ++i)
    AppendMemoryRecord(*writer, "topic " + std::to_string(i % 30), {}, "memo " + std::to_string(i) + " " + std::string(40, 'm'), 0);
  const std::string whole = Bytes();
  auto loaded = Open();  // mapped, its pages let go behind the load
  ASSERT_EQ(loaded->records.size(), 3000u);
  ASSERT_EQ(::truncate(journal().c_str(), static_cast<off_t>(whole.size() / 3)), 0);
  // What a query reads in the window, past the cut.
  std::size_t nonZero = 0;
  for (std::uint64_t at = 0; at < loaded->used; ++at) nonZero += loaded->arena.data()[at] != '\0';
  EXPECT_GT(nonZero, 0u);
  EXPECT_TRUE(loaded->arena.Torn());
  const std::vector<std::string> after = Snapshot(*loaded);
  EXPECT_FALSE(loaded->arena.Torn());
  EXPECT_EQ(after, Snapshot(*Open()));
  EXPECT_LT(after.size(), 3000u);
  EXPECT_GT(after.size(), 0u);
  const std::string aside = Bytes("data.mem.torn1");
  EXPECT_EQ(aside.find(std::string(4096, '\0')), std::string::npos);
}

}  // namespace

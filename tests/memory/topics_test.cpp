// Deleting memos and topics: offsets shift, numbers close up, every index
// stays true, and a deletion that cannot be written changes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "memory/context.h"
#include "memory/context_index.h"
#include "memory/journal_format.h"
#include "memory/topics.h"
#include "tests/memory/context_fixture.h"

namespace {

using testing_memory::ContextFixture;
using testing_memory::Snapshot;
using Words = std::vector<std::string>;

// Every posting and temporal occurrence names a record that carries the
// keyword, and the record table maps exactly the topics' memos.
void ExpectIndexesTrue(MemoryContext& context) {
  std::size_t memos = 0;
  for (const auto& [name, topic] : context.topics) {
    for (std::uint32_t i = 0; i < topic->memos.size(); ++i) {
      ++memos;
      const RecordEntry* place = context.records.Find(topic->memos[i].offset);
      ASSERT_NE(place, nullptr);
      EXPECT_EQ(place->topic, topic.get());
      EXPECT_EQ(place->index, i);
      RecordView record;
      ASSERT_TRUE(ParseRecord(context.arena.data(), context.used, place->offset, record));
      EXPECT_EQ(record.kind, topic->memos[i].kind);
    }
  }
  EXPECT_EQ(context.records.size(), memos);
  std::size_t keywords = 0;
  context.postings.ForEach([&](std::string_view keyword, const PostingList& records) {
    ++keywords;
    for (std::uint32_t record : records) {
      ASSERT_LT(record, context.records.size());
      const Words stored = ReadRecordKeywords(context, context.records[record].offset);
      EXPECT_NE(std::find(stored.begin(), stored.end(), keyword), stored.end()) << keyword;
    }
  });
  EXPECT_EQ(keywords, context.postings.size());
}

class TopicsTest : public ::testing::Test, public ContextFixture {};

TEST_F(TopicsTest, DeletingAMiddleMemoShiftsLaterRecordsAndRenumbersOnlyItsTopic) {
  auto context = Open();
  AppendMemoryRecord(*context, "T", {}, "t one apple", 0);
  AppendMemoryRecord(*context, "U", {}, "u one apple yesterday", 0);
  AppendMemoryRecord(*context, "T", {}, "t two banana", 0);
  AppendMemoryRecord(*context, "T", {}, "t three cherry", 0);
  const std::uint64_t vectorAt = AppendMemoryRecord(*context, "U", {}, "u two cherry", 0, {1.0f, 2.0f});
  const std::uint64_t removedLength = context->topics["T"]->memos[2].offset - context->topics["T"]->memos[1].offset;

  EXPECT_EQ(DeleteMemo(*context, "T", 1), DeleteOutcome::Deleted);
  const Words expected = {"T#1 0 t one apple", "T#2 0 t three cherry", "U#1 0 u one apple yesterday",
                          "U#2 2147483648 u two cherry"};
  EXPECT_EQ(Snapshot(*context), expected);
  ExpectIndexesTrue(*context);
  EXPECT_EQ(context->postings.Find("banana"), nullptr);
  ASSERT_NE(context->postings.Find("cherry"), nullptr);
  EXPECT_EQ(context->postings.Find("cherry")->size(), 2u);
  ASSERT_EQ(context->vectors.size(), 1u);
  EXPECT_EQ(context->vectors.entries().front().offset, vectorAt - removedLength);
  EXPECT_EQ(context->topics["U"]->memos[1].offset, vectorAt - removedLength);
  EXPECT_EQ(Snapshot(*Open()), expected) << "the rewritten journal holds exactly the rest";
  EXPECT_EQ(Bytes("data.mem.last").size(), Bytes().size() + removedLength);

  // A topic whose memos lie between another's: every cut shifts what follows.
  EXPECT_EQ(DeleteTopic(*context, "T"), DeleteOutcome::Deleted);
  EXPECT_EQ(Snapshot(*context), (Words{"U#1 0 u one apple yesterday", "U#2 2147483648 u two cherry"}));
  ExpectIndexesTrue(*context);
  EXPECT_EQ(context->vectors.entries().front().offset, context->topics["U"]->memos[1].offset);
  EXPECT_EQ(context->topics["U"]->memos[0].offset, 0u);
  EXPECT_EQ(Snapshot(*Open()), Snapshot(*context));
}

TEST_F(TopicsTest, TheLastMemoTakesItsTopicAndANewMemoStartsAgainAtOne) {
  auto context = Open();
  AppendMemoryRecord(*context, "solo", {}, "Carol: only memo", 0);
  EXPECT_EQ(DeleteMemo(*context, "solo", 1), DeleteOutcome::NotFound);
  EXPECT_EQ(DeleteMemo(*context, "solo", 0), DeleteOutcome::Deleted);
  EXPECT_EQ(FindTopic(*context, "solo"), nullptr);
  EXPECT_EQ(TopicsOnWeb(*context, kWho, "carol"), Words{});
  EXPECT_EQ(TopicKeywords(*context, "solo"), Words{});
  AppendMemoryRecord(*context, "solo", {}, "again", 0);
  EXPECT_EQ(Snapshot(*context), Words{"solo#1 0 again"});
}

TEST_F(TopicsTest, DeletionsKeepTheFiveWWebsOfEveryOtherTopic) {
  auto context = Open();
  AppendMemoryRecord(*context, "T", {}, "Alice met Bob in Paris", 0);
  AppendMemoryRecord(*context, "T", {}, "Dave went home", 0);
  AppendMemoryRecord(*context, "V", {}, "Alice stayed", 0);
  EXPECT_EQ(DeleteMemo(*context, "T", 0), DeleteOutcome::Deleted);
  EXPECT_EQ(TopicFiveWWords(*context, "T", kWho), Words{"dave"});
  EXPECT_EQ(TopicKeywords(*context, "T"), (Words{"dave", "went", "home"}));
  EXPECT_EQ(TopicsOnWeb(*context, kWho, "alice"), Words{"V"});
  EXPECT_EQ(TopicsOnWeb(*context, kWhere, "paris"), Words{});

  EXPECT_EQ(DeleteTopic(*context, "T"), DeleteOutcome::Deleted);
  EXPECT_EQ(TopicsOnWeb(*context, kWho, "dave"), Words{});
  EXPECT_EQ(TopicsOnWeb(*context, kWho, "alice"), Words{"V"});
  EXPECT_EQ(DeleteTopic(*context, "T"), DeleteOutcome::NotFound);
  ExpectIndexesTrue(*context);
}

TEST_F(TopicsTest, ADeletionThatCannotBeWrittenChangesNothing) {
  auto context = Open();
  AppendMemoryRecord(*context, "T", {}, "first", 0);
  AppendMemoryRecord(*context, "T", {}, "second", 0);
  ASSERT_EQ(::mkdir((folder() + "/data.mem.last").c_str(), 0700), 0);  // the copy cannot be kept
  const std::string before = Bytes();
  const Words snapshot = Snapshot(*context);

  EXPECT_EQ(DeleteMemo(*context, "T", 0), DeleteOutcome::NotRewritten);
  EXPECT_EQ(DeleteTopic(*context, "T"), DeleteOutcome::NotRewritten);
  EXPECT_NE(context->lastError, "");
  EXPECT_EQ(Snapshot(*context), snapshot);
  EXPECT_EQ(Bytes(), before);

  // Replacing the topic stores the new memo first and keeps the old ones.
  EXPECT_EQ(ReplaceTopic(*context, "T", {}, "third"), ReplaceOutcome::OldKept);
  EXPECT_EQ(Snapshot(*Open()), (Words{"T#1 0 first", "T#2 0 second", "T#3 0 third"}));
  ::rmdir((folder() + "/data.mem.last").c_str());
  EXPECT_EQ(ReplaceTopic(*context, "T", {}, "fourth"), ReplaceOutcome::Stored);
  EXPECT_EQ(Snapshot(*Open()), Words{"T#1 0 fourth"});
  ExpectIndexesTrue(*context);
}

// A link planted at data.mem.last is replaced by the kept journal, never
// written through: on the road that gives the journal a second name and on
// the copy taken when that road is blocked.
TEST_F(TopicsTest, TheKeptJournalReplacesALinkPlantedAtItsName) {
  const std::string last = folder() + "/data.mem.last", outside = folder() + "/outside.txt";
  for (const bool linkRoadBlocked : {false, true}) {
    SCOPED_TRACE(linkRoadBlocked ? "copied" : "second name");
    auto context = Open();
    AppendMemoryRecord(*context, "T", {}, "first", 0);
    AppendMemoryRecord(*context, "T", {}, "second", 0);
    std::error_code ignored;
    std::filesystem::remove(last, ignored);
    ASSERT_EQ(::symlink(outside.c_str(), last.c_str()), 0);
    Write("outside.txt", "kept as it was");
    // A folder that will not go at the second name's temp: the copy it is.
    if (linkRoadBlocked) std::filesystem::create_directories(last + ".tmp$/stuck");
    const std::string before = Bytes();

    EXPECT_EQ(DeleteMemo(*context, "T", 0), DeleteOutcome::Deleted) << context->lastError;
    EXPECT_EQ(Bytes("outside.txt"), "kept as it was");
    EXPECT_FALSE(std::filesystem::is_symlink(last));
    EXPECT_EQ(Bytes("data.mem.last"), before);
    EXPECT_EQ(Snapshot(*Open()), Words{"T#1 0 second"});
    std::filesystem::remove_all(last + ".tmp$", ignored);
    std::filesystem::remove(folder() + "/data.mem", ignored);
  }
}

TEST_F(TopicsTest, ReplacingIntoAJournalThatRefusesWritesKeepsTheOldMemo) {
  auto context = Open();
  AppendMemoryRecord(*context, "T", {}, "kept", 0);
  ASSERT_EQ(::unlink(journal().c_str()), 0);
  ASSERT_EQ(::mkfifo(journal().c_str(), 0600), 0);
  EXPECT_EQ(ReplaceTopic(*context, "T", {}, "new"), ReplaceOutcome::NotStored);
  EXPECT_EQ(TopicMemoCount(*context, "T"), 1u);
}

}  // namespace

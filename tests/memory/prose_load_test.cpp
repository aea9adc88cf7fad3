// A context loaded from its journal (batches filed on several threads)
// answers every kind of question exactly as the context that appended the
// same memos one at a time: short notes of real prose (the team notes
// beside this file, written for the test) with names, places, dates,
// causes and time words, under many small topics, a few with vectors.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "memory/context.h"
#include "memory/context_index.h"
#include "memory/five_w.h"
#include "memory/tokens.h"
#include "memory/topics.h"
#include "support/disk_io.h"
#include "tests/memory/context_fixture.h"

namespace {

using testing_memory::ContextFixture;
using ProseAnswers = std::vector<std::string>;

std::vector<std::string> ProseNoteWords() {
  const std::string text = ReadFileTextOr(std::string(MW_SOURCE_DIR) + "/tests/memory/prose_notes/notes.txt", "");
  std::vector<std::string> words;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find_first_of(" \n", at), text.size());
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// Memo i: 20 to 40 words of the notes from a place that moves on by a
// prime step, so memos start mid-sentence and carry dates and names in
// ever different company.
std::string ProseMemo(const std::vector<std::string>& words, int i) {
  std::string memo;
  const std::size_t start = std::size_t(i) * 37 % words.size(), count = 20 + std::size_t(i) * 7 % 21;
  for (std::size_t w = 0; w < count; ++w) {
    if (w > 0) memo += ' ';
    memo += words[(start + w) % words.size()];
  }
  return memo;
}

struct ProseQueryKind {
  const char* name;
  std::function<ProseAnswers(const MemoryContext&, const std::string&)> answer;
};

ProseAnswers ProseNumbers(const MemoryContext& context, const std::string& keyword) {
  ProseAnswers out;
  if (const PostingList* list = context.postings.Find(keyword)) {
    for (std::uint32_t n : *list) out.push_back(std::to_string(context.records[n].offset));
  }
  return out;
}

const std::vector<ProseQueryKind>& ProseQueryKinds() {
  static const std::vector<ProseQueryKind> kinds = {
      {"keyword", ProseNumbers},
      {"who", [](const MemoryContext& c, const std::string& w) { return TopicsOnWeb(c, kWho, w); }},
      {"when", [](const MemoryContext& c, const std::string& w) { return TopicsOnWeb(c, kWhen, w); }},
      {"where", [](const MemoryContext& c, const std::string& w) { return TopicsOnWeb(c, kWhere, w); }},
      {"why", [](const MemoryContext& c, const std::string& w) { return TopicsOnWeb(c, kWhy, w); }},
      {"date", [](const MemoryContext& c, const std::string& w) {
         ProseAnswers out;
         ForEachTemporalOccurrence(c, w, [&](const RecordEntry& record, std::string_view marker) {
           out.push_back(std::to_string(record.offset) + " " + std::string(marker));
         });
         return out;
       }},
  };
  return kinds;
}

// Per topic: its five-W lists, its keywords and its memos' vectors.
ProseAnswers ProseTopicAnswers(MemoryContext& context, const std::string& topic) {
  ProseAnswers out;
  for (std::uint32_t d = 0; d < kFiveWDimensions; ++d) {
    for (const std::string& word : TopicFiveWWords(context, topic, FiveWDimension(d))) out.push_back(std::to_string(d) + word);
  }
  for (const std::string& keyword : TopicKeywords(context, topic)) out.push_back("k" + keyword);
  if (const Topic* found = FindTopic(context, topic)) {
    for (const MemoRef& memo : found->memos) {
      for (float f : context.vectors.Of(memo.offset)) out.push_back("v" + std::to_string(f));
    }
  }
  return out;
}

class ProseLoadTest : public ::testing::Test, public ContextFixture {};

TEST_F(ProseLoadTest, ALoadedContextAnswersEveryQueryAsTheAppendsDid) {
  const std::vector<std::string> words = ProseNoteWords();
  ASSERT_GT(words.size(), 400u);
  constexpr int kMemos = 7000;  // four batches
  auto appended = Open();
  std::set<std::string> probes;
  for (int i = 0; i < kMemos; ++i) {
    const std::string memo = ProseMemo(words, i), topic = "topic " + std::to_string(i * 11 % 2100);
    const std::vector<float> vector = i % 9 == 0 ? std::vector<float>{float(i), 0.5f, -1} : std::vector<float>{};
    ASSERT_NE(AppendMemoryRecord(*appended, topic, {}, memo, i % 5 == 0 ? 8u : 0u, vector), kAppendFailed);
    for (const std::string& token : StripToTokens(memo)) probes.insert(token);
    const FiveWWords fiveW = ExtractFiveW(topic, memo);
    for (const auto* list : {&fiveW.who, &fiveW.when, &fiveW.where, &fiveW.why}) probes.insert(list->begin(), list->end());
  }
  auto loaded = Open();
  ASSERT_EQ(loaded->records.size(), std::size_t(kMemos));
  EXPECT_EQ(testing_memory::Snapshot(*loaded), testing_memory::Snapshot(*appended));

  probes.insert("nothing");
  for (const ProseQueryKind& kind : ProseQueryKinds()) {
    std::size_t answered = 0;
    for (const std::string& probe : probes) {
      const ProseAnswers expected = kind.answer(*appended, probe);
      EXPECT_EQ(kind.answer(*loaded, probe), expected) << kind.name << " " << probe;
      answered += expected.empty() ? 0 : 1;
    }
    // The notes hold names, places, dates and causes: every kind answers.
    EXPECT_GT(answered, 5u) << kind.name;
  }

  for (const std::string& topic : ListTopics(*appended)) {
    EXPECT_EQ(ProseTopicAnswers(*loaded, topic), ProseTopicAnswers(*appended, topic)) << topic;
  }
  EXPECT_EQ(loaded->vectors.size(), appended->vectors.size());
}

}  // namespace

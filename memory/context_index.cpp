#include "memory/context_index.h"

#include <algorithm>

#include "memory/five_w.h"

namespace {

void PushUniqueView(std::vector<std::string>& list, std::string_view word) {
  if (word.empty()) return;
  for (const std::string& have : list) {
    if (have == word) return;
  }
  list.emplace_back(word);
}

std::vector<std::string>& ListOf(WordLists& lists, std::string_view key) {
  auto it = lists.find(key);
  if (it == lists.end()) it = lists.emplace(std::string(key), std::vector<std::string>()).first;
  return it->second;
}

void FileDimension(WordLists& forward, WordLists& reverse, const std::string& topic,
                   const std::vector<std::string>& words) {
  std::vector<std::string>& list = ListOf(forward, topic);
  for (const std::string& word : words) {
    PushUniqueView(list, word);
    PushUniqueView(ListOf(reverse, word), topic);
  }
}

void RemoveTopicFromWeb(const std::string& topic, WordLists& forward, WordLists& reverse) {
  auto entry = forward.find(topic);
  if (entry == forward.end()) return;
  for (const std::string& word : entry->second) {
    auto list = reverse.find(word);
    if (list == reverse.end()) continue;
    auto at = std::find(list->second.begin(), list->second.end(), topic);
    if (at != list->second.end()) list->second.erase(at);
    if (list->second.empty()) reverse.erase(list);
  }
  forward.erase(entry);
}

std::uint32_t MarkerId(MemoryContext& context, const std::string& marker) {
  auto it = context.markerIds.find(marker);
  if (it != context.markerIds.end()) return it->second;
  const auto id = static_cast<std::uint32_t>(context.markerTexts.size());
  context.markerTexts.push_back(marker);
  context.markerIds.emplace(marker, id);
  return id;
}

void IndexFiveWWords(MemoryContext& context, const std::string& topic, const FiveWWords& words,
                     const std::vector<std::string_view>& keywords) {
  FileDimension(context.whoByTopic, context.topicsByWho, topic, words.who);
  FileDimension(context.whenByTopic, context.topicsByWhen, topic, words.when);
  FileDimension(context.whereByTopic, context.topicsByWhere, topic, words.where);
  FileDimension(context.whyByTopic, context.topicsByWhy, topic, words.why);
  std::vector<std::string>& what = ListOf(context.whatByTopic, topic);
  for (std::string_view keyword : keywords) PushUniqueView(what, keyword);
}

}  // namespace

void AddMemoToTopic(MemoryContext& context, std::string_view name, std::uint64_t offset, std::uint32_t kind) {
  auto it = context.topics.find(name);
  if (it == context.topics.end()) {
    auto topic = std::make_unique<Topic>();
    topic->name = std::string(name);
    it = context.topics.emplace(topic->name, std::move(topic)).first;
  }
  Topic* topic = it->second.get();
  topic->memos.push_back({offset, kind});
  context.records[offset] = {topic, static_cast<std::uint32_t>(topic->memos.size() - 1)};
}

void IndexRecord(MemoryContext& context, std::uint64_t offset, const RecordView& record) {
  if (record.dim > 0 && record.components != nullptr) {
    context.vectors[offset] = ReadComponents(record.components, record.dim);
  }
  AddMemoToTopic(context, record.topic, offset, record.kind);
  for (std::string_view keyword : record.keywords) {
    auto it = context.postings.find(keyword);
    if (it == context.postings.end()) it = context.postings.emplace(std::string(keyword), std::vector<MemoRef>()).first;
    it->second.push_back({offset, record.kind});
  }
  if (context.ingestHook) {
    context.ingestHook(std::vector<std::string>(record.keywords.begin(), record.keywords.end()));
  }
  const std::string topic(record.topic);
  const std::string text(record.text);
  const FiveWWords words = ExtractFiveW(topic, text);
  IndexFiveWWords(context, topic, words, record.keywords);

  const std::string marker = TemporalMarker(words, text);
  if (marker.empty()) return;
  const std::uint32_t id = MarkerId(context, marker);
  const auto& timeWords = TimeWords();
  for (std::string_view keyword : record.keywords) {
    if (timeWords.count(std::string(keyword)) != 0) continue;
    auto it = context.temporalWeb.find(keyword);
    if (it == context.temporalWeb.end()) {
      it = context.temporalWeb.emplace(std::string(keyword), std::vector<TemporalOccurrence>()).first;
    }
    it->second.push_back({offset, id});
  }
}

void ClearIndexes(MemoryContext& context) {
  context.topics.clear();
  context.postings.clear();
  context.records.clear();
  for (WordLists* lists : {&context.whoByTopic, &context.whatByTopic, &context.whenByTopic, &context.whereByTopic,
                           &context.whyByTopic, &context.topicsByWho, &context.topicsByWhen, &context.topicsByWhere,
                           &context.topicsByWhy}) {
    lists->clear();
  }
  context.temporalWeb.clear();
  context.markerTexts.clear();
  context.markerIds.clear();
  context.vectors.clear();
  context.used = 0;
}

void IndexFiveW(MemoryContext& context, const std::string& topic, const std::vector<std::string_view>& keywords,
                const std::string& text) {
  IndexFiveWWords(context, topic, ExtractFiveW(topic, text), keywords);
}

void ClearTopicFiveW(MemoryContext& context, const std::string& topic) {
  RemoveTopicFromWeb(topic, context.whoByTopic, context.topicsByWho);
  RemoveTopicFromWeb(topic, context.whenByTopic, context.topicsByWhen);
  RemoveTopicFromWeb(topic, context.whereByTopic, context.topicsByWhere);
  RemoveTopicFromWeb(topic, context.whyByTopic, context.topicsByWhy);
  context.whatByTopic.erase(topic);
}

void ReindexTopicFiveW(MemoryContext& context, const std::string& topic) {
  ClearTopicFiveW(context, topic);
  auto it = context.topics.find(topic);
  if (it == context.topics.end()) return;
  RecordView record;
  for (const MemoRef& memo : it->second->memos) {
    if (!ParseRecord(context.arena.data(), context.used, memo.offset, record)) continue;
    IndexFiveW(context, topic, record.keywords, std::string(record.text));
  }
}

const std::string& MarkerText(const MemoryContext& context, const TemporalOccurrence& occurrence) {
  return context.markerTexts[occurrence.marker];
}

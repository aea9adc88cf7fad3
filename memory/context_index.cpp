#include "memory/context_index.h"

#include <algorithm>

#include "memory/five_w.h"
#include "memory/journal_format.h"

namespace {

constexpr std::size_t kIndexedKeywords = 128;

WordList& ListOf(WordLists& lists, std::string_view key) {
  auto it = lists.find(key);
  if (it == lists.end()) it = lists.emplace(std::string(key), WordList()).first;
  return it->second;
}

// The topic is in a word's reverse list exactly while the word is in the
// topic's forward list, so only a word new to the topic needs a reverse
// entry.
void FileDimension(WordLists& forward, WordLists& reverse, const std::string& topic,
                   const std::vector<std::string>& words) {
  WordList& list = ListOf(forward, topic);
  for (const std::string& word : words) {
    if (list.Add(word)) ListOf(reverse, word).AddAbsent(topic);
  }
}

void RemoveTopicFromWeb(const std::string& topic, WordLists& forward, WordLists& reverse) {
  auto entry = forward.find(topic);
  if (entry == forward.end()) return;
  for (const std::string& word : entry->second.words()) {
    auto list = reverse.find(word);
    if (list == reverse.end()) continue;
    list->second.Remove(topic);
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
                     const std::vector<const std::string*>& keywords) {
  FileDimension(context.whoByTopic, context.topicsByWho, topic, words.who);
  FileDimension(context.whenByTopic, context.topicsByWhen, topic, words.when);
  FileDimension(context.whereByTopic, context.topicsByWhere, topic, words.where);
  FileDimension(context.whyByTopic, context.topicsByWhy, topic, words.why);
  auto what = context.whatByTopic.find(topic);
  if (what == context.whatByTopic.end()) what = context.whatByTopic.emplace(topic, KeywordList()).first;
  for (const std::string* keyword : keywords) what->second.Add(keyword);
}

}  // namespace

namespace {
std::uint32_t WordHash(std::string_view word) { return static_cast<std::uint32_t>(TextHash()(word)); }
}  // namespace

std::ptrdiff_t WordList::Find(std::string_view word, std::uint32_t hash) const {
  for (std::size_t i = 0; i < hashes_.size(); ++i) {
    if (hashes_[i] == hash && words_[i] == word) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

bool WordList::Add(std::string_view word) {
  if (word.empty()) return false;
  const std::uint32_t hash = WordHash(word);
  if (Find(word, hash) >= 0) return false;
  words_.emplace_back(word);
  hashes_.push_back(hash);
  return true;
}

void WordList::AddAbsent(std::string_view word) {
  words_.emplace_back(word);
  hashes_.push_back(WordHash(word));
}

void WordList::Remove(std::string_view word) {
  const std::ptrdiff_t at = Find(word, WordHash(word));
  if (at < 0) return;
  words_.erase(words_.begin() + at);
  hashes_.erase(hashes_.begin() + at);
}

void KeywordList::Add(const std::string* keyword) {
  if (index_ != nullptr) {
    if (!index_->insert(keyword).second) return;
  } else {
    if (std::find(keywords_.begin(), keywords_.end(), keyword) != keywords_.end()) return;
    if (keywords_.size() >= kIndexedKeywords) {
      index_ = std::make_unique<std::unordered_set<const std::string*>>(keywords_.begin(), keywords_.end());
      index_->insert(keyword);
    }
  }
  keywords_.push_back(keyword);
}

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
    context.vectors.Add(offset, record.components, record.dim);
  }
  AddMemoToTopic(context, record.topic, offset, record.kind);
  std::vector<const std::string*> keys;
  keys.reserve(record.keywords.size());
  for (std::string_view keyword : record.keywords) {
    auto it = context.postings.find(keyword);
    if (it == context.postings.end()) it = context.postings.emplace(std::string(keyword), std::vector<MemoRef>()).first;
    it->second.push_back({offset, record.kind});
    keys.push_back(&it->first);
  }
  if (context.ingestHook) {
    context.ingestHook(std::vector<std::string>(record.keywords.begin(), record.keywords.end()));
  }
  const std::string topic(record.topic);
  const std::string text(record.text);
  const FiveWWords words = ExtractFiveW(topic, text);
  IndexFiveWWords(context, topic, words, keys);

  const std::string marker = TemporalMarker(words, text);
  if (marker.empty()) return;
  const std::uint32_t id = MarkerId(context, marker);
  for (std::string_view keyword : record.keywords) {
    if (IsTimeWord(keyword)) continue;
    auto it = context.temporalWeb.find(keyword);
    if (it == context.temporalWeb.end()) {
      it = context.temporalWeb.emplace(std::string(keyword), std::vector<TemporalOccurrence>()).first;
    }
    it->second.push_back({offset, id});
  }
}

std::vector<float> VectorTable::Of(std::uint64_t offset) const {
  for (const Entry& entry : entries_) {
    if (entry.offset == offset) return std::vector<float>(components(entry), components(entry) + entry.dim);
  }
  return {};
}

void VectorTable::Add(std::uint64_t offset, const char* littleEndianFloats, std::uint32_t dim) {
  entries_.push_back({offset, values_.size(), dim});
  const std::vector<float> components = ReadComponents(littleEndianFloats, dim);
  values_.insert(values_.end(), components.begin(), components.end());
}

void VectorTable::clear() {
  entries_.clear();
  values_.clear();
  values_.shrink_to_fit();
}

void VectorTable::Compact(const std::function<bool(std::uint64_t offset, std::uint64_t& to)>& moved) {
  std::size_t kept = 0;
  std::uint64_t packed = 0;
  for (const Entry& entry : entries_) {
    std::uint64_t to = 0;
    if (!moved(entry.offset, to)) continue;
    std::copy_n(values_.begin() + std::ptrdiff_t(entry.start), entry.dim, values_.begin() + std::ptrdiff_t(packed));
    entries_[kept++] = {to, packed, entry.dim};
    packed += entry.dim;
  }
  entries_.resize(kept);
  values_.resize(packed);
}

void ClearIndexes(MemoryContext& context) {
  context.topics.clear();
  context.postings.clear();
  context.records.clear();
  for (WordLists* lists : {&context.whoByTopic, &context.whenByTopic, &context.whereByTopic, &context.whyByTopic,
                           &context.topicsByWho, &context.topicsByWhen, &context.topicsByWhere, &context.topicsByWhy}) {
    lists->clear();
  }
  context.whatByTopic.clear();
  context.temporalWeb.clear();
  context.markerTexts.clear();
  context.markerIds.clear();
  context.vectors.clear();
  context.used = 0;
}

void IndexFiveW(MemoryContext& context, const std::string& topic, const std::vector<std::string_view>& keywords,
                const std::string& text) {
  std::vector<const std::string*> keys;
  for (std::string_view keyword : keywords) {
    auto it = context.postings.find(keyword);
    if (it != context.postings.end()) keys.push_back(&it->first);
  }
  IndexFiveWWords(context, topic, ExtractFiveW(topic, text), keys);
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

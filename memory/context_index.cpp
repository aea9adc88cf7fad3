#include "memory/context_index.h"

#include <algorithm>
#include <thread>
#include <utility>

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

namespace {

// What IndexRecord derives from a record's own bytes alone: its five-W
// words and temporal marker.
struct Derived {
  FiveWWords words;
  std::string marker;
};

Derived Derive(const RecordView& record) {
  const std::string topic(record.topic);
  const std::string text(record.text);
  Derived derived;
  derived.words = ExtractFiveW(topic, text);
  derived.marker = TemporalMarker(derived.words, text);
  return derived;
}

// Files the record with its derived words; the ingest hook is the caller's.
void FileRecord(MemoryContext& context, std::uint64_t offset, const RecordView& record, const Derived& derived) {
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
  const std::string topic(record.topic);
  IndexFiveWWords(context, topic, derived.words, keys);
  if (derived.marker.empty()) return;
  const std::uint32_t id = MarkerId(context, derived.marker);
  for (std::string_view keyword : record.keywords) {
    if (IsTimeWord(keyword)) continue;
    auto it = context.temporalWeb.find(keyword);
    if (it == context.temporalWeb.end()) {
      it = context.temporalWeb.emplace(std::string(keyword), std::vector<TemporalOccurrence>()).first;
    }
    it->second.push_back({offset, id});
  }
}

// Records per batch of a long run, and the fewest that are worth more
// than one thread.
constexpr std::size_t kBatchRecords = 4096;
constexpr std::size_t kRecordsPerThread = 256;
// Records whose keywords go to the ingest hook in one call: a call per
// record woke the thesaurus's workers 100,000 times for a large context,
// one per batch would queue a large job all at once.
constexpr std::size_t kIngestRecords = 256;

// The derived words of every record of the batch, on up to eight threads
// (each takes a contiguous share; the extraction only reads its record).
void DeriveAll(const std::vector<std::pair<std::uint64_t, RecordView>>& batch, std::vector<Derived>& out) {
  out.resize(batch.size());
  const std::size_t wanted = batch.size() / kRecordsPerThread;
  const std::size_t threads = std::min<std::size_t>({wanted, 8, std::max(1u, std::thread::hardware_concurrency())});
  auto run = [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) out[i] = Derive(batch[i].second);
  };
  if (threads < 2) {
    run(0, batch.size());
    return;
  }
  std::vector<std::thread> helpers;
  const std::size_t share = (batch.size() + threads - 1) / threads;
  for (std::size_t t = 1; t < threads; ++t) {
    const std::size_t first = std::min(batch.size(), t * share);
    helpers.emplace_back(run, first, std::min(batch.size(), first + share));
  }
  run(0, std::min(batch.size(), share));
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace

std::uint64_t IndexRecordsFrom(MemoryContext& context, std::uint64_t from) {
  std::vector<std::pair<std::uint64_t, RecordView>> batch;
  std::vector<Derived> derived;
  std::vector<std::string> ingested;
  std::uint64_t offset = from;
  bool more = true;
  while (more) {
    batch.clear();
    while (batch.size() < kBatchRecords && offset < context.used) {
      RecordView record;
      if (!ParseRecord(context.arena.data(), context.used, offset, record)) break;
      const std::uint64_t at = offset;
      offset += record.length;
      batch.emplace_back(at, std::move(record));
    }
    more = batch.size() == kBatchRecords;
    DeriveAll(batch, derived);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const auto& [at, record] = batch[i];
      FileRecord(context, at, record, derived[i]);
      if (!context.ingestHook) continue;
      ingested.insert(ingested.end(), record.keywords.begin(), record.keywords.end());
      if ((i + 1) % kIngestRecords == 0 || i + 1 == batch.size()) {
        if (!ingested.empty()) context.ingestHook(ingested);
        ingested.clear();
      }
    }
  }
  return offset;
}

void IndexRecord(MemoryContext& context, std::uint64_t offset, const RecordView& record) {
  const Derived derived = Derive(record);
  // The hook sees the record's keywords before the five-W words are filed,
  // as it always has; filing does not depend on it.
  if (context.ingestHook) {
    context.ingestHook(std::vector<std::string>(record.keywords.begin(), record.keywords.end()));
  }
  FileRecord(context, offset, record, derived);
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

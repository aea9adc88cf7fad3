#include "memory/context_index.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "memory/five_w.h"
#include "memory/journal_format.h"

namespace {

constexpr std::uint32_t kWordIdBits = 30;
constexpr std::uint32_t kWordIdMask = (1u << kWordIdBits) - 1;
// A topic's five-W list longer than this gets a set beside it.
constexpr std::size_t kIndexedFiveW = 64;

}  // namespace

const RecordEntry* RecordTable::Find(std::uint64_t offset) const {
  auto at = std::lower_bound(entries_.begin(), entries_.end(), offset,
                             [](const RecordEntry& entry, std::uint64_t value) { return entry.offset < value; });
  return at == entries_.end() || at->offset != offset ? nullptr : &*at;
}

RecordEntry* RecordTable::Find(std::uint64_t offset) {
  return const_cast<RecordEntry*>(static_cast<const RecordTable*>(this)->Find(offset));
}

std::uint32_t PostingTable::HashOf(std::string_view keyword) { return WordIds::HashOf(keyword); }

const std::vector<std::uint32_t>* PostingTable::Find(std::string_view keyword) const {
  const std::uint32_t hash = HashOf(keyword);
  const Shard& shard = shards_[ShardOf(hash)];
  const std::uint32_t id = shard.words.FindHashed(keyword, hash);
  return id == WordIds::kAbsent || shard.lists[id].empty() ? nullptr : &shard.lists[id];
}

std::size_t PostingTable::size() const {
  std::size_t live = 0;
  for (const Shard& shard : shards_) live += shard.live;
  return live;
}

void PostingTable::AddHashed(std::string_view keyword, std::uint32_t hash, std::uint32_t record) {
  Shard& shard = shards_[ShardOf(hash)];
  const std::uint32_t id = shard.words.InternHashed(keyword, hash);
  if (id == shard.lists.size()) shard.lists.emplace_back();
  std::vector<std::uint32_t>& list = shard.lists[id];
  if (list.empty()) ++shard.live;
  list.push_back(record);
}

void PostingTable::Renumber(const std::vector<std::uint32_t>& renumbered) {
  for (Shard& shard : shards_) {
    for (std::vector<std::uint32_t>& list : shard.lists) {
      if (list.empty()) continue;
      std::size_t kept = 0;
      for (std::uint32_t number : list) {
        if (renumbered[number] != kNoRecord) list[kept++] = renumbered[number];
      }
      list.resize(kept);
      if (kept == 0) {
        --shard.live;
        list.shrink_to_fit();
      }
    }
  }
}

void PostingTable::clear() {
  for (Shard& shard : shards_) shard = Shard();
}

namespace {

Topic& TopicFor(MemoryContext& context, std::string_view name) {
  auto it = context.topics.find(name);
  if (it == context.topics.end()) {
    auto topic = std::make_unique<Topic>();
    topic->name = std::string(name);
    it = context.topics.emplace(topic->name, std::move(topic)).first;
  }
  return *it->second;
}

// Adds the entry to the topic's five-W list; false when it was there.
bool AddFiveWEntry(Topic& topic, std::uint32_t entry) {
  if (topic.fiveWIndex != nullptr) {
    if (!topic.fiveWIndex->insert(entry).second) return false;
  } else {
    if (std::find(topic.fiveW.begin(), topic.fiveW.end(), entry) != topic.fiveW.end()) return false;
    if (topic.fiveW.size() >= kIndexedFiveW) {
      topic.fiveWIndex = std::make_unique<std::unordered_set<std::uint32_t>>(topic.fiveW.begin(), topic.fiveW.end());
      topic.fiveWIndex->insert(entry);
    }
  }
  topic.fiveW.push_back(entry);
  return true;
}

// Files one record's who/when/where/why words under the topic: a word new
// to the topic also puts the topic on the word's reverse list.
void FileFiveW(MemoryContext& context, Topic& topic, const FiveWWords& words) {
  const std::vector<std::string>* lists[kFiveWDimensions] = {&words.who, &words.when, &words.where, &words.why};
  for (std::uint32_t dimension = 0; dimension < kFiveWDimensions; ++dimension) {
    for (const std::string& word : *lists[dimension]) {
      if (word.empty()) continue;
      const std::uint32_t entry = dimension << kWordIdBits | context.fiveWWords.Intern(word);
      if (!AddFiveWEntry(topic, entry)) continue;
      TextMap<std::vector<Topic*>>& reverse = context.topicsBy[dimension];
      auto it = reverse.find(word);
      if (it == reverse.end()) it = reverse.emplace(word, std::vector<Topic*>()).first;
      it->second.push_back(&topic);
    }
  }
}

// What IndexRecord derives from a record's own bytes alone: its five-W
// words, temporal marker and the hashes of its keywords.
struct Derived {
  FiveWWords words;
  std::string marker;
  std::vector<std::uint32_t> hashes;
};

Derived Derive(const RecordView& record) {
  const std::string topic(record.topic);
  const std::string text(record.text);
  Derived derived;
  derived.words = ExtractFiveW(topic, text);
  derived.marker = TemporalMarker(derived.words, text);
  derived.hashes.reserve(record.keywords.size());
  for (std::string_view keyword : record.keywords) derived.hashes.push_back(PostingTable::HashOf(keyword));
  return derived;
}

// Files the record with its derived words, all but its postings; returns
// its number.
std::uint32_t FileRecordButPostings(MemoryContext& context, std::uint64_t offset, const RecordView& record,
                                    const Derived& derived) {
  if (record.dim > 0 && record.components != nullptr) {
    context.vectors.Add(offset, record.components, record.dim);
  }
  Topic& topic = TopicFor(context, record.topic);
  topic.memos.push_back({offset, record.kind});
  const auto number = static_cast<std::uint32_t>(context.records.size());
  const std::uint32_t marker = derived.marker.empty() ? kNoMarker : context.markers.Intern(derived.marker);
  context.records.entries().push_back(
      {offset, &topic, static_cast<std::uint32_t>(topic.memos.size() - 1), record.kind, marker});
  FileFiveW(context, topic, derived.words);
  return number;
}

// Files the record's keywords of one shard (all of them for kShards).
void FilePostings(PostingTable& postings, const RecordView& record, const Derived& derived, std::uint32_t number,
                  std::uint32_t shard) {
  for (std::size_t k = 0; k < record.keywords.size(); ++k) {
    if (shard == PostingTable::kShards || PostingTable::ShardOf(derived.hashes[k]) == shard) {
      postings.AddHashed(record.keywords[k], derived.hashes[k], number);
    }
  }
}

// Hands a load's keywords to an ingest hook on a thread of its own, a
// batch of records at a time and in order, so a load files its records
// while the words are gathered for the thesaurus. The keywords are read
// where they lie in the arena: the destructor returns once every batch was
// handed, before the load lets anything change the arena.
class IngestFeeder {
 public:
  // (keyword, its hash) in the order the records carry them.
  using Batch = std::vector<std::pair<std::string_view, std::uint32_t>>;

  explicit IngestFeeder(const std::function<void(WordSequence)>& hook) : hook_(hook), thread_([this] { Run(); }) {}
  ~IngestFeeder() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  IngestFeeder(const IngestFeeder&) = delete;
  IngestFeeder& operator=(const IngestFeeder&) = delete;

  void Push(Batch words) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return waiting_.size() < kBacklog; });
    waiting_.push_back(std::move(words));
    changed_.notify_all();
  }

  static WordSequence Sequence(const Batch& words) {
    WordSequence sequence;
    for (const auto& [word, hash] : words) sequence.AddHashed(word, hash);
    return sequence;
  }

 private:
  static constexpr std::size_t kBacklog = 4;

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return !waiting_.empty() || done_; });
      if (waiting_.empty()) return;
      Batch words = std::move(waiting_.front());
      waiting_.pop_front();
      changed_.notify_all();
      lock.unlock();
      hook_(Sequence(words));
      lock.lock();
    }
  }

  const std::function<void(WordSequence)>& hook_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Batch> waiting_;
  bool done_ = false;
  std::thread thread_;  // last: it starts once the rest is built
};

// Records per batch of a long run, and the fewest that are worth more
// than one thread.
constexpr std::size_t kBatchRecords = 4096;
constexpr std::size_t kRecordsPerThread = 256;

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
  IngestFeeder::Batch ingested;
  const bool hooked = static_cast<bool>(context.ingestHook);
  // A long run hands its keywords to the hook on a thread of its own, one
  // call per batch of records: a call per record woke the thesaurus's
  // workers 100,000 times for a large context.
  std::unique_ptr<IngestFeeder> feeder;
  auto ingest = [&](IngestFeeder::Batch words) {
    if (feeder != nullptr) {
      feeder->Push(std::move(words));
    } else {
      context.ingestHook(IngestFeeder::Sequence(words));
    }
  };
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
    if (more && hooked && feeder == nullptr) {
      try {
        feeder = std::make_unique<IngestFeeder>(context.ingestHook);
      } catch (const std::system_error&) {
        // No thread to spare: the hook is called here.
      }
    }
    DeriveAll(batch, derived);
    // The postings of a long batch are filed one shard per thread while
    // this thread files the rest.
    const auto first = static_cast<std::uint32_t>(context.records.size());
    auto fileShard = [&](std::uint32_t shard) {
      for (std::size_t i = 0; i < batch.size(); ++i) {
        FilePostings(context.postings, batch[i].second, derived[i], first + static_cast<std::uint32_t>(i), shard);
      }
    };
    std::vector<std::thread> shards;
    std::uint32_t threaded = 0;  // shards below this one have a thread
    if (batch.size() >= 2 * kRecordsPerThread) {
      try {
        for (; threaded < PostingTable::kShards; ++threaded) shards.emplace_back(fileShard, threaded);
      } catch (const std::system_error&) {
        // Fewer threads: the other shards are filed here.
      }
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const auto& [at, record] = batch[i];
      const std::uint32_t number = FileRecordButPostings(context, at, record, derived[i]);
      if (shards.empty()) FilePostings(context.postings, record, derived[i], number, PostingTable::kShards);
      if (!hooked) continue;
      for (std::size_t k = 0; k < record.keywords.size(); ++k) ingested.emplace_back(record.keywords[k], derived[i].hashes[k]);
    }
    if (!ingested.empty()) ingest(std::move(ingested));
    ingested = IngestFeeder::Batch();
    if (!shards.empty()) {
      for (std::uint32_t shard = threaded; shard < PostingTable::kShards; ++shard) fileShard(shard);
    }
    for (std::thread& shard : shards) shard.join();
  }
  return offset;
}

void IndexRecord(MemoryContext& context, std::uint64_t offset, const RecordView& record) {
  const Derived derived = Derive(record);
  // The hook sees the record's keywords before the five-W words are filed,
  // as it always has; filing does not depend on it.
  if (context.ingestHook) {
    WordSequence keywords;
    for (std::size_t k = 0; k < record.keywords.size(); ++k) keywords.AddHashed(record.keywords[k], derived.hashes[k]);
    context.ingestHook(std::move(keywords));
  }
  const std::uint32_t number = FileRecordButPostings(context, offset, record, derived);
  FilePostings(context.postings, record, derived, number, PostingTable::kShards);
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
  context.records.entries() = std::vector<RecordEntry>();
  context.fiveWWords.clear();
  for (auto& reverse : context.topicsBy) reverse.clear();
  context.markers.clear();
  context.vectors.clear();
  context.used = 0;
}

void ClearTopicFiveW(MemoryContext& context, const std::string& name) {
  auto found = context.topics.find(name);
  if (found == context.topics.end()) return;
  Topic& topic = *found->second;
  for (std::uint32_t entry : topic.fiveW) {
    TextMap<std::vector<Topic*>>& reverse = context.topicsBy[entry >> kWordIdBits];
    auto list = reverse.find(context.fiveWWords.Word(entry & kWordIdMask));
    if (list == reverse.end()) continue;
    auto at = std::find(list->second.begin(), list->second.end(), &topic);
    if (at != list->second.end()) list->second.erase(at);
    if (list->second.empty()) reverse.erase(list);
  }
  topic.fiveW = std::vector<std::uint32_t>();
  topic.fiveWIndex.reset();
}

void ReindexTopicFiveW(MemoryContext& context, const std::string& name) {
  ClearTopicFiveW(context, name);
  auto it = context.topics.find(name);
  if (it == context.topics.end()) return;
  RecordView record;
  for (const MemoRef& memo : it->second->memos) {
    if (!ParseRecord(context.arena.data(), context.used, memo.offset, record)) continue;
    FileFiveW(context, *it->second, ExtractFiveW(name, std::string(record.text)));
  }
}

std::vector<std::string> TopicFiveWWords(const MemoryContext& context, const std::string& name,
                                         FiveWDimension dimension) {
  std::vector<std::string> words;
  auto it = context.topics.find(name);
  if (it == context.topics.end()) return words;
  for (std::uint32_t entry : it->second->fiveW) {
    if (entry >> kWordIdBits == dimension) words.emplace_back(context.fiveWWords.Word(entry & kWordIdMask));
  }
  return words;
}

std::vector<std::string> TopicKeywords(const MemoryContext& context, const std::string& name) {
  std::vector<std::string> words;
  auto it = context.topics.find(name);
  if (it == context.topics.end()) return words;
  std::unordered_set<std::string_view> seen;
  RecordView record;
  for (const MemoRef& memo : it->second->memos) {
    if (!ParseRecord(context.arena.data(), context.used, memo.offset, record)) continue;
    for (std::string_view keyword : record.keywords) {
      if (seen.insert(keyword).second) words.emplace_back(keyword);
    }
  }
  return words;
}

std::vector<std::string> TopicsOnWeb(const MemoryContext& context, FiveWDimension dimension, const std::string& word) {
  std::vector<std::string> names;
  auto it = context.topicsBy[dimension].find(word);
  if (it == context.topicsBy[dimension].end()) return names;
  for (const Topic* topic : it->second) names.push_back(topic->name);
  return names;
}

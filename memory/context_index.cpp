#include "memory/context_index.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "memory/five_w.h"
#include "memory/journal_format.h"
#include "platform/cores.h"
#include "platform/memory.h"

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

const PostingList* PostingTable::Find(std::string_view keyword) const {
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
  PostingList& list = shard.lists[id];
  if (list.empty()) ++shard.live;
  list.Append(record);
}

void PostingTable::Renumber(const std::vector<std::uint32_t>& renumbered) {
  for (Shard& shard : shards_) {
    for (PostingList& list : shard.lists) {
      if (list.empty()) continue;
      PostingList kept;
      for (std::uint32_t number : list) {
        if (renumbered[number] != kNoRecord) kept.Append(renumbered[number]);
      }
      kept.Shrink();
      list = std::move(kept);
      if (list.empty()) --shard.live;
    }
  }
}

void PostingTable::ShrinkShard(std::uint32_t shard) {
  for (PostingList& list : shards_[shard].lists) list.Shrink();
  shards_[shard].lists.shrink_to_fit();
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

// Files one who/when/where/why word under the topic: a word new to the
// topic also puts the topic on the word's reverse list.
void FileFiveWWord(MemoryContext& context, Topic& topic, std::uint32_t dimension, std::string_view word) {
  if (word.empty()) return;
  const std::uint32_t id = context.fiveWWords.Intern(word);
  if (!AddFiveWEntry(topic, dimension << kWordIdBits | id)) return;
  if (id >= context.webTopics.size()) context.webTopics.resize(id + 1);
  context.webTopics[id].push_back(WebTopic(&topic, dimension));
}

// Files one record's who/when/where/why words under the topic.
void FileFiveW(MemoryContext& context, Topic& topic, const FiveWWords& words) {
  const std::vector<std::string>* lists[kFiveWDimensions] = {&words.who, &words.when, &words.where, &words.why};
  for (std::uint32_t dimension = 0; dimension < kFiveWDimensions; ++dimension) {
    for (const std::string& word : *lists[dimension]) FileFiveWWord(context, topic, dimension, word);
  }
}

// A record's five-W words packed into one string, in the order they are
// filed (who, when, where, why, each list in its order): a batch holds
// thousands of records' words at once, and a vector of strings per
// dimension per record took several times their bytes.
struct PackedFiveW {
  std::string bytes;
  std::vector<std::uint32_t> lengths;            // of each word, as they lie in `bytes`
  std::uint32_t counts[kFiveWDimensions] = {};  // words of each dimension

  void Pack(const FiveWWords& words) {
    bytes.clear();
    lengths.clear();
    const std::vector<std::string>* lists[kFiveWDimensions] = {&words.who, &words.when, &words.where, &words.why};
    for (std::uint32_t dimension = 0; dimension < kFiveWDimensions; ++dimension) {
      counts[dimension] = static_cast<std::uint32_t>(lists[dimension]->size());
      for (const std::string& word : *lists[dimension]) {
        bytes += word;
        lengths.push_back(static_cast<std::uint32_t>(word.size()));
      }
    }
  }
};

void FileFiveW(MemoryContext& context, Topic& topic, const PackedFiveW& words) {
  const std::string_view bytes = words.bytes;
  std::size_t start = 0, word = 0;
  for (std::uint32_t dimension = 0; dimension < kFiveWDimensions; ++dimension) {
    for (std::uint32_t n = 0; n < words.counts[dimension]; ++n, ++word) {
      FileFiveWWord(context, topic, dimension, bytes.substr(start, words.lengths[word]));
      start += words.lengths[word];
    }
  }
}

// What IndexRecord derives from a record's own bytes alone besides its
// five-W words: its temporal marker and the hashes of its keywords; and its
// topic when the context had it before the record's batch.
struct Derived {
  std::string marker;
  std::vector<std::uint32_t> hashes;
  // The keywords' places grouped by their postings' shard, each group in
  // the record's order: shard s's are byShard[shardStart[s]] up to
  // byShard[shardStart[s + 1]]. A shard's filing visits its own keywords
  // alone (each of the eight went through every keyword of the batch).
  std::vector<std::uint32_t> byShard;
  std::array<std::uint32_t, PostingTable::kShards + 1> shardStart{};
  Topic* topic = nullptr;
};

// Into lists that keep their room from the record derived there before;
// `scratch` takes the five-W words on their way to being packed. Only
// reads the context: a load derives a batch on several threads while no
// thread changes it (finding each record's topic there took the filing
// thread, which waited on the map's scattered nodes, a third of its time).
void Derive(const MemoryContext& context, const RecordView& record, Derived& derived, PackedFiveW& words,
            FiveWWords& scratch) {
  const auto known = context.topics.find(record.topic);
  derived.topic = known == context.topics.end() ? nullptr : known->second.get();
  ExtractFiveW(record.topic, record.text, scratch);
  words.Pack(scratch);
  derived.marker = TemporalMarker(scratch, record.text);
  derived.hashes.clear();
  for (std::string_view keyword : record.keywords) derived.hashes.push_back(PostingTable::HashOf(keyword));
  std::array<std::uint32_t, PostingTable::kShards + 1>& start = derived.shardStart;
  start.fill(0);
  for (const std::uint32_t hash : derived.hashes) ++start[PostingTable::ShardOf(hash) + 1];
  for (std::uint32_t shard = 0; shard < PostingTable::kShards; ++shard) start[shard + 1] += start[shard];
  std::array<std::uint32_t, PostingTable::kShards> next{};
  std::copy_n(start.begin(), PostingTable::kShards, next.begin());
  derived.byShard.resize(derived.hashes.size());
  for (std::uint32_t k = 0; k < derived.hashes.size(); ++k) derived.byShard[next[PostingTable::ShardOf(derived.hashes[k])]++] = k;
}

// Files the record with its derived words, all but its postings and its
// five-W words (FileFiveW, under the topic put in `filedUnder`); returns
// its number.
std::uint32_t FileRecordButPostings(MemoryContext& context, std::uint64_t offset, const RecordView& record,
                                    const Derived& derived, Topic*& filedUnder) {
  if (record.dim > 0 && record.components != nullptr) {
    context.vectors.Add(offset, record.components, record.dim);
  }
  Topic& topic = derived.topic != nullptr ? *derived.topic : TopicFor(context, record.topic);
  topic.memos.push_back({offset, record.kind});
  const auto number = static_cast<std::uint32_t>(context.records.size());
  const std::uint32_t marker = derived.marker.empty() ? kNoMarker : context.markers.Intern(derived.marker);
  context.records.entries().push_back(
      {offset, &topic, static_cast<std::uint32_t>(topic.memos.size() - 1), marker});
  filedUnder = &topic;
  return number;
}

// Files the record's keywords of one shard (all of them for kShards).
void FilePostings(PostingTable& postings, const RecordView& record, const Derived& derived, std::uint32_t number,
                  std::uint32_t shard) {
  if (shard == PostingTable::kShards) {
    for (std::size_t k = 0; k < record.keywords.size(); ++k) postings.AddHashed(record.keywords[k], derived.hashes[k], number);
    return;
  }
  for (std::uint32_t at = derived.shardStart[shard]; at < derived.shardStart[shard + 1]; ++at) {
    const std::uint32_t k = derived.byShard[at];
    postings.AddHashed(record.keywords[k], derived.hashes[k], number);
  }
}

// Records per batch of a long run, and the fewest that are worth more
// than one thread.
constexpr std::size_t kBatchRecords = 2048;
constexpr std::size_t kRecordsPerThread = 256;
// Records ahead of the one filed whose topics are fetched ahead.
constexpr std::size_t kTopicsAhead = 8;
// A long run lets go of the journal's pages it has indexed in steps of
// this many bytes (each step is one call that stops every core running
// the process for a moment).
constexpr std::uint64_t kReleaseBytes = 4u << 20;

// Threads that share a long load's work, started once for the whole load:
// starting sixteen per batch cost more in stacks mapped and unmapped (each
// unmapping stops every core for a moment) than the work they took. Tasks
// are numbered; Start hands them out and returns, Finish runs those not
// yet taken on the calling thread and returns once every one has ended
// (throwing the first failure of any).
// One loading thread calls Start and Finish, in turns.
class LoadHelpers {
 public:
  // Up to `wanted` threads; fewer (or none: Finish then runs every task)
  // when no more can be started.
  explicit LoadHelpers(std::size_t wanted) {
    try {
      while (threads_.size() < wanted) threads_.emplace_back([this] { Loop(); });
    } catch (const std::system_error&) {
      // Fewer helpers.
    }
  }
  ~LoadHelpers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  LoadHelpers(const LoadHelpers&) = delete;
  LoadHelpers& operator=(const LoadHelpers&) = delete;

  std::size_t size() const { return threads_.size(); }

  void Start(std::size_t count, std::function<void(std::size_t)> task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      task_ = std::move(task);
      next_ = 0;
      ended_ = 0;
      count_ = count;
    }
    work_.notify_all();
  }

  // Runs the tasks not yet taken on this thread and waits for all of them;
  // the first failure of any task (the rest are then not started) is
  // thrown here once every running task has ended, as the tasks use the
  // caller's locals.
  void Finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (next_ < count_) RunTask(lock);
    done_.wait(lock, [this] { return ended_ == count_; });
    if (failed_) std::rethrow_exception(std::exchange(failed_, nullptr));
  }

  // Starts no more of the tasks and waits for those running: for a caller
  // leaving by its own failure between Start and Finish.
  void Abandon() {
    std::unique_lock<std::mutex> lock(mutex_);
    count_ = next_;
    done_.wait(lock, [this] { return ended_ == count_; });
    failed_ = nullptr;
  }

  // Start and Finish.
  void Run(std::size_t count, std::function<void(std::size_t)> task) {
    Start(count, std::move(task));
    Finish();
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return next_ < count_ || stop_; });
      if (stop_) return;
      RunTask(lock);
    }
  }

  // Takes the next task and runs it with mutex_ let go; a failure is kept
  // for Finish and no further task is handed out.
  void RunTask(std::unique_lock<std::mutex>& lock) {
    const std::size_t task = next_++;
    lock.unlock();
    std::exception_ptr failure;
    try {
      task_(task);  // set before the task was handed out; unchanged until Finish returns
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    if (failure != nullptr) {
      if (failed_ == nullptr) failed_ = failure;
      count_ = next_;
    }
    if (++ended_ == count_) done_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable work_, done_;
  std::function<void(std::size_t)> task_;
  std::size_t next_ = 0, ended_ = 0, count_ = 0;
  std::exception_ptr failed_;  // the first task that threw since Start
  bool stop_ = false;
  std::vector<std::thread> threads_;  // last: they start once the rest is built
};

// Hands a run's counted keywords to the context's hook as its batches are
// filed: each batch filed whole hands over the keywords it carried first in
// the run, so the thesaurus learns them (the costly part: their lookup and
// links) while later batches are indexed; the run's end (End, or the run
// leaving by an exception) hands over the rest: the keywords not handed
// over yet, and what later batches added to those handed over before,
// each as one count.
class RunHandOver {
 public:
  explicit RunHandOver(MemoryContext& context) : context_(context) {}
  ~RunHandOver() {
    if (ended_) return;
    try {
      End();
    } catch (...) {
      // Already leaving by a failure, which is the one reported; the
      // thesaurus then misses the sightings not handed over yet.
    }
  }
  RunHandOver(const RunHandOver&) = delete;
  RunHandOver& operator=(const RunHandOver&) = delete;

  // The batch's counted keywords, every record of it filed.
  void BatchFiled(WordCounts& batch) {
    if (counted_.empty()) {
      std::swap(counted_, batch);
    } else {
      counted_.AddAll(batch);
    }
    batch = WordCounts();
    if (!offering_ || counted_.distinct() == handed_.size()) return;
    KeywordHandOver part;
    part.more = true;
    part.fresh = Fresh();
    // Refused: the rest of the run comes at its end (no copy of its words
    // is made for each batch only to be refused).
    offering_ = context_.ingestHook(std::move(part));
    if (!offering_) return;
    for (auto id = static_cast<std::uint32_t>(handed_.size()); id < counted_.distinct(); ++id) {
      handed_.push_back(counted_.Count(id));
    }
  }

  void End() {
    ended_ = true;
    if (counted_.empty()) return;
    const bool begun = !handed_.empty();
    try {
      KeywordHandOver last;
      if (!begun) {
        last.fresh = std::move(counted_);
      } else {
        last.fresh = Fresh();
        // The counts become what came since each word was handed over, in
        // place (no copy of the run's words beside them).
        for (std::uint32_t id = 0; id < counted_.distinct(); ++id) {
          counted_.SetCount(id, id < handed_.size() ? counted_.Count(id) - handed_[id] : 0);
        }
        handed_ = {};
        last.again = std::move(counted_);
      }
      context_.ingestHook(std::move(last));
    } catch (...) {
      // The run begun still ends (an empty hand-over needs next to no
      // room): the thesaurus would otherwise wait for it.
      if (begun) context_.ingestHook(KeywordHandOver());
      throw;
    }
  }

 private:
  // The words counted and not handed over yet, with their counts.
  WordCounts Fresh() const {
    WordCounts fresh;
    for (auto id = static_cast<std::uint32_t>(handed_.size()); id < counted_.distinct(); ++id) {
      fresh.Add(counted_.Word(id), counted_.Count(id));
    }
    return fresh;
  }

  MemoryContext& context_;
  WordCounts counted_;                  // the run's batches filed, first carried first
  std::vector<std::uint64_t> handed_;  // per id of counted_ handed over, its count then
  bool offering_ = true;                // no hand-over was refused
  bool ended_ = false;
};

// The derived words of every record of the batch, in contiguous shares
// spread over the helpers and this thread (the extraction only reads its
// record).
void DeriveAll(const MemoryContext& context, std::span<const std::pair<std::uint64_t, RecordView>> batch, LoadHelpers* helpers,
               std::vector<Derived>& out, std::vector<PackedFiveW>& words) {
  if (out.size() < batch.size()) out.resize(batch.size());
  if (words.size() < batch.size()) words.resize(batch.size());
  const std::size_t shares = helpers == nullptr ? 1 : std::max<std::size_t>(1, std::min(helpers->size() + 1, batch.size() / kRecordsPerThread));
  const std::size_t share = (batch.size() + shares - 1) / shares;
  auto run = [&](std::size_t part) {
    const std::size_t first = std::min(batch.size(), part * share), last = std::min(batch.size(), first + share);
    FiveWWords scratch;
    for (std::size_t i = first; i < last; ++i) Derive(context, batch[i].second, out[i], words[i], scratch);
  };
  if (shares == 1) {
    run(0);
  } else {
    helpers->Run(shares, run);
  }
}

}  // namespace

std::uint64_t IndexRecordsFrom(MemoryContext& context, std::uint64_t from) {
  // The records of a batch and what is derived from them are read into
  // slots kept from one batch to the next, so their lists keep their room:
  // lists made and dropped per memo, partly on the helpers, left holes
  // all over the heap that the growing index could not fill.
  std::vector<std::pair<std::uint64_t, RecordView>> slots;
  std::span<std::pair<std::uint64_t, RecordView>> batch;
  std::vector<Derived> derived;
  // On the helpers, the five-W words of a batch are filed while this
  // thread files the next one's records (their topics, on the web, are
  // those of the batch before, and nothing the records change is read
  // there): they were most of this thread's share, which the whole load
  // waited on. Filed in record order, batch after batch, as one by one.
  // Each batch's topics and five-W words wait here for it.
  std::vector<PackedFiveW> fiveW, fiveWBefore;
  std::vector<Topic*> topics, topicsBefore;
  bool fiveWPending = false;
  auto fileFiveWBefore = [&] {
    for (std::size_t i = 0; i < topicsBefore.size(); ++i) FileFiveW(context, *topicsBefore[i], fiveWBefore[i]);
    fiveWPending = false;
  };
  const bool hooked = static_cast<bool>(context.ingestHook);
  // The keywords are handed over batch by batch (each distinct keyword
  // once, with its count) as the batches are filed, not record by record:
  // a call and a thesaurus job per record made the thesaurus take each
  // sighting one by one. A long batch is counted by a helper beside the
  // postings' shards, from the records where they lie, so no keyword is
  // copied for it.
  // A run that fails half-way (out of memory) still hands over the words
  // of the batches filed whole before the failure: each batch is counted
  // on its own and handed over only once all its records are filed, so a
  // failing batch contributes nothing (its records filed so far stay
  // indexed but are not handed over). Built before the helpers, so it
  // ends the run after them.
  RunHandOver handOver(context);
  WordCounts batchCounted;
  auto count = [&] {
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const RecordView& record = batch[i].second;
      for (std::size_t k = 0; k < record.keywords.size(); ++k)
        batchCounted.AddHashed(record.keywords[k], derived[i].hashes[k]);
    }
  };
  // Parses the batch starting at `at` into the slots, moving `at` past it;
  // returns the records parsed. Only reads the arena.
  auto parseBatch = [&context](std::vector<std::pair<std::uint64_t, RecordView>>& into, std::uint64_t& at) {
    std::size_t filled = 0;
    while (filled < kBatchRecords && at < context.used) {
      if (filled == into.size()) into.emplace_back();
      auto& [start, record] = into[filled];
      if (!ParseRecord(context.arena.data(), context.used, at, record)) break;
      start = at;
      at += record.length;
      ++filled;
    }
    return filled;
  };
  // The next batch, parsed on a helper while this thread files the one
  // before (a walk from record to record that no other thread can share).
  std::vector<std::pair<std::uint64_t, RecordView>> nextSlots;
  std::uint64_t nextOffset = 0;
  std::size_t nextFilled = 0;
  bool parsedAhead = false;
  // A failure of that parse is the next batch's, met when it is taken up:
  // the batch being filed meanwhile is filed and handed over whole.
  std::exception_ptr nextFailure;
  std::unique_ptr<LoadHelpers> helpers;
  std::uint64_t offset = from, releasedAt = from;
  bool more = true, longRun = false;
  while (more) {
    std::size_t filled = 0;
    if (parsedAhead) {
      if (nextFailure) std::rethrow_exception(nextFailure);
      std::swap(slots, nextSlots);
      filled = nextFilled;
      offset = nextOffset;
      parsedAhead = false;
    } else {
      filled = parseBatch(slots, offset);
    }
    batch = std::span(slots.data(), filled);
    more = filled == kBatchRecords;
    if (more && !longRun) {
      // The record table is made once as large as the rest of the run
      // should need, judged from the first batch's bytes per record, and
      // not doubled (and then copied to its size) as it fills: with a
      // little room to spare, the shrink at the end is skipped.
      const std::uint64_t perRecord = std::max<std::uint64_t>(1, (offset - from) / filled);
      const std::uint64_t expected = filled + (context.used - offset) / perRecord;
      context.records.entries().reserve(context.records.size() + expected + expected / 16);
    }
    longRun = longRun || more;
    // Helpers once a batch is worth sharing, kept to the end of the run.
    if (helpers == nullptr && batch.size() >= 2 * kRecordsPerThread) {
      const std::size_t cores = platform::UsableCores();
      helpers = std::make_unique<LoadHelpers>(std::min<std::size_t>(cores, 8) - 1);
      if (helpers->size() == 0) helpers.reset();
    }
    DeriveAll(context, batch, helpers.get(), derived, fiveW);
    // The postings of a long batch are filed one shard per task on the
    // helpers (and its keywords counted by one more task) while this
    // thread files the rest.
    const auto first = static_cast<std::uint32_t>(context.records.size());
    // After the last batch of a long run the lists give back the room
    // they grew beyond their records (a third of them on average).
    const bool last = !more && longRun;
    auto fileShard = [&](std::uint32_t shard) {
      for (std::size_t i = 0; i < batch.size(); ++i) {
        FilePostings(context.postings, batch[i].second, derived[i], first + static_cast<std::uint32_t>(i), shard);
      }
      if (last) context.postings.ShrinkShard(shard);
    };
    const bool sharded = helpers != nullptr;
    if (!sharded && fiveWPending) fileFiveWBefore();
    topics.resize(batch.size());
    auto fileRecords = [&] {
      for (std::size_t i = 0; i < batch.size(); ++i) {
        // The topics of the records a few places on lie all over the heap:
        // their memo lists are fetched ahead, so the misses overlap.
        if (i + kTopicsAhead < batch.size() && derived[i + kTopicsAhead].topic != nullptr) {
          __builtin_prefetch(&derived[i + kTopicsAhead].topic->memos);
        }
        if (i + kTopicsAhead / 2 < batch.size() && derived[i + kTopicsAhead / 2].topic != nullptr) {
          const std::vector<MemoRef>& memos = derived[i + kTopicsAhead / 2].topic->memos;
          __builtin_prefetch(memos.data() + memos.size(), 1);
        }
        const auto& [at, record] = batch[i];
        const std::uint32_t number = FileRecordButPostings(context, at, record, derived[i], topics[i]);
        if (!sharded) {
          FileFiveW(context, *topics[i], fiveW[i]);
          FilePostings(context.postings, record, derived[i], number, PostingTable::kShards);
        }
      }
    };
    if (sharded) {
      const bool fileBefore = fiveWPending;
      // Handed out first, so a helper takes it at once.
      const std::size_t ahead = more ? 1 : 0;
      if (more) nextOffset = offset;
      helpers->Start(ahead + PostingTable::kShards + (hooked ? 1 : 0) + (fileBefore ? 1 : 0), [&](std::size_t task) {
        if (task < ahead) {
          try {
            nextFilled = parseBatch(nextSlots, nextOffset);
          } catch (...) {
            nextFailure = std::current_exception();
          }
          return;
        }
        task -= ahead;
        if (task < PostingTable::kShards) {
          fileShard(static_cast<std::uint32_t>(task));
        } else if (task == PostingTable::kShards && hooked) {
          count();
        } else {
          fileFiveWBefore();
        }
      });
      try {
        fileRecords();
      } catch (...) {
        helpers->Abandon();
        // The batch before was filed whole but for its five-W words when
        // their task was not run.
        if (fiveWPending) fileFiveWBefore();
        throw;
      }
      try {
        helpers->Finish();
      } catch (...) {
        if (fiveWPending) fileFiveWBefore();  // filing twice adds nothing twice
        throw;
      }
      std::swap(fiveW, fiveWBefore);
      std::swap(topics, topicsBefore);
      fiveWPending = true;
      parsedAhead = more;
    } else {
      fileRecords();
      if (hooked) count();
    }
    if (hooked) handOver.BatchFiled(batchCounted);
    // The batches filed are read no more here: the journal's pages behind
    // them are let go a few MiB at a time (the index keeps no view into
    // them), so a load holds a window of the journal rather than all of it.
    if (offset - releasedAt >= kReleaseBytes || !more) {
      context.arena.ReleaseBefore(offset);
      releasedAt = offset;
    }
    std::vector<RecordEntry>& entries = context.records.entries();
    if (last && entries.capacity() - entries.size() > entries.size() / 8) entries.shrink_to_fit();
  }
  if (fiveWPending) fileFiveWBefore();
  // The batches' scratch goes before the thesaurus takes the last counts,
  // which it makes its own notes of: held to the end, it was the open's peak.
  helpers.reset();
  slots = {};
  nextSlots = {};
  derived = {};
  fiveW = {};
  fiveWBefore = {};
  // What a long run freed lies scattered over the helpers' arenas and this
  // thread's, and the thesaurus grows in arenas of its own: given back
  // here, it is not held beside what the thesaurus takes.
  if (longRun) platform::TrimFreeHeapNow();
  handOver.End();
  return offset;
}

void IndexRecord(MemoryContext& context, std::uint64_t offset, const RecordView& record) {
  Derived derived;
  PackedFiveW words;
  FiveWWords scratch;
  Derive(context, record, derived, words, scratch);
  // The hook sees the record's keywords before the five-W words are filed,
  // as it always has; filing does not depend on it.
  if (context.ingestHook) {
    KeywordHandOver keywords;
    for (std::size_t k = 0; k < record.keywords.size(); ++k) {
      keywords.fresh.AddHashed(record.keywords[k], derived.hashes[k]);
    }
    context.ingestHook(std::move(keywords));
  }
  Topic* topic = nullptr;
  const std::uint32_t number = FileRecordButPostings(context, offset, record, derived, topic);
  FileFiveW(context, *topic, words);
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
  context.webTopics = std::vector<std::vector<WebTopic>>();
  context.markers.clear();
  context.vectors.clear();
  context.used = 0;
}

void ClearTopicFiveW(MemoryContext& context, const std::string& name) {
  auto found = context.topics.find(name);
  if (found == context.topics.end()) return;
  Topic& topic = *found->second;
  for (std::uint32_t entry : topic.fiveW) {
    std::vector<WebTopic>& list = context.webTopics[entry & kWordIdMask];
    auto at = std::find(list.begin(), list.end(), WebTopic(&topic, entry >> kWordIdBits));
    if (at != list.end()) list.erase(at);
    if (list.empty()) list = std::vector<WebTopic>();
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
    FileFiveW(context, *it->second, ExtractFiveW(name, record.text));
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
  const std::uint32_t id = context.fiveWWords.Find(word);
  if (id == WordIds::kAbsent || id >= context.webTopics.size()) return names;
  for (const WebTopic on : context.webTopics[id]) {
    if (on.dimension() == dimension) names.push_back(on.topic()->name);
  }
  return names;
}

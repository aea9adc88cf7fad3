#include "memory/abstract_words.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <ctime>
#include <string_view>
#include <system_error>
#include <tuple>
#include <unordered_set>

#include "memory/abstract_words_cache.h"
#include "memory/wordnet_data.h"
#include "platform/files.h"
#include "platform/named_lock.h"
#include "platform/safe_open.h"
#include "platform/streamed_files.h"
#include "support/disk_io.h"
#include "support/main_settings.h"
#include "support/paths.h"
#include "support/roots.h"

namespace {

// Workers of the job pool: the lookup is a binary search and the tries are
// behind one exclusive lock, so a few threads keep up with any burst.
constexpr unsigned kWorkerCount = 4;
// A worker takes up to this many queued jobs at once and counts all their
// words under one hold of the tries' lock: a load of a hundred thousand
// memos otherwise has the workers queue on that lock once per memo.
constexpr std::size_t kJobsPerTake = 16;
// ... or fewer once they hold this many words: a load's job holds a batch
// of records, and the other workers may take the next one.
constexpr std::size_t kWordsPerTake = 16384;
// Trace lines gathered past this many bytes are appended at once rather
// than at the end of the take, so a take of long lines keeps little.
constexpr std::size_t kTraceFlushBytes = 256 * 1024;
// A save's writes take about this many bytes at once.
constexpr std::size_t kGatheredBytes = 256 * 1024;
// A run's waiting lines are kept in blocks of this size, never moved once
// written: one string grown to the trace of a whole load was copied at
// every doubling, into pages that each cost a fault.
constexpr std::size_t kHeldBlockBytes = 1u << 20;

int ChildIndex(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= '0' && c <= '9') return 26 + (c - '0');
  return -1;
}

// A trie step ranks the child among its siblings by counting the mask's
// bits below it. The build runs on every x86-64, where that count is a
// library call; nearly every CPU has the instruction, and there the walks
// below run a copy of themselves built with it (stepping a large trie
// takes about a third less time). The CPU is asked once.
#if defined(__x86_64__)
#define MW_POPCNT_STEPS __attribute__((target("popcnt")))
bool CpuCountsBits() {
  static const bool counts = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("popcnt") != 0;
  }();
  return counts;
}
#else
#define MW_POPCNT_STEPS
bool CpuCountsBits() { return false; }
#endif

// The node the text leads to, creating nothing; null when absent.
template <typename NodeType>
inline NodeType* WalkDown(NodeType* root, std::string_view text) {
  NodeType* node = root;
  for (char c : text) {
    if (node == nullptr) return nullptr;
    const int index = ChildIndex(c);
    if (index < 0) return nullptr;
    node = node->Child(index);
  }
  return node;
}

// Words of 1 to 255 bytes are ingested; the rest are skipped where they
// stand in the order.
bool KeptWord(std::string_view word) { return !word.empty() && word.size() <= 255; }
bool Ingested(const WordCounts& words, std::uint32_t id) { return words.Count(id) > 0 && KeptWord(words.Word(id)); }

std::string LogPathOf(const std::string& path) {
  if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".dat") == 0) return path.substr(0, path.size() - 4) + ".log";
  return path + ".log";
}

}  // namespace


// Guarded as marked; a run's jobs are taken by one worker at a time, in
// order, so the fields under treeLock_ are only ever touched by the worker
// running one of them (or by the shut-down once the workers have ended).
class AbstractWords::Run {
 public:
  explicit Run(std::string source) : source_(std::move(source)) {}
  const std::string& source() const { return source_; }

  // Under jobMutex_: a worker has taken a job of the run.
  bool taken = false;
  // Under jobMutex_: hand-overs with more to come are taken (see
  // IngestAsync); cleared once more of the run's words were known than new.
  bool ahead = true;
  // Under treeLock_: the run's fresh words so far known already, and new.
  std::uint64_t known = 0, learnt = 0;

  // Under treeLock_. From the first known word's line of a job with more
  // to come, every later line of the run waits here for its end: a known
  // word's line carries its count over the whole run.
  bool holding = false;
  // The waiting lines in order: a known word's word and count so far, or
  // (count kNewWord) what a new word's line has after its number and
  // source; each one's bytes end at `end` of heldText[block], and begin
  // where the line before in the same block ended.
  static constexpr std::uint64_t kNewWord = ~std::uint64_t{0};
  struct Held {
    std::uint32_t block;
    std::uint32_t end;
    std::uint64_t count;
  };
  std::vector<std::string> heldText;
  std::vector<Held> held;

  // The block the next waiting line goes to: a fresh one once the last
  // has less than a long line's room left.
  std::string& HeldBlock() {
    if (heldText.empty() || heldText.back().size() + kHeldBlockBytes / 16 > kHeldBlockBytes) {
      heldText.emplace_back().reserve(kHeldBlockBytes);
    }
    return heldText.back();
  }
  // Notes the line just put in the last block.
  void NoteHeld(std::uint64_t count) {
    held.push_back({static_cast<std::uint32_t>(heldText.size() - 1), static_cast<std::uint32_t>(heldText.back().size()), count});
  }

 private:
  const std::string source_;
};

AbstractWords::Node* AbstractWords::NodePool::New() {
  if (usedInLast_ == kBlockNodes) {
    blocks_.push_back(std::make_unique<Node[]>(kBlockNodes));
    usedInLast_ = 0;
  }
  return &blocks_.back()[usedInLast_++];
}

AbstractWords::Node** AbstractWords::NodePool::Slots(unsigned sizeClass) {
  std::vector<Node**>& free = freeSlots_[sizeClass];
  if (!free.empty()) {
    Node** slots = free.back();
    free.pop_back();
    return slots;
  }
  const std::size_t count = std::size_t{1} << sizeClass;
  if (slotsUsedInLast_ + count > kBlockSlots) {
    slotBlocks_.push_back(std::make_unique<Node*[]>(kBlockSlots));
    slotsUsedInLast_ = 0;
  }
  Node** slots = slotBlocks_.back().get() + slotsUsedInLast_;
  slotsUsedInLast_ += count;
  return slots;
}

void AbstractWords::NodePool::AddChild(Node& parent, int index, Node* child) {
  const std::uint64_t bit = std::uint64_t{1} << index;
  const std::uint64_t mask = parent.childMask();
  const auto count = static_cast<unsigned>(std::popcount(mask));
  const auto at = static_cast<unsigned>(std::popcount(mask & (bit - 1)));
  // The room holds bit_ceil(count) children: full when count is a power of two.
  if (count == 0 || std::has_single_bit(count)) {
    const unsigned sizeClass = count == 0 ? 0 : static_cast<unsigned>(std::countr_zero(count)) + 1;
    Node** grown = Slots(sizeClass);
    std::copy_n(parent.children, at, grown);
    std::copy_n(parent.children + at, count - at, grown + at + 1);
    if (count > 0) freeSlots_[sizeClass - 1].push_back(parent.children);
    parent.children = grown;
  } else {
    std::copy_backward(parent.children + at, parent.children + count, parent.children + count + 1);
  }
  parent.children[at] = child;
  parent.SetChildMask(mask | bit);
}

namespace {

inline AbstractWords::Node* StepsFor(AbstractWords::NodePool& pool, AbstractWords::Node* root, std::string_view text) {
  AbstractWords::Node* node = root;
  for (char c : text) {
    const int index = ChildIndex(c);
    if (index < 0) return nullptr;
    AbstractWords::Node* child = node->Child(index);
    if (child == nullptr) {
      child = pool.New();
      pool.AddChild(*node, index, child);
    }
    node = child;
  }
  return node;
}

MW_POPCNT_STEPS AbstractWords::Node* StepsForCounting(AbstractWords::NodePool& pool, AbstractWords::Node* root,
                                                      std::string_view text) {
  return StepsFor(pool, root, text);
}

MW_POPCNT_STEPS const AbstractWords::Node* WalkDownCounting(const AbstractWords::Node* root, std::string_view text) {
  return WalkDown(root, text);
}

#undef MW_POPCNT_STEPS

}  // namespace

AbstractWords::Node* NodeFor(AbstractWords::NodePool& pool, AbstractWords::Node*& root, std::string_view text) {
  if (root == nullptr) root = pool.New();
  return CpuCountsBits() ? StepsForCounting(pool, root, text) : StepsFor(pool, root, text);
}

void AbstractWords::SavedSubtrees::MarkChanged(std::string_view key) {
  if (key.size() < 2) return;
  const int first = ChildIndex(key[0]), second = ChildIndex(key[1]);
  if (first >= 0 && second >= 0) stale[std::size_t(first) * 36 + std::size_t(second)] = 1;
}

const AbstractWords::Node* FindNode(const AbstractWords::Node* root, std::string_view text) {
  return CpuCountsBits() ? WalkDownCounting(root, text) : WalkDown(root, text);
}

AbstractWords::AbstractWords(RelatedLookup lookup, std::string path, std::uint64_t traceLogBytes)
    : relatedLookup_(std::move(lookup)), path_(std::move(path)), traceLogBytes_(traceLogBytes) {
  if (path_.empty()) return;
  // Built under the interpreter lock: a FIFO or device planted at either
  // name must not block it, so only regular files are read or traced to.
  platform::RegularFileReader cache;
  if (cache.Open(path_, true) == platform::RegularRead::Ok) {
    AbstractWordsCache::Load(*this, [&](char* buffer, std::size_t size) { return cache.Read(buffer, size); });
  }
  logPath_ = LogPathOf(path_);
  // A link or anything but a regular file at the log's name means no trace
  // (each append checks again: see FlushTrace).
  const platform::FileKind logKind = platform::Lstat(logPath_).kind;
  logOn_ = logKind == platform::FileKind::None || logKind == platform::FileKind::File;
}

AbstractWords::~AbstractWords() { ShutDown(); }

void AbstractWords::StartWorkers() {
  while (workers_.size() < kWorkerCount) {
    try {
      workers_.emplace_back([this] { WorkerLoop(); });
    } catch (const std::system_error&) {
      break;  // fewer workers; none at all is handled by the caller
    }
  }
}

void AbstractWords::IngestAsync(const std::string& source, WordCounts words) {
  std::shared_ptr<Run> alone;
  IngestAsync(source, KeywordHandOver{std::move(words), WordCounts(), false}, alone);
}

bool AbstractWords::IngestAsync(const std::string& source, KeywordHandOver part, std::shared_ptr<Run>& run) {
  bool any = false;
  for (const WordCounts* words : {&part.fresh, &part.again}) {
    for (std::uint32_t id = 0; id < words->distinct() && !any; ++id) any = Ingested(*words, id);
  }
  // A run's last hand-over is queued even without words: the run's
  // waiting lines go out and its source stops being pending then.
  if (!any && (run == nullptr || part.more)) return true;
  std::unique_lock<std::mutex> lock(jobMutex_);
  if (run != nullptr && part.more && !run->ahead) return false;
  jobFinished_.wait(lock, [this] { return jobsInFlight_.load() < kMaxJobsInFlight || stopping_.load(); });
  // Once stopping, no job is taken: the shut-down waits only for those
  // accepted before it, and runs each of them whole (and writes the lines
  // a run cut short kept waiting).
  if (!stopping_ && !shutDown_) StartWorkers();
  if (stopping_ || shutDown_ || workers_.empty()) {  // no workers: the job cannot run, nothing was counted for it
    if (!part.more) run.reset();
    return !part.more;
  }
  // Only the fresh words are pending: the counts of `again` change no
  // answer but for the run's source, which is pending to the run's end.
  for (std::uint32_t id = 0; id < part.fresh.distinct(); ++id) {
    if (Ingested(part.fresh, id)) pending_.Add(part.fresh.Word(id));
  }
  if (run == nullptr) {
    ++pendingSources_[source];
    if (part.more) {
      run = std::make_shared<Run>(source);
      openRuns_.push_back(run);
    }
  }
  ++jobsInFlight_;
  queue_.push_back(Job{source, std::move(part.fresh), std::move(part.again), run, part.more});
  if (!part.more) run.reset();
  queueChanged_.notify_one();
  return true;
}

void AbstractWords::WorkerLoop() {
  std::unique_lock<std::mutex> lock(jobMutex_);
  // The job first in the queue waits while another worker runs a job of
  // its run: a run's jobs are taken one after the other.
  // None is taken while a run's waiting lines are let go: a job queued
  // after the run's end traces after them.
  const auto takeable = [this] {
    return !queue_.empty() && releasing_ == 0 && (queue_.front().run == nullptr || !queue_.front().run->taken);
  };
  for (;;) {
    queueChanged_.wait(lock, [&] { return takeable() || shutDown_; });
    if (!takeable()) return;  // shut down, and no job is left then
    std::vector<Job> jobs;
    std::vector<Run*> runs;  // taken with this take
    std::size_t words = 0;
    while (!queue_.empty() && jobs.size() < kJobsPerTake && words < kWordsPerTake) {
      Run* const run = queue_.front().run.get();
      if (run != nullptr && run->taken && std::find(runs.begin(), runs.end(), run) == runs.end()) break;
      if (run != nullptr && !run->taken) {
        run->taken = true;
        runs.push_back(run);
      }
      words += queue_.front().words.distinct() + queue_.front().again.distinct();
      jobs.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    lock.unlock();
    const bool lastOfBurst = RunJobs(jobs);
    lock.lock();
    for (Run* run : runs) run->taken = false;
    if (!runs.empty()) queueChanged_.notify_all();
    if (!lastOfBurst) continue;
    // The burst is over once no job comes for a moment: a context being
    // loaded feeds jobs a little slower than they run, and saving whenever
    // the pool ran dry would write the whole cache after every record.
    queueChanged_.wait_for(lock, kBurstQuiet, [this] { return !queue_.empty() || shutDown_; });
    if (queue_.empty() && !shutDown_ && jobsInFlight_.load() == 0) SaveAfterBurst();
  }
}

bool AbstractWords::RunJobs(const std::vector<Job>& jobs) {
  // The words are taken in the order first seen, job after job, as one
  // sighting after another would have come. A known word seen n times in a
  // job is counted in one step and traced in one line: later sightings of a
  // word already known change no link, only its count. A new word is looked
  // up and linked before any word first seen after it is counted, since a
  // word links only to relatives known at that moment: counting the whole
  // take first would link it to relatives that came after it. Runs of known
  // words share one hold of the tries' lock (taking it per word made the
  // workers queue on it for most of a long burst); it is let go for a new
  // word's lookup and to write out a long run of trace lines.
  // A job accepted is run whole even while the thesaurus is stopping: a
  // shut-down right after a load must not drop the rest of its counts.
  // A run's jobs are taken as one job of all its words would be: its fresh
  // words in the order first seen, then the counts its last job adds to
  // words of earlier ones (which change no link, and trace no line).
  const std::size_t flushAt = TraceFlushBytes();
  const Job* released = nullptr;
  {
    std::unique_lock<std::shared_mutex> lock(treeLock_);
    for (const Job& job : jobs) {
      Run* const run = job.run.get();
      for (std::uint32_t id = 0; id < job.words.distinct(); ++id) {
        const std::string_view word = job.words.Word(id);
        if (!KeptWord(word)) continue;
        const std::uint64_t times = job.words.Count(id);
        const bool known = Observe(job.source, word, times);
        if (run != nullptr) ++(known ? run->known : run->learnt);
        if (known && run != nullptr && (run->holding || job.more)) {
          run->holding = true;
          if (logOn_) {
            run->HeldBlock().append(word);
            run->NoteHeld(times);
          }
        } else if (known) {
          TraceIngest(job.source, word, true, nullptr, times);
        }
        // The trace goes out at the end of the take, or with the tries let
        // go once it passes flushAt (sooner for a small bound, so one
        // append stays well within it).
        const bool writeTrace = logPending_.size() >= flushAt;
        if (writeTrace) TakeTrace();
        if (known && !writeTrace) continue;
        lock.unlock();
        if (writeTrace) WriteTrace();
        if (!known) LearnRelatives(job.source, std::string(word), run);
        lock.lock();
      }
      for (std::uint32_t id = 0; id < job.again.distinct(); ++id) {
        if (Ingested(job.again, id)) Observe(job.source, job.again.Word(id), job.again.Count(id));
      }
      if (run == nullptr || job.more) continue;
      // The take's last job lets its run's lines go once its words stop
      // being pending (below): whoever waits for them (an answer to the
      // load's first query) goes on while this thread writes them, the
      // appends cut where they always were.
      if (&job == &jobs.back()) {
        released = &job;
      } else {
        ReleaseHeld(*run, job.again, lock, flushAt);
      }
    }
  }
  // Whether learning ahead still pays for each run, read under the tries'
  // lock and set under jobMutex_ below.
  std::vector<char> ahead(jobs.size(), 1);
  {
    std::shared_lock<std::shared_mutex> lock(treeLock_);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      if (jobs[i].run != nullptr) ahead[i] = jobs[i].run->known <= jobs[i].run->learnt;
    }
  }
  // Marked before the words stop being pending: a caller that waited for
  // them and then saves must find the change to write.
  dirty_ = true;
  bool runsOpen = false;
  {
    std::lock_guard<std::mutex> guard(jobMutex_);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      const Job& job = jobs[i];
      if (job.run != nullptr && !ahead[i]) job.run->ahead = false;
      for (std::uint32_t id = 0; id < job.words.distinct(); ++id) {
        if (Ingested(job.words, id)) pending_.Drop(job.words.Word(id));
      }
      // A run's source is pending from its first job to its last.
      if (job.more) continue;
      auto source = pendingSources_.find(job.source);
      if (source != pendingSources_.end() && --source->second < 1) pendingSources_.erase(source);
      if (job.run != nullptr) std::erase(openRuns_, job.run);
    }
    runsOpen = !openRuns_.empty();
    if (released != nullptr) {
      // The shut-down waits for this take only to join its thread.
      ++releasing_;
      jobFinished_.notify_all();
    }
    jobsChanged_.notify_all();
  }
  // One write per take rather than per line: a burst of a hundred
  // thousand memos would otherwise cost millions of system calls. While
  // a run is open its lines gather on (its jobs' takes would otherwise
  // cut the trace's appends where one job of all its words does not).
  if (released != nullptr) {
    std::lock_guard<std::mutex> releasing(releaseMutex_);
    std::shared_lock<std::shared_mutex> lock(treeLock_);
    ReleaseHeld(*released->run, released->again, lock, flushAt);
    if (!runsOpen) TakeTrace();
  } else if (!runsOpen) {
    std::unique_lock<std::shared_mutex> lock(treeLock_);
    TakeTrace();
  }
  WriteTrace();
  std::lock_guard<std::mutex> guard(jobMutex_);
  if (released != nullptr && --releasing_ == 0) queueChanged_.notify_all();
  // A run still open has jobs to come: no burst has ended.
  bool lastOfBurst = jobsInFlight_.load() == jobs.size() && !stopping_.load() && openRuns_.empty();
  // A trickle of jobs that never leaves a quiet moment still saves now and
  // then, so a killed process loses little.
  if (lastOfBurst && std::chrono::steady_clock::now() - lastSave_ >= kLongestUnsaved) {
    SaveAfterBurst();
    lastOfBurst = false;
  }
  jobsInFlight_ -= jobs.size();
  jobFinished_.notify_all();
  return lastOfBurst;
}

void AbstractWords::SaveAfterBurst() {
  Save();
  lastSave_ = std::chrono::steady_clock::now();
}

bool AbstractWords::Observe(std::string_view source, std::string_view word, std::uint64_t count) {
  // A word known already is found by its name once the known words are
  // named: a load counts each batch's words again, and walking the trie
  // for each of them was most of what counting cost.
  Node* node = nullptr;
  if (wordsByName_) {
    const std::uint32_t id = names_.Find(word);
    if (id < wordNodeOf_.size()) node = wordNodeOf_[id];
  }
  if (node == nullptr) node = NodeFor(nodes_, wordRoot_, word);
  if (node == nullptr) return true;
  savedWords_.MarkChanged(word);
  const bool known = node->isWord;
  if (!known) {
    node->isWord = true;
    ++knownWordCount_;
    if (wordsByName_) NameKnownWord(word, node);
  }
  const std::uint32_t sourceId = names_.Intern(source);
  node->lists.Make(kWordLists, 3);
  const std::span<std::uint32_t> sources = node->lists.Cells(kSources);
  for (std::size_t at = 0; at + 2 < sources.size(); at += 3) {
    if (sources[at] != sourceId) continue;
    const std::uint64_t sum = (std::uint64_t(sources[at + 2]) << 32 | sources[at + 1]) + count;
    sources[at + 1] = std::uint32_t(sum);
    sources[at + 2] = std::uint32_t(sum >> 32);
    return known;
  }
  const std::uint32_t added[3] = {sourceId, std::uint32_t(count), std::uint32_t(count >> 32)};
  node->lists.Append(kSources, added);
  return known;
}

AbstractWords::Node* AbstractWords::NodeOfName(Trie trie, std::uint32_t id, std::string_view text) {
  if (trie == Trie::Word) {
    if (!wordsByName_) NameKnownWords();
    return id < wordNodeOf_.size() ? wordNodeOf_[id] : nullptr;
  }
  if (id >= webNodeOf_.size()) webNodeOf_.resize(std::max<std::size_t>(id + 1, names_.size()));
  Node*& node = webNodeOf_[id];
  if (node == nullptr) node = NodeFor(nodes_, webRoot_, text);
  return node;
}

void AbstractWords::NameKnownWords() {
  wordsByName_ = true;
  std::string prefix;
  // Depth first, the prefix growing and shrinking with the walk.
  auto walk = [&](auto& self, Node* node) -> void {
    if (node->isWord) NameKnownWord(prefix, node);
    std::size_t child = 0;
    for (std::uint64_t mask = node->childMask(); mask != 0; mask &= mask - 1) {
      const int i = std::countr_zero(mask);
      prefix.push_back(i < 26 ? char('a' + i) : char('0' + i - 26));
      self(self, node->children[child++]);
      prefix.pop_back();
    }
  };
  if (wordRoot_ != nullptr) walk(walk, wordRoot_);
}

void AbstractWords::NameKnownWord(std::string_view word, Node* node) {
  const std::uint32_t id = names_.Intern(word);
  if (id >= wordNodeOf_.size()) wordNodeOf_.resize(std::max<std::size_t>(id + 1, names_.size()));
  wordNodeOf_[id] = node;
}

void AbstractWords::LearnRelatives(const std::string& source, const std::string& word, Run* run) {
  // The lists of the worker's last word, emptied: a load learns tens of
  // thousands of words, and lists grown afresh for each one cost more
  // allocations than the words themselves.
  thread_local RelatedWords related;
  thread_local std::vector<std::uint32_t> looked[2];
  related.sem.clear();
  related.them.clear();
  if (relatedLookup_) relatedLookup_(word, related.sem, related.them);
  std::unique_lock<std::shared_mutex> lock(treeLock_);
  const std::uint32_t wordId = names_.Intern(word);
  // Each relative's name, interned once: its nodes in both tries are found
  // by it (a new word names a few dozen relatives, most of them met before).
  for (int kind = 0; kind < 2; ++kind) {
    const std::vector<std::string>& list = kind == 0 ? related.sem : related.them;
    looked[kind].clear();
    for (const std::string& relative : list) looked[kind].push_back(names_.Intern(relative));
  }
  // The relatives' web nodes and their entries' blocks lie all over the
  // heap, each found through the one before: they are fetched ahead a step
  // per pass, so their misses overlap rather than come one by one below.
  const auto eachWebSlot = [&](const auto& visit) {
    for (const auto& ids : looked) {
      for (const std::uint32_t id : ids) {
        if (id < webNodeOf_.size()) visit(webNodeOf_[id]);
      }
    }
  };
  eachWebSlot([](Node* const& slot) { __builtin_prefetch(&slot); });
  eachWebSlot([](Node* node) { if (node != nullptr) __builtin_prefetch(node); });
  eachWebSlot([](Node* node) { if (node != nullptr) node->lists.Prefetch(); });
  for (int kind = 0; kind < 2; ++kind) {
    const std::vector<std::string>& list = kind == 0 ? related.sem : related.them;
    for (std::size_t i = 0; i < list.size(); ++i) {
      Node* key = NodeOfName(Trie::Web, looked[kind][i], list[i]);
      if (key == nullptr) continue;
      savedWeb_.MarkChanged(list[i]);
      if (!key->isWord) {
        key->isWord = true;
        ++webKeyCount_;
      }
      key->lists.Make(1, 1);
      const std::span<const std::uint32_t> entries = key->lists.Of(kWebEntries);
      if (std::none_of(entries.begin(), entries.end(), [&](std::uint32_t e) { return (e & ~kThemBit) == wordId; })) {
        const std::uint32_t entry = wordId | (kind == 0 ? 0 : kThemBit);
        key->lists.Append(kWebEntries, std::span<const std::uint32_t>(&entry, 1));
      }
    }
  }
  if (run != nullptr && run->holding) {
    if (logOn_) {
      TraceBody(word, false, &related, 1, run->HeldBlock());
      run->NoteHeld(Run::kNewWord);
    }
  } else {
    TraceIngest(source, word, false, &related);
  }
  Node* node = NodeOfName(Trie::Word, wordId, word);
  if (node == nullptr) return;  // Observe made it a known word: never so
  CellLists& lists = node->lists;
  lists.Make(kWordLists);
  // Room for the lookup's answer and for a link to each relative known:
  // room for the answer alone had most new words' lists moved again as
  // the answer went in after the links.
  std::size_t knownRelatives = 0;
  for (const auto& ids : looked) {
    for (const std::uint32_t id : ids) {
      const Node* other = NodeOfName(Trie::Word, id, names_.Word(id));
      knownRelatives += other != nullptr && other->isWord && other != node;
    }
  }
  lists.Reserve(related.sem.size() + related.them.size() + knownRelatives);
  savedWords_.MarkChanged(word);
  for (int kind = 0; kind < 2; ++kind) {
    const std::vector<std::string>& list = kind == 0 ? related.sem : related.them;
    const WordList links = kind == 0 ? kSemLinks : kThemLinks;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::uint32_t relativeId = looked[kind][i];
      // Only known words are linked: a relative not seen yet gets no node
      // here (its web entry above remembers it).
      Node* other = NodeOfName(Trie::Word, relativeId, list[i]);
      if (other == nullptr || !other->isWord || other == node) continue;
      lists.AppendUnlessPresent(links, relativeId);
      other->lists.Make(kWordLists);
      other->lists.AppendUnlessPresent(links, wordId);
      savedWords_.MarkChanged(list[i]);
    }
    lists.Assign(kind == 0 ? kSem : kThem, looked[kind]);
  }
}

void AbstractWords::TraceIngest(const std::string& source, std::string_view word, bool known,
                                const RelatedWords* related, std::uint64_t times) {
  if (!logOn_) return;
  TraceHead(source, logPending_);
  TraceBody(word, known, related, times, logPending_);
}

void AbstractWords::TraceHead(const std::string& source, std::string& line) {
  // A load traces millions of words: the clock is formatted once a second
  // and each line is appended straight to the gathered trace.
  const std::time_t now = std::time(nullptr);
  if (now != traceSecond_) {
    std::tm local{};
    // localtime_r: plain localtime re-reads the zone file on every call.
    std::strftime(traceClock_, sizeof traceClock_, "%H:%M:%S", localtime_r(&now, &local));
    traceSecond_ = now;
  }
  line.append(traceClock_).append(" #");
  char number[24];
  line.append(number, static_cast<std::size_t>(std::to_chars(number, number + sizeof number, ++traceCount_).ptr - number));
  line.append(" [").append(source).append("] ");
}

void AbstractWords::TraceBody(std::string_view word, bool known, const RelatedWords* related, std::uint64_t times,
                              std::string& line) const {
  char number[24];
  line.append(known ? "known" : "NEW  ").append(" ").append(word);
  if (times > 1) {
    line.append(" x");
    line.append(number, static_cast<std::size_t>(std::to_chars(number, number + sizeof number, times).ptr - number));
  }
  if (related != nullptr) {
    // Appended piece by piece: a new word's line names a few dozen
    // relatives, and a string made for each was most of the line's cost.
    auto put = [&](std::uint64_t value) {
      line.append(number, static_cast<std::size_t>(std::to_chars(number, number + sizeof number, value).ptr - number));
    };
    line.append(" | SEM(");
    put(related->sem.size());
    line.append("):");
    for (const std::string& r : related->sem) line.append(" ").append(r);
    line.append(" | THEM(");
    put(related->them.size());
    line.append("):");
    for (const std::string& r : related->them) line.append(" ").append(r);
    line.append(" | web: known=");
    put(knownWordCount_);
    line.append(" entries=");
    put(webKeyCount_);
  }
  line += '\n';
}

std::size_t AbstractWords::TraceFlushBytes() const { return std::min<std::uint64_t>(kTraceFlushBytes, traceLogBytes_ / 4); }

template <class Lock>
void AbstractWords::ReleaseHeld(Run& run, const WordCounts& again, Lock& lock, std::size_t flushAt) {
  std::uint32_t block = 0, begin = 0;
  for (const Run::Held& held : run.held) {
    if (held.block != block) {
      block = held.block;
      begin = 0;
    }
    const std::string_view text(run.heldText[block].data() + begin, held.end - begin);
    begin = held.end;
    if (!logOn_) break;
    TraceHead(run.source(), logPending_);
    if (held.count == Run::kNewWord) {
      logPending_.append(text);
    } else {
      TraceBody(text, true, nullptr, held.count + again.CountOf(text), logPending_);
    }
    if (logPending_.size() < flushAt) continue;
    TakeTrace();
    lock.unlock();
    WriteTrace();
    lock.lock();
  }
  run.holding = false;
  run.held = {};
  run.heldText = {};
}

void AbstractWords::TakeTrace() {
  if (logPending_.empty()) return;
  {
    // Handed over whole when nothing waits before it (the usual case), the
    // gathering going on in the room of lines written before: a load's
    // trace is tens of megabytes, and appending each take to the lines
    // waiting copied all of it once more.
    std::lock_guard<std::mutex> guard(traceOutMutex_);
    if (traceOut_.empty()) {
      traceOut_.swap(logPending_);
      logPending_.swap(traceSpare_);
    } else {
      traceOut_ += logPending_;
    }
  }
  logPending_.clear();
}

void AbstractWords::WriteTrace() {
  std::lock_guard<std::mutex> writing(traceWriteMutex_);
  std::string lines;
  {
    std::lock_guard<std::mutex> guard(traceOutMutex_);
    lines.swap(traceOut_);
  }
  if (!lines.empty() && logOn_) logOn_ = AppendTrace(lines);
  lines.clear();
  std::lock_guard<std::mutex> guard(traceOutMutex_);
  if (lines.capacity() > traceSpare_.capacity() && lines.capacity() <= 2 * kTraceFlushBytes) traceSpare_.swap(lines);
}

bool AbstractWords::AppendTrace(std::string& lines) {
  if (lines.size() > traceLogBytes_) {
    // More than the bound at once: the newest whole lines that fit.
    const std::size_t cut = lines.find('\n', lines.size() - traceLogBytes_ - 1);
    lines.erase(0, cut == std::string::npos ? lines.size() : cut + 1);
    if (lines.empty()) return true;
  }
  // The log is started afresh before it would pass its bound; the old one
  // becomes "<log>.1", replacing what had that name (a link planted there
  // is replaced, never written through). Only a regular file is moved:
  // anything else at the log's name is refused by the append below.
  const platform::FileStat log = platform::Lstat(logPath_);
  if (log.kind == platform::FileKind::File && log.size > 0 && log.size + lines.size() > traceLogBytes_) {
    // Another process on the same data root may be rotating this log at
    // the same moment: they take turns under a lock file beside it, and
    // each moves the log only while it is still the file found full. Else
    // the second would move the first's fresh log over the full ".1", or
    // find the log gone and stop tracing. The turn is never waited for: a
    // holder stopped mid-rotation must not stall this process, and a busy
    // lock means the log is being moved, so this one only appends. A lock
    // that cannot be had otherwise (a folder, FIFO or link planted at its
    // name) is no turn either: the log is never moved without one, and
    // grows until the lock can be taken again.
    const platform::FileLock turn = platform::FileLock::Acquire(logPath_ + ".lock", platform::LockWait::Try);
    const platform::FileStat now = platform::Lstat(logPath_);
    if (turn.Held() && now.kind == platform::FileKind::File && now.device == log.device && now.inode == log.inode) {
      const platform::Status moved = platform::RenamePath(logPath_, logPath_ + ".1");
      // Gone meanwhile: rotated by a writer that took no turn.
      if (!moved.ok() && !moved.NotFound()) return false;
    }
  }
  // One guarded append: a link at the name is never followed, a FIFO never
  // waited on, and a file that has other names is first given its own.
  return platform::AppendToFile(logPath_, lines).ok();
}

RelatedWords AbstractWords::Related(const std::string& word, const std::string& source) {
  {
    // A word ingested just before may name this one among its relatives:
    // the source's jobs are waited for too, so the hop below sees them.
    std::unique_lock<std::mutex> lock(jobMutex_);
    jobsChanged_.wait(lock, [&] {
      return stopping_.load() || (!pending_.Has(word) && pendingSources_.count(source) == 0);
    });
  }
  std::shared_lock<std::shared_mutex> lock(treeLock_);
  std::vector<std::uint32_t> sem, them;
  // The word itself is never its own relative.
  const std::uint32_t self = names_.Find(word);
  std::unordered_set<std::uint32_t> listed{self};
  const Node* node = FindNode(wordRoot_, word);
  if (node != nullptr && node->isWord) {
    const std::span<const std::uint32_t> semLinks = node->lists.Of(kSemLinks), themLinks = node->lists.Of(kThemLinks);
    sem.assign(semLinks.begin(), semLinks.end());
    them.assign(themLinks.begin(), themLinks.end());
    listed.insert(semLinks.begin(), semLinks.end());
    listed.insert(themLinks.begin(), themLinks.end());
  }
  // One hop the other way: the known words whose own lookup named this
  // word, although the word itself never came (or its lookup did not name
  // them back). Each word once, in the first list that has it.
  if (const Node* key = FindNode(webRoot_, word); key != nullptr && key->isWord) {
    for (const std::uint32_t entry : key->lists.Of(kWebEntries)) {
      const std::uint32_t known = entry & ~kThemBit;
      if (listed.insert(known).second) ((entry & kThemBit) == 0 ? sem : them).push_back(known);
    }
  }
  return {RankBySource(sem, source), RankBySource(them, source)};
}

std::vector<std::string> AbstractWords::RankBySource(const std::vector<std::uint32_t>& candidates,
                                                     const std::string& source) const {
  std::vector<std::pair<std::string_view, std::uint64_t>> kept;
  const std::uint32_t sourceId = names_.Find(source);
  if (sourceId == WordIds::kAbsent) return {};
  for (const std::uint32_t candidate : candidates) {
    const std::string_view text = names_.Word(candidate);
    const Node* node = FindNode(wordRoot_, text);
    if (node == nullptr || !node->isWord) continue;
    const std::span<const std::uint32_t> sources = node->lists.Of(kSources);
    for (std::size_t at = 0; at + 2 < sources.size(); at += 3) {
      if (sources[at] == sourceId) {
        kept.emplace_back(text, std::uint64_t(sources[at + 2]) << 32 | sources[at + 1]);
        break;
      }
    }
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> ranked;
  ranked.reserve(kept.size());
  for (const auto& [candidate, count] : kept) ranked.emplace_back(candidate);
  return ranked;
}

AbstractWords::WordListsText AbstractWords::ListsOf(const std::string& word) const {
  std::shared_lock<std::shared_mutex> lock(treeLock_);
  WordListsText text;
  const Node* node = FindNode(wordRoot_, word);
  if (node == nullptr) return text;
  for (auto [from, to] : {std::pair{kSem, &text.sem}, std::pair{kThem, &text.them}, std::pair{kSemLinks, &text.semLinks},
                          std::pair{kThemLinks, &text.themLinks}}) {
    for (const std::uint32_t id : node->lists.Of(from)) to->emplace_back(names_.Word(id));
  }
  const std::span<const std::uint32_t> sources = node->lists.Of(kSources);
  for (std::size_t at = 0; at + 2 < sources.size(); at += 3) {
    text.sources.emplace_back(std::string(names_.Word(sources[at])), std::uint64_t(sources[at + 2]) << 32 | sources[at + 1]);
  }
  return text;
}

std::vector<std::pair<std::string, std::uint8_t>> AbstractWords::WebOf(const std::string& key) const {
  std::shared_lock<std::shared_mutex> lock(treeLock_);
  std::vector<std::pair<std::string, std::uint8_t>> entries;
  const Node* node = FindNode(webRoot_, key);
  if (node == nullptr) return entries;
  for (const std::uint32_t entry : node->lists.Of(kWebEntries)) {
    entries.emplace_back(std::string(names_.Word(entry & ~kThemBit)), (entry & kThemBit) == 0 ? 0 : 1);
  }
  return entries;
}

bool AbstractWords::Save() { return SaveCache(false); }

bool AbstractWords::SaveCache(bool last) {
  if (!dirty_.load() || path_.empty()) return true;
  std::lock_guard<std::mutex> saving(saveMutex_);
  // The chunks (the kept subtree encodings are the save's own, under
  // saveMutex_) go to a temp file of this save's own beside the cache,
  // which is synced and renamed over it: a failed write keeps the old file
  // and leaves the thesaurus dirty. No copy of the whole file is held to
  // write it. Two processes saving one cache at once each write their own;
  // the last rename wins, and each holds a whole cache.
  platform::Status status;
  platform::StreamedReplacement file = platform::StreamedReplacement::Begin(path_, 0600, status);
  // The chunks (a subtree's records each, a few KiB) go out gathered into
  // writes of about kGatheredBytes: a write per chunk cost the page cache
  // several times the copying.
  std::string gathered;
  auto write = [&](const std::string& chunk) {
    if (!status.ok()) return;
    if (gathered.size() + chunk.size() > kGatheredBytes && !gathered.empty()) {
      status = file.Write(gathered.data(), gathered.size());
      gathered.clear();
    }
    if (!status.ok()) return;
    if (chunk.size() >= kGatheredBytes) {
      status = file.Write(chunk.data(), chunk.size());
    } else {
      if (gathered.capacity() < kGatheredBytes) gathered.reserve(kGatheredBytes);
      gathered += chunk;
    }
  };
  AbstractWordsCache::Chunks chunks;
  if (last) {
    // No save follows, so nothing is kept for one: each chunk is written
    // as soon as it is encoded (under the shared hold, as no job changes a
    // word any more) and let go.
    chunks.stream = write;
  }
  {
    // Cleared before the encoding, under the lock every change is made
    // under: a change that lands after it marks the thesaurus dirty again
    // and is written by the next save, never taken as saved.
    std::shared_lock<std::shared_mutex> lock(treeLock_);
    dirty_ = false;
    AbstractWordsCache::Encode(*this, chunks);
  }
  for (const std::string* chunk : chunks.order) write(*chunk);
  if (status.ok() && !gathered.empty()) status = file.Write(gathered.data(), gathered.size());
  if (status.ok()) status = file.Commit();
  if (!status.ok()) {
    file.Abandon();
    dirty_ = true;
    return false;
  }
  return true;
}

void AbstractWords::ShutDown() {
  std::vector<std::thread> workers;
  std::vector<std::shared_ptr<Run>> cutShort;
  {
    std::unique_lock<std::mutex> lock(jobMutex_);
    if (shutDown_) return;
    stopping_ = true;
    jobsChanged_.notify_all();
    jobFinished_.notify_all();
    // A take that only lets a run's lines go changes no word: the save
    // encodes beside it, and its lines go out before the ones below.
    jobFinished_.wait(lock, [this] { return jobsInFlight_.load() == releasing_; });
    shutDown_ = true;
    queueChanged_.notify_all();
    workers.swap(workers_);
    cutShort.swap(openRuns_);
  }
  SaveCache(true);
  for (std::thread& worker : workers) worker.join();
  {
    // The lines a run cut short by the shut-down kept waiting go out with
    // the counts it took.
    std::unique_lock<std::shared_mutex> lock(treeLock_);
    for (const std::shared_ptr<Run>& run : cutShort) ReleaseHeld(*run, WordCounts(), lock, TraceFlushBytes());
    TakeTrace();
  }
  WriteTrace();
  logOn_ = false;
}

std::uint64_t AbstractWords::knownWordCount() const {
  std::shared_lock<std::shared_mutex> lock(treeLock_);
  return knownWordCount_;
}

std::uint64_t AbstractWords::webKeyCount() const {
  std::shared_lock<std::shared_mutex> lock(treeLock_);
  return webKeyCount_;
}

const AbstractWords::Node* AbstractWords::FindWord(const std::string& word) const {
  std::shared_lock<std::shared_mutex> lock(treeLock_);
  return FindNode(wordRoot_, word);
}

const AbstractWords::Node* AbstractWords::FindWebKey(const std::string& key) const {
  std::shared_lock<std::shared_mutex> lock(treeLock_);
  return FindNode(webRoot_, key);
}

std::uint64_t TraceLogBytesOf(const std::string& kibText) {
  constexpr std::int64_t kLeastKib = 16, kMostKib = 4 * 1024 * 1024;
  const char* const end = kibText.data() + kibText.size();
  std::int64_t kib = 0;
  const auto [stop, error] = std::from_chars(kibText.data(), end, kib);
  if (stop != end || kibText.empty()) return AbstractWords::kDefaultTraceLogBytes;
  // A whole number too long for 64 bits is past either end of the range.
  if (error == std::errc::result_out_of_range) {
    kib = kibText[0] == '-' ? kLeastKib : kMostKib;
  } else if (error != std::errc()) {
    return AbstractWords::kDefaultTraceLogBytes;
  }
  return std::uint64_t(std::clamp(kib, kLeastKib, kMostKib)) * 1024;
}

namespace {

std::atomic<AbstractWords*> gInstance{nullptr};

// "memory.thesauruslogkb", read when the thesaurus is built (a change
// counts from the next start); the last line naming it wins.
std::uint64_t TraceLogBytesSetting() {
  std::uint64_t bytes = AbstractWords::kDefaultTraceLogBytes;
  for (const auto& [key, value] : MainSettings()) {
    if (key == "memory.thesauruslogkb") bytes = TraceLogBytesOf(value);
  }
  return bytes;
}
std::once_flag gInstanceOnce;

}  // namespace

AbstractWords& AbstractWordsInstance() {
  std::call_once(gInstanceOnce, [] {
    const std::string folder = JoinPath(StripTrailingSeparators(DataRoot()), "_roget");
    if (IsDirectory(DataRoot())) MakeDirectories(folder);
    // Never destroyed by static destruction: the exit paths shut it down.
    gInstance = new AbstractWords(WordNetLookup, JoinPath(folder, "abstract-words.dat"), TraceLogBytesSetting());
  });
  return *gInstance.load();
}

AbstractWords* AbstractWordsIfMade() { return gInstance.load(); }

void ShutDownAbstractWords() {
  if (AbstractWords* words = gInstance.load()) words->ShutDown();
}

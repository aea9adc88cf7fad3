// A memory context: a named, persistent collection of memos filed under
// topics. Its records lie back to back in one arena, in exactly the byte
// form of its journal (journal_format.h), and every index names a record by
// its arena offset (its position in "data.mem" minus the magic).
//
// Ownership: the console's `memoryContexts` (name -> context) owns every
// open context until the console is destroyed (registry.h opens them).
//
// Locking: in this process a ContextHold takes the context's `inProcess`
// mutex (recursive, as holds nest), so the memory verbs (under the
// console's interpreterLock) and the worker engine (under ChatMutex, which
// may not wait for the interpreter lock) serialise on the context. Between processes that share a data root, a ContextHold
// takes the flock of the context's folder ("context.lock") and first picks
// up what another process appended to or rewrote in the journal, so every
// load and change works on the whole file and no rewrite ever holds less
// than the file did. That flock is waited for at most two seconds (a change
// of another process takes milliseconds): past that the hold reads without
// it and every change it would write answers "busy: …; try again", so a
// stopped process never stalls the lines that wait here. Every operation in this folder that reads or changes a
// context takes a hold itself; holds nest.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "memory/posting_list.h"
#include "memory/word_ids.h"
#include "platform/named_lock.h"
#include "platform/private_file_map.h"

struct MemoRef {
  std::uint64_t offset;
  std::uint32_t kind;  // the record's kind word as stored (bit 31: vector)
};

// The four five-W dimensions a topic's words are filed under ("what" is
// the topic's keywords, read from its records when asked).
enum FiveWDimension : std::uint32_t { kWho = 0, kWhen = 1, kWhere = 2, kWhy = 3 };
constexpr std::uint32_t kFiveWDimensions = 4;

struct Topic {
  std::string name;
  std::vector<MemoRef> memos;  // oldest first; position i is memo number i + 1
  // The five-W words filed under the topic, first filed first: the
  // dimension in the top two bits, the word's id in the context's
  // `fiveWWords` below them.
  std::vector<std::uint32_t> fiveW;
  // Beside a long `fiveW` list: its entries, for the membership test.
  std::unique_ptr<std::unordered_set<std::uint32_t>> fiveWIndex;
};

// A topic on a five-W word's list with the dimension it is filed under,
// in one word: a Topic is aligned to eight bytes, so the pointer's two low
// bits are free to carry the dimension.
class WebTopic {
 public:
  WebTopic(Topic* topic, std::uint32_t dimension) : bits_(reinterpret_cast<std::uintptr_t>(topic) | dimension) {}
  Topic* topic() const { return reinterpret_cast<Topic*>(bits_ & ~kDimensionBits); }
  std::uint32_t dimension() const { return static_cast<std::uint32_t>(bits_ & kDimensionBits); }
  bool operator==(const WebTopic&) const = default;

 private:
  static constexpr std::uintptr_t kDimensionBits = kFiveWDimensions - 1;
  std::uintptr_t bits_;
};
static_assert(alignof(Topic) >= kFiveWDimensions, "a topic's address leaves room for its dimension");

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

constexpr std::uint32_t kNoMarker = ~std::uint32_t{0};
constexpr std::uint32_t kNoRecord = ~std::uint32_t{0};

// One record of the arena, in arena order: a record's number is its place
// in this table, the posting lists hold numbers, and an offset is found by
// a binary search (records never change order).
struct RecordEntry {
  std::uint64_t offset;
  Topic* topic;
  std::uint32_t index;   // 0-based position in topic->memos, which holds its kind word
  std::uint32_t marker;  // its time marker's id in the context's `markers`; kNoMarker when none
};

class RecordTable {
 public:
  const RecordEntry* Find(std::uint64_t offset) const;
  RecordEntry* Find(std::uint64_t offset);
  std::size_t size() const { return entries_.size(); }
  const RecordEntry& operator[](std::uint32_t number) const { return entries_[number]; }
  std::vector<RecordEntry>& entries() { return entries_; }
  const std::vector<RecordEntry>& entries() const { return entries_; }

 private:
  std::vector<RecordEntry> entries_;
};

// For each keyword (interned once), the numbers of the records that carry
// it, in record order. The keywords are split by their hash into shards
// that a load fills on several threads at once.
class PostingTable {
 public:
  static constexpr std::uint32_t kShards = 8;
  static std::uint32_t HashOf(std::string_view keyword);
  static std::uint32_t ShardOf(std::uint32_t hash) { return hash >> 29; }

  // Null when no record carries the keyword.
  const PostingList* Find(std::string_view keyword) const;
  // Keywords some record carries.
  std::size_t size() const;
  void Add(std::string_view keyword, std::uint32_t record) { AddHashed(keyword, HashOf(keyword), record); }
  // The hash is HashOf(keyword). Threads may add at once to distinct shards.
  void AddHashed(std::string_view keyword, std::uint32_t hash, std::uint32_t record);
  // Drops the records `renumbered` maps to kNoRecord and renumbers the rest.
  void Renumber(const std::vector<std::uint32_t>& renumbered);
  // Gives back the room the shard's lists grew beyond their records.
  void ShrinkShard(std::uint32_t shard);
  void clear();
  // Calls visit(keyword, list) for every keyword some record carries.
  template <class Visit>
  void ForEach(const Visit& visit) const {
    for (const Shard& shard : shards_) {
      for (std::uint32_t id = 0; id < shard.lists.size(); ++id) {
        if (!shard.lists[id].empty()) visit(shard.words.Word(id), shard.lists[id]);
      }
    }
  }

 private:
  struct Shard {
    WordIds words;
    std::vector<PostingList> lists;
    std::size_t live = 0;
  };
  std::array<Shard, kShards> shards_;
};

// The record bytes: a buffer of at least `used` bytes whose bytes beyond
// `used` are undefined. It grows in whole MiB, or holds the journal it
// adopted at a load as the file mapped privately (never read into a
// buffer, never copied) with room to grow in place. Bytes are written
// through Write, so the mapped pages that still hold the file's own bytes
// are known and can be let go behind a pass over them (ReleaseBefore):
// a load indexes the journal front to back and keeps none of its pages,
// which a query maps again from the file cache as it reads its records.
class Arena {
 public:
  Arena();
  char* data() { return data_; }
  const char* data() const { return data_; }
  std::uint64_t size() const { return size_; }
  // Grows to hold `needed` bytes, keeping the first `keep`; never shrinks.
  void Reserve(std::uint64_t needed, std::uint64_t keep);
  // Takes a mapped journal: the records are its bytes after the first
  // `skip` (the magic).
  void Adopt(platform::PrivateFileMap journal, std::uint64_t skip);
  // Copies the bytes to `at` (within size()).
  void Write(std::uint64_t at, const char* bytes, std::uint64_t count);
  // Lets go of the adopted journal's pages wholly before `end` that were
  // never written; reading them later maps them again.
  void ReleaseBefore(std::uint64_t end);
  // Whether the adopted journal was cut short in place by another program
  // since it was mapped: some bytes read as zeros, not as the file's.
  bool Torn() const { return owned_ == nullptr && mapped_.Torn(); }

 private:
  std::unique_ptr<char[]> owned_;
  platform::PrivateFileMap mapped_;  // the adopted journal, until the arena outgrows it
  std::uint64_t skip_ = 0;           // mapped_'s bytes before data_
  char* data_ = nullptr;
  std::uint64_t size_ = 0;
};

// The vectors of a context's records, in the order the records were
// indexed, their components back to back in one buffer: the meaning search
// scans every one of them for each query, and vectors held one allocation
// each (visited in hash order) made that scan wait on memory.
class VectorTable {
 public:
  struct Entry {
    std::uint64_t offset;  // the record's
    std::uint64_t start;   // first component in the buffer
    std::uint32_t dim;
  };
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  const std::vector<Entry>& entries() const { return entries_; }
  const float* components(const Entry& entry) const { return values_.data() + entry.start; }
  // The vector of the record at offset (empty when it has none).
  std::vector<float> Of(std::uint64_t offset) const;
  // Adds the vector of a record indexed after every one held.
  void Add(std::uint64_t offset, const char* littleEndianFloats, std::uint32_t dim);
  void clear();
  // Keeps the vectors whose record `moved` maps to its new offset (false:
  // the record is gone), packing the buffer again.
  void Compact(const std::function<bool(std::uint64_t offset, std::uint64_t& to)>& moved);

 private:
  std::vector<Entry> entries_;
  std::vector<float> values_;
};

class MemoryContext {
 public:
  MemoryContext();
  MemoryContext(const MemoryContext&) = delete;
  MemoryContext& operator=(const MemoryContext&) = delete;

  // Full path of "data.mem"; empty keeps the context in RAM only (used
  // while an older journal is migrated).
  std::string journalPath;
  // Called with the keywords of the records indexed, each distinct keyword
  // with the number of records that carry it: once per record appended;
  // for a run of records a load or a pick-up indexes, once per batch filed
  // whole (its keywords new to the run) and once at the run's end (the
  // rest), in that order, from the one thread that indexes the context.
  // Returns whether it took them: a hand-over with more to come may be
  // refused (the thesaurus is not ready, or learning ahead does not pay),
  // and the run's keywords not handed over then come with its last one.
  // Empty: nothing is called. Contexts opened by name feed the thesaurus.
  std::function<bool(KeywordHandOver keywords)> ingestHook;
  Arena arena;

  std::uint64_t used = 0;   // bytes of arena holding records

  TextMap<std::unique_ptr<Topic>> topics;
  PostingTable postings;
  RecordTable records;
  // The words of the five-W web, and for each word (by its id) the topics
  // it is filed under, each with the dimension, in the order first filed
  // (a topic is on a word's list under a dimension exactly while the word
  // is in the topic's `fiveW` under it). Held by id: a map per dimension
  // from each word's text took a node and a copy of the word for every
  // word of every dimension, and a hashing of the word for every filing.
  WordIds fiveWWords;
  std::vector<std::vector<WebTopic>> webTopics;
  // Time markers ("2024-03", "~yesterday"), each once.
  WordIds markers;
  VectorTable vectors;
  bool embedArmed = false;

  // Most recently used topics first (retrieve and direct readers touch).
  std::vector<std::string> recentTopics;

  // What this process last saw of the journal: a differing file was
  // changed by another process and is picked up at the next hold.
  std::uint64_t diskSize = 0;
  std::uint64_t diskInode = 0;
  std::int64_t diskMtimeNs = 0;
  // Not empty: the journal exists but is unreadable or damaged beyond a cut;
  // every write is refused with this reason so the file is never
  // overwritten with less than it holds.
  std::string refusal;
  // Why the last append or rewrite failed.
  std::string lastError;

  // Hold state (see ContextHold).
  std::recursive_mutex inProcess;
  unsigned holdDepth = 0;
  platform::FileLock diskLock;
};

// Takes the context's folder lock (when it has a journal) and brings the
// context up to date with the journal on disk. Nested holds only count.
class ContextHold {
 public:
  explicit ContextHold(MemoryContext& context);
  ~ContextHold();
  ContextHold(const ContextHold&) = delete;
  ContextHold& operator=(const ContextHold&) = delete;

 private:
  MemoryContext& context_;
};

constexpr std::uint64_t kAppendFailed = ~std::uint64_t{0};

// Appends one memo: keywords = the given non-empty ones (kept as given, no
// repeats) followed by the text's tokens not yet listed; the vector only
// when it has components. Returns the record's offset, or kAppendFailed
// when the journal could not be written (lastError says why); the context
// is then unchanged.
std::uint64_t AppendMemoryRecord(MemoryContext& context, const std::string& topic,
                                 const std::vector<std::string>& keywords, const std::string& text,
                                 std::uint32_t kindBits, const std::vector<float>& vector = {});
void AddMemo(MemoryContext& context, const std::string& topic, const std::vector<std::string>& keywords,
             const std::string& text, std::uint32_t kindBits);
void AddMemoWithVector(MemoryContext& context, const std::string& topic, const std::vector<std::string>& keywords,
                       const std::string& text, std::uint32_t kindBits, const std::vector<float>& vector);

// What replacing a topic did.
enum class ReplaceOutcome {
  Stored,       // the new memo is the topic's only memo
  OldKept,      // the new memo is stored, but dropping the old ones failed
  NotStored,    // nothing changed (lastError says why)
};
// Appends the new memo (kind 0) first and drops the topic's older memos
// only once it is stored.
ReplaceOutcome ReplaceTopic(MemoryContext& context, const std::string& topic, const std::vector<std::string>& keywords,
                            const std::string& text, const std::vector<float>& vector = {});

// Reads the journal into the emptied context (migrating the older layout).
// False when there is no journal path or the file cannot be read; the
// context is then left as it was and refuses writes until a read succeeds.
bool LoadContext(MemoryContext& context);

// Rewrites the journal whole from the arena: data.mem is copied to
// "data.mem.last", the new content written to a temporary file, synced and
// renamed over data.mem, the folder synced. False (lastError set) when any
// step failed; data.mem then still holds what it held.
bool SaveContext(MemoryContext& context);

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
// than the file did. Every operation in this folder that reads or changes a
// context takes a hold itself; holds nest.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/named_lock.h"

struct MemoRef {
  std::uint64_t offset;
  std::uint32_t kind;  // the record's kind word as stored (bit 31: vector)
};

struct Topic {
  std::string name;
  std::vector<MemoRef> memos;  // oldest first; position i is memo number i + 1
};

struct RecordPlace {
  Topic* topic;
  std::uint32_t index;  // 0-based position in topic->memos
};

// One occurrence on the temporal web: a record and its time marker. Markers
// repeat a lot, so they are kept once in the context's marker table.
struct TemporalOccurrence {
  std::uint64_t offset;
  std::uint32_t marker;  // index into MemoryContext::markerTexts
};

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// A list of words without repeats, in the order first added. Beside the
// words it keeps a 32-bit hash of each, so a membership test compares
// strings only where the hashes agree.
class WordList {
 public:
  const std::vector<std::string>& words() const { return words_; }
  bool empty() const { return words_.empty(); }
  // Appends the word unless it is empty or present; true when appended.
  bool Add(std::string_view word);
  // Appends a word the caller knows to be absent.
  void AddAbsent(std::string_view word);
  // Removes the word when present.
  void Remove(std::string_view word);

 private:
  std::ptrdiff_t Find(std::string_view word, std::uint32_t hash) const;

  std::vector<std::string> words_;
  std::vector<std::uint32_t> hashes_;
};
using WordLists = TextMap<WordList>;

// The keywords of a topic's memos without repeats, in the order first
// filed. Each entry points at the keyword's key in the context's
// `postings`, which outlives it: a keyword stays in `postings` while a memo
// carries it, and a topic's list is rebuilt or dropped whenever one of its
// memos goes.
class KeywordList {
 public:
  const std::vector<const std::string*>& keywords() const { return keywords_; }
  bool empty() const { return keywords_.empty(); }
  void Add(const std::string* keyword);

 private:
  std::vector<const std::string*> keywords_;
  std::unique_ptr<std::unordered_set<const std::string*>> index_;  // beside a long list
};

// The record bytes: a buffer whose capacity is a whole number of MiB and
// whose bytes beyond `used` are undefined.
class Arena {
 public:
  Arena();
  char* data() { return bytes_.get(); }
  const char* data() const { return bytes_.get(); }
  std::uint64_t size() const { return size_; }
  // Grows to hold `needed` bytes, keeping the first `keep`; never shrinks.
  void Reserve(std::uint64_t needed, std::uint64_t keep);

 private:
  std::unique_ptr<char[]> bytes_;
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
  // Called with the keywords of the records indexed: once per record
  // appended, once per batch of records on a load (their lists in order).
  // Empty: nothing is called. Contexts opened by name feed the thesaurus.
  std::function<void(const std::vector<std::string>& keywords)> ingestHook;
  Arena arena;

  std::uint64_t used = 0;   // bytes of arena holding records

  TextMap<std::unique_ptr<Topic>> topics;
  TextMap<std::vector<MemoRef>> postings;
  std::unordered_map<std::uint64_t, RecordPlace> records;
  WordLists whoByTopic, whenByTopic, whereByTopic, whyByTopic;
  TextMap<KeywordList> whatByTopic;
  WordLists topicsByWho, topicsByWhen, topicsByWhere, topicsByWhy;
  TextMap<std::vector<TemporalOccurrence>> temporalWeb;
  std::vector<std::string> markerTexts;
  TextMap<std::uint32_t> markerIds;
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

#include "memory/abstract_words_cache.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>

#include "memory/abstract_words.h"
#include "platform/cores.h"

namespace {

using Node = AbstractWords::Node;

const char kMagic[] = "MRWABSW6";

template <int Width>
void PutLittleEndian(std::string& out, std::uint64_t value) {
  char bytes[Width];
  for (int i = 0; i < Width; ++i) bytes[i] = char((value >> (8 * i)) & 0xff);
  out.append(bytes, Width);
}

void PutU32(std::string& out, std::uint64_t value) { PutLittleEndian<4>(out, value); }

// Room taken at once at the end of a record's bytes and written in place:
// a record names dozens of words, and an append per name and per NUL (each
// checking the string's room) was most of the encoding's time.
class Room {
 public:
  Room(std::string& out, std::size_t bytes) {
    const std::size_t had = out.size();
    out.resize(had + bytes);
    at_ = out.data() + had;
  }
  void String(std::string_view text) {
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
    *at_++ = '\0';
  }
  template <int Width>
  void LittleEndian(std::uint64_t value) {
    for (int i = 0; i < Width; ++i) *at_++ = char((value >> (8 * i)) & 0xff);
  }
  void Byte(char value) { *at_++ = value; }

 private:
  char* at_ = nullptr;
};

// The bytes the names take as strings; each name's bytes are fetched ahead
// meanwhile, as the copy that follows reads them from all over the pool.
std::size_t NamesBytes(const WordIds& names, std::span<const std::uint32_t> ids, std::uint32_t mask = ~0u) {
  std::size_t bytes = 0;
  for (const std::uint32_t id : ids) {
    const std::string_view name = names.Word(id & mask);
    __builtin_prefetch(name.data());
    bytes += name.size() + 1;
  }
  return bytes;
}

void PutList(Room& room, const WordIds& names, std::span<const std::uint32_t> list) {
  room.LittleEndian<4>(list.size());
  for (const std::uint32_t id : list) room.String(names.Word(id));
}

// Pre-order: a node's own record, then its children a-z, 0-9. Only the
// children the mask names are visited: a trie of a few hundred thousand
// nodes is walked at every save.
template <typename Visit>
void WalkTrie(const Node* node, std::string& prefix, const Visit& visit) {
  if (node == nullptr) return;
  if (node->isWord) visit(prefix, *node);
  std::size_t child = 0;
  for (std::uint64_t mask = node->childMask(); mask != 0; mask &= mask - 1) {
    const int i = __builtin_ctzll(mask);
    prefix.push_back(i < 26 ? char('a' + i) : char('0' + i - 26));
    WalkTrie(node->children[child++], prefix, visit);
    prefix.pop_back();
  }
}

constexpr AbstractWords::WordList kNamedLists[] = {AbstractWords::kSem, AbstractWords::kThem, AbstractWords::kSemLinks,
                                                    AbstractWords::kThemLinks};

void PutWordRecord(std::string& out, const WordIds& names, const std::string& word, const Node& node) {
  const std::span<const std::uint32_t> sources = node.lists.Of(AbstractWords::kSources);
  const std::size_t sourceCount = sources.size() / 3;
  std::size_t bytes = word.size() + 1 + 4 + sourceCount * 8;
  for (const auto list : kNamedLists) bytes += 4 + NamesBytes(names, node.lists.Of(list));
  for (std::size_t at = 0; at < sourceCount * 3; at += 3) bytes += names.Word(sources[at]).size() + 1;
  Room room(out, bytes);
  room.String(word);
  for (const auto list : kNamedLists) PutList(room, names, node.lists.Of(list));
  room.LittleEndian<4>(sourceCount);
  for (std::size_t at = 0; at < sourceCount * 3; at += 3) {
    room.String(names.Word(sources[at]));
    room.LittleEndian<8>(std::uint64_t(sources[at + 2]) << 32 | sources[at + 1]);
  }
}

void PutWebRecord(std::string& out, const WordIds& names, const std::string& key, const Node& node) {
  const std::span<const std::uint32_t> entries = node.lists.Of(AbstractWords::kWebEntries);
  // Each entry: its name, then its kind's byte.
  Room room(out, key.size() + 1 + 4 + NamesBytes(names, entries, ~AbstractWords::kThemBit) + entries.size());
  room.String(key);
  room.LittleEndian<4>(entries.size());
  for (const std::uint32_t entry : entries) {
    room.String(names.Word(entry & ~AbstractWords::kThemBit));
    room.Byte((entry & AbstractWords::kThemBit) == 0 ? char(0) : char(1));
  }
}

char LetterOf(int index) { return index < 26 ? char('a' + index) : char('0' + index - 26); }

// Threads that encode subtrees beside the saving one, for the last save of
// a process, which encodes every subtree afresh: the walk waits on memory
// at every node, and walked by one thread it was most of the end of a
// first load. Run hands out numbered tasks in order, each encoded into a
// ring of kAhead buffers, and writes each on the calling thread in order
// as soon as it is encoded; a task is taken only while fewer than kAhead
// tasks separate it from the first not yet written, so the bytes held
// stay few beside the thesaurus. The calling thread encodes too whenever
// the next write waits. Nothing waits for the slowest of a group: groups
// encoded in turns each waited on their longest subtree while the other
// threads idled.
class SubtreeEncoders {
 public:
  using Encode = std::function<void(std::size_t task, std::string& bytes)>;
  using Write = std::function<void(std::size_t task, const std::string& bytes)>;

  explicit SubtreeEncoders(std::size_t wanted) {
    try {
      while (threads_.size() < wanted) threads_.emplace_back([this] { Loop(); });
    } catch (const std::system_error&) {
      // Fewer threads: Run does the rest.
    }
  }
  ~SubtreeEncoders() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  SubtreeEncoders(const SubtreeEncoders&) = delete;
  SubtreeEncoders& operator=(const SubtreeEncoders&) = delete;

  // Encodes and writes tasks 0 to count - 1, writes in order; returns once
  // every task is written, or throws the first failure of an encoding or a
  // write once no task runs any more.
  void Run(std::size_t count, const Encode& encode, const Write& write) {
    std::unique_lock<std::mutex> lock(mutex_);
    encode_ = &encode;
    count_ = count;
    next_ = written_ = 0;
    std::fill(std::begin(encoded_), std::end(encoded_), false);
    work_.notify_all();
    std::exception_ptr failure;
    try {
      for (; written_ < count_ && failed_ == nullptr; ++written_) {
        const std::size_t slot = written_ % kAhead;
        while (!encoded_[slot] && failed_ == nullptr) {
          if (Takeable()) {
            RunOne(lock);
          } else {
            done_.wait(lock);
          }
        }
        if (failed_ != nullptr) break;
        lock.unlock();
        write(written_, ring_[slot]);
        lock.lock();
        encoded_[slot] = false;
        work_.notify_all();  // its buffer takes a task further on
      }
    } catch (...) {
      if (!lock.owns_lock()) lock.lock();
      failure = std::current_exception();
    }
    // No task is started any more; those running end before the buffers
    // and the callables they use go.
    count_ = next_;
    done_.wait(lock, [this] { return running_ == 0; });
    encode_ = nullptr;
    if (failure == nullptr) failure = std::exchange(failed_, nullptr);
    failed_ = nullptr;
    if (failure != nullptr) std::rethrow_exception(failure);
  }

 private:
  // Enough to keep every thread busy past a long subtree, few enough that
  // the bytes held together stay small beside the thesaurus.
  static constexpr std::size_t kAhead = 24;

  bool Takeable() const { return next_ < count_ && next_ < written_ + kAhead && failed_ == nullptr; }
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return Takeable() || stop_; });
      if (stop_) return;
      RunOne(lock);
    }
  }
  void RunOne(std::unique_lock<std::mutex>& lock) {
    const std::size_t task = next_++;
    const std::size_t slot = task % kAhead;
    ++running_;
    lock.unlock();
    std::exception_ptr failure;
    try {
      (*encode_)(task, ring_[slot]);  // set before the task was handed out; kept until none runs
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    --running_;
    if (failure != nullptr) {
      if (failed_ == nullptr) failed_ = failure;
    } else {
      encoded_[slot] = true;
    }
    done_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable work_, done_;
  const Encode* encode_ = nullptr;
  std::size_t count_ = 0, next_ = 0, written_ = 0, running_ = 0;
  // Task t's bytes are in ring_[t % kAhead] once encoded_ says so.
  std::string ring_[kAhead];
  bool encoded_[kAhead] = {};
  std::exception_ptr failed_;
  bool stop_ = false;
  std::vector<std::thread> threads_;  // last: they start once the rest is built
};

// PutTrie's streamed walk with the subtrees below two-letter prefixes
// encoded on the encoders, each written as soon as it and those before it
// are.
template <typename Put>
void PutTrieSharing(AbstractWordsCache::Chunks& out, const Node* root, std::vector<std::string>& saved,
                    std::vector<char>& stale, const Put& put, SubtreeEncoders& encoders) {
  // Every slot (first and second letter) below a first letter the trie has.
  std::vector<std::size_t> slots;
  for (int first = 0; first < 36; ++first) {
    if (root->Child(first) == nullptr) continue;
    for (int second = 0; second < 36; ++second) slots.push_back(std::size_t(first) * 36 + std::size_t(second));
  }
  const SubtreeEncoders::Encode encode = [&](std::size_t task, std::string& bytes) {
    const std::size_t slot = slots[task];
    const int first = int(slot / 36), second = int(slot % 36);
    bytes.clear();
    if (stale[slot] == 0) return;
    std::string path{LetterOf(first), LetterOf(second)};
    WalkTrie(root->Child(first)->Child(second), path, [&](const std::string& key, const Node& node) { put(bytes, key, node); });
  };
  const SubtreeEncoders::Write write = [&](std::size_t task, const std::string& encoded) {
    const std::size_t slot = slots[task];
    const int first = int(slot / 36);
    const Node* top = root->Child(first);
    if (slot % 36 == 0 && top->isWord) put(out.Tail(), std::string(1, LetterOf(first)), *top);
    const std::string& bytes = stale[slot] != 0 ? encoded : saved[slot];
    if (!bytes.empty()) out.Add(bytes);
    // Written already and not kept: a later save encodes it afresh.
    saved[slot] = std::string();
    stale[slot] = 1;
  };
  encoders.Run(slots.size(), encode, write);
}

// The trie in pre-order as WalkTrie would write it, each subtree below a
// two-letter prefix re-encoded only when marked stale and copied otherwise.
template <typename Put>
void PutTrie(AbstractWordsCache::Chunks& out, const Node* root, std::vector<std::string>& saved,
             std::vector<char>& stale, const Put& put, SubtreeEncoders* encoders) {
  if (root == nullptr) return;
  if (root->isWord) put(out.Tail(), std::string(), *root);
  if (encoders != nullptr && out.stream) {
    PutTrieSharing(out, root, saved, stale, put, *encoders);
    return;
  }
  for (int first = 0; first < 36; ++first) {
    const Node* top = root->Child(first);
    if (top == nullptr) continue;
    std::string prefix(1, LetterOf(first));
    if (top->isWord) put(out.Tail(), prefix, *top);
    for (int second = 0; second < 36; ++second) {
      const std::size_t slot = std::size_t(first) * 36 + std::size_t(second);
      const bool fresh = stale[slot] != 0;
      // Streaming keeps nothing, so a subtree encoded afresh goes into the
      // one buffer they all share: its room is taken once, not regrown
      // from nothing for each of some thousand subtrees.
      std::string& bytes = fresh && out.stream ? out.scratch : saved[slot];
      if (fresh) {
        bytes.clear();
        prefix.push_back(LetterOf(second));
        WalkTrie(top->Child(second), prefix, [&](const std::string& key, const Node& node) { put(bytes, key, node); });
        prefix.pop_back();
        stale[slot] = 0;
      }
      if (!bytes.empty()) out.Add(bytes);
      if (out.stream) {
        // Written already and not kept: a later save encodes it afresh.
        saved[slot] = std::string();
        stale[slot] = 1;
      }
    }
  }
}

// Sequential reads that fail for good once the bytes run out; nothing is
// reserved from a count, so a damaged count costs only failed reads. The
// bytes are pulled a block at a time and those read are let go at each
// pull: a cache of some megabytes is never held whole beside the tries it
// fills.
class Reader {
 public:
  explicit Reader(const AbstractWordsCache::Pull& pull) : pull_(pull) {}
  bool ok() const { return ok_; }
  std::uint64_t Number(int width) {
    if (!ok_ || !Have(std::size_t(width))) return Fail();
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) value |= std::uint64_t(std::uint8_t(buffer_[at_ + i])) << (8 * i);
    at_ += width;
    return value;
  }
  // Reads past the bytes when they come next; false (and failed) otherwise.
  bool Expect(std::string_view bytes) {
    if (!ok_ || !Have(bytes.size()) || buffer_.compare(at_, bytes.size(), bytes) != 0) {
      Fail();
      return false;
    }
    at_ += bytes.size();
    return true;
  }
  // A view of the bytes read: valid until the next read.
  std::string_view Text() {
    if (!ok_) return {};
    std::size_t searched = at_;
    std::size_t end = buffer_.find('\0', searched);
    while (end == std::string::npos) {
      searched = buffer_.size() - at_;  // the unread bytes already searched
      if (!Pull()) {
        Fail();
        return {};
      }
      end = buffer_.find('\0', searched);
    }
    const std::string_view text = std::string_view(buffer_).substr(at_, end - at_);
    at_ = end + 1;
    return text;
  }
  // A list of words as ids of names (each read whole interned).
  std::vector<std::uint32_t> List(WordIds& names) {
    std::vector<std::uint32_t> list;
    const std::uint64_t count = Number(4);
    for (std::uint64_t i = 0; i < count && ok_; ++i) {
      const std::string_view text = Text();
      if (ok_) list.push_back(names.Intern(text));
    }
    return list;
  }

 private:
  static constexpr std::size_t kBlock = 256 * 1024;
  // At least `bytes` unread bytes in the buffer, pulling as needed.
  bool Have(std::size_t bytes) {
    while (buffer_.size() - at_ < bytes) {
      if (!Pull()) return false;
    }
    return true;
  }
  // Drops the bytes read and appends the next block; false at the end.
  bool Pull() {
    if (ended_) return false;
    buffer_.erase(0, at_);
    at_ = 0;
    const std::size_t had = buffer_.size();
    buffer_.resize(had + kBlock);
    const long got = pull_(buffer_.data() + had, kBlock);
    buffer_.resize(had + (got > 0 ? std::size_t(got) : 0));
    ended_ = got <= 0;
    return got > 0;
  }
  std::uint64_t Fail() {
    ok_ = false;
    return 0;
  }
  const AbstractWordsCache::Pull& pull_;
  std::string buffer_;
  std::size_t at_ = 0;
  bool ok_ = true;
  bool ended_ = false;
};

}  // namespace

std::string& AbstractWordsCache::Chunks::Tail() {
  if (stream) {
    if (own.empty()) own.emplace_back();
    return own.back();
  }
  if (own.empty() || order.empty() || order.back() != &own.back()) {
    own.emplace_back();
    order.push_back(&own.back());
  }
  return own.back();
}

void AbstractWordsCache::Chunks::Add(const std::string& chunk) {
  if (!stream) {
    order.push_back(&chunk);
    return;
  }
  Flush();
  stream(chunk);
}

void AbstractWordsCache::Chunks::Flush() {
  if (!stream || own.empty() || own.back().empty()) return;
  stream(own.back());
  own.back().clear();
}

void AbstractWordsCache::Encode(const AbstractWords& words, Chunks& out) {
  out.own.clear();
  out.order.clear();
  out.Tail().assign(kMagic, 8);
  PutU32(out.Tail(), words.knownWordCount_);
  const WordIds& names = words.names_;
  // Streamed, every subtree is encoded afresh: a few threads share them.
  std::unique_ptr<SubtreeEncoders> encoders;
  if (out.stream) {
    const std::size_t cores = platform::UsableCores();
    if (cores > 1) encoders = std::make_unique<SubtreeEncoders>(std::min<std::size_t>(cores, 4) - 1);
  }
  PutTrie(out, words.wordRoot_, words.savedWords_.bytes, words.savedWords_.stale,
          [&](std::string& to, const std::string& word, const Node& node) { PutWordRecord(to, names, word, node); },
          encoders.get());
  PutU32(out.Tail(), words.webKeyCount_);
  PutTrie(out, words.webRoot_, words.savedWeb_.bytes, words.savedWeb_.stale,
          [&](std::string& to, const std::string& key, const Node& node) { PutWebRecord(to, names, key, node); },
          encoders.get());
  out.Flush();
}

void AbstractWordsCache::Serialize(const AbstractWords& words, std::string& out) {
  Chunks chunks;
  Encode(words, chunks);
  out.clear();
  for (const std::string* chunk : chunks.order) out += *chunk;
}

void AbstractWordsCache::Load(AbstractWords& words, const std::string& bytes) {
  std::size_t given = 0;
  Load(words, [&](char* to, std::size_t size) {
    const std::size_t n = std::min(size, bytes.size() - given);
    std::memcpy(to, bytes.data() + given, n);
    given += n;
    return long(n);
  });
}

void AbstractWordsCache::Load(AbstractWords& words, const Pull& pull) {
  Reader reader(pull);
  if (!reader.Expect(std::string_view(kMagic, 8))) return;
  // A word or key is copied out of the reader's block, which the reads of
  // its lists may replace.
  std::string word, key, source;
  const std::uint64_t wordCount = reader.Number(4);
  for (std::uint64_t i = 0; i < wordCount && reader.ok(); ++i) {
    word = reader.Text();
    std::vector<std::uint32_t> lists[4];
    for (auto& list : lists) list = reader.List(words.names_);
    const std::uint64_t sourceCount = reader.Number(4);
    const std::size_t listed = lists[0].size() + lists[1].size() + lists[2].size() + lists[3].size();
    if (sourceCount > 0 && reader.ok()) {
      // The word's lists made once in the room they take (a damaged count
      // reserves no more than a few sources' room).
      Node* node = NodeFor(words.nodes_, words.wordRoot_, word);
      if (node != nullptr) node->lists.Make(AbstractWords::kWordLists, listed + 3 * std::min<std::uint64_t>(sourceCount, 4));
    }
    for (std::uint64_t s = 0; s < sourceCount && reader.ok(); ++s) {
      source = reader.Text();
      const std::uint64_t count = reader.Number(8);
      if (reader.ok()) words.Observe(source, word, count);
    }
    Node* node = NodeFor(words.nodes_, words.wordRoot_, word);
    // Empty lists replace nothing on a node that has none: it is given none.
    const bool anyList = std::any_of(std::begin(lists), std::end(lists), [](const auto& l) { return !l.empty(); });
    if (node != nullptr && (anyList || node->hasWordLists())) {
      CellLists& kept = node->lists;
      kept.Make(AbstractWords::kWordLists);
      kept.Reserve(listed);
      kept.Assign(AbstractWords::kSem, lists[0]);
      kept.Assign(AbstractWords::kThem, lists[1]);
      kept.Assign(AbstractWords::kSemLinks, lists[2]);
      kept.Assign(AbstractWords::kThemLinks, lists[3]);
    }
  }
  const std::uint64_t keyCount = reader.Number(4);
  std::vector<std::uint32_t> added;  // the key's entries, appended at once in exact room
  for (std::uint64_t i = 0; i < keyCount && reader.ok(); ++i) {
    key = reader.Text();
    const std::uint64_t entryCount = reader.Number(4);
    Node* node = nullptr;  // made by the key's first whole entry
    added.clear();
    for (std::uint64_t e = 0; e < entryCount && reader.ok(); ++e) {
      word = reader.Text();
      const auto kind = std::uint8_t(reader.Number(1));
      if (!reader.ok()) break;
      if (node == nullptr) node = NodeFor(words.nodes_, words.webRoot_, key);
      if (node == nullptr) continue;
      if (!node->isWord) {
        node->isWord = true;
        ++words.webKeyCount_;
      }
      const std::uint32_t id = words.names_.Intern(word);
      auto named = [id](std::uint32_t entry) { return (entry & ~AbstractWords::kThemBit) == id; };
      const std::span<const std::uint32_t> held = node->lists.Of(AbstractWords::kWebEntries);
      if (std::none_of(held.begin(), held.end(), named) && std::none_of(added.begin(), added.end(), named))
        added.push_back(id | (kind == 0 ? 0 : AbstractWords::kThemBit));
    }
    if (node != nullptr && !added.empty()) {
      node->lists.Make(1, added.size());
      node->lists.Append(AbstractWords::kWebEntries, added);
    }
  }
}

#include "memory/abstract_words_cache.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

#include "memory/abstract_words.h"

namespace {

using Node = AbstractWords::Node;

const char kMagic[] = "MRWABSW6";

void PutString(std::string& out, std::string_view text) {
  out += text;
  out.push_back('\0');
}

template <int Width>
void PutLittleEndian(std::string& out, std::uint64_t value) {
  char bytes[Width];
  for (int i = 0; i < Width; ++i) bytes[i] = char((value >> (8 * i)) & 0xff);
  out.append(bytes, Width);
}

void PutU32(std::string& out, std::uint64_t value) { PutLittleEndian<4>(out, value); }
void PutU64(std::string& out, std::uint64_t value) { PutLittleEndian<8>(out, value); }

void PutList(std::string& out, const WordIds& names, const std::vector<std::uint32_t>& list) {
  PutU32(out, list.size());
  for (const std::uint32_t id : list) PutString(out, names.Word(id));
}

// Pre-order: a node's own record, then its children a-z, 0-9. Only the
// children the mask names are visited: a trie of a few hundred thousand
// nodes is walked at every save.
template <typename Visit>
void WalkTrie(const Node* node, std::string& prefix, const Visit& visit) {
  if (node == nullptr) return;
  if (node->isWord) visit(prefix, *node);
  std::size_t child = 0;
  for (std::uint64_t mask = node->childMask; mask != 0; mask &= mask - 1) {
    const int i = __builtin_ctzll(mask);
    prefix.push_back(i < 26 ? char('a' + i) : char('0' + i - 26));
    WalkTrie(node->children[child++], prefix, visit);
    prefix.pop_back();
  }
}

void PutWordRecord(std::string& out, const WordIds& names, const std::string& word, const Node& node) {
  PutString(out, word);
  const AbstractWords::WordLists& lists = node.word();
  for (const auto* list : {&lists.sem, &lists.them, &lists.semLinks, &lists.themLinks}) PutList(out, names, *list);
  PutU32(out, lists.sources.size());
  for (const auto& [source, count] : lists.sources) {
    PutString(out, names.Word(source));
    PutU64(out, count);
  }
}

void PutWebRecord(std::string& out, const WordIds& names, const std::string& key, const Node& node) {
  PutString(out, key);
  PutU32(out, node.web().size());
  for (const std::uint32_t entry : node.web()) {
    PutString(out, names.Word(entry & ~AbstractWords::kThemBit));
    out.push_back((entry & AbstractWords::kThemBit) == 0 ? char(0) : char(1));
  }
}

char LetterOf(int index) { return index < 26 ? char('a' + index) : char('0' + index - 26); }

// The trie in pre-order as WalkTrie would write it, each subtree below a
// two-letter prefix re-encoded only when marked stale and copied otherwise.
template <typename Put>
void PutTrie(AbstractWordsCache::Chunks& out, const Node* root, std::vector<std::string>& saved,
             std::vector<char>& stale, const Put& put) {
  if (root == nullptr) return;
  if (root->isWord) put(out.Tail(), std::string(), *root);
  for (int first = 0; first < 36; ++first) {
    const Node* top = root->Child(first);
    if (top == nullptr) continue;
    std::string prefix(1, LetterOf(first));
    if (top->isWord) put(out.Tail(), prefix, *top);
    for (int second = 0; second < 36; ++second) {
      const std::size_t slot = std::size_t(first) * 36 + std::size_t(second);
      std::string& bytes = saved[slot];
      if (stale[slot]) {
        bytes.clear();
        prefix.push_back(LetterOf(second));
        WalkTrie(top->Child(second), prefix, [&](const std::string& key, const Node& node) { put(bytes, key, node); });
        prefix.pop_back();
        stale[slot] = 0;
      }
      if (!bytes.empty()) out.order.push_back(&bytes);
    }
  }
}

// Sequential reads that fail for good once the bytes run out; nothing is
// reserved from a count, so a damaged count costs only failed reads.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  std::uint64_t Number(int width) {
    if (!ok_ || bytes_.size() - at_ < std::size_t(width)) return Fail();
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) value |= std::uint64_t(std::uint8_t(bytes_[at_ + i])) << (8 * i);
    at_ += width;
    return value;
  }
  // A view of the bytes read: valid while they are.
  std::string_view Text() {
    if (!ok_) return {};
    const std::size_t end = bytes_.find('\0', at_);
    if (end == std::string_view::npos) {
      Fail();
      return {};
    }
    const std::string_view text = bytes_.substr(at_, end - at_);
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
  std::uint64_t Fail() {
    ok_ = false;
    return 0;
  }
  std::string_view bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace

std::string& AbstractWordsCache::Chunks::Tail() {
  if (own.empty() || order.empty() || order.back() != &own.back()) {
    own.emplace_back();
    order.push_back(&own.back());
  }
  return own.back();
}

void AbstractWordsCache::Encode(const AbstractWords& words, Chunks& out) {
  out = Chunks();
  out.Tail().assign(kMagic, 8);
  PutU32(out.Tail(), words.knownWordCount_);
  const WordIds& names = words.names_;
  PutTrie(out, words.wordRoot_, words.savedWords_.bytes, words.savedWords_.stale,
          [&](std::string& to, const std::string& word, const Node& node) { PutWordRecord(to, names, word, node); });
  PutU32(out.Tail(), words.webKeyCount_);
  PutTrie(out, words.webRoot_, words.savedWeb_.bytes, words.savedWeb_.stale,
          [&](std::string& to, const std::string& key, const Node& node) { PutWebRecord(to, names, key, node); });
}

void AbstractWordsCache::Serialize(const AbstractWords& words, std::string& out) {
  Chunks chunks;
  Encode(words, chunks);
  out.clear();
  for (const std::string* chunk : chunks.order) out += *chunk;
}

void AbstractWordsCache::Load(AbstractWords& words, const std::string& bytes) {
  if (bytes.size() < 8 || bytes.compare(0, 8, kMagic) != 0) return;
  Reader reader(std::string_view(bytes).substr(8));
  const std::uint64_t wordCount = reader.Number(4);
  for (std::uint64_t i = 0; i < wordCount && reader.ok(); ++i) {
    const std::string_view word = reader.Text();
    std::vector<std::uint32_t> lists[4];
    for (auto& list : lists) list = reader.List(words.names_);
    const std::uint64_t sourceCount = reader.Number(4);
    for (std::uint64_t s = 0; s < sourceCount && reader.ok(); ++s) {
      const std::string_view source = reader.Text();
      const std::uint64_t count = reader.Number(8);
      if (reader.ok()) words.Observe(source, word, count);
    }
    Node* node = NodeFor(words.nodes_, words.wordRoot_, word);
    // Empty lists replace nothing on a node that has none: it is given none.
    const bool anyList = std::any_of(std::begin(lists), std::end(lists), [](const auto& l) { return !l.empty(); });
    if (node != nullptr && (anyList || node->hasWordLists())) {
      AbstractWords::WordLists& kept = node->MakeWord();
      kept.sem = std::move(lists[0]);
      kept.them = std::move(lists[1]);
      kept.semLinks = std::move(lists[2]);
      kept.themLinks = std::move(lists[3]);
    }
  }
  const std::uint64_t keyCount = reader.Number(4);
  for (std::uint64_t i = 0; i < keyCount && reader.ok(); ++i) {
    const std::string_view key = reader.Text();
    const std::uint64_t entryCount = reader.Number(4);
    Node* node = nullptr;  // made by the key's first whole entry
    for (std::uint64_t e = 0; e < entryCount && reader.ok(); ++e) {
      const std::string_view word = reader.Text();
      const auto kind = std::uint8_t(reader.Number(1));
      if (!reader.ok()) break;
      if (node == nullptr) node = NodeFor(words.nodes_, words.webRoot_, key);
      if (node == nullptr) continue;
      if (!node->isWord) {
        node->isWord = true;
        ++words.webKeyCount_;
      }
      AbstractWords::WebEntries& entries = node->MakeWeb();
      const std::uint32_t id = words.names_.Intern(word);
      bool present = false;
      for (const std::uint32_t entry : entries) present = present || (entry & ~AbstractWords::kThemBit) == id;
      if (!present) entries.push_back(id | (kind == 0 ? 0 : AbstractWords::kThemBit));
    }
  }
}

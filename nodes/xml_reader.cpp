#include "nodes/xml_reader.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "nodes/text_cut.h"

// The arena of one tree: a chain of heap chunks, each handed out from its
// start. Chunks double from 4 KiB to 8 MiB, so a small file costs a page and a
// large one wastes at most one part-used chunk.
//
// Freed chunks are kept for the next tree, up to kSpareLimit bytes in all:
// node specs are read again on every request, and fresh pages from the
// system cost more than the parse itself.
struct XmlArena {
  struct Chunk {
    Chunk* previous;
    size_t size;
    size_t used;
  };
  Chunk* current = nullptr;
  size_t nextSize = 4096;

  ~XmlArena() {
    while (current != nullptr) {
      Chunk* previous = current->previous;
      GiveBack(current);
      current = previous;
    }
  }

  static char* Data(Chunk* chunk) { return reinterpret_cast<char*>(chunk) + sizeof(Chunk); }

  // n contiguous bytes aligned to align (a power of two up to 8), not yet
  // counted as used; null when the heap is exhausted. Commit then counts
  // what was taken.
  char* Reserve(size_t n, size_t align = 8) {
    if (current != nullptr) {
      size_t start = (current->used + align - 1) & ~(align - 1);
      if (start + n <= current->size) return Data(current) + start;
    }
    size_t size = nextSize;
    while (size < n) size *= 2;
    if (nextSize < (size_t{8} << 20)) nextSize *= 2;
    Chunk* chunk = TakeSpare(size);
    if (chunk == nullptr) {
      chunk = static_cast<Chunk*>(std::malloc(sizeof(Chunk) + size));
      if (chunk == nullptr) return nullptr;
      chunk->size = size;
    }
    chunk->previous = current;
    chunk->used = 0;
    current = chunk;
    return Data(chunk);
  }
  void Commit(const char* start, size_t n) { current->used = static_cast<size_t>(start - Data(current)) + n; }

  template <class T>
  T* New(size_t count = 1) {
    char* bytes = Reserve(sizeof(T) * count);
    if (bytes == nullptr) return nullptr;
    Commit(bytes, sizeof(T) * count);
    std::memset(bytes, 0, sizeof(T) * count);
    return reinterpret_cast<T*>(bytes);
  }

  static constexpr size_t kSpareLimit = size_t{1} << 20;
  static std::mutex spareMutex;
  static Chunk* spare;  // linked through previous; guarded by spareMutex
  static size_t spareBytes;

  // The smallest kept chunk of at least size bytes, or null.
  static Chunk* TakeSpare(size_t size) {
    std::lock_guard<std::mutex> lock(spareMutex);
    Chunk** best = nullptr;
    for (Chunk** link = &spare; *link != nullptr; link = &(*link)->previous)
      if ((*link)->size >= size && (best == nullptr || (*link)->size < (*best)->size)) best = link;
    if (best == nullptr) return nullptr;
    Chunk* chunk = *best;
    *best = chunk->previous;
    spareBytes -= chunk->size;
    return chunk;
  }

  static void GiveBack(Chunk* chunk) {
    {
      std::lock_guard<std::mutex> lock(spareMutex);
      if (spareBytes + chunk->size <= kSpareLimit) {
        chunk->previous = spare;
        spare = chunk;
        spareBytes += chunk->size;
        return;
      }
    }
    std::free(chunk);
  }
};

std::mutex XmlArena::spareMutex;
XmlArena::Chunk* XmlArena::spare = nullptr;
size_t XmlArena::spareBytes = 0;

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool StartsWith(const char* p, const char* end, const char* word) {
  size_t n = std::strlen(word);
  return static_cast<size_t>(end - p) >= n && std::memcmp(p, word, n) == 0;
}

const char* Find(const char* p, const char* end, const char* word) {
  size_t n = std::strlen(word);
  while (static_cast<size_t>(end - p) >= n) {
    const char* hit = static_cast<const char*>(std::memchr(p, word[0], static_cast<size_t>(end - p) - n + 1));
    if (hit == nullptr) return nullptr;
    if (std::memcmp(hit, word, n) == 0) return hit;
    p = hit + 1;
  }
  return nullptr;
}

// Decodes the five named entities of the raw bytes, once, into out (room
// for n bytes); any other "&" stays. Returns the length written.
size_t DecodeEntities(const char* raw, size_t n, char* out) {
  static const struct {
    const char* entity;
    size_t length;
    char byte;
  } kEntities[] = {{"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&amp;", 5, '&'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''}};
  size_t written = 0;
  const char* end = raw + n;
  for (const char* p = raw; p < end;) {
    const char* amp = static_cast<const char*>(std::memchr(p, '&', static_cast<size_t>(end - p)));
    const char* plainEnd = amp == nullptr ? end : amp;
    std::memcpy(out + written, p, static_cast<size_t>(plainEnd - p));
    written += static_cast<size_t>(plainEnd - p);
    if (amp == nullptr) break;
    p = amp;
    char byte = '&';
    size_t length = 1;
    for (const auto& row : kEntities) {
      if (static_cast<size_t>(end - p) >= row.length && std::memcmp(p, row.entity, row.length) == 0) {
        byte = row.byte;
        length = row.length;
        break;
      }
    }
    out[written++] = byte;
    p += length;
  }
  return written;
}

enum class TagEnd {
  kEmpty,  // "/>", or "/>" found after the attribute limit
  kOpen,   // ">": content follows
  kText,   // the text ended inside the tag: the element ends there
};

class Reader {
 public:
  Reader(const char* cursor, const char* end, XmlArena* arena) : p_(cursor), end_(end), arena_(arena) {}

  const char* cursor() const { return p_; }

  void SkipSpace() {
    while (p_ < end_ && IsSpace(*p_)) ++p_;
  }

  // Comments, declarations and processing instructions before an element,
  // with the blanks between them. True when the cursor is then at a "<"
  // that starts something else. An unclosed comment or declaration runs to
  // the end of the text: its content is never read as markup.
  bool SkipToElementStart() {
    SkipSpace();
    while (p_ < end_ && *p_ == '<') {
      if (StartsWith(p_, end_, "<!--")) {
        const char* close = Find(p_ + 4, end_, "-->");
        p_ = close == nullptr ? end_ : close + 3;
      } else if (StartsWith(p_, end_, "<?") || StartsWith(p_, end_, "<!")) {
        const char* close = static_cast<const char*>(std::memchr(p_, '>', static_cast<size_t>(end_ - p_)));
        p_ = close == nullptr ? end_ : close + 1;
      } else {
        return true;
      }
      SkipSpace();
    }
    return false;
  }

  // One element's start tag from its "<". With element null the tag is read
  // over and nothing is kept.
  TagEnd ReadTag(XmlElement* element) {
    ++p_;
    const char* name = ReadName([](char c) { return IsSpace(c) || c == '/' || c == '>'; });
    if (element != nullptr) element->name = name != nullptr ? name : "";  // "" when memory ran out
    XmlAttribute attributes[kXmlMaxAttributes];
    int count = 0;
    TagEnd result = TagEnd::kText;
    for (;;) {
      SkipSpace();
      if (p_ >= end_) break;
      if (StartsWith(p_, end_, "/>")) {
        p_ += 2;
        result = TagEnd::kEmpty;
        break;
      }
      if (*p_ == '>') {
        ++p_;
        result = TagEnd::kOpen;
        break;
      }
      if (count == kXmlMaxAttributes) {
        const char* close = static_cast<const char*>(std::memchr(p_, '>', static_cast<size_t>(end_ - p_)));
        if (close == nullptr) {
          p_ = end_;
          break;
        }
        result = close > p_ && close[-1] == '/' ? TagEnd::kEmpty : TagEnd::kOpen;
        p_ = close + 1;
        break;
      }
      const char* start = p_;
      const char* attrName = ReadName([](char c) { return c == '=' || IsSpace(c) || c == '/' || c == '>'; });
      if (p_ == start && *p_ == '/') {  // a "/" not followed by ">": stepped over
        ++p_;
        continue;
      }
      SkipSpace();
      if (p_ >= end_ || *p_ != '=') continue;  // no value: the attribute is dropped
      ++p_;
      SkipSpace();
      if (p_ >= end_ || (*p_ != '"' && *p_ != '\'')) continue;  // unquoted: dropped
      const char quote = *p_++;
      const char* close = static_cast<const char*>(std::memchr(p_, quote, static_cast<size_t>(end_ - p_)));
      if (close == nullptr) {
        p_ = end_;  // the element ends here, without this attribute
        break;
      }
      const char* value = ReadValue(p_, static_cast<size_t>(close - p_));
      p_ = close + 1;
      if (element != nullptr && attrName != nullptr && value != nullptr) attributes[count] = {attrName, value};
      else if (element != nullptr) continue;  // no memory for it: dropped
      ++count;
    }
    if (element != nullptr && count > 0) {
      XmlAttribute* kept = arena_ ? arena_->New<XmlAttribute>(static_cast<size_t>(count)) : nullptr;
      if (kept != nullptr) {
        std::memcpy(kept, attributes, sizeof(XmlAttribute) * static_cast<size_t>(count));
        element->attrs = kept;
        element->attrCount = count;
      }
    }
    return result;
  }

  // "</" at the cursor: after the next ">", or after the "</" without one.
  void ReadClosingTag() {
    const char* close = static_cast<const char*>(std::memchr(p_ + 2, '>', static_cast<size_t>(end_ - p_ - 2)));
    p_ = close == nullptr ? p_ + 2 : close + 1;
  }

  void Step() { ++p_; }
  void SkipText() {
    const char* next = static_cast<const char*>(std::memchr(p_, '<', static_cast<size_t>(end_ - p_)));
    p_ = next == nullptr ? end_ : next;
  }

  // While false, names and values are read over without being stored.
  void SetKeeping(bool keeping) { reading_ = keeping; }

 private:
  // A name up to a stop byte, the end or 63 bytes (cut on a character
  // boundary); stored in the arena while keeping, else null.
  template <class Stop>
  const char* ReadName(Stop stop) {
    const char* start = p_;
    while (p_ < end_ && !stop(*p_) && p_ - start < kXmlNameMax) ++p_;
    if (p_ < end_ && !stop(*p_) && p_ - start == kXmlNameMax) p_ = start + CharacterBoundaryCut(start, kXmlNameMax);
    if (!reading_ || arena_ == nullptr) return nullptr;
    return Intern(start, static_cast<size_t>(p_ - start));
  }

  // The first 1023 bytes of a raw value, decoded; null while not keeping.
  const char* ReadValue(const char* raw, size_t n) {
    if (n > static_cast<size_t>(kXmlValueMax)) n = CharacterBoundaryCut(raw, kXmlValueMax);
    if (!reading_ || arena_ == nullptr) return nullptr;
    char* out = arena_->Reserve(n + 1, 1);
    if (out == nullptr) return nullptr;
    size_t length = DecodeEntities(raw, n, out);
    out[length] = '\0';
    arena_->Commit(out, length + 1);
    return out;
  }


  // Element and attribute names repeat throughout a file ("instance",
  // "set", "key", "value"): each distinct name is stored once per tree. A
  // full table stores further names as they come.
  const char* Intern(const char* bytes, size_t n) {
    std::uint32_t hash = 2166136261u;
    for (size_t i = 0; i < n; ++i) hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 16777619u;
    for (std::uint32_t probe = 0; probe < kInternSlots; ++probe) {
      const char*& slot = interned_[(hash + probe) % kInternSlots];
      if (slot == nullptr) {
        slot = Copy(bytes, n);
        return slot;
      }
      if (std::strncmp(slot, bytes, n) == 0 && slot[n] == '\0') return slot;
    }
    return Copy(bytes, n);
  }

  const char* Copy(const char* bytes, size_t n) {
    char* out = arena_->Reserve(n + 1, 1);
    if (out == nullptr) return nullptr;
    if (n > 0) std::memcpy(out, bytes, n);
    out[n] = '\0';
    arena_->Commit(out, n + 1);
    return out;
  }

  static constexpr std::uint32_t kInternSlots = 64;
  const char* p_;
  const char* end_;
  XmlArena* arena_;
  bool reading_ = true;
  const char* interned_[kInternSlots] = {};
};

// An element kept in the tree while its content is read.
struct OpenElement {
  XmlElement* element;
  XmlElement* lastChild;
};

// Makes the element at the cursor's "<" a child of the open element, or
// reads it over (null) when the parent is read over, already has 64
// children or sits at the depth limit.
XmlElement* NewChild(XmlArena* arena, OpenElement* parent, int depth) {
  if (parent == nullptr || parent->element->childCount >= kXmlMaxChildren || depth > kXmlMaxDepth) return nullptr;
  XmlElement* child = arena->New<XmlElement>();
  if (child == nullptr) return nullptr;
  if (parent->lastChild == nullptr) parent->element->firstChild = child;
  else parent->lastChild->nextSibling = child;
  parent->lastChild = child;
  ++parent->element->childCount;
  return child;
}

}  // namespace

XmlElement* ParseXmlElement(const char*& cursor, const char* end) {
  if (const void* nul = std::memchr(cursor, '\0', static_cast<size_t>(end - cursor))) end = static_cast<const char*>(nul);
  Reader reader(cursor, end, nullptr);
  bool atElement = reader.SkipToElementStart();
  cursor = reader.cursor();
  if (!atElement || StartsWith(cursor, end, "</")) return nullptr;

  auto* arena = new (std::nothrow) XmlArena;
  if (arena == nullptr) return nullptr;
  XmlElement* root = arena->New<XmlElement>();
  if (root == nullptr) {
    delete arena;
    return nullptr;
  }
  root->arena = arena;
  reader = Reader(cursor, end, arena);

  // Open elements kept in the tree (at most kXmlMaxDepth), then the depth
  // of elements read over below the last of them; an element is read over
  // when its parent is, so one count says how many are open.
  OpenElement stack[kXmlMaxDepth];
  int kept = 0;
  int overDepth = 0;
  if (reader.ReadTag(root) != TagEnd::kOpen) {
    cursor = reader.cursor();
    return root;
  }
  stack[kept++] = {root, nullptr};
  while (kept > 0) {
    reader.SkipSpace();
    const char* p = reader.cursor();
    if (p >= end) break;  // the end of the text ends every open element
    if (StartsWith(p, end, "</")) {
      reader.ReadClosingTag();
      if (overDepth > 0) --overDepth;
      else --kept;
      continue;
    }
    if (*p != '<') {
      reader.SkipText();  // text content up to the next "<"
      continue;
    }
    bool atChild = reader.SkipToElementStart();
    if (!atChild || StartsWith(reader.cursor(), end, "</")) {
      if (reader.cursor() == p) reader.Step();
      continue;
    }
    OpenElement* parent = overDepth == 0 ? &stack[kept - 1] : nullptr;
    XmlElement* child = NewChild(arena, parent, kept + 1);
    reader.SetKeeping(child != nullptr);
    TagEnd tag = reader.ReadTag(child);
    reader.SetKeeping(true);
    if (tag != TagEnd::kOpen) continue;
    if (child != nullptr) stack[kept++] = {child, nullptr};
    else ++overDepth;
  }
  cursor = reader.cursor();
  return root;
}

XmlElement* ParseXml(const char* text, size_t length) {
  if (text == nullptr) return nullptr;
  const char* cursor = text;
  return ParseXmlElement(cursor, text + length);
}

const char* XmlAttr(const XmlElement* element, const char* name, const char* fallback) {
  if (element == nullptr || name == nullptr) return fallback;
  for (std::int32_t i = 0; i < element->attrCount; ++i)
    if (std::strcmp(element->attrs[i].name, name) == 0) return element->attrs[i].value;
  return fallback;
}

size_t XmlTreeBytes(const XmlElement* root) {
  size_t bytes = 0;
  if (root != nullptr && root->arena != nullptr)
    for (const XmlArena::Chunk* chunk = root->arena->current; chunk != nullptr; chunk = chunk->previous)
      bytes += sizeof(XmlArena::Chunk) + chunk->size;
  return bytes;
}

void FreeXml(XmlElement* root) {
  if (root != nullptr) delete root->arena;
}

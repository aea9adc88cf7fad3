// File contents that several holders share without a copy: a file's working
// copy and the version record made from it hold one buffer, as do the
// records a load builds from one read. A value is never changed in place;
// assigning replaces the whole. Copies share the buffer, and the count is
// atomic, so a copy may be read on any thread while the holder moves on.
//
// A value is one pointer, and the count, the size and the bytes are one
// block (a store holds one or more of these per file, so the size of the
// handle and of its block are paid 100,000 times in a large tree). Large
// contents handed over as a std::string are taken as they are, without a
// copy: their block holds the string instead of the bytes. The bytes are
// read as a string_view; they end with a zero byte that is not one of them.
//
// A filling that reads many files in one burst (a load's reading thread)
// may carve its values from slabs: memory mapped for them alone, in huge
// pages where the system gives them, so the burst does not fault in a page
// of heap per few files. Each value in a slab holds a reference on it; the
// slab goes back to the system when its last value is dropped, so a slab
// keeps all its memory while any one of its files' bytes is still held.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>

class SharedBytes {
 public:
  // From this size on a string handed over is taken, not copied.
  static constexpr std::size_t kTakenFrom = 64 * 1024;
  // The largest slab, and its alignment: a value's slab is found from the
  // value's address. Slabs grow to this size as a filling reads more.
  static constexpr std::size_t kSlabBytes = std::size_t{16} << 20;
  // A value larger than this (its head and zero byte counted) takes an
  // allocation of its own even in a filling with slabs.
  static constexpr std::size_t kLargestInSlab = std::size_t{1} << 20;
  // What a filling reads on the heap before it asks for slabs: a small load
  // never maps one, and a large one leaves at most one partly used huge
  // page per filling, no more than half again what it read before.
  static constexpr std::size_t kHeapBeforeSlabs = std::size_t{4} << 20;

  // The slabs mapped now, in all fillings and values (for tests and
  // benches).
  struct SlabCounts {
    std::size_t live = 0;
    std::size_t mappedBytes = 0;
  };
  static SlabCounts Slabs();

  SharedBytes() = default;
  // Implicit: every place that made a std::string of contents keeps doing
  // so; the bytes are copied into the block.
  SharedBytes(std::string_view bytes) : held_(Make(bytes)) {}
  SharedBytes(const std::string& bytes) : SharedBytes(std::string_view(bytes)) {}
  SharedBytes(std::string&& bytes) : held_(Take(std::move(bytes))) {}
  SharedBytes(const char* text) : SharedBytes(std::string_view(text)) {}
  SharedBytes(const SharedBytes& other) noexcept : held_(other.held_) {
    if (held_ != nullptr) held_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SharedBytes(SharedBytes&& other) noexcept : held_(std::exchange(other.held_, nullptr)) {}
  SharedBytes& operator=(const SharedBytes& other) noexcept {
    SharedBytes copy(other);
    std::swap(held_, copy.held_);
    return *this;
  }
  SharedBytes& operator=(SharedBytes&& other) noexcept {
    SharedBytes taken(std::move(other));
    std::swap(held_, taken.held_);
    return *this;
  }
  ~SharedBytes() { Drop(); }

  SharedBytes& operator=(std::string_view bytes) { return *this = SharedBytes(bytes); }
  SharedBytes& operator=(const std::string& bytes) { return *this = SharedBytes(bytes); }
  SharedBytes& operator=(std::string&& bytes) { return *this = SharedBytes(std::move(bytes)); }
  SharedBytes& operator=(const char* text) { return *this = SharedBytes(text); }

  std::string_view view() const { return held_ ? std::string_view(held_->bytes(), held_->size) : std::string_view(); }
  operator std::string_view() const { return view(); }
  // A copy of the bytes, for a caller that must own them.
  std::string str() const { return std::string(view()); }

  std::size_t size() const { return held_ ? held_->size : 0; }
  bool empty() const { return size() == 0; }
  void clear() { Drop(); }
  // Never null; followed by a zero byte.
  const char* data() const { return held_ ? held_->bytes() : ""; }
  const char* begin() const { return data(); }
  const char* end() const { return data() + size(); }
  // True when the two hold one buffer (no byte comparison needed).
  bool SharesWith(const SharedBytes& other) const { return held_ == other.held_; }

 private:
  struct Block;
  struct Slab;

 public:
  // Bytes written straight into their block (a file read into it), with no
  // buffer to copy from: Room gives the block's room, grown when asked;
  // Finish makes the value. A block left well above its length (the file
  // shrank while read, or grew less than the room grew) gives the rest
  // back by one copy. An unfinished block is freed with the filling, or
  // reused by the next value. A filling serves one value after another, on
  // one thread.
  //
  // In slabs (kInSlabs), once kHeapBeforeSlabs were read on the heap, a
  // value is carved from the filling's current slab and grows there in
  // place; a value that outgrows kLargestInSlab moves to the heap, and one
  // that outgrows what is left of the slab moves to the next slab. Moving
  // on, and ending, the filling hands back its slab's pages past the huge
  // page it stopped in. A value in a slab keeps no room it does not use.
  // When the system refuses a slab the filling stays on the heap. A filling
  // kInSlabsAtOnce (one whose caller knows the burst is large) carves from
  // its first value on.
  class Filling {
   public:
    enum Source { kOnHeap, kInSlabs, kInSlabsAtOnce };
    Filling() = default;
    explicit Filling(Source source)
        : inSlabs_(source != kOnHeap), heapBeforeSlabs_(source == kInSlabsAtOnce ? 0 : kHeapBeforeSlabs) {}
    ~Filling() {
      Free();
      LeaveSlab();
    }
    Filling(const Filling&) = delete;
    Filling& operator=(const Filling&) = delete;
    // Room for `size` bytes (and a zero byte after them) whose first `kept`
    // bytes are those written before.
    char* Room(std::size_t size, std::size_t kept);
    // The first `length` bytes written (at most the room). The filling
    // is empty after, ready for the next value.
    SharedBytes Finish(std::size_t length);

   private:
    void Free() noexcept;
    // Room in the current slab (or the next one) for a value of `size`
    // bytes, the first `kept` of block_ moved there; null when no slab
    // could be mapped.
    char* SlabRoom(std::size_t size, std::size_t kept);
    // Hands back the current slab's unused tail and the filling's hold on it.
    void LeaveSlab() noexcept;

    Block* block_ = nullptr;  // the value being filled; in slab_ when block_->inSlab
    std::size_t room_ = 0;
    bool inSlabs_ = false;    // slabs asked for and not refused
    std::size_t heapBeforeSlabs_ = kHeapBeforeSlabs;  // read on the heap before the first slab
    std::size_t read_ = 0;    // bytes of the values finished so far
    Slab* slab_ = nullptr;    // the slab values are carved from, held once by the filling
  };

  friend bool operator==(const SharedBytes& a, const SharedBytes& b) { return a.SharesWith(b) || a.view() == b.view(); }
  friend bool operator==(const SharedBytes& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const SharedBytes& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const SharedBytes& a, const char* b) { return a.view() == b; }

 private:
  // The bytes follow the block in the same allocation, or, for a large
  // string taken over, the string does.
  struct Block {
    std::atomic<std::uint32_t> refs{1};
    bool taken = false;  // a std::string follows, not the bytes
    bool inSlab = false;  // carved from a slab, which it holds a reference on
    std::size_t size = 0;
    std::string* string() {
      return std::launder(reinterpret_cast<std::string*>(reinterpret_cast<char*>(this) + sizeof(Block)));
    }
    const char* bytes() { return taken ? string()->data() : reinterpret_cast<const char*>(this + 1); }
  };
  static_assert(sizeof(Block) == 16, "the block's head is paid once per version of every file");

  static Block* Make(std::string_view bytes);
  static Block* Allocate(std::size_t size);
  static Block* Take(std::string&& bytes);
  static void ReleaseSlab(Slab* slab) noexcept;
  void Drop() noexcept;

  explicit SharedBytes(Block* held) : held_(held) {}

  Block* held_ = nullptr;  // null for no bytes
};

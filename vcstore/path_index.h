// A store's nodes by their paths: each node is held under its own `name`,
// so a path is held once (a large tree pays for its paths once, not once in
// a key and again in the node).
//
// Ownership: the index owns every node it holds. A pointer or reference it
// hands out stays valid until that node is taken out, replaced or the index
// is cleared; within a store that means while the caller holds the store's
// lock (VcStore::lock guards the index).
//
// The key is the node's name, read when the node goes in: a node's name is
// never changed while the index holds it. There is no way to put a node
// under another key; to rename one, Take it, change its name, Put it back.
//
// Iteration visits every node once, in no particular order. Taking nodes out
// while iterating is allowed (the iteration goes on with the rest); putting
// a node of a new name in while iterating is not (it may grow the table).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "vcstore/node.h"

class PathIndex {
  struct Slot;

 public:
  PathIndex() = default;
  ~PathIndex();
  PathIndex(const PathIndex&) = delete;
  PathIndex& operator=(const PathIndex&) = delete;

  // The node held under the path, or null.
  mrw::iFileSystemObj* Find(std::string_view path);
  const mrw::iFileSystemObj* Find(std::string_view path) const;
  bool Contains(std::string_view path) const { return Find(path) != nullptr; }

  // The node under the path, out of the index and handed to the caller;
  // null when there is none.
  std::unique_ptr<mrw::iFileSystemObj> Take(std::string_view path);
  // Holds the node under its own name, destroying a node held there before.
  // Returns the node now held (null, with nothing changed, for a null node).
  mrw::iFileSystemObj* Put(std::unique_ptr<mrw::iFileSystemObj> node);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Room for this many nodes without growing the table again.
  void reserve(std::size_t count);
  // Destroys every node.
  void clear();

  template <class Node, class SlotPtr>
  class Iterator {
   public:
    using value_type = Node;
    using reference = Node&;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(SlotPtr at, SlotPtr end) : at_(at), end_(end) { SkipFree(); }
    Node& operator*() const { return *at_->node; }
    Node* operator->() const { return at_->node; }
    Iterator& operator++() {
      ++at_;
      SkipFree();
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }

   private:
    void SkipFree() {
      while (at_ != end_ && at_->node == nullptr) ++at_;
    }
    SlotPtr at_ = nullptr;
    SlotPtr end_ = nullptr;
  };
  using iterator = Iterator<mrw::iFileSystemObj, const Slot*>;
  using const_iterator = Iterator<const mrw::iFileSystemObj, const Slot*>;

  iterator begin() { return iterator(slots_.data(), slots_.data() + slots_.size()); }
  iterator end() { return iterator(slots_.data() + slots_.size(), slots_.data() + slots_.size()); }
  const_iterator begin() const { return const_iterator(slots_.data(), slots_.data() + slots_.size()); }
  const_iterator end() const {
    return const_iterator(slots_.data() + slots_.size(), slots_.data() + slots_.size());
  }

 private:
  // Open addressing with linear probing. A slot is free (node null, hash 0),
  // taken out (node null, hash kTakenOut: a probe goes on past it), or holds
  // a node with its name's full hash, so a probe compares names only when
  // the hashes agree and growing the table reads no name.
  struct Slot {
    mrw::iFileSystemObj* node = nullptr;  // owned
    std::uint64_t hash = 0;
  };
  static constexpr std::uint64_t kTakenOut = 1;

  static std::uint64_t HashOf(std::string_view path);
  // The slot holding the path, or null.
  const Slot* Locate(std::string_view path, std::uint64_t hash) const;
  // Grows (or cleans out taken-out slots) so that one more node fits.
  void MakeRoomForOne();
  void Rebuild(std::size_t capacity);

  std::vector<Slot> slots_;  // a power of two in size, or empty
  std::size_t size_ = 0;      // slots holding a node
  std::size_t takenOut_ = 0;  // slots marked taken out
};

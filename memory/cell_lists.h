// A few lists of 32-bit cells in one heap block: a header (the room for
// cells, the number of lists, each list's length) and then the lists back
// to back. What a node of the thesaurus carries: tens of thousands of
// words with five short lists each, and a vector per list (its header and
// a heap block of its own, most of it allocator overhead for a list of a
// few cells) made those lists several times the cells they held.
//
// Not thread-safe: the owner's lock guards it like any member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

class CellLists {
 public:
  // No block: every list is empty and none can be filled until Make.
  bool made() const { return cells_ != nullptr; }
  // Gives the object `lists` empty lists with room for at least `room` cells
  // (the whole heap chunk the block takes), unless it has its lists already.
  void Make(std::uint32_t lists, std::size_t room = 0);

  // Asks the processor for the block ahead of a use (nothing when not made).
  void Prefetch() const { __builtin_prefetch(cells_.get()); }
  // List i (empty when not made).
  std::span<const std::uint32_t> Of(std::uint32_t list) const;
  // List i to change in place (its length stays).
  std::span<std::uint32_t> Cells(std::uint32_t list);

  // Room for `more` cells beyond those held, so that as many appended
  // or assigned move the block at most once. Made lists only.
  void Reserve(std::size_t more);
  // Replaces list i by the values. Made lists only.
  void Assign(std::uint32_t list, std::span<const std::uint32_t> values);
  // Appends the values to list i. Made lists only.
  void Append(std::uint32_t list, std::span<const std::uint32_t> values);
  // Appends the value to list i unless the list holds it; false when it did.
  bool AppendUnlessPresent(std::uint32_t list, std::uint32_t value);

 private:
  std::uint32_t Lists() const { return cells_[1]; }
  std::size_t Used() const;
  std::size_t Start(std::uint32_t list) const;
  // Sets list i's length (new cells undefined), moving the lists after it
  // and the block when it must grow; returns list i's first cell.
  std::uint32_t* Resize(std::uint32_t list, std::size_t length);
  // A new block with room for at least `room` cells (the whole heap chunk it
  // takes), holding what this one held.
  void Regrow(std::size_t room);

  // [0] room for cells after the header, [1] lists, [2 + i] list i's length.
  std::unique_ptr<std::uint32_t[]> cells_;
};

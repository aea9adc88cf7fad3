#include "memory/cell_lists.h"

#include <algorithm>
#include <cstring>

namespace {

// Cells in a block of at least `cells`, taking the whole of the heap's chunk
// it lands in: the heap hands out chunks in steps of 16 bytes, 8 of each
// its own, so a block of 16n + 8 bytes (24 at least) fills its chunk. A
// list appended to one cell at a time then fills that room before the
// block moves, at no cost in memory.
std::size_t ChunkCells(std::size_t cells) {
  const std::size_t bytes = std::max<std::size_t>(24, cells * sizeof(std::uint32_t));
  return ((bytes + 8 + 15) / 16 * 16 - 8) / sizeof(std::uint32_t);
}

}  // namespace

void CellLists::Make(std::uint32_t lists, std::size_t room) {
  if (made()) return;
  const std::size_t cells = ChunkCells(2 + lists + room);
  cells_ = std::make_unique_for_overwrite<std::uint32_t[]>(cells);
  cells_[0] = static_cast<std::uint32_t>(cells - 2 - lists);
  cells_[1] = lists;
  std::fill_n(cells_.get() + 2, lists, 0u);
}

std::size_t CellLists::Used() const {
  std::size_t used = 0;
  for (std::uint32_t i = 0; i < Lists(); ++i) used += cells_[2 + i];
  return used;
}

std::size_t CellLists::Start(std::uint32_t list) const {
  std::size_t start = 2 + Lists();
  for (std::uint32_t i = 0; i < list; ++i) start += cells_[2 + i];
  return start;
}

std::span<const std::uint32_t> CellLists::Of(std::uint32_t list) const {
  if (!made() || list >= Lists()) return {};
  return {cells_.get() + Start(list), cells_[2 + list]};
}

std::span<std::uint32_t> CellLists::Cells(std::uint32_t list) {
  if (!made() || list >= Lists()) return {};
  return {cells_.get() + Start(list), cells_[2 + list]};
}

void CellLists::Regrow(std::size_t room) {
  const std::size_t header = 2 + Lists();
  const std::size_t used = Used();
  const std::size_t cells = ChunkCells(header + room);
  auto grown = std::make_unique_for_overwrite<std::uint32_t[]>(cells);
  std::memcpy(grown.get(), cells_.get(), (header + used) * sizeof(std::uint32_t));
  grown[0] = static_cast<std::uint32_t>(cells - header);
  cells_ = std::move(grown);
}

void CellLists::Reserve(std::size_t more) {
  const std::size_t needed = Used() + more;
  if (needed > cells_[0]) Regrow(needed);
}

std::uint32_t* CellLists::Resize(std::uint32_t list, std::size_t length) {
  const std::size_t used = Used();
  const std::size_t old = cells_[2 + list];
  const std::size_t needed = used - old + length;
  // Half as much again when it grows, so a list appended to one cell at a
  // time moves the block only now and then.
  if (needed > cells_[0]) Regrow(std::max(needed, std::size_t(cells_[0]) + cells_[0] / 2));
  const std::size_t start = Start(list);
  const std::size_t end = 2 + Lists() + used;
  std::uint32_t* base = cells_.get();
  std::memmove(base + start + length, base + start + old, (end - start - old) * sizeof(std::uint32_t));
  cells_[2 + list] = static_cast<std::uint32_t>(length);
  return base + start;
}

void CellLists::Assign(std::uint32_t list, std::span<const std::uint32_t> values) {
  std::uint32_t* at = Resize(list, values.size());
  std::copy(values.begin(), values.end(), at);
}

void CellLists::Append(std::uint32_t list, std::span<const std::uint32_t> values) {
  const std::size_t old = cells_[2 + list];
  std::uint32_t* at = Resize(list, old + values.size());
  std::copy(values.begin(), values.end(), at + old);
}

bool CellLists::AppendUnlessPresent(std::uint32_t list, std::uint32_t value) {
  const std::span<const std::uint32_t> held = Of(list);
  if (std::find(held.begin(), held.end(), value) != held.end()) return false;
  Append(list, std::span<const std::uint32_t>(&value, 1));
  return true;
}

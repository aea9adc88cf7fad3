#include "vcstore/path_index.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace {

// The table grows when live and taken-out slots would pass 4/5 of it, so a
// probe always meets a free slot; 100,000 paths fit in 131,072 slots.
constexpr std::size_t kMinCapacity = 8;

bool Crowded(std::size_t used, std::size_t capacity) { return used * 5 > capacity * 4; }

std::size_t CapacityFor(std::size_t count) {
  std::size_t capacity = kMinCapacity;
  while (Crowded(count, capacity)) capacity *= 2;
  return capacity;
}

}  // namespace

PathIndex::~PathIndex() { clear(); }

std::uint64_t PathIndex::HashOf(std::string_view path) { return std::hash<std::string_view>()(path); }

const PathIndex::Slot* PathIndex::Locate(std::string_view path, std::uint64_t hash) const {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.node == nullptr) {
      if (slot.hash != kTakenOut) return nullptr;
    } else if (slot.hash == hash && slot.node->name == path) {
      return &slot;
    }
  }
}

mrw::iFileSystemObj* PathIndex::Find(std::string_view path) {
  const Slot* slot = Locate(path, HashOf(path));
  return slot == nullptr ? nullptr : slot->node;
}

const mrw::iFileSystemObj* PathIndex::Find(std::string_view path) const {
  const Slot* slot = Locate(path, HashOf(path));
  return slot == nullptr ? nullptr : slot->node;
}

std::unique_ptr<mrw::iFileSystemObj> PathIndex::Take(std::string_view path) {
  // `path` may be the name of the node taken: it is not read past here.
  Slot* slot = const_cast<Slot*>(Locate(path, HashOf(path)));
  if (slot == nullptr) return nullptr;
  std::unique_ptr<mrw::iFileSystemObj> taken(std::exchange(slot->node, nullptr));
  slot->hash = kTakenOut;
  --size_;
  ++takenOut_;
  return taken;
}

mrw::iFileSystemObj* PathIndex::Put(std::unique_ptr<mrw::iFileSystemObj> node) {
  if (node == nullptr) return nullptr;
  const std::uint64_t hash = HashOf(node->name);
  if (Slot* held = const_cast<Slot*>(Locate(node->name, hash))) {
    std::unique_ptr<mrw::iFileSystemObj> replaced(std::exchange(held->node, node.release()));
    return held->node;
  }
  MakeRoomForOne();
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i].node != nullptr) i = (i + 1) & mask;
  if (slots_[i].hash == kTakenOut) --takenOut_;
  slots_[i] = Slot{node.release(), hash};
  ++size_;
  return slots_[i].node;
}

void PathIndex::MakeRoomForOne() {
  if (!Crowded(size_ + takenOut_ + 1, slots_.size()) && !slots_.empty()) return;
  // Mostly taken-out slots: cleaned out at the same size; else twice as many.
  const std::size_t capacity = CapacityFor(size_ + 1);
  Rebuild(capacity <= slots_.size() && (size_ + 1) * 8 <= slots_.size() * 5 ? slots_.size()
                                                                           : std::max(capacity, slots_.size() * 2));
}

void PathIndex::Rebuild(std::size_t capacity) {
  std::vector<Slot> old(capacity);
  old.swap(slots_);
  takenOut_ = 0;
  const std::size_t mask = capacity - 1;
  for (const Slot& slot : old) {
    if (slot.node == nullptr) continue;
    std::size_t i = slot.hash & mask;
    while (slots_[i].node != nullptr) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

void PathIndex::reserve(std::size_t count) {
  const std::size_t capacity = CapacityFor(count);
  if (capacity > slots_.size()) Rebuild(capacity);
}

void PathIndex::clear() {
  std::vector<Slot> old;
  old.swap(slots_);
  size_ = 0;
  takenOut_ = 0;
  for (Slot& slot : old) delete slot.node;
}

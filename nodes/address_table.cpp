#include "nodes/address_table.h"

#include "nodes/spinlock.h"

namespace {

struct AddressSlot {
  std::uint64_t id;
  Node* node;
};

// Process-wide, zero at start; guarded by gTableSpin.
AddressSlot gSlots[kAddressSlots];
std::uint32_t gTableSpin = 0;

}  // namespace

void RegisterAddress(std::uint64_t id, Node* node) {
  if (id == 0) return;
  SpinGuard guard(gTableSpin);
  AddressSlot* free = nullptr;
  for (AddressSlot& slot : gSlots) {
    if (slot.id == id) {
      slot.node = node;
      return;
    }
    if (free == nullptr && slot.id == 0) free = &slot;
  }
  if (free != nullptr) *free = {id, node};
}

void UnregisterAddress(std::uint64_t id) {
  if (id == 0) return;
  SpinGuard guard(gTableSpin);
  for (AddressSlot& slot : gSlots) {
    if (slot.id == id) {
      slot = {0, nullptr};
      return;
    }
  }
}

Node* AddressOf(std::uint64_t id) {
  if (id == 0) return nullptr;
  SpinGuard guard(gTableSpin);
  for (const AddressSlot& slot : gSlots)
    if (slot.id == id) return slot.node;
  return nullptr;
}

int AddressSlotsInUse() {
  SpinGuard guard(gTableSpin);
  int used = 0;
  for (const AddressSlot& slot : gSlots) used += slot.id != 0 ? 1 : 0;
  return used;
}

// NodeAddressTable: which node last received or popped a message, by the
// message's id. 4096 fixed slots {id, node} (a free slot has id 0) scanned
// linearly, under one spinlock of its own that is never held together with
// a mailbox's. Kept current by NodePost, NodePop, FreeNode and
// UnregisterAddress; nothing in the system looks an id up yet.
#pragma once

#include <cstdint>

struct Node;

inline constexpr int kAddressSlots = 4096;

// The slot of the id gets the node; else the first free slot; a full table
// records nothing. Id 0 is ignored.
void RegisterAddress(std::uint64_t id, Node* node);

// The first slot with the id becomes free.
void UnregisterAddress(std::uint64_t id);

// The node recorded for the id, or null; for tests and diagnostics.
Node* AddressOf(std::uint64_t id);

// Slots in use; for tests and diagnostics.
int AddressSlotsInUse();

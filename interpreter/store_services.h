// What the console needs of the versioned store: the number of path keys a
// store lists (deleted files and folders included), the value of
// "numrecs()" in scripts. The store subsystem installs it at start-up with
// InstallStorePathCounter; until then the count is 0.
#pragma once

#include <cstdint>

class VcStore;

using StorePathCounter = std::uint64_t (*)(VcStore& store);

// Meant for start-up, before other threads run lines.
void InstallStorePathCounter(StorePathCounter counter);

std::uint64_t StorePathCount(VcStore& store);
